// Texts from a record on their way out: to a terminal, where a control character could drive
// it, and into a page, where markup must stay text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stbup::report {

bool IsUtf8(std::string_view text);

// Printable as it is: every control character (C0, DEL, C1) is written \xNN. The backslash
// stays, as Windows' paths hold it. `text` is UTF-8.
std::string Printable(std::string_view text);

// For HTML text and attribute values alike; controls made printable first, and "://" written
// so that the page's source holds no address.
std::string HtmlText(std::string_view text);

// Columns a UTF-8 text takes on a terminal, one per character.
std::size_t Columns(std::string_view text);

// At most `columns` characters of a UTF-8 text, "..." ending one that was cut.
std::string Cut(std::string_view text, std::size_t columns);

// "12.3" with `decimals` places.
std::string Fixed(double value, int decimals);

}  // namespace stbup::report
