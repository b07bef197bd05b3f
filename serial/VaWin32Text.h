// Windows only: text crosses into the system as UTF-16 and comes back as UTF-8, which every
// layer keeps. Declared without <windows.h>, so that the layers above need not include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace va {

// Nothing when `text` is not valid UTF-8: a name the system would see differently from the
// one it was given must not reach it.
std::optional<std::wstring> VaUtf16(std::string_view text);
// Bytes that are not UTF-8 come through as U+FFFD: for text that is shown, or that the system
// judges for itself anyway.
std::wstring VaUtf16Lenient(std::string_view text);
// Unpaired surrogates come back as U+FFFD.
std::string VaUtf8(std::wstring_view text);

}  // namespace va
