// Block download, flash phase and whole dialogues, checked against an independent reading of
// the payload: blocks cut from it in order, filler chunks never sent, the tail zero-padded.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "EngineFakes.h"

using stbup_test::EngineTest;
using Lines = std::vector<std::string>;

namespace {

// Adds bytes modulo 256, casting each char to unsigned first so bytes above 0x7F count as 128 to
// 255; for example 0xFF plus 0x02 gives 0x01.
std::uint8_t Sum(const std::string& bytes) {
  std::uint8_t s = 0;
  for (char c : bytes) s = static_cast<std::uint8_t>(s + static_cast<std::uint8_t>(c));
  return s;
}

// Block b as the box must receive it.
std::string PayloadBlock(const std::vector<std::uint8_t>& payload, std::size_t b) {
  // The block starts as 1024 zeros and copying stops at the payload's end, so a short final block
  // keeps a zero tail and a block wholly past the end is all zeros; with 300 payload bytes, block
  // 0 holds bytes 0 to 299 and then 724 zeros.
  std::string block(1024, '\0');
  for (std::size_t i = 0; i < 1024 && b * 1024 + i < payload.size(); ++i)
    block[i] = static_cast<char>(payload[b * 1024 + i]);
  return block;
}

// A resource laid out by hand: lead-in, `header`, then `payload` with nothing after it.
std::vector<std::uint8_t> Bare(const std::string& header, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> r;
  r.reserve(1024 + header.size() + payload.size());
  // The 1024-byte zero lead-in puts the header at offset 1024, with the payload right behind the
  // header.
  r.resize(1024, 0);
  r.insert(r.end(), header.begin(), header.end());
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

const std::string kHeader = "XXXX0008B91A80850100030000000000CMDL-P410x";
// The block key of these images: magic, model, header offsets 4 to 24, first 28 bytes.
const std::string kKey = std::string("XXXX") + "MDL-P410" + "0008B91A80850100";

// Adds the 28 key bytes modulo 256 from offset `at`, skipping any position at or past `upTo`; with
// at 996 and upTo 1000 only bytes 996 to 999 change, and bytes 1000 to 1023 stay as they were.
std::string Keyed(std::string block, std::size_t at, std::size_t upTo = 1024) {
  for (std::size_t i = 0; i < 28 && at + i < upTo; ++i)
    block[at + i] = static_cast<char>(static_cast<std::uint8_t>(block[at + i]) +
                                      static_cast<std::uint8_t>(kKey[i]));
  return block;
}

class Download : public EngineTest {
 protected:
  // A block write is 1024 data bytes and one checksum byte; this keeps the data alone.
  static std::string Block(const std::string& sent) { return sent.substr(0, 1024); }
};

TEST_F(Download, AWholeImageGoesOutBlockByBlockWithTheFillersSkipped) {
  // 140 × 1024 − 300 bytes make 140 blocks, the last holding 724 real bytes and 300 zeros.
  const std::size_t payloadBytes = 140 * 1024 - 300;
  UseImage(Packed('C', payloadBytes));
  const std::vector<std::uint8_t> payload = stbup::SamplePayload(payloadBytes, 11);
  EXPECT_EQ(Line("REQUEST_TOTALCRC"), std::string(1, '\0'));  // nothing acknowledged yet
  EXPECT_EQ(Line("REQUEST_BLOCK"), "0140");
  EXPECT_EQ(Line("REQUEST_START_BLOCK"), "0000");
  EXPECT_EQ(Line("REQUEST_DOWNLOAD"), "");
  std::uint8_t total = 0;
  for (std::size_t b = 0; b < 140; ++b) {
    // Clearing the port first lets the write count below see only this block's output; Feed is
    // used instead of Line so that `port.writes` stays readable.
    port.Take();
    Feed("REQUEST_1024DOWN\n");
    ASSERT_EQ(port.writes.size(), 1u) << "block and checksum go in one write";
    ASSERT_EQ(port.writes[0].size(), 1025u);
    const std::string expected = PayloadBlock(payload, b);
    ASSERT_TRUE(Block(port.writes[0]) == expected) << "block " << b;
    ASSERT_EQ(port.writes[0][1024], static_cast<char>(Sum(expected))) << "block " << b;
    if (b == 56) {  // the first block after a filler, refused once and sent again
      // The refusal logs a retry line and the resend must match the first send byte for byte.
      Line("1024DOWN_ERR:56");
      EXPECT_EQ(host.LogLines().back(), "56 Block Retry");
      EXPECT_TRUE(Line("REQUEST_1024DOWN") == expected + static_cast<char>(Sum(expected)));
    }
    // The block is added once even when it went out twice, so the expected total is unchanged by a
    // resend.
    total = static_cast<std::uint8_t>(total + Sum(expected));
    Line("1024DOWN_SUCCESS");
    if (b == 0) {
      EXPECT_EQ(host.Last("pb1:"), "0");
      // After the first success the bar still reads 0 while the label already counts 1024 bytes;
      // the label total is 140 × 1024 = 143360.
      EXPECT_EQ(host.Last("label:"), "(1024 / 143360)");
    }
  }
  EXPECT_EQ(host.Last("pb1:"), "99");  // 139 / 140, rounded
  EXPECT_EQ(host.Last("label:"), "(143360 / 143360)");
  // The total is the sum of the 140 block checksums modulo 256, sent as a single byte.
  EXPECT_EQ(Line("REQUEST_TOTALCRC"), std::string(1, static_cast<char>(total)));
  host.events.clear();
  Line("DOWN_SUCCESS");
  Line("RAMCRC_SUCCESS");
  // The bar reaches 100 only at DOWN_SUCCESS, not with the last block.
  EXPECT_EQ(host.events, (std::vector<std::string>{"pb1:100", "log:DownLoad Success",
                                                   "log:DownLoad CRC Check OK"}));
  // After the RAM check the image source is closed again.
  EXPECT_FALSE(engine.ImageSourceOpen());
}

TEST_F(Download, ShortReadsArePaddedWithZerosAndResendsAreIdentical) {
  std::vector<std::uint8_t> payload(300);
  // The payload bytes are 1 to 300, so none of them is zero and the zero padding stays apart from
  // the data.
  std::iota(payload.begin(), payload.end(), 1);
  *resource = Bare(kHeader, payload);
  ASSERT_TRUE(engine.LoadImage());
  Line("REQUEST_DOWNLOAD");
  const std::string first = Line("REQUEST_1024DOWN");
  std::string expected(payload.begin(), payload.end());
  expected.resize(1024, '\0');
  EXPECT_TRUE(first == expected + static_cast<char>(Sum(expected)));
  // A request with no success in between sends the same block again instead of advancing.
  EXPECT_TRUE(Line("REQUEST_1024DOWN") == first);
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(host.Last("pb1:"), "0");  // a block count of 0 shows 0
  EXPECT_TRUE(Line("REQUEST_1024DOWN") == std::string(1025, '\0'));  // read past the end
}

TEST_F(Download, ABlockOfFFHasChecksumZeroAndTheRunningSumWrapsAlike) {
  *resource = Bare(kHeader, std::vector<std::uint8_t>(2048, 0xFF));
  ASSERT_TRUE(engine.LoadImage());
  Line("REQUEST_DOWNLOAD");
  EXPECT_TRUE(Line("REQUEST_1024DOWN") == std::string(1024, '\xFF') + '\0');
  Line("1024DOWN_SUCCESS");
  Line("REQUEST_1024DOWN");
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(Line("REQUEST_TOTALCRC"), std::string(1, '\0'));
}

TEST_F(Download, ZcodeGetsTheKeyOnItsFirstBlockWhateverTheScrambleMode) {
  const std::size_t payloadBytes = 4096;
  UseImage(Packed('Z', payloadBytes));
  // The key is added to block 0 even with ScrambleMode 0, so ZCODE keying does not depend on that
  // mode.
  ASSERT_EQ(engine.Image.ScrambleMode, 0);
  const std::vector<std::uint8_t> payload = stbup::SamplePayload(payloadBytes, 11);
  Line("REQUEST_DOWNLOAD");
  EXPECT_TRUE(Block(Line("REQUEST_1024DOWN")) == Keyed(PayloadBlock(payload, 0), 0));
  Line("1024DOWN_SUCCESS");
  // Only the first block carries the key; block 1 goes out as the payload stands.
  EXPECT_TRUE(Block(Line("REQUEST_1024DOWN")) == PayloadBlock(payload, 1));
  host.events.clear();
  Line("RAMCRC_SUCCESS");
  // For a Z image, the RAM check success also logs the wait line for the target's un-compressing.
  EXPECT_EQ(host.LogLines(), (Lines{"DownLoad CRC Check OK",
                                    ">> Wait a moment..., target un-compressing..."}));
}

TEST_F(Download, ScrambleModeKeysTheLast28BytesOfTheFinalBlock) {
  // A final block read whole: the key lands on its last 28 bytes.
  const std::size_t payloadBytes = 3 * 1024 + 500;
  UseImage(Packed('C', payloadBytes, "superhard"));
  ASSERT_EQ(engine.Image.ScrambleMode, 1);
  // 3 × 1024 + 500 bytes round up to 4 blocks.
  ASSERT_EQ(engine.Image.BlockCount, 4);
  std::vector<std::uint8_t> payload = stbup::SamplePayload(payloadBytes, 11);
  Line("REQUEST_DOWNLOAD");
  for (std::size_t b = 0; b < 4; ++b) {
    // Offset 996 is 1024 − 28, so all 28 key bytes fall at the end of block 3, on top of its zero
    // tail.
    const std::string expected = b == 3 ? Keyed(PayloadBlock(payload, b), 996) : PayloadBlock(payload, b);
    EXPECT_TRUE(Block(Line("REQUEST_1024DOWN")) == expected) << b;
    Line("1024DOWN_SUCCESS");
  }

  // A final block cut short by the end of the image: key bytes in the padded tail go out as 0.
  std::vector<std::uint8_t> shortPayload = stbup::SamplePayload(3 * 1024 + 1000, 5);
  const std::string header = std::string("XXXX0008B91A80850100030000000000CMDL-P410") + '\0' +
                             stbup::ScrambleMarker("19990715") + '\0' + '\x01' + 'x';
  *resource = Bare(header, shortPayload);
  // The transfer state from the first pass is reset before the hand-laid image is loaded, so this
  // pass starts on its own.
  engine.ResetTransfer();
  ASSERT_TRUE(engine.LoadImage());
  engine.Image.BlockCount = 4;  // as a vendor's image with its fillers would give
  Line("REQUEST_DOWNLOAD");
  for (std::size_t b = 0; b < 4; ++b) {
    const std::string expected =
        b == 3 ? Keyed(PayloadBlock(shortPayload, b), 996, 1000) : PayloadBlock(shortPayload, b);
    EXPECT_TRUE(Block(Line("REQUEST_1024DOWN")) == expected) << b;
    Line("1024DOWN_SUCCESS");
  }
}

TEST_F(Download, ASecondDownloadStartsTheImageAgainButKeepsTheCounters) {
  UseImage(Packed('C', 8 * 1024));
  const std::vector<std::uint8_t> payload = stbup::SamplePayload(8 * 1024, 11);
  Line("REQUEST_DOWNLOAD");
  for (int b = 0; b < 2; ++b) {
    Line("REQUEST_1024DOWN");
    Line("1024DOWN_SUCCESS");
  }
  Line("REQUEST_DOWNLOAD");
  // A second REQUEST_DOWNLOAD rewinds the image to block 0.
  EXPECT_TRUE(Block(Line("REQUEST_1024DOWN")) == PayloadBlock(payload, 0));
  Line("1024DOWN_SUCCESS");
  // The counter is not rewound: this is the third success, so the label shows 3 × 1024 = 3072 of
  // 8192.
  EXPECT_EQ(host.Last("label:"), "(3072 / 8192)");
  EXPECT_EQ(engine.BlockCounter(), 3);
}

TEST_F(Download, WithoutAnOpenImageBlocksGoOutAsTheyStandAndNothingBreaks) {
  // With no image opened, a block is 1024 zeros and a zero checksum.
  EXPECT_TRUE(Line("REQUEST_1024DOWN") == std::string(1025, '\0'));
  Line("1024DOWN_SUCCESS");
  // The label's total is 0 because no image size is known.
  EXPECT_EQ(host.Last("label:"), "(1024 / 0)");
  // An image that cannot be opened says so once and sends nothing.
  host.events.clear();
  // An empty resource makes the stream factory return null, so the image cannot be opened.
  EXPECT_EQ(Line("REQUEST_DOWNLOAD"), "");
  EXPECT_EQ(host.LogLines(), (Lines{"DownLoad Start", "> The upgrade image cannot be opened !"}));
}

TEST_F(Download, NumbersAndTheirLogLines) {
  engine.Image.BlockCount = 36;
  engine.Image.StartBlock = 12345;
  engine.Image.HardwareOverride = true;
  // The block count is sent as four digits, and asking for it clears HardwareOverride.
  EXPECT_EQ(Line("REQUEST_BLOCK"), "0036");
  EXPECT_FALSE(engine.Image.HardwareOverride);
  EXPECT_EQ(Line("REQDATA_BLOCK"), "0036");
  // 12345 needs five digits and is sent whole, not cut to four.
  EXPECT_EQ(Line("REQUEST_START_BLOCK"), "12345");
  EXPECT_EQ(Line("REQDATA_START_BLOCK"), "12345");
  engine.Image.ScrambleMode = 1;
  Line("REQDATA_START_BLOCK");
  // Only the REQDATA_ forms log anything; scramble mode 0 is logged as "0000" and mode 1 as "1".
  EXPECT_EQ(host.LogLines(), (Lines{"REQDATA_BLOCK", "scramble mode = 0000", "scramble mode = 1"}));
}

TEST_F(Download, FlashPhase) {
  engine.Image.StartBlock = 0;
  Line("SEND_DECODE_SIZE:1000");
  // The decode size becomes the block count the flash bar is measured against.
  EXPECT_EQ(engine.Image.BlockCount, 1000);
  Line("FLASHCRC_SUCCESS");
  Feed("BAD CRC : Flash image !!\n");
  Line("FLASH_WRITE");
  std::vector<std::string> bars;
  // Each of the 26 writes reads the bar; at the 26th it shows 10, that is 25 writes × 4 blocks out
  // of 1000.
  for (int k = 1; k <= 26; ++k) {
    Line("4096FLASH_WRITE");
    bars.push_back(host.Last("pb2:"));
  }
  EXPECT_EQ(bars[0], "0");
  EXPECT_EQ(bars[1], "0");  // 0.4 rounds down
  EXPECT_EQ(bars[25], "10");
  Line("RESPONSE_DOWNLOAD_FAIL");
  Line("UPGRADE_SUCCESS");
  EXPECT_EQ(host.LogLines(),
            (Lines{"D.Cod block size :1000", "Flash CRC Check OK", "Flash CRC Check BAD !!!",
                   "Please check target.", "Flash Write Start", "DownLoad Failed", "Upgrade End"}));
  // UPGRADE_SUCCESS beeps last and fills the flash bar.
  EXPECT_EQ(host.events.back(), "beep");
  EXPECT_EQ(host.Last("pb2:"), "100");

  // FLASH_WRITE restarts the count without touching the bar; a size that is no number is 0.
  host.events.clear();
  Line("FLASH_WRITE");
  // A size that is not a number sets the block count to 0, while the log still echoes the raw
  // text.
  Line("SEND_DECODE_SIZE:$10");
  // With a block count of 0 the flash bar shows 0.
  Line("4096FLASH_WRITE");
  EXPECT_EQ(engine.Image.BlockCount, 0);
  EXPECT_EQ(host.events, (std::vector<std::string>{"log:Flash Write Start",
                                                   "log:D.Cod block size :$10", "pb2:0"}));
  host.events.clear();
  Line("UPGRADE_SUCCESS");
  EXPECT_EQ(host.events, (std::vector<std::string>{"pb2:100", "log:Upgrade End", "beep"}));
}

// --- whole dialogues -------------------------------------------------------------------------

class Dialogue : public EngineTest {
 protected:
  // The download and flash phase as a box drives it, every block and the total checked.
  void DownloadAndFlash(const std::vector<std::uint8_t>& payload, int blocks) {
    EXPECT_EQ(Line("REQUEST_BLOCK"), Pad(blocks));
    EXPECT_EQ(Line("REQUEST_START_BLOCK"), "0000");
    Line("REQUEST_DOWNLOAD");
    std::uint8_t total = 0;
    for (int b = 0; b < blocks; ++b) {
      const std::string sent = Line("REQUEST_1024DOWN");
      const std::string expected = PayloadBlock(payload, static_cast<std::size_t>(b));
      ASSERT_TRUE(sent == expected + static_cast<char>(Sum(expected))) << "block " << b;
      total = static_cast<std::uint8_t>(total + Sum(expected));
      Line("1024DOWN_SUCCESS");
    }
    EXPECT_EQ(Line("REQUEST_TOTALCRC"), std::string(1, static_cast<char>(total)));
    // These steps of the dialogue draw no reply from the engine.
    for (const char* line : {"DOWN_SUCCESS", "RAMCRC_SUCCESS"}) EXPECT_EQ(Line(line), "");
    EXPECT_EQ(Line("SEND_DECODE_SIZE:" + std::to_string(blocks)), "");
    EXPECT_EQ(Line("FLASHCRC_SUCCESS"), "");
    EXPECT_EQ(Line("FLASH_WRITE"), "");
    // Each flash write covers 4096 bytes, which is four 1024-byte blocks, so 24 blocks take 6
    // writes.
    for (int k = 0; k < blocks / 4; ++k) EXPECT_EQ(Line("4096FLASH_WRITE"), "");
    EXPECT_EQ(Line("UPGRADE_SUCCESS"), "");
    EXPECT_EQ(host.Last("pb1:"), "100");
    EXPECT_EQ(host.Last("pb2:"), "100");
  }
  static std::string Pad(int n) {
    char t[16];
    // "%4.4d" gives at least four digits with leading zeros and prints longer numbers whole: 24
    // gives "0024" and 12345 gives "12345".
    std::snprintf(t, sizeof t, "%4.4d", n);
    return t;
  }
};

TEST_F(Dialogue, EachLoaderFamilyFromAnnouncementToTheNextBox) {
  // The 24th block lies past the payload, so PayloadBlock expects it as 1024 zeros with checksum
  // 0.
  const std::size_t payloadBytes = 22 * 1024 + 17;  // 23 blocks, 24 sent
  const std::vector<std::uint8_t> payload = stbup::SamplePayload(payloadBytes, 11);
  struct Family {
    const char* name;
    std::vector<std::pair<std::string, std::string>> identification;  // line, reply
  };
  std::string flashInfo(33, '\0');
  // Byte 4 of the flash-info block is the flash-size byte, the same one the identification tests
  // set.
  flashInfo[4] = 0x11;
  const Family families[] = {
      {"L",
       {{"REQUEST_L1022", ""},
        {"BL_INFO_END", " =@ %"},
        {"REQUEST_VERSION:0,0,0,MDL-P410,01,00,03,1A,80,85", "ack"},
        {"ACK", ""}}},
      {"V", {{"REQUEST_V290", ""}, {"BL_FLASH_INFO\n" + flashInfo + "BL_FLASH_END", "SUPER"}}},
      {"MODE",
       {{std::string("5518 DVB-T STB Boot-Loader SW") + '\t' + " Version 2.0.2(new)", ""},
        {"REQUEST_MODE", "PC___"}}},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    UseImage(Packed('C', payloadBytes));
    // A second box in the same run checks that the end of one box leaves the engine ready for the
    // next.
    for (int box = 0; box < 2; ++box) {
      for (const auto& [line, reply] : f.identification) EXPECT_EQ(Line(line), reply) << line;
      DownloadAndFlash(payload, 24);
      host.events.clear();
      // NO_ACKNOWLEDGE draws no reply and logs the normal start first; the host's start routine
      // then resets the transfer and reloads the image.
      EXPECT_EQ(Line("NO_ACKNOWLEDGE with PC."), "");
      EXPECT_EQ(host.events.front(), "log:STB normal start.");
      EXPECT_TRUE(host.Has("start"));
      // The running sum and block counter are back at 0, so the next box's download starts anew.
      EXPECT_EQ(engine.RunningSum(), 0);
      EXPECT_EQ(engine.BlockCounter(), 0);
    }
  }
}

}  // namespace
