/*
 * Parses decimal or hexadecimal text into 32-bit integers. TryStrToInt reports failure through its
 * return value, StrToInt wraps it and throws EConvertError, and HexFieldValue reads header hex
 * fields, falling back to 0.
 */
#include "Convert.h"

#include <cctype>

namespace stbup {

bool TryStrToInt(const std::string& text, std::int32_t& value, bool allowHex) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (allowHex && i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (allowHex && i + 1 < text.size() && text[i] == '0' &&
             (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Text that is blank, a lone sign or only a prefix such as "0x" has no digits and fails here.
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (std::isdigit(c)) digit = c - '0';
    else if (base == 16 && std::isxdigit(c)) digit = std::toupper(c) - 'A' + 10;
    else return false;
    v = v * base + digit;
    // One past INT32_MAX, so that "-2147483648" passes; testing inside the loop also stops long
    // digit runs from growing v without limit.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  // Only the positive side can now be out of range: "2147483648" fails here, while its negated
  // form becomes INT32_MIN.
  if (v > 2147483647LL) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

std::int32_t StrToInt(const std::string& text) {
  std::int32_t v = 0;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + text + "' is not a valid integer value");
  return v;
}

std::uint32_t HexFieldValue(const std::string& field) {
  if (field.empty()) return 0;
  std::uint32_t v = 0;
  for (const char ch : field) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!std::isxdigit(c)) return 0;
    v = v * 16 + static_cast<std::uint32_t>(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  return v;
}

}  // namespace stbup
