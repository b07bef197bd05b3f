/*
 * Builds an upgrade image that LoadUpgradeImage can read back, and parses the dotted version text
 * for its hardware and software fields. PackUpgradeImage checks each option against what the
 * loader's header scan would misread, writes the text header, then lays the payload out in
 * zero-padded blocks with 0xFF filler chunks after the listed block indexes. SamplePayload makes
 * repeatable test payloads.
 */
#include "ImagePack.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "UpgradeImage.h"

namespace stbup {

std::array<std::uint8_t, 3> ParseVersionText(const std::string& text, const std::string& what) {
  // The size test comes first, and && stops at the first false, so the index reads below only run
  // on eight-character text.
  bool ok = text.size() == 8 && text[2] == '.' && text[5] == '.';
  for (std::size_t k : {0, 1, 3, 4, 6, 7})
    ok = ok && std::isxdigit(static_cast<unsigned char>(text[k]));
  if (!ok)
    throw EImageError(what + " must be three hexadecimal bytes such as 1A.80.85, not '" + text +
                      "'");
  auto byte = [&](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
  };
  return {byte(0), byte(3), byte(6)};
}

std::vector<std::uint8_t> PackUpgradeImage(const TImagePackOptions& o,
                                           std::span<const std::uint8_t> payload) {
  // A round trip through the type table: an unknown letter maps to "NONE", whose letter is '\0',
  // so the comparison fails; 'C' gives "CODE" and then 'C' again.
  if (LetterForImageType(ImageTypeForLetter(o.TypeLetter)) != o.TypeLetter)
    throw EImageError(std::string("unknown image type letter '") + o.TypeLetter + "'");
  if (o.Model.empty()) throw EImageError("the model name is empty");
  for (std::size_t k = 0; k < o.Model.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(o.Model[k]);
    if (c < 0x20 || c > 0x7E)
      throw EImageError("the model name may hold printable ASCII characters only");
    // The loader's terminator search starts at the model's second byte, so an "x" is allowed only
    // as the first character.
    if (k > 0 && c == kTerminator)
      throw EImageError("the model name may not hold a lower-case \"x\" after its first "
                        "character: the tool would end the header there");
  }
  if (o.StartBlock < 0) throw EImageError("the start block must be 0 or more");
  if (payload.empty()) throw EImageError("the payload is empty");

  std::string header(kDefaultHeaderMagic);
  char fields[64];
  // Nine hex bytes fill offsets 4 to 21 and the ten-digit start block fills 22 to 31, which puts
  // the type letter at 32 and the model at 33, as the loader reads them; start block 7 is written
  // as "0000000007".
  std::snprintf(fields, sizeof fields, "%02X%02X%02X%02X%02X%02X%02X%02X%02X%010d%c",
                o.Reserved[0], o.Reserved[1], o.Reserved[2], o.Hardware[0], o.Hardware[1],
                o.Hardware[2], o.Software[0], o.Software[1], o.Software[2], o.StartBlock,
                o.TypeLetter);
  header += fields;
  header += o.Model;
  if (o.Marker) {
    if (o.Marker->empty()) throw EImageError("the marker is empty");
    const std::string stored = ScrambleMarker(*o.Marker);
    for (std::size_t j = 0; j < stored.size(); ++j) {
      if (stored[j] == '\0' || stored[j] == kTerminator)
        throw EImageError("the marker's character " + std::to_string(j + 1) +
                          " would be stored as " + (stored[j] == '\0' ? "0" : "\"x\"") +
                          ", which the tool cannot read back");
    }
    // The stored marker sits between two zero bytes and is followed by kMarkerEnd, which the
    // loader looks for just before the terminator.
    header += '\0';
    header += stored;
    header += '\0';
    header += static_cast<char>(kMarkerEnd);
  }
  const std::size_t terminatorAt = header.size();
  // The terminator is written at header offset terminatorAt, and the loader searches no further
  // than kModelAt + kTerminatorSearch.
  if (terminatorAt > static_cast<std::size_t>(kModelAt + kTerminatorSearch))
    throw EImageError("the model name" + std::string(o.Marker ? " and marker are" : " is") +
                      " too long: the header must end within its first " +
                      std::to_string(kModelAt + kTerminatorSearch + 1) + " bytes");
  header += kTerminator;

  // Rounded up: a 2500-byte payload takes 3 blocks, and the last one is padded with 572 zeros.
  const std::size_t blocks = (payload.size() + kBlockSize - 1) / kBlockSize;
  std::vector<std::uint8_t> image;
  image.reserve(kLeadInSize + header.size() + (blocks + 5) * kBlockSize);
  image.resize(kLeadInSize, 0);
  image.insert(image.end(), header.begin(), header.end());
  int fillers = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t from = b * kBlockSize;
    const std::size_t n = std::min<std::size_t>(kBlockSize, payload.size() - from);
    image.insert(image.end(), payload.begin() + static_cast<std::ptrdiff_t>(from),
                 payload.begin() + static_cast<std::ptrdiff_t>(from + n));
    image.resize(image.size() + (kBlockSize - n), 0);
    if (std::find(kFillerAfterBlocks.begin(), kFillerAfterBlocks.end(), static_cast<int>(b)) !=
        kFillerAfterBlocks.end()) {
      image.resize(image.size() + kBlockSize, 0xFF);
      ++fillers;
    }
  }
  // Five chunks are always added in total, so the loader's subtraction of kUnsentBytes leaves the
  // padded payload. With 60 blocks only index 55 gets a filler, so four zero chunks are appended.
  image.resize(image.size() + static_cast<std::size_t>(5 - fillers) * kBlockSize, 0);
  return image;
}

std::vector<std::uint8_t> SamplePayload(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out(size);
  // A zero seed is replaced because a zero state stays zero under the shifts.
  std::uint32_t x = seed ? seed : 0x9E3779B9u;
  static constexpr std::uint8_t kAwkward[] = {0x00, 0x11, 0x13, 0x0A, 0x0D, 0xFF, 'x', 0x1F, 0x07};
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // About one byte in eight, those where bits 4 to 6 are clear, comes from the awkward table,
    // indexed by other state bits; the rest take the top byte.
    out[i] = (x & 0x70) == 0 ? kAwkward[(x >> 8) % sizeof kAwkward] : static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace stbup
