/*
 * Checks and reshapes UTF-8 record text for output. IsUtf8 validates strictly. Printable walks
 * code points with NextCodePoint and writes controls as \xNN, and HtmlText escapes Printable's
 * result for markup. Columns and Cut measure and trim by code points. NextCodePoint does no
 * checking of its own, so Printable and Cut rely on their input already being UTF-8.
 */
#include "ReportText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace stbup::report {

namespace {

// The code point at `at` (valid UTF-8), moving past it.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto b = static_cast<unsigned char>(text[at++]);
  if (b < 0x80) return b;
  const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  // 0x3F >> extra keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For example, 0xC3 0xA9 gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
  std::uint32_t cp = b & (0x3F >> extra);
  // Stops at the end of the text, so a sequence cut short returns only the bits read so far.
  for (int i = 0; i < extra && at < text.size(); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  return cp;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp, least;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // 0xC0 and 0xC1 are left out because they could only begin an overlong two-byte form; leads
      // of 0xF5 and up would pass U+10FFFF.
      extra = 1, cp = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      // A lead byte whose continuation bytes would run past the end is a truncated sequence.
      if (i + k >= text.size()) return false;
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, UTF-16's surrogates and what lies past Unicode's last code point.
    if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const std::uint32_t cp = NextCodePoint(text, at);
    // C0 controls, DEL and the C1 range U+0080 to U+009F. Each is below 0x100, so two hex digits
    // hold it: U+0085 becomes \x85.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      out += "\\x";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
    } else {
      // Copies the code point's original bytes, so multi-byte characters pass through unchanged.
      out.append(text.substr(from, at - from));
    }
  }
  return out;
}

std::string HtmlText(std::string_view text) {
  std::string out;
  for (const char c : Printable(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
    // A link written in a record shows as text but is no address in the page's source.
    if (c == '/' && out.size() >= 3 && out.compare(out.size() - 3, 3, "://") == 0)
      out.replace(out.size() - 2, 2, "&#47;&#47;");
  }
  return out;
}

std::size_t Columns(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), so each code point is one
  // column: "é" as 0xC3 0xA9 counts 1.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string Cut(std::string_view text, std::size_t columns) {
  if (Columns(text) <= columns) return std::string(text);
  std::size_t at = 0;
  // Keeps columns minus 3 code points so that the kept text plus "..." fills `columns`. With
  // columns 10 and a 15-character text, 7 characters and "..." make 10. With 3 or fewer columns,
  // only "..." remains.
  for (std::size_t n = 0; n + 3 < columns && at < text.size(); ++n) NextCodePoint(text, at);
  return std::string(text.substr(0, at)) + "...";
}

std::string Fixed(double value, int decimals) {
  char text[64];
  // A NaN or infinity is written as zero, so Fixed(NaN, 1) gives "0.0".
  std::snprintf(text, sizeof text, "%.*f", decimals, std::isfinite(value) ? value : 0.0);
  return text;
}

}  // namespace stbup::report
