// The upgrade image: its container layout, the stream it is read through, and its loading.
//
// Layout: a 1024-byte lead-in (never sent), the text header, then the payload, which is sent
// in 1024-byte blocks with a 1024-byte filler chunk stored after each of the blocks with the
// 0-based indexes in kFillerAfterBlocks (skipped, never sent).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace stbup {

inline constexpr int kBlockSize = 1024;
inline constexpr int kLeadInSize = 1024;
inline constexpr int kHeaderBlockSize = 1024;
inline constexpr int kHeaderCopySize = 101;
inline constexpr std::array<int, 5> kFillerAfterBlocks = {55, 130, 310, 410, 520};
// The lead-in and the five filler chunks: what the image size leaves out.
inline constexpr int kUnsentBytes = kLeadInSize + 5 * kBlockSize;

// Header offsets.
inline constexpr int kHexFieldsAt = 4;     // three reserved values, hardware, software: 2 each
inline constexpr int kStartBlockAt = 22;   // 10 decimal digits
inline constexpr int kStartBlockWidth = 10;
inline constexpr int kTypeLetterAt = 32;
inline constexpr int kModelAt = 33;
inline constexpr int kTerminatorSearch = 100;  // offsets 34 to 133
inline constexpr char kTerminator = 'x';
inline constexpr std::uint8_t kMarkerEnd = 0x01;
inline constexpr int kMarkerScramble = 136;  // stored byte j = character + 136 + j

inline constexpr const char* kDefaultHeaderMagic = "XXXX";
// The supervisor code, which the window also uses as the marker reference.
inline constexpr const char* kDefaultMarkerReference = "19990715";

// The image type for a type letter ("NONE" for a letter not in the table), and back
// ('\0' for an unknown type).
std::string ImageTypeForLetter(char letter);
char LetterForImageType(const std::string& type);

// Marker bytes as stored, and back. Scrambling can give 0 (end of marker) or the terminator;
// callers packing a marker must refuse those.
std::string ScrambleMarker(const std::string& text);
std::string UnscrambleMarker(const std::string& stored);

// "%2.2X.%2.2X.%2.2X"
std::string FormatVersion(const std::array<std::uint32_t, 3>& v);

// A read-only byte stream over a resource held in memory (the built-in image, or an image
// a test made).
class TResourceStream {
 public:
  explicit TResourceStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit TResourceStream(std::vector<std::uint8_t> owned)
      : owned_(std::move(owned)), bytes_(owned_) {}
  // Over bytes that others share, kept while the stream reads them.
  explicit TResourceStream(std::shared_ptr<const std::vector<std::uint8_t>> shared)
      : shared_(std::move(shared)), bytes_(*shared_) {}
  std::int64_t Size() const { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Position() const { return pos_; }
  // From the start; clamped to the stream. Returns the new position.
  std::int64_t Seek(std::int64_t offset);
  // Up to `count` bytes; fewer (down to 0) at the end of the stream.
  int Read(void* buffer, int count);

 private:
  std::vector<std::uint8_t> owned_;
  std::shared_ptr<const std::vector<std::uint8_t>> shared_;
  std::span<const std::uint8_t> bytes_;
  std::int64_t pos_ = 0;
};

// Opens the image resource afresh for one user; null when it cannot be opened.
using TImageOpener = std::function<std::unique_ptr<TResourceStream>()>;

// The image state the window keeps. Each loading rewrites what its path writes and leaves
// the rest as it was.
struct TUpgradeImage {
  // Set at start-up.
  std::string HeaderMagic = kDefaultHeaderMagic;
  std::string MarkerReference = kDefaultMarkerReference;

  bool HeaderPresent = false;
  std::string ImageType;
  std::string ImageModelName;
  std::array<std::uint32_t, 3> Reserved{};
  std::array<std::uint32_t, 3> ImageHV{};
  std::array<std::uint32_t, 3> ImageSV{};
  std::int32_t StartBlock = 0;
  std::int32_t PayloadOffset = 0;
  std::int32_t ImageSize = 0;
  std::int32_t BlockCount = 0;
  std::array<std::uint8_t, kHeaderCopySize> HeaderCopy{};
  std::string MarkerText;
  std::int32_t ScrambleMode = 0;
  bool HardwareOverride = false;
};

// The texts of the image panel.
struct TImagePanel {
  std::string edModelName, edHV, edSV, edType, edStartBlock;
};

using TLogLine = std::function<void(const std::string&)>;

// Reads the image header, classifies the image, fills `image` and `panel` and logs. True when
// the image can be sent: a header was found, or engineer mode takes a bare image. On false
// (a refused image) the caller also empties its working path. A start block that is not a
// number fails with EConvertError, after what came before it has been written.
bool LoadUpgradeImage(const TImageOpener& open, bool engineerMode, TUpgradeImage& image,
                      TImagePanel& panel, const TLogLine& log);

}  // namespace stbup
