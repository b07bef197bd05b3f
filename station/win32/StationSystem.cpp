#include "StationSystem.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cwchar>
#include <filesystem>
#include <optional>

#include "Utf16.h"

namespace stbup {

namespace {

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n != 0 ? Utf8(std::wstring_view(text, n)) : std::string();
  if (text) ::LocalFree(text);
  // Said as the other system says it: one line, no full stop.
  while (!message.empty() && (std::isspace(static_cast<unsigned char>(message.back())) ||
                              message.back() == '.'))
    message.pop_back();
  return message.empty() ? "system error " + std::to_string(code) : message;
}

std::string LastError() { return SystemMessage(::GetLastError()); }

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return entries;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    // "=C:=C:\work" and the like are the shell's folders per drive, not variables.
    if (*e != L'=') entries.push_back(Utf8(e));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

bool ChangeFolder(const std::string& folder) {
  const std::optional<std::wstring> wide = Utf16(folder);
  return wide && !wide->empty() && ::SetCurrentDirectoryW(wide->c_str());
}

std::string CurrentFolder() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(size, folder.data());
  if (n == 0 || n >= size) return {};
  folder.resize(n);
  return Utf8(folder);
}

std::string AbsolutePath(const std::string& folder, const std::string& path) {
  if (path.empty() || folder.empty()) return path;
  const std::optional<std::wstring> widePath = Utf16(path), wideFolder = Utf16(folder);
  if (!widePath || !wideFolder) return path;
  const std::filesystem::path p(*widePath);
  // "C:\x", "\x", "C:x" and "\\server\share\x" are not taken from any folder.
  if (p.has_root_name() || p.has_root_directory()) return path;
  return Utf8((std::filesystem::path(*wideFolder) / p).lexically_normal().wstring());
}

std::string HostName() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return {};
  name.resize(size);
  return Utf8(name);
}

// --- the record file -------------------------------------------------------------------------

namespace {

// Stations lock one byte far past any record instead of the records themselves: a lock here
// also stops reads of what it covers, and a reader of the records must never be refused.
constexpr DWORD kLockLow = 0xFFFFFFFE, kLockHigh = 0x7FFFFFFF;

OVERLAPPED LockPlace() {
  OVERLAPPED at{};
  at.Offset = kLockLow;
  at.OffsetHigh = kLockHigh;
  return at;
}

}  // namespace

TRecordFile::~TRecordFile() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

namespace {

// `path` for appending, a file on a disk with room: the handle, or INVALID_HANDLE_VALUE with
// `why` said. `created` tells whether this open made the file (it is removed again on a refusal).
HANDLE OpenRecord(const std::wstring& path, bool& created, std::string& why) {
  // Write access besides appending: a failed append is cut back.
  const HANDLE h = ::CreateFileW(path.c_str(),
                                 FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    why = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
              ? "not a regular file"
              : SystemMessage(code);
    return INVALID_HANDLE_VALUE;
  }
  created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  // A pipe or a device (NUL, CON, COM1) could block the station or swallow its records.
  BY_HANDLE_FILE_INFORMATION info{};
  ULARGE_INTEGER free{};
  const std::wstring folder = std::filesystem::path(path).parent_path().wstring();
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    created = false;  // a device or a folder is never ours to remove
    why = "not a regular file";
  } else if (::GetDiskFreeSpaceExW(folder.empty() ? nullptr : folder.c_str(), &free, nullptr,
                                   nullptr) &&
             free.QuadPart == 0) {
    // Full already: every box would fail its record.
    why = SystemMessage(ERROR_DISK_FULL);
  } else {
    return h;
  }
  ::CloseHandle(h);
  if (created) ::DeleteFileW(path.c_str());
  return INVALID_HANDLE_VALUE;
}

// The file behind `h` and the one `path` leads to are the same.
bool SameFile(HANDLE h, const std::wstring& path) {
  const HANDLE there = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (there == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  const bool same = ::GetFileInformationByHandle(h, &a) && ::GetFileInformationByHandle(there, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(there);
  return same;
}

// The stations' lock within `waitMs`: LockFileEx cannot be given a time-out.
std::string LockWithin(HANDLE h, int waitMs) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(waitMs);
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED lock = LockPlace();
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lock))
      return {};
    if (::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING)
      return LastError();
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline)
      return "another program kept the file locked for " + std::to_string(waitMs) + " ms";
    ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
    pause = std::min<DWORD>(pause * 2, 50);
  }
}

void Unlock(HANDLE h) {
  OVERLAPPED lock = LockPlace();
  ::UnlockFileEx(h, 0, 1, 0, &lock);
}

}  // namespace

std::string TRecordFile::Open(const std::string& path) {
  const std::optional<std::wstring> wide = Utf16(path);
  if (!wide || wide->empty()) return "not a valid file name";
  bool created = false;
  std::string why;
  const HANDLE h = OpenRecord(*wide, created, why);
  if (h == INVALID_HANDLE_VALUE) return why;
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(h);
  path_ = path;
  created_ = created;
  appended_ = false;
  return {};
}

std::string TRecordFile::Reopen() {
  const std::optional<std::wstring> wide = Utf16(path_);
  if (!wide) return "not a valid file name";
  bool created = false;
  std::string why;
  const HANDLE h = OpenRecord(*wide, created, why);
  if (h == INVALID_HANDLE_VALUE) return why;
  ::CloseHandle(AsHandle(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

void TRecordFile::Discard() {
  if (handle_ == -1) return;
  const HANDLE h = AsHandle(handle_);
  const std::optional<std::wstring> wide = Utf16(path_);
  LARGE_INTEGER size{};
  // Only the empty file this station made, and only while the path still leads to it.
  const bool remove = created_ && !appended_ && wide && ::GetFileSizeEx(h, &size) &&
                      size.QuadPart == 0 && SameFile(h, *wide);
  ::CloseHandle(h);
  handle_ = -1;
  if (remove) ::DeleteFileW(wide->c_str());
}

std::string TRecordFile::Append(const std::string& line) {
  if (handle_ == -1) return "the record file is not open";
  std::string error;
  // Follows the path: a rotation renames the file, a cleaner removes it (both allowed by the
  // sharing it is opened with); what is appended from now on goes where the path leads.
  const std::optional<std::wstring> wide = Utf16(path_);
  for (int attempt = 0;; ++attempt) {
    if (wide && !SameFile(AsHandle(handle_), *wide) && !(error = Reopen()).empty()) return error;
    if (!(error = LockWithin(AsHandle(handle_), lockWaitMs_)).empty()) return error;
    if (!wide || SameFile(AsHandle(handle_), *wide)) break;
    Unlock(AsHandle(handle_));
    if (attempt == 2) return "the file kept being moved away";
  }
  const HANDLE h = AsHandle(handle_);
  LARGE_INTEGER before{};
  const bool sized = ::GetFileSizeEx(h, &before);
  if (!sized) error = LastError();
  const std::string whole = line + "\n";
  // Each write goes to the end as a whole, as an append-only handle's would; the lock keeps a
  // writer that must split a long line from being interleaved.
  std::size_t done = 0;
  while (error.empty() && done < whole.size()) {
    OVERLAPPED atEnd{};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(whole.size() - done, INT_MAX));
    DWORD n = 0;
    if (!::WriteFile(h, whole.data() + done, chunk, &n, &atEnd)) error = LastError();
    else if (n == 0) error = "nothing written";
    else done += n;
  }
  LARGE_INTEGER after{};
  if (!error.empty() && sized && ::GetFileSizeEx(h, &after) &&
      after.QuadPart > before.QuadPart) {
    // Half a line would glue the next record onto it: both would be lost to a reader. The
    // size is asked again, as a failed write may have grown the file without saying so.
    if (::SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
  }
  if (error.empty() && !::FlushFileBuffers(h)) error = LastError();
  if (done > 0) appended_ = true;
  Unlock(h);
  return error;
}

// --- the device watch ------------------------------------------------------------------------
//
// A port is known by its name alone. It is back when, after it was gone, the system lists it
// again (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: a USB adapter's port is listed while it is
// plugged in) or, for a port the system does not list, when it can be opened again. Some
// drivers keep a lost port's name listed throughout (the device reset itself, or failed
// without being removed): such a port is tried again after a grace, and so on while it fails.

namespace {

std::string PortName(const std::string& path) {
  for (const char* prefix : {"\\\\.\\", "\\\\?\\"})
    if (path.rfind(prefix, 0) == 0) return path.substr(4);
  return path;
}

std::string DevicePath(const std::string& path) {
  // "COM10" and up are reached only as devices.
  if (path.find_first_of("\\/:") == std::string::npos) return "\\\\.\\" + path;
  return path;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool Listed(const std::string& port) {
  const std::optional<std::wstring> name = Utf16(port);
  HKEY key = nullptr;
  if (!name || ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                               KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  bool listed = false;
  for (DWORD i = 0; !listed; ++i) {
    wchar_t valueName[256];
    DWORD nameSize = 256;
    wchar_t data[256] = {};
    DWORD type = 0, bytes = sizeof data - sizeof(wchar_t);
    const LSTATUS r = ::RegEnumValueW(key, i, valueName, &nameSize, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &bytes);
    if (r == ERROR_MORE_DATA) continue;  // not a port name
    if (r != ERROR_SUCCESS) break;
    listed = type == REG_SZ && SameName(data, *name);
  }
  ::RegCloseKey(key);
  return listed;
}

// False only when there is no such device: one that is there but busy is back too (the
// reopen says why it cannot have it).
bool Present(const std::string& device) {
  const std::optional<std::wstring> wide = Utf16(device);
  if (!wide) return false;
  const HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return true;
  }
  const DWORD code = ::GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
         code != ERROR_INVALID_NAME && code != ERROR_BAD_PATHNAME;
}

// Long enough for an adapter that is being pulled to leave the list, short enough that a
// port that never left it is soon tried again.
constexpr std::int64_t kListedRetryMs = 1500;

}  // namespace

void TDeviceWatch::Opened(const std::string& path) {
  watching_ = false;
  path_ = path;
}

bool TDeviceWatch::Lost(std::intptr_t /*handle*/) {
  watching_ = false;
  if (path_.empty()) return false;
  // A port the system does not list counts as gone: it is back once it opens.
  gone_ = !Listed(PortName(path_));
  seenAt_ = -1;
  watching_ = true;
  return true;
}

bool TDeviceWatch::Back(std::int64_t nowMs) {
  if (!watching_) return false;
  // Listed ports are only looked up: opening one to see may move its modem lines.
  const bool there = Listed(PortName(path_)) || Present(DevicePath(path_));
  if (!there) gone_ = true;
  if (!there || gone_) return there;
  // Listed all along: the reopen is what tells.
  if (seenAt_ < 0) seenAt_ = nowMs;
  if (nowMs - seenAt_ < kListedRetryMs) return false;
  seenAt_ = nowMs;
  return true;
}

}  // namespace stbup
