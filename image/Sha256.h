// SHA-256 of bytes in memory: a record names the image a box got by the hash of what was sent.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace stbup {

// Lower-case hexadecimal, 64 digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace stbup
