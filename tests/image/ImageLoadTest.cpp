// Loading the upgrade image: classification, header fields, sizes and log lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Convert.h"
#include "Data1.h"
#include "ImagePack.h"
#include "UpgradeImage.h"

using namespace stbup;

namespace {

// A resource laid out by hand: zero lead-in, `header`, then `rest` bytes of 0x5A.
std::vector<std::uint8_t> Resource(const std::string& header, std::int64_t rest) {
  // The 1024 zero bytes come first, so the header always begins at offset 1024, where the sample
  // test reads it from.
  std::vector<std::uint8_t> r;
  r.reserve(1024 + header.size() + static_cast<std::size_t>(rest));
  r.resize(1024, 0);
  r.insert(r.end(), header.begin(), header.end());
  r.resize(r.size() + static_cast<std::size_t>(rest), 0x5A);
  return r;
}

// Four X characters, then three hex pairs each for the reserved field (00.08.B9), the hardware
// (1A.80.85) and the software (01.00.03), then ten start-block digits: 32 characters, so the type
// letter is the 33rd, as in the built-in sample's header.
const std::string kFields = "XXXX0008B91A80850100030000000000";  // up to the type letter

struct Loaded {
  TUpgradeImage image;
  TImagePanel panel;
  std::vector<std::string> log;
  bool accepted = false;
};

Loaded Load(const std::vector<std::uint8_t>& resource, bool engineer = false,
            TUpgradeImage before = {}) {
  Loaded l;
  // The image starts as a copy of before, so a test can see which fields a load overwrites and
  // which it keeps.
  l.image = before;
  // The loader is handed a factory, and each call makes a new stream over a span of resource; a
  // span only views those bytes, so resource must outlive the call.
  l.accepted = LoadUpgradeImage(
      [&] { return std::make_unique<TResourceStream>(std::span<const std::uint8_t>(resource)); },
      engineer, l.image, l.panel, [&](const std::string& line) { l.log.push_back(line); });
  return l;
}

using Log = std::vector<std::string>;

TEST(ImageLoad, WorkedExampleFromTheBuiltInSample) {
  if (!STBUP_BUILTIN_IS_SAMPLE) GTEST_SKIP() << "built with STBUP_IMAGE";
  const std::span<const std::uint8_t> data1 = Data1Bytes();
  // 1182774 is 1024 lead-in bytes, the 54-byte header and 1154 blocks of 1024. Without the five
  // filler blocks that leaves 1149 blocks, the 1176576-byte image size. Rounding 1149 up to a
  // multiple of four gives the 1152 blocks, shown as 1179648 bytes.
  ASSERT_EQ(data1.size(), 1182774u);
  const std::string header(reinterpret_cast<const char*>(data1.data()) + 1024, 33);
  EXPECT_EQ(header, "XXXX0008B91A80850100030000000000C");

  const Loaded l = Load(std::vector<std::uint8_t>(data1.begin(), data1.end()));
  ASSERT_TRUE(l.accepted);
  EXPECT_EQ(l.log, (Log{"> Good file.", "data:54"}));
  EXPECT_TRUE(l.image.HeaderPresent);
  EXPECT_EQ(l.image.ImageType, "CODE");
  EXPECT_EQ(l.image.ImageModelName, "MDL-P410");
  EXPECT_EQ(l.image.PayloadOffset, 54);
  EXPECT_EQ(l.image.ImageSize, 1176576);
  EXPECT_EQ(l.image.BlockCount, 1152);
  EXPECT_EQ(l.image.StartBlock, 0);
  EXPECT_EQ(l.image.ScrambleMode, 0);
  EXPECT_FALSE(l.image.HardwareOverride);
  EXPECT_EQ(l.image.ImageHV, (std::array<std::uint32_t, 3>{0x1A, 0x80, 0x85}));
  EXPECT_EQ(l.image.ImageSV, (std::array<std::uint32_t, 3>{0x01, 0x00, 0x03}));
  EXPECT_EQ(l.image.Reserved, (std::array<std::uint32_t, 3>{0x00, 0x08, 0xB9}));
  EXPECT_TRUE(std::equal(l.image.HeaderCopy.begin(), l.image.HeaderCopy.end(), data1.begin() + 1024));
  EXPECT_EQ(l.panel.edModelName, "MDL-P410");
  EXPECT_EQ(l.panel.edHV, "1A.80.85");
  EXPECT_EQ(l.panel.edSV, "01.00.03");
  EXPECT_EQ(l.panel.edType, "CODE");
  EXPECT_EQ(l.panel.edStartBlock, "0  (1179648 Bytes)");
}

TEST(ImageLoad, HeaderVariants) {
  const std::string marker = ScrambleMarker("sample-01");
  struct Case {
    const char* what;
    std::string header;
    std::int64_t rest;  // bytes after the header: the image size plus five fillers
    std::string type, model;
    int payloadOffset, imageSize, blockCount;
    std::string startBlockText;
  };
  // Thirty-two field characters, the type letter, "MDL" and the closing x make the 37-byte payload
  // offset. 8192 + 5120 trailing bytes give 8192 bytes in 8 blocks. 3 * 4096 + 5121 leave 12289
  // bytes, rounded up to 13 blocks (13312) and then to 16, shown as 16384. Type S gives 1024 bytes
  // whatever follows, and 5120 bytes or fewer give 0. With no x within 101 characters, the model
  // stops there and the payload starts at 135.
  const Case cases[] = {
      {"type l", kFields + "lMDLx", 8192 + 5120, "LOADER128K", "MDL", 37, 8192, 8, "0  (8192 Bytes)"},
      {"type L", kFields + "LMDLx", 8192 + 5120, "LOADER", "MDL", 37, 8192, 8, "0  (8192 Bytes)"},
      {"type c", kFields + "cMDLx", 8192 + 5120, "NONE", "MDL", 37, 8192, 8, "0  (8192 Bytes)"},
      {"types D Z J B", kFields + "DMDLx", 8192 + 5120, "DATABASE", "MDL", 37, 8192, 8, "0  (8192 Bytes)"},
      {"", kFields + "ZMDLx", 8192 + 5120, "ZCODE", "MDL", 37, 8192, 8, "0  (8192 Bytes)"},
      {"", kFields + "JMDLx", 8192 + 5120, "JCODE", "MDL", 37, 8192, 8, "0  (8192 Bytes)"},
      {"", kFields + "BMDLx", 8192 + 5120, "JLOADER", "MDL", 37, 8192, 8, "0  (8192 Bytes)"},
      {"QDBASE", kFields + "SMDLx", 50000, "QDBASE", "MDL", 37, 1024, 4, "0  (4096 Bytes)"},
      {"4096 x 3", kFields + "CMDLx", 3 * 4096 + 5120, "CODE", "MDL", 37, 12288, 12, "0  (12288 Bytes)"},
      {"4096 x 3 + 1", kFields + "CMDLx", 3 * 4096 + 5121, "CODE", "MDL", 37, 13312, 16, "0  (16384 Bytes)"},
      {"model starting with x", kFields + "CxMDLx", 5120, "CODE", "xMDL", 38, 0, 0, "0  (0 Bytes)"},
      {"marker", kFields + "CMDL-P410" + '\0' + marker + '\0' + '\x01' + "x", 5120 + 1,
       "CODE", "MDL-P410", 54, 1024, 4, "0  (4096 Bytes)"},
      {"marker block without 0x01", kFields + "CMDL" + '\0' + marker + '\0' + '\x02' + "x", 5120,
       "CODE", "MDL", 49, 0, 0, "0  (0 Bytes)"},
      {"no terminator", kFields + "C" + std::string(101, 'M') + std::string(10, 'N'), 5111,
       "CODE", std::string(101, 'M'), 135, 0, 0, "0  (0 Bytes)"},
      {"start block", "XXXX0008B91A80850100030000012345C" + std::string("Mx"), 5120, "CODE", "M",
       35, 0, 0, "12345  (0 Bytes)"},
      {"shorter than header and fillers", kFields + "CMDLx", 100, "CODE", "MDL", 37, 0, 0,
       "0  (0 Bytes)"},
  };
  for (const Case& k : cases) {
    // Only the first row of a group is named, so the type is added to tell the rows apart in a
    // failure.
    SCOPED_TRACE(k.what + std::string(" ") + k.type);
    const Loaded l = Load(Resource(k.header, k.rest));
    ASSERT_TRUE(l.accepted);
    EXPECT_EQ(l.image.ImageType, k.type);
    EXPECT_EQ(l.panel.edType, k.type);
    EXPECT_EQ(l.image.ImageModelName, k.model);
    EXPECT_EQ(l.image.PayloadOffset, k.payloadOffset);
    // The last log line always carries the payload offset, so it is checked against the same
    // number.
    EXPECT_EQ(l.log.back(), "data:" + std::to_string(k.payloadOffset));
    EXPECT_EQ(l.image.ImageSize, k.imageSize);
    EXPECT_EQ(l.image.BlockCount, k.blockCount);
    EXPECT_EQ(l.panel.edStartBlock, k.startBlockText);
  }
}

TEST(ImageLoad, HexFieldsAreLenientAndShownUpperCase) {
  // The two literals join into the 32 field characters before "CMx"; the lower-case "1a" must
  // still be shown as "1A".
  const Loaded l = Load(Resource("XXXX00G8B91a8x8501000300000000" "00CMx", 6144));
  EXPECT_EQ(l.image.Reserved, (std::array<std::uint32_t, 3>{0, 0, 0xB9}));  // "G8" reads as 0
  EXPECT_EQ(l.panel.edHV, "1A.00.85");  // "8x" reads as 0
  EXPECT_EQ(l.panel.edSV, "01.00.03");
}

TEST(ImageLoad, MarkersSwitchScrambleModeAndHardwareOverrideOnOnly) {
  struct Case {
    std::string marker;
    bool scrambleBefore, overrideBefore;
    int scramble;
    bool override;
    Log log;
  };
  // Offsets are 32 + "C" + "MDL-P410" + the two zero bytes, 0x01 and x, which come to 45, plus the
  // marker's length: 45 + 10 = 55 for supermodel. Only supermodel and superhard add a log line
  // between the verdict and the offset.
  const Case cases[] = {
      {"supermodel", false, false, 1, false, {"> Good file.", "s.model", "data:55"}},
      {"superhard", false, false, 1, true, {"> Good file.", "s.hard", "data:54"}},
      {"19990715", false, false, 1, false, {"> Good file.", "data:53"}},
      {"other", false, false, 0, false, {"> Good file.", "data:50"}},
      {"other", true, true, 1, true, {"> Good file.", "data:50"}},  // never switched off
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.marker);
    // Both flags are planted before loading, so the last row can show that an unknown marker
    // leaves them on.
    TUpgradeImage before;
    before.ScrambleMode = k.scrambleBefore;
    before.HardwareOverride = k.overrideBefore;
    const std::string header =
        kFields + "CMDL-P410" + '\0' + ScrambleMarker(k.marker) + '\0' + '\x01' + "x";
    const Loaded l = Load(Resource(header, 6144), false, before);
    EXPECT_EQ(l.image.MarkerText, k.marker);
    EXPECT_EQ(l.image.ScrambleMode, k.scramble);
    EXPECT_EQ(l.image.HardwareOverride, k.override);
    EXPECT_EQ(l.log, k.log);
  }
}

TEST(ImageLoad, WithoutTheMagicTheImageIsRefusedOrInEngineerModeSentBare) {
  const std::vector<std::uint8_t> resource = Resource("NOT AN IMAGE", 20000);
  TUpgradeImage before;
  // Sizes are planted beforehand so the refusal can be shown to leave them as they were.
  before.ImageSize = 7168;
  before.BlockCount = 8;
  before.PayloadOffset = 54;
  before.ImageModelName = "MDL-P410";

  const Loaded refused = Load(resource, false, before);
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.log, Log{"> Strange file ?"});
  EXPECT_EQ(refused.image.ImageType, "NONE");
  EXPECT_EQ(refused.image.ImageModelName, " ");
  EXPECT_EQ(refused.panel.edType, "NONE");
  EXPECT_EQ(refused.panel.edModelName + refused.panel.edHV + refused.panel.edSV +
                refused.panel.edStartBlock,
            "");
  EXPECT_EQ(refused.image.ImageSize, 7168);  // sizes keep their earlier values
  EXPECT_EQ(refused.image.BlockCount, 8);
  EXPECT_EQ(refused.image.PayloadOffset, 54);

  const Loaded bare = Load(resource, true, before);
  EXPECT_TRUE(bare.accepted);
  EXPECT_EQ(bare.log, Log{"> Bare file ?"});
  EXPECT_FALSE(bare.image.HeaderPresent);
  EXPECT_EQ(bare.image.ImageType, "CODE");
  EXPECT_EQ(bare.image.ImageModelName, "?");
  EXPECT_EQ(bare.panel.edModelName, "?");
  EXPECT_EQ(bare.panel.edHV, "?");
  EXPECT_EQ(bare.panel.edSV, "?");
  EXPECT_EQ(bare.panel.edType, "CODE");
  // 1024 + 12 + 20000 bytes, in whole blocks, then rounded up to a multiple of four blocks.
  EXPECT_EQ(bare.image.ImageSize, 21504);
  EXPECT_EQ(bare.image.BlockCount, 24);
  EXPECT_EQ(bare.panel.edStartBlock, "0  (24576 Bytes)");
}

TEST(ImageLoad, AStartBlockThatIsNotANumberStopsTheLoading) {
  const std::string header = "XXXX0008B91A808501000300000000A0CMDLx";
  Loaded l;
  // The ten start-block characters here are "00000000A0". Converting them throws EConvertError out
  // of LoadUpgradeImage, so reaching the FAIL line means the load carried on.
  try {
    l = Load(Resource(header, 6144));
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'00000000A0' is not a valid integer value");
  }
}

TEST(Convert, StrToInt) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  // Leading blanks, a sign and the $ or 0x hex prefixes are accepted. A trailing blank, a lone
  // sign, an empty string or a value one past the int32 maximum make TryStrToInt return false.
  const Case cases[] = {
      {"0000000012", true, 12}, {" 42", true, 42},          {"-7", true, -7},
      {"+5", true, 5},          {"$1F", true, 31},          {"0x10", true, 16},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"12a", false, 0},          {"", false, 0},
      {"1 ", false, 0},         {"-", false, 0},
  };
  for (const Case& k : cases) {
    std::int32_t v = 0;
    EXPECT_EQ(TryStrToInt(k.text, v), k.ok) << k.text;
    // The value is compared only for accepted texts; what TryStrToInt leaves in v on failure is
    // not checked.
    if (k.ok) {
      EXPECT_EQ(v, k.value) << k.text;
    }
  }
  // StrToInt is the throwing form: text it cannot read raises EConvertError instead of returning
  // false.
  EXPECT_THROW(StrToInt("x1"), EConvertError);
}

}  // namespace
