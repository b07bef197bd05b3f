// Packing images and reading them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Data1.h"
#include "ImagePack.h"
#include "UpgradeImage.h"

using namespace stbup;

namespace {

// The fields of the built-in sample; StartBlock is left at TImagePackOptions's own default.
TImagePackOptions SampleOptions() {
  TImagePackOptions o;
  o.TypeLetter = 'C';
  o.Model = "MDL-P410";
  o.Hardware = {0x1A, 0x80, 0x85};
  o.Software = {0x01, 0x00, 0x03};
  o.Marker = "sample-01";
  return o;
}

// Loads as the station does outside engineer mode, throwing the log lines away.
bool LoadBytes(const std::vector<std::uint8_t>& bytes, TUpgradeImage& image, TImagePanel& panel) {
  return LoadUpgradeImage(
      [&] { return std::make_unique<TResourceStream>(std::span<const std::uint8_t>(bytes)); },
      false, image, panel, [](const std::string&) {});
}

TEST(Pack, TheBuiltInSampleIsThePackedSamplePayload) {
  if (!STBUP_BUILTIN_IS_SAMPLE) GTEST_SKIP() << "built with STBUP_IMAGE";
  // The sample payload for seed 1 at the sample's size must pack into the built-in image byte for
  // byte.
  const std::vector<std::uint8_t> packed =
      PackUpgradeImage(SampleOptions(), SamplePayload(1176576, 1));
  const std::span<const std::uint8_t> data1 = Data1Bytes();
  ASSERT_EQ(packed.size(), data1.size());
  EXPECT_TRUE(std::equal(packed.begin(), packed.end(), data1.begin()));
}

TEST(Pack, PackedImagesLoadWithTheFieldsTheyWerePackedWith) {
  struct Case {
    char type;
    std::string model;
    std::int32_t startBlock;
    std::optional<std::string> marker;
    std::size_t payloadBytes;
    int payloadOffset;
  };
  // The expected offsets fit 32 field characters, the type letter and the model; with a marker, a
  // zero byte, the marker, a zero byte and 0x01 follow; the x comes last. That gives 32 + 1 + 6 +
  // 1 = 40 for xBOX-7, and 32 + 1 + 1 + 1 + 9 + 1 + 1 + 1 = 47 for Q with superhard.
  const Case cases[] = {
      {'C', "MDL-P410", 0, "sample-01", 1176576, 54},
      {'Z', "xBOX-7", 42, std::nullopt, 3000, 40},
      {'S', "Q", 2147483647, "superhard", 10, 47},
      {'l', std::string(100, 'M'), 7, std::nullopt, 70 * 1024, 134},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    TImagePackOptions o;
    o.TypeLetter = k.type;
    o.Model = k.model;
    o.Hardware = {0xAB, 0x00, 0x7F};
    o.Software = {0x02, 0x10, 0xFF};
    o.StartBlock = k.startBlock;
    o.Marker = k.marker;
    TUpgradeImage image;
    TImagePanel panel;
    ASSERT_TRUE(LoadBytes(PackUpgradeImage(o, SamplePayload(k.payloadBytes, 7)), image, panel));
    EXPECT_EQ(image.ImageType, ImageTypeForLetter(k.type));
    EXPECT_EQ(image.ImageModelName, k.model);
    EXPECT_EQ(panel.edHV, "AB.00.7F");
    EXPECT_EQ(panel.edSV, "02.10.FF");
    EXPECT_EQ(image.StartBlock, k.startBlock);
    EXPECT_EQ(image.MarkerText, k.marker.value_or(""));
    EXPECT_EQ(image.PayloadOffset, k.payloadOffset);
    // The tool sizes every packed image to its whole payload, however short.
    if (k.type != 'S') {
      // 3000 bytes make 3 whole blocks, 3072 bytes; type S is left out since the loader gives S
      // images 1024 bytes whatever follows.
      EXPECT_EQ(image.ImageSize, static_cast<int>((k.payloadBytes + 1023) / 1024 * 1024));
    }
  }
}

TEST(Pack, FillerChunksFollowTheSkippedBlocksAndThePayloadIsOtherwiseIntact) {
  // 3 blocks pass no filler chunk, 56 pass one, 131 two and 600 all five, yet every image must
  // hold all five.
  for (const std::size_t blocks : {600u, 131u, 56u, 3u}) {
    SCOPED_TRACE(blocks);
    // The payload is 100 bytes short of whole blocks, so the last block is padded.
    std::vector<std::uint8_t> payload = SamplePayload(blocks * 1024 - 100, 3);
    TImagePackOptions o = SampleOptions();
    o.Marker.reset();
    const std::vector<std::uint8_t> image = PackUpgradeImage(o, payload);
    // Walk the image as the download does: block by block, dropping a chunk after the
    // blocks 55, 130, 310, 410 and 520.
    std::size_t at = 1024 + 42;  // lead-in, then the header "XXXX...CMDL-P410x"
    // 1024 + 32 + "C" + "MDL-P410" puts the x at 1065, the byte just before the payload.
    ASSERT_EQ(image[at - 1], 'x');
    std::vector<std::uint8_t> sent;
    for (std::size_t b = 0; b < blocks; ++b) {
      sent.insert(sent.end(), image.begin() + at, image.begin() + at + 1024);
      at += 1024;
      if (b == 55 || b == 130 || b == 310 || b == 410 || b == 520) {
        // Only the first byte of a filler chunk is checked.
        EXPECT_EQ(image[at], 0xFF);
        at += 1024;
      }
    }
    payload.resize(blocks * 1024, 0);  // the tail is padded with zeros, as the tool pads it
    EXPECT_TRUE(sent == payload);
    EXPECT_EQ(image.size(), 1024 + 42 + blocks * 1024 + 5 * 1024);
  }
}

TEST(Pack, InputTheToolCouldNotReadBackIsRefused) {
  struct Case {
    const char* what;
    std::function<void(TImagePackOptions&)> change;
    const char* message;
  };
  // A 100-character model packs without a marker, yet 90 characters with the nine-character sample
  // marker are refused as too long.
  const Case cases[] = {
      {"x in model", [](TImagePackOptions& o) { o.Model = "MDL-Px10"; }, "lower-case \"x\""},
      {"model too long", [](TImagePackOptions& o) { o.Model = std::string(101, 'M'); }, "too long"},
      {"model and marker too long",
       [](TImagePackOptions& o) { o.Model = std::string(90, 'M'); }, "too long"},
      {"empty model", [](TImagePackOptions& o) { o.Model.clear(); }, "empty"},
      {"control character", [](TImagePackOptions& o) { o.Model = "MDL\x01"; }, "printable"},
      {"marker byte 0", [](TImagePackOptions& o) { o.Marker = "xa"; }, "would be stored as 0"},
      {"empty marker", [](TImagePackOptions& o) { o.Marker = ""; }, "marker is empty"},
      {"type", [](TImagePackOptions& o) { o.TypeLetter = 'Q'; }, "unknown image type"},
      {"start block", [](TImagePackOptions& o) { o.StartBlock = -1; }, "start block"},
  };
  for (const Case& k : cases) {
    TImagePackOptions o = SampleOptions();
    k.change(o);
    try {
      PackUpgradeImage(o, SamplePayload(2048, 1));
      ADD_FAILURE() << k.what << ": accepted";
    } catch (const EImageError& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos)
          << k.what << ": " << e.what();
    }
  }
  EXPECT_THROW(PackUpgradeImage(SampleOptions(), {}), EImageError);
  // A version text must be three dot-separated pairs of hex digits; lower-case digits are read
  // like upper-case ones.
  for (const char* bad : {"1A.80", "1A.80.8G", "1A-80-85", "1A.80.851"})
    EXPECT_THROW(ParseVersionText(bad, "--hw"), EImageError) << bad;
  EXPECT_EQ(ParseVersionText("1a.80.85", "--hw"), (std::array<std::uint8_t, 3>{0x1A, 0x80, 0x85}));
}

}  // namespace
