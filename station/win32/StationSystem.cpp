#include "StationSystem.h"

// Before <windows.h>, which defines the serial layer's names as macros.
#include "VaClasses.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <filesystem>
#include <optional>

#include "RecordFileBackend.h"
#include "VaWin32Text.h"

namespace stbup {

namespace {

std::string LastError() { return va::VaErrorText(static_cast<int>(::GetLastError())); }

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return entries;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    // "=C:=C:\work" and the like are the shell's folders per drive, not variables.
    if (*e != L'=') entries.push_back(va::VaUtf8(e));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

bool ChangeFolder(const std::string& folder) {
  const std::optional<std::wstring> wide = va::VaUtf16(folder);
  return wide && !wide->empty() && ::SetCurrentDirectoryW(wide->c_str());
}

std::string CurrentFolder() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(size, folder.data());
  if (n == 0 || n >= size) return {};
  folder.resize(n);
  return va::VaUtf8(folder);
}

std::string AbsolutePath(const std::string& folder, const std::string& path) {
  if (path.empty() || folder.empty()) return path;
  const std::optional<std::wstring> widePath = va::VaUtf16(path), wideFolder = va::VaUtf16(folder);
  if (!widePath || !wideFolder) return path;
  const std::filesystem::path p(*widePath);
  // "C:\x", "\x", "C:x" and "\\server\share\x" are not taken from any folder.
  if (p.has_root_name() || p.has_root_directory()) return path;
  return va::VaUtf8((std::filesystem::path(*wideFolder) / p).lexically_normal().wstring());
}

std::string HostName() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return {};
  name.resize(size);
  return va::VaUtf8(name);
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

namespace record {

THandle Open(const std::string& path, bool& created, std::string& why) {
  const std::optional<std::wstring> wide = va::VaUtf16(path);
  if (!wide || wide->empty()) {
    why = "not a valid file name";
    return kNoFile;
  }
  // Write access besides appending: a failed append is cut back. The sharing lets a rotation
  // rename the file and a cleaner remove it while it is open.
  const HANDLE h = ::CreateFileW(wide->c_str(),
                                 FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    why = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
              ? "not a regular file"
              : va::VaErrorText(static_cast<int>(code));
    return kNoFile;
  }
  created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  // A pipe or a device (NUL, CON, COM1) could block the station or swallow its records.
  BY_HANDLE_FILE_INFORMATION info{};
  ULARGE_INTEGER free{};
  const std::wstring folder = std::filesystem::path(*wide).parent_path().wstring();
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    created = false;  // a device or a folder is never ours to remove
    why = "not a regular file";
  } else if (::GetDiskFreeSpaceExW(folder.empty() ? nullptr : folder.c_str(), &free, nullptr,
                                   nullptr) &&
             free.QuadPart == 0) {
    // Full already: every box would fail its record.
    why = va::VaErrorText(ERROR_DISK_FULL);
  } else {
    return reinterpret_cast<THandle>(h);
  }
  ::CloseHandle(h);
  if (created) ::DeleteFileW(wide->c_str());
  return kNoFile;
}

bool LeadsTo(THandle h, const std::string& path) {
  const std::optional<std::wstring> wide = va::VaUtf16(path);
  if (!wide) return false;
  const HANDLE there = ::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (there == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  const bool same = ::GetFileInformationByHandle(AsHandle(h), &a) &&
                    ::GetFileInformationByHandle(there, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(there);
  return same;
}

TLock TryLock(THandle h, std::string& why) {
  OVERLAPPED lock = LockPlace();
  if (::LockFileEx(AsHandle(h), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &lock))
    return TLock::Held;
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return TLock::Busy;
  why = va::VaErrorText(static_cast<int>(code));
  return TLock::Failed;
}

void Unlock(THandle h) {
  OVERLAPPED lock = LockPlace();
  ::UnlockFileEx(AsHandle(h), 0, 1, 0, &lock);
}

std::int64_t Size(THandle h, std::string& why) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(AsHandle(h), &size)) return size.QuadPart;
  why = LastError();
  return -1;
}

std::int64_t WriteAtEnd(THandle h, const char* data, std::size_t size, std::string& why) {
  // At the end as a whole, as an append-only handle's write would be.
  OVERLAPPED atEnd{};
  atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX));
  DWORD n = 0;
  if (::WriteFile(AsHandle(h), data, chunk, &n, &atEnd)) return n;
  why = LastError();
  return -1;
}

void CutBack(THandle h, std::int64_t size, bool /*partWritten*/) {
  // The size is asked again: a failed write may have grown the file without saying so.
  LARGE_INTEGER now{}, before{};
  before.QuadPart = size;
  if (::GetFileSizeEx(AsHandle(h), &now) && now.QuadPart > before.QuadPart &&
      ::SetFilePointerEx(AsHandle(h), before, nullptr, FILE_BEGIN))
    ::SetEndOfFile(AsHandle(h));
}

std::string Flush(THandle h) {
  return ::FlushFileBuffers(AsHandle(h)) ? std::string() : LastError();
}

void Close(THandle h) { ::CloseHandle(AsHandle(h)); }

void Remove(const std::string& path) {
  if (const std::optional<std::wstring> wide = va::VaUtf16(path)) ::DeleteFileW(wide->c_str());
}

}  // namespace record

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
  const std::optional<std::wstring> name = va::VaUtf16(port);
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
  const std::optional<std::wstring> wide = va::VaUtf16(device);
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

}  // namespace

bool DevicePresent(const std::string& path) {
  // Listed ports are only looked up; one the system does not list (a virtual port, an
  // emulator's) is opened to see, as the watch does.
  return Listed(PortName(path)) || Present(DevicePath(path));
}

namespace {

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

void TDeviceWatch::Missing(const std::string& path) {
  path_ = path;
  gone_ = true;
  seenAt_ = -1;
  watching_ = !path_.empty();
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
