// Packing a payload into the image container, as vendors do before building the tool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace stbup {

class EImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TImagePackOptions {
  char TypeLetter = 'C';
  std::string Model;
  std::array<std::uint8_t, 3> Reserved{0x00, 0x08, 0xB9};
  std::array<std::uint8_t, 3> Hardware{};
  std::array<std::uint8_t, 3> Software{};
  std::int32_t StartBlock = 0;
  std::optional<std::string> Marker;
};

// "1A.80.85" as three bytes; fails with EImageError naming `what`.
std::array<std::uint8_t, 3> ParseVersionText(const std::string& text, const std::string& what);

// The whole image: lead-in, header, payload padded to whole blocks with the filler chunks
// after the blocks the download skips, and, for a payload too short to reach all five
// fillers, zero chunks at the end in their place so that the tool sizes the image to the
// whole payload. Fails with EImageError (one line) on input the tool could not read back.
std::vector<std::uint8_t> PackUpgradeImage(const TImagePackOptions& options,
                                           std::span<const std::uint8_t> payload);

// A deterministic pseudo-random payload, rich in the bytes a line must pass untouched
// (0x00, 0x11, 0x13, 0x0A, 0x0D, 0xFF, "x").
std::vector<std::uint8_t> SamplePayload(std::size_t size, std::uint32_t seed);

}  // namespace stbup
