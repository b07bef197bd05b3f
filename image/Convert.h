// Text-to-number conversion with the application's conversion error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace stbup {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A 32-bit signed integer: optional leading blanks, an optional sign, then decimal digits
// or "$"/"0x" and hexadecimal digits, and nothing after them. Anything else fails with
// "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);
// The same rules; with allowHex false only decimal digits are taken.
bool TryStrToInt(const std::string& text, std::int32_t& value, bool allowHex = true);

// Two (or fewer) hexadecimal digits; any other character, or none, reads as 0.
std::uint32_t HexFieldValue(const std::string& field);

}  // namespace stbup
