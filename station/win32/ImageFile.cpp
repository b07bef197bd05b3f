// Before <windows.h>, which defines the serial layer's names as macros.
#include "VaClasses.h"

#include <windows.h>

#include <optional>

#include "StationSystem.h"
#include "VaWin32Text.h"

namespace stbup {

namespace {

// The size and last-write time of an open file, compared as a pair, so a rewrite that keeps the
// size still shows through its write time.
struct TFileState {
  std::int64_t size = -1;
  std::uint64_t written = 0;
  bool operator==(const TFileState&) const = default;
};

// Joins the high and low 32-bit halves of the size and of the write time into one 64-bit value
// each; it returns nothing when the query fails, leaving the reason for GetLastError.
std::optional<TFileState> StateOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return TFileState{static_cast<std::int64_t>(std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow),
                    std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime};
}

}  // namespace

// On success Error is empty and Bytes holds the whole file; on any failure Bytes ends empty. The
// callback `midway` runs after each read that returns bytes.
TImageFileRead ReadImageFile(const std::string& path, const std::function<void()>& midway) {
  TImageFileRead r;
  const std::optional<std::wstring> wide = va::VaUtf16(path);
  if (!wide || wide->empty()) {
    r.Error = va::VaErrorText(ERROR_INVALID_NAME);
    return r;
  }
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    r.Error = kImageIsFolder;
    return r;
  }
  // Others may go on writing or renaming it: that a write happened is seen, not prevented.
  const HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    r.Error = va::VaErrorText(static_cast<int>(::GetLastError()));
    return r;
  }
  const std::optional<TFileState> before = StateOf(h);
  if (!before) r.Error = va::VaErrorText(static_cast<int>(::GetLastError()));
  else if (::GetFileType(h) != FILE_TYPE_DISK) r.Error = kImageNotRegular;
  else if (before->size == 0) r.Error = kImageEmpty;
  else if (before->size > kImageFileMaxBytes) r.Error = kImageTooLarge;
  if (!r.Error.empty()) {
    ::CloseHandle(h);
    return r;
  }
  // One byte more than its size: a file that grew while read shows it.
  r.Bytes.resize(static_cast<std::size_t>(before->size) + 1);
  std::size_t got = 0;
  // Reads until the buffer, one byte larger than the size, is full or a read returns nothing. For
  // example, a 10-byte file asks for 11, gets 10, and the next read's 0 ends the loop.
  while (got < r.Bytes.size()) {
    DWORD n = 0;
    if (!::ReadFile(h, r.Bytes.data() + got, static_cast<DWORD>(r.Bytes.size() - got), &n, nullptr)) {
      r.Error = va::VaErrorText(static_cast<int>(::GetLastError()));
      break;
    }
    if (n == 0) break;
    got += n;
    if (midway) midway();
  }
  // Every read may have succeeded and this still marks the image changed. That happens when the
  // count differs from the size seen first, or when the size or the write time moved.
  if (r.Error.empty() && (got != static_cast<std::size_t>(before->size) || StateOf(h) != before))
    r.Error = kImageChanged;
  ::CloseHandle(h);
  if (!r.Error.empty()) r.Bytes.clear();
  else r.Bytes.resize(got);
  return r;
}

}  // namespace stbup
