// Text crosses into the system as UTF-16 and comes back as UTF-8; the station keeps UTF-8.
// Backend-private.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace stbup {

// Nothing when `text` is not valid UTF-8: a name the system would see differently from the
// one it was given must not reach it.
std::optional<std::wstring> Utf16(std::string_view text);
// Unpaired surrogates come back as U+FFFD.
std::string Utf8(std::wstring_view text);

}  // namespace stbup
