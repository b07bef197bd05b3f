/*
 * Reads and classifies an upgrade image held in memory. LoadUpgradeImage skips the lead-in, reads
 * the header block through a TResourceStream and checks the magic. With the magic present, it
 * parses the fixed-offset fields, the x-terminated model name and an optional scrambled marker;
 * without it, engineer mode takes the whole resource as a bare payload. Either way the size is
 * rounded to whole blocks, and the block count to a multiple of four. The packer uses the same
 * type table and marker scrambling.
 */
#include "UpgradeImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Convert.h"

namespace stbup {

namespace {

struct TypeEntry {
  char letter;
  const char* type;
};
constexpr TypeEntry kTypes[] = {{'C', "CODE"},   {'D', "DATABASE"},   {'S', "QDBASE"},
                                {'L', "LOADER"}, {'l', "LOADER128K"}, {'Z', "ZCODE"},
                                {'J', "JCODE"},  {'B', "JLOADER"}};

// A field cut from the header text; short or empty where the text ends first.
std::string Field(const std::string& text, std::size_t at, std::size_t width) {
  // A field past the end of the text comes back empty, which HexFieldValue reads as 0 and StrToInt
  // refuses.
  return at < text.size() ? text.substr(at, width) : std::string();
}

// Sizes stay within what the rounding to whole blocks can hold.
std::int32_t ClampSize(std::int64_t size) {
  // The margin covers the later rounding (at most 1023 bytes up to a block, then three blocks up
  // to a multiple of four), so the size stays within 32 bits.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, INT32_MAX - 4 * kBlockSize));
}

}  // namespace

std::string ImageTypeForLetter(char letter) {
  for (const TypeEntry& t : kTypes)
    if (t.letter == letter) return t.type;
  return "NONE";
}

char LetterForImageType(const std::string& type) {
  for (const TypeEntry& t : kTypes)
    if (type == t.type) return t.letter;
  return '\0';
}

std::string ScrambleMarker(const std::string& text) {
  std::string out(text);
  for (std::size_t j = 0; j < out.size(); ++j)
    out[j] = static_cast<char>((static_cast<unsigned char>(out[j]) + kMarkerScramble + j) & 0xFF);
  return out;
}

std::string UnscrambleMarker(const std::string& stored) {
  std::string out(stored);
  for (std::size_t j = 0; j < out.size(); ++j)
    out[j] = static_cast<char>((static_cast<unsigned char>(out[j]) - kMarkerScramble - j) & 0xFF);
  return out;
}

std::string FormatVersion(const std::array<std::uint32_t, 3>& v) {
  char text[32];
  std::snprintf(text, sizeof text, "%2.2X.%2.2X.%2.2X", v[0], v[1], v[2]);
  return text;
}

std::int64_t TResourceStream::Seek(std::int64_t offset) {
  pos_ = std::clamp<std::int64_t>(offset, 0, Size());
  return pos_;
}

int TResourceStream::Read(void* buffer, int count) {
  // A negative count reads nothing. With 100 bytes left, a 1024-byte read copies 100 and leaves
  // the position at the end.
  const std::int64_t n = std::clamp<std::int64_t>(Size() - pos_, 0, std::max(count, 0));
  if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
  pos_ += n;
  return static_cast<int>(n);
}

bool LoadUpgradeImage(const TImageOpener& open, bool engineerMode, TUpgradeImage& image,
                      TImagePanel& panel, const TLogLine& log) {
  // With no opener, or an opener that returns null, an empty stream is read instead, so the header
  // reads yield nothing and the magic check fails.
  std::unique_ptr<TResourceStream> source = open ? open() : nullptr;
  if (!source) source = std::make_unique<TResourceStream>(std::span<const std::uint8_t>());
  std::uint8_t block[kHeaderBlockSize];
  // The lead-in is read into the buffer only to pass over it. The memset then makes a short
  // resource leave zeros, not lead-in bytes, in the header block.
  source->Read(block, kLeadInSize);
  std::memset(block, 0, sizeof block);
  source->Read(block, kHeaderBlockSize);
  std::memcpy(image.HeaderCopy.data(), block, kHeaderCopySize);

  // The text ends at the first zero byte, so the zero after the model name also ends the model
  // that Field cuts.
  const std::string text(reinterpret_cast<const char*>(block),
                         strnlen(reinterpret_cast<const char*>(block), kHeaderBlockSize));
  const std::string& magic = image.HeaderMagic;

  if (text.compare(0, magic.size(), magic) != 0) {
    image.Reserved = {};
    image.ImageHV = {};
    image.ImageSV = {};
    if (engineerMode) {
      image.ScrambleMode = 0;
      log("> Bare file ?");
      image.HeaderPresent = false;
      image.ImageSize = ClampSize(source->Size());
      source.reset();
      image.ImageType = "CODE";
      image.ImageModelName = "?";
      panel.edModelName = panel.edHV = panel.edSV = "?";
      panel.edStartBlock = "0";
      panel.edType = "CODE";
      image.StartBlock = 0;
    } else {
      source.reset();
      log("> Strange file ?");
      image.ImageType = "NONE";
      image.ImageModelName = " ";
      panel.edModelName.clear();
      panel.edHV.clear();
      panel.edSV.clear();
      panel.edStartBlock.clear();
      panel.edType = "NONE";
      // This path returns before the rounding, so ImageSize and BlockCount keep their earlier
      // values.
      return false;
    }
  } else {
    image.HeaderPresent = true;
    log("> Good file.");

    for (int k = 0; k < 3; ++k) {
      image.Reserved[k] = HexFieldValue(Field(text, kHexFieldsAt + 2 * k, 2));
      image.ImageHV[k] = HexFieldValue(Field(text, kHexFieldsAt + 6 + 2 * k, 2));
      image.ImageSV[k] = HexFieldValue(Field(text, kHexFieldsAt + 12 + 2 * k, 2));
    }
    image.StartBlock = StrToInt(Field(text, kStartBlockAt, kStartBlockWidth));
    const std::string letter = Field(text, kTypeLetterAt, 1);

    // The search starts at the model's second character, so a model may begin with "x".
    int i = 1;
    while (i <= kTerminatorSearch && block[kModelAt + i] != kTerminator) ++i;

    image.ImageModelName = Field(text, kModelAt, static_cast<std::size_t>(i));

    // The byte before the terminator being kMarkerEnd means a marker follows. The model was cut at
    // its zero byte, so the stored marker begins one byte past the model.
    if (block[kModelAt - 1 + i] == kMarkerEnd) {
      const int length = static_cast<int>(image.ImageModelName.size());
      const int n = i - length - 1;
      std::string stored;
      for (int j = 0; j < n && block[kModelAt + 1 + length + j] != 0; ++j)
        stored += static_cast<char>(block[kModelAt + 1 + length + j]);
      image.MarkerText = UnscrambleMarker(stored);
      if (image.MarkerText == "supermodel") {
        image.ScrambleMode = 1;
        log("s.model");
      } else if (image.MarkerText == "superhard") {
        image.ScrambleMode = 1;
        log("s.hard");
        image.HardwareOverride = true;
      } else if (image.MarkerText == image.MarkerReference) {
        image.ScrambleMode = 1;
      }
    }

    // With a 5-character model and no marker, the terminator is at i = 5 and the payload starts at
    // offset 39.
    image.PayloadOffset = kModelAt + 1 + i;
    log("data:" + std::to_string(image.PayloadOffset));

    panel.edModelName = image.ImageModelName;
    panel.edHV = FormatVersion(image.ImageHV);
    panel.edSV = FormatVersion(image.ImageSV);
    image.ImageType = ImageTypeForLetter(letter.empty() ? '\0' : letter[0]);
    panel.edType = image.ImageType;
    panel.edStartBlock = std::to_string(image.StartBlock);
    // This fixed size of 192 bytes rounds below to one block, and then to four blocks.
    if (image.ImageType == "QDBASE") {
      image.ImageSize = 192;
    } else {
      // A resource too short for its header and fillers has nothing to send, not a
      // negative amount.
      image.ImageSize = ClampSize(source->Size() - image.PayloadOffset - kUnsentBytes);
    }
    source.reset();
  }

  // A size of 5000 bytes becomes 5120, which is 5 blocks, and then 8 blocks.
  if (image.ImageSize % kBlockSize != 0) image.ImageSize += kBlockSize - image.ImageSize % kBlockSize;
  image.BlockCount = image.ImageSize / kBlockSize;
  if (image.BlockCount % 4 != 0) image.BlockCount += 4 - image.BlockCount % 4;
  panel.edStartBlock +=
      "  (" + std::to_string(static_cast<std::int64_t>(image.BlockCount) * kBlockSize) + " Bytes)";
  return true;
}

}  // namespace stbup
