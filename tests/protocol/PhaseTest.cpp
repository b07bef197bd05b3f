// Where a box stands, and the time-outs that follow from it: decided by the engine from the
// lines and the clock it is given, with no timer and no window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFakes.h"

using stbup::TBoxPhase;
using stbup_test::EngineTest;

namespace {

const std::string kReport = "REQUEST_VERSION:0,0,0,MDL-P410,01,00,03,1A,80,85";
constexpr std::int64_t kSecond = 1000;

class Phase : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    UseImage(Packed('C', 3 * 1024));
  }
  // From the announcement to the download request.
  void ToDownload() {
    for (const std::string& l : {std::string("REQUEST_L1022"), std::string("BL_INFO_END"), kReport,
                                 std::string("ACK"), std::string("REQUEST_BLOCK"),
                                 std::string("REQUEST_START_BLOCK"), std::string("REQUEST_DOWNLOAD")})
      Line(l);
  }
  std::string At(std::int64_t ms) {
    now = ms;
    return engine.CheckTimeouts();
  }
};

TEST_F(Phase, FollowsTheBoxThroughAWholeUpgrade) {
  EXPECT_EQ(engine.Phase(), TBoxPhase::Waiting);
  struct Step {
    std::string line;
    TBoxPhase after;
  };
  const std::vector<Step> steps = {
      {"REQUEST_L1022", TBoxPhase::Identifying},    {"BL_INFO_END", TBoxPhase::Identifying},
      {kReport, TBoxPhase::Identifying},            {"ACK", TBoxPhase::Identifying},
      {"REQUEST_BLOCK", TBoxPhase::Identifying},    {"REQUEST_DOWNLOAD", TBoxPhase::Downloading},
      {"REQUEST_1024DOWN", TBoxPhase::Downloading}, {"1024DOWN_SUCCESS", TBoxPhase::Downloading},
      {"REQUEST_TOTALCRC", TBoxPhase::Downloading}, {"DOWN_SUCCESS", TBoxPhase::Downloading},
      {"RAMCRC_SUCCESS", TBoxPhase::Flashing},      {"SEND_DECODE_SIZE:3", TBoxPhase::Flashing},
      {"FLASH_WRITE", TBoxPhase::Flashing},         {"4096FLASH_WRITE", TBoxPhase::Flashing},
      {"UPGRADE_SUCCESS", TBoxPhase::Ended},
  };
  for (const Step& s : steps) {
    Line(s.line);
    EXPECT_EQ(engine.Phase(), s.after) << s.line;
  }
  engine.ResetTransfer();  // the start routine, for the next box
  EXPECT_EQ(engine.Phase(), TBoxPhase::Waiting);
}

TEST_F(Phase, ARefusedOrRestartedBoxHasEnded) {
  for (const std::string& last : {std::string("REQUEST_VERSION:0,0,0,MDL-X999,01,00,03,1A,80,85"),
                                  std::string("NO_ACKNOWLEDGE with PC.")}) {
    engine.ResetTransfer();
    Line("REQUEST_L1022");
    Line("BL_INFO_END");
    Line(last);
    EXPECT_FALSE(engine.BoxActive()) << last;
    // The restart notice runs the start routine, which waits for the next box.
    EXPECT_NE(engine.Phase(), TBoxPhase::Identifying) << last;
  }
}

TEST_F(Phase, NoiseIsNotProgressAndALineTheDialogueKnowsIs) {
  engine.SetTimeouts(60, 600);
  now = 1 * kSecond;
  ToDownload();
  EXPECT_EQ(At(60 * kSecond), "");
  // Bytes that make no line the dialogue knows, however many.
  now = 59 * kSecond;
  Feed(std::string("\xff\x00garbage\r\nREQUEST_\n\x1f\x1f", 22));
  Line("ACKNOWLEDGED");
  EXPECT_EQ(At(61 * kSecond - 1), "");
  EXPECT_EQ(At(61 * kSecond), "no progress from the box for 60 s");
  EXPECT_EQ(host.Last("ended:"), "failed:no progress from the box for 60 s");
  EXPECT_EQ(engine.Phase(), TBoxPhase::Ended);
  EXPECT_EQ(At(200 * kSecond), "") << "a box ends once";

  // A block request is progress: the limit counts from it.
  engine.ResetTransfer();
  now = 300 * kSecond;
  ToDownload();
  now = 350 * kSecond;
  Line("REQUEST_1024DOWN");
  EXPECT_EQ(At(409 * kSecond), "");
  EXPECT_EQ(At(410 * kSecond), "no progress from the box for 60 s");
}

// A box that repeats itself, or has one block refused for ever, is given up all the same:
// only what moves the visit on holds the limit off.
TEST_F(Phase, RepeatsAndRetriesAreNotProgress) {
  struct Case {
    std::vector<std::string> first, repeated;
  };
  const std::vector<Case> cases = {
      {{}, {"BL_INFO_END"}},
      {{}, {"REQUEST_L1022"}},
      {{}, {kReport}},
      {{"1024DOWN_SUCCESS"}, {"1024DOWN_SUCCESS"}},  // accepting a block never sent
      {{"REQUEST_1024DOWN", "1024DOWN_ERR"}, {"REQUEST_1024DOWN", "1024DOWN_ERR"}},
      // The flash write past the image's end, or begun again.
      {{"RAMCRC_SUCCESS", "SEND_DECODE_SIZE:3", "FLASH_WRITE", "4096FLASH_WRITE"},
       {"4096FLASH_WRITE"}},
      {{"RAMCRC_SUCCESS", "SEND_DECODE_SIZE:3", "FLASH_WRITE", "4096FLASH_WRITE"},
       {"FLASH_WRITE", "4096FLASH_WRITE"}},
  };
  for (const Case& c : cases) {
    const std::string name = c.repeated.front();
    engine.ResetTransfer();
    engine.SetTimeouts(60, 60);
    now = 0;
    ToDownload();
    for (const std::string& l : c.first) Line(l);
    for (int second = 1; second < 60; ++second) {
      now = second * kSecond;
      for (const std::string& l : c.repeated) Line(l);
    }
    EXPECT_EQ(At(60 * kSecond - 1), "") << name;
    EXPECT_NE(At(60 * kSecond), "") << name;
    EXPECT_FALSE(engine.BoxActive()) << name;
  }
}

// A box may write and un-compress its flash for minutes without a word: that phase has its
// own limit, and a box quiet there for less is never given up (nor woken up).
TEST_F(Phase, TheFlashWriteHasItsOwnLimit) {
  struct Case {
    int box, flash;
    std::int64_t quiet;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {60, 600, 599 * kSecond, ""},
      {60, 600, 600 * kSecond, "no progress in the flash write for 600 s"},
      {60, 0, 100000 * kSecond, ""},
      {0, 30, 30 * kSecond, "no progress in the flash write for 30 s"},
  };
  for (const Case& c : cases) {
    host.events.clear();
    engine.ResetTransfer();
    engine.SetTimeouts(c.box, c.flash);
    now = 0;
    ToDownload();
    Line("RAMCRC_SUCCESS");
    Line("SEND_DECODE_SIZE:3");
    EXPECT_EQ(engine.Phase(), TBoxPhase::Flashing);
    EXPECT_EQ(At(c.quiet), c.expected) << c.box << "/" << c.flash;
    engine.EndBox(stbup::TBoxResult::Failed, "next case");
  }
}

TEST_F(Phase, TheLongestLimitsDoNotOverflow) {
  engine.SetTimeouts(86400, 86400);
  now = 0;
  Line("REQUEST_L1022");
  EXPECT_EQ(At(86400 * kSecond - 1), "");
  EXPECT_EQ(At(86400 * kSecond), "no progress from the box for 86400 s");
}

TEST_F(Phase, WithoutLimitsABoxIsNeverGivenUp) {
  Line("REQUEST_L1022");
  EXPECT_EQ(At(1000000 * kSecond), "");
  EXPECT_TRUE(engine.BoxActive());
}

}  // namespace
