/*
 * Converts between UTF-8 and the UTF-16 of the Windows calls in two passes: the first call
 * measures the result, the second fills a string of exactly that size. Strict widening reports
 * failure as nullopt; lenient widening and narrowing return an empty string instead.
 */
#include "../VaWin32Text.h"

#include <windows.h>

#include <climits>

namespace va {

namespace {

std::optional<std::wstring> Widened(std::string_view text, DWORD flags) {
  if (text.empty()) return std::wstring();
  // The system calls take int lengths, so longer text is refused rather than cut short.
  if (text.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
  // Zero means failure, such as invalid UTF-8 under MB_ERR_INVALID_CHARS; empty input never gets
  // here.
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, flags, text.data(), size, wide.data(), n) != n)
    return std::nullopt;
  return wide;
}

}  // namespace

std::optional<std::wstring> VaUtf16(std::string_view text) {
  return Widened(text, MB_ERR_INVALID_CHARS);
}

std::wstring VaUtf16Lenient(std::string_view text) {
  return Widened(text, 0).value_or(std::wstring());
}

std::string VaUtf8(std::wstring_view text) {
  // Empty, oversized and unconvertible text all give the same empty string.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

}  // namespace va
