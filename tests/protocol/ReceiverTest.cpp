// From received bytes to dispatched lines: framing, the loader-digit re-split, the binary
// flash information block, and what happens when a reply cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFakes.h"

using stbup_test::EngineTest;
using Lines = std::vector<std::string>;

namespace {

using Receiver = EngineTest;

TEST_F(Receiver, LinesAreSplitAtTheFirstColonAndAssembledAcrossReads) {
  struct Case {
    std::vector<std::string> reads;
    Lines logged;
  };
  const Case cases[] = {
      {{"TargetInfo:abc\n"}, {"TargetInfoabc"}},
      {{"TargetInfo\n"}, {"TargetInfo"}},
      {{"TargetInfo:b:c\n"}, {"TargetInfob:c"}},
      {{"Targ", "etInfo:x", "y\r", "\n"}, {"TargetInfoxy"}},
      {{"TargetInfo:1\r\nFLASH_WRITE_ERROR:5\r\n"}, {"TargetInfo1", "FLASH_WRITE_ERROR5"}},
      {{"Target\rInfo:\tz\n"}, {"TargetInfo\tz"}},  // CR ignored anywhere, TAB kept
      {{"\n", "\r\n", "targetinfo:x\n", "TargetInfo :x\n"}, {}},  // empty, case, blank
      {{"TargetInfo:" + std::string(400, 'v') + "\n"}, {"TargetInfo" + std::string(300, 'v')}},
  };
  for (const Case& k : cases) {
    host.events.clear();
    for (const std::string& r : k.reads) Feed(r);
    EXPECT_EQ(host.LogLines(), k.logged) << k.reads.front();
    EXPECT_EQ(port.Take(), "");
  }
}

TEST_F(Receiver, LoaderDigitsAfterTheKeywordAreReSplit) {
  struct Case {
    const char* line;
    const char* summary;
    std::int32_t loaderWord;
  };
  const Case cases[] = {
      {"REQUEST_V290\n", "L 290, u-C[0]", 0x290},
      {"REQUEST_V290\r\n", "L 290, u-C[0]", 0x290},
      {"REQUEST_V:290\n", "L , u-C[0]", 0},          // a colon value is discarded
      {"REQUEST_VERSIONX\n", "L ERS, u-C[0]", 0},    // not exactly REQUEST_VERSION
      {"REQUEST_L1022\n", "L 102, u-C[0]", 0x1022},  // short value 3, long value 4 digits
      {"REQUEST_L1A2\n", "L 1A2, u-C[1]", 0x1A2},
      {"REQUEST_V29G\n", "L 29G, u-C[0]", 0},  // not hexadecimal: loader word 0
  };
  for (const Case& k : cases) {
    Feed(k.line);
    EXPECT_EQ(engine.TargetSummary(), k.summary) << k.line;
    EXPECT_EQ(engine.LoaderWord(), k.loaderWord) << k.line;
  }
  // REQUEST_VERSION itself is not re-split: it reaches the version checks.
  Feed("REQUEST_VERSION:1,2,3,NOPE,0,0,0,0,0,0\n");
  EXPECT_TRUE(host.Has("box:Invalid model.... Please Check Model"));
}

TEST_F(Receiver, TheFlashInformationBlockIsCapturedByCountWithLineEndsInside) {
  engine.Image.ImageType = "CODE";
  std::string block(33, 'b');
  block[1] = '\n';
  block[2] = '\r';
  block[4] = 0x21;
  block[32] = '\n';
  Feed("BL_FLASH_INFO\n" + block + "ACK\nTar");  // 40 bytes after the line, in one read
  Feed("getInfo:z\n");
  EXPECT_EQ(host.LogLines(), (Lines{"> I am 2M.", "> Hi ~~~", "TargetInfoz"}));
  EXPECT_EQ(engine.FlashSizeCode(), 1);

  // A second capture starts again at byte 0.
  host.events.clear();
  std::string second(33, '\0');
  second[4] = 0x11;
  Feed("BL_FLASH_INFO\n" + second.substr(0, 10));
  Feed(second.substr(10));
  EXPECT_EQ(host.LogLines(), (Lines{"> I am 1M."}));
  EXPECT_EQ(engine.FlashSizeCode(), 0);

  // "FLASH_INFO" as a text line reads the bytes the block holds now.
  host.events.clear();
  Feed("FLASH_INFO\n");
  EXPECT_EQ(host.LogLines(), (Lines{"> I am 1M."}));
}

TEST_F(Receiver, ALineThatNeverEndsKeepsAtMost4096Characters) {
  Feed(std::string(100000, 'A'));
  Feed(std::string(100000, 'B') + "\nTargetInfo:ok\n");
  EXPECT_EQ(host.LogLines(), Lines{"TargetInfook"});
}

TEST_F(Receiver, ARefusedWriteEndsTheReadAndLeavesNoHalfLineBehind) {
  engine.Image.BlockCount = 4;
  port.refuse = true;
  EXPECT_THROW(Feed("REQUEST_BLOCK\nTargetInfo:dropped\n"), std::runtime_error);
  EXPECT_TRUE(host.LogLines().empty());
  port.refuse = false;
  EXPECT_EQ(Line("REQUEST_BLOCK"), "0004");
}

TEST_F(Receiver, BytesArrivingWhileAMessageBoxIsUpWaitForTheLinesReadBeforeThem) {
  engine.Image.BlockCount = 4;
  std::vector<std::string> arriving{"UEST_BLOCK\n", "TargetInfo:next\n"};
  host.whileBoxShown = [&] {
    for (const std::string& bytes : arriving) {
      port.incoming += bytes;
      engine.VaComm1RxChar();  // the modal loop hands the new bytes over at once
    }
    arriving.clear();
  };
  Feed("REQUEST_V290\nBL_INFO_END\nREQ");
  EXPECT_TRUE(host.Has("box:Need higher up tool !"));
  EXPECT_EQ(port.Take(), "0004");  // the answer to "REQUEST_BLOCK", completed in the box
  EXPECT_EQ(host.LogLines().back(), "TargetInfonext");
}

TEST_F(Receiver, ABoxRepeatingItsVersionReportDoesNotGrowTheSummaryForEver) {
  Feed("REQUEST_L1022\n");
  const std::string report = "REQUEST_VERSION:00,00,00,MDL-X999," + std::string(250, 'v') + "\n";
  for (int i = 0; i < 200; ++i) Feed(report);
  EXPECT_LE(engine.TargetSummary().size(), 4096u);
  EXPECT_EQ(engine.TargetSummary().rfind("L 102, u-C[0], MDL-X999", 0), 0u);
}

TEST_F(Receiver, UnknownLinesChangeNothingAndSendNothing) {
  for (const char* line : {"HELLO", "REQUEST_MODE ", "ack", "request_block", ":REQUEST_BLOCK"})
    EXPECT_EQ(Line(line), "") << line;
  EXPECT_TRUE(host.events.empty());
}

}  // namespace
