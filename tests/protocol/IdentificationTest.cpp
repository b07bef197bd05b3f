// Loader identification: the three loader families, the mode and type replies, and the
// flash-size warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFakes.h"

using stbup_test::EngineTest;
using Lines = std::vector<std::string>;

namespace {

using Identification = EngineTest;

// The banner is joined by a tab, and the engine reads it as loader word 0x202.
const std::string kBanner = std::string("5518 DVB-T STB Boot-Loader SW") + '\t' + " Version 2.0.2(new)";

TEST_F(Identification, RequestModeDescribesAnOlderLoaderAndAnswersWithAModeReply) {
  engine.Image.ImageType = "CODE";
  engine.Image.ImageSize = 0xC0000;
  EXPECT_EQ(Line("REQUEST_MODE"), "PC___");
  // A REQUEST_MODE with no announcement before it is taken as loader 1.06, and the summary shows
  // u-C[1].
  EXPECT_EQ(engine.LoaderWord(), 0x106);
  EXPECT_EQ(engine.TargetSummary(), "L 106, u-C[1], FLS[1M]");
  EXPECT_EQ(host.LogLines(), (Lines{"> Loader : 1.06", "> I am 1M"}));
  // The beep comes before any log line, and the wake-up timer is stopped.
  EXPECT_EQ(host.events.front(), "beep");
  EXPECT_TRUE(host.Has("stop-timer"));

  host.events.clear();
  // The banner only sets the loader word and draws no reply.
  EXPECT_EQ(Line(kBanner), "");
  EXPECT_EQ(engine.LoaderWord(), 0x202);
  engine.SupervisorMode = true;
  // In the supervisor column a CODE image answers "SUPER" in place of "PC___".
  EXPECT_EQ(Line("REQUEST_MODE"), "SUPER");
  EXPECT_EQ(engine.TargetSummary(), "L 202, u-C[0], FLS[1M]");
  EXPECT_EQ(host.LogLines(), (Lines{"> Loader : 2.02", "> I am 1M"}));
  EXPECT_EQ(Line("REQUEST_MODE"), "SUPER");  // the banner's loader word stays for later boxes
  EXPECT_EQ(engine.LoaderWord(), 0x202);

  engine.Image.ImageType = "LOADER";
  // A LOADER image answers "BL___" even though the supervisor mode is still set.
  EXPECT_EQ(Line("REQUEST_MODE"), "BL___");
}

TEST_F(Identification, RequestVSetsSupervisorModeFromItsDigitsAndReportsTheFrontPanel) {
  engine.Image.ImageType = "CODE";
  engine.Image.ImageSize = 0xC0000;
  // REQUEST_V291 sets supervisor mode and REQUEST_V290 clears it; the 2xx words report the 74HC164
  // front panel.
  EXPECT_EQ(Line("REQUEST_V291"), "");
  EXPECT_TRUE(engine.SupervisorMode);
  EXPECT_EQ(engine.TargetSummary(), "L 291, u-C[0]");
  EXPECT_EQ(host.LogLines(),
            (Lines{"> Loader :L 291", "-----------> Front :: 74HC164 used (connector: 14pin)"}));
  // REQUEST_V loaders are generation 0, and REQUEST_L loaders are generation 1.
  EXPECT_EQ(engine.LoaderGeneration(), 0);

  EXPECT_EQ(Line("REQUEST_V290"), "");
  EXPECT_FALSE(engine.SupervisorMode);
  EXPECT_EQ(Line("BL_FLASH_END"), "SUPER");  // the loader word 0x290 picks that column too

  host.events.clear();
  Line("REQUEST_V390");
  EXPECT_EQ(engine.TargetSummary(), "L 390, u-C[1]");
  EXPECT_EQ(host.LogLines(),
            (Lines{"> Loader :L 390", "-----------> Front :: MICOM used (connector: 11pin)"}));
  // After REQUEST_V390 a CODE image gets the normal "PC___" reply, and the front panel is reported
  // as MICOM.
  EXPECT_EQ(Line("BL_FLASH_END"), "PC___");

  host.events.clear();
  engine.SupervisorMode = true;
  Line("REQUEST_L1022");
  EXPECT_TRUE(engine.SupervisorMode);  // left alone by REQUEST_L
  EXPECT_EQ(engine.LoaderGeneration(), 1);
  EXPECT_EQ(host.LogLines(), Lines{"-. Target loader version :L 1022"});
}

TEST_F(Identification, FlashEndRepliesFollowTheImageTypeAndColumn) {
  struct Case {
    const char* type;
    const char* normal;
    const char* supervisor;
  };
  const Case cases[] = {
      {"LOADER", "BL___", "BL___"},     {"LOADER128K", "BL128", "BL128"},
      {"JLOADER", "JIGLD", "JIGLD"},    {"JCODE", "JIGCD", "JIGCD"},
      {"ZCODE", "UPZIP", "zpSPR"},      {"CODE", "PC___", "SUPER"},
      {"DATABASE", "PC___", "SUPER"},   {"QDBASE", "PC___", "SUPER"},
      {"NONE", "PC___", "SUPER"},
  };
  // One announcement serves all cases; only the image type and the supervisor flag change between
  // replies.
  Line("REQUEST_V2A0");
  for (const Case& k : cases) {
    engine.Image.ImageType = k.type;
    engine.Image.ImageSize = 0xC0000;
    engine.SupervisorMode = false;
    // Only ZCODE and the code-like types differ between the two columns; the loader and jig types
    // answer the same in both.
    EXPECT_EQ(Line("BL_FLASH_END"), k.normal) << k.type;
    engine.SupervisorMode = true;
    EXPECT_EQ(Line("BL_FLASH_END"), k.supervisor) << k.type;
  }
}

TEST_F(Identification, InfoEndRepliesWithTheTypeReplyOnlyAfterRequestL) {
  struct Case {
    const char* announce;
    const char* type;
    std::string reply;
  };
  // After REQUEST_L1022 a CODE image gets a fixed five-byte reply, L1030 gets "PC___", and LOADER
  // or ZCODE images get "NONE".
  const Case cases[] = {
      {"REQUEST_L1022", "CODE", std::string("\x20\x3D\x40\x20\x25", 5)},
      {"REQUEST_L1030", "CODE", "PC___"},
      {"REQUEST_L1022", "LOADER", "NONE"},
      {"REQUEST_L1022", "ZCODE", "NONE"},
  };
  for (const Case& k : cases) {
    engine.Image.ImageType = k.type;
    Line(k.announce);
    EXPECT_EQ(Line("BL_INFO_END"), k.reply) << k.announce << " " << k.type;
  }
  host.events.clear();
  Line("REQUEST_V290");
  // After a REQUEST_V announcement, BL_INFO_END draws no reply and puts up the message box
  // instead.
  EXPECT_EQ(Line("BL_INFO_END"), "");
  EXPECT_TRUE(host.Has("box:Need higher up tool !"));
}

TEST_F(Identification, JigTargetKeepsTheFlashSizeCodeAt1M) {
  engine.Image.ImageType = "JCODE";
  Line("REQUEST_V290");
  std::string block(33, '\0');
  // 0x21 is the 2M flash byte, as in the warning cases.
  block[4] = 0x21;
  host.events.clear();
  Feed("BL_FLASH_INFO\n" + block);
  EXPECT_EQ(host.LogLines(), Lines{"-----------> Target is JIG"});
  // A JCODE target logs that it is a jig and keeps its size code at 0, while the summary still
  // shows 2M.
  EXPECT_EQ(engine.FlashSizeCode(), 0);
  EXPECT_EQ(engine.TargetSummary(), "L 290, u-C[0] , FLS[2M]");
  block[4] = 0x42;  // unknown sizes count as 1M and leave the summary alone
  Feed("BL_FLASH_INFO\n" + block);
  EXPECT_EQ(engine.TargetSummary(), "L 290, u-C[0] , FLS[2M]");
  EXPECT_EQ(host.LogLines().back(), "> I am 1M.");
}

// Builds the ten warning lines in the order they are logged: three banner lines, the target, the
// mismatch, the advice, the crash line, then the three banner lines again.
Lines Warning(const char* target, const char* wrong, const char* advice) {
  const char* rule = ">> ========================================== ";
  const char* bang = ">> !!!!!!!!!!!!! W A R N I N G !!!!!!!!!!!!!! ";
  return {rule, bang, rule, target, wrong, advice,
          ">> If not, your \"SET-TOP-BOX\" will be crashed.", rule, bang, rule};
}

TEST_F(Identification, FlashSizeWarning) {
  const Lines w1 = Warning(">> Target : 1M byte FLASH. ",
                           ">> You are trying to upgrade S/W for 2M FLASH.",
                           ">> Please use S/W for 1M FLASH and newest PC upgrade tool !!!");
  const Lines w2 = Warning(">> Target : 2M byte FLASH. ",
                           ">> You are trying to upgrade S/W for 1M FLASH.",
                           ">> Please use S/W for 2M FLASH, and newest PC upgrade tool !!!");
  const Lines w2big = Warning(">> Target : 2M byte FLASH. ", ">> This S/W is too large for 2M FLASH.",
                              ">> Please use S/W for 2M FLASH, and newest PC upgrade tool !!!");
  struct Case {
    std::uint8_t flashByte;
    const char* type;
    std::int32_t size;
    bool supervisor, engineer;
    Lines warning;
  };
  // With a 1M target (0x11), CODE warns above 0xF0000 or below 0xC0000, while both bounds pass and
  // ZCODE never warns. Supervisor or engineer mode silences the warning. With a 2M target (0x21),
  // sizes below 0x100000 or above 0x1F0000 warn, each with its own mismatch line.
  const Case cases[] = {
      {0x11, "CODE", 0xF0000 + 1024, false, false, w1},
      {0x11, "CODE", 0xC0000 - 1024, false, false, w1},
      {0x11, "CODE", 0xF0000, false, false, {}},
      {0x11, "CODE", 0xC0000, false, false, {}},
      {0x11, "ZCODE", 0x1F0000, false, false, {}},
      {0x11, "CODE", 0xF0000 + 1024, true, false, {}},
      {0x11, "CODE", 0xF0000 + 1024, false, true, {}},
      {0x21, "CODE", 0x100000 - 1024, false, false, w2},
      {0x21, "CODE", 0x100000, false, false, {}},
      {0x21, "CODE", 0x1F0000, false, false, {}},
      {0x21, "CODE", 0x1F0000 + 1024, false, false, w2big},
  };
  for (const Case& k : cases) {
    engine.Image.ImageType = k.type;
    engine.Image.ImageSize = k.size;
    engine.EngineerMode = k.engineer;
    // The announcement comes before the supervisor flag is set, because a REQUEST_V announcement
    // sets that flag from its digits.
    Line("REQUEST_V2A0");
    engine.SupervisorMode = k.supervisor;
    std::string block(33, '\0');
    block[4] = static_cast<char>(k.flashByte);
    Feed("BL_FLASH_INFO\n" + block);
    // The events are cleared so that only the lines logged for BL_FLASH_END are compared.
    host.events.clear();
    EXPECT_EQ(Line("BL_FLASH_END").size(), 5u);  // the reply goes out all the same
    EXPECT_EQ(host.LogLines(), k.warning) << k.type << " " << k.size;
  }
  // REQUEST_L loaders are never warned.
  engine.EngineerMode = false;
  engine.SupervisorMode = false;
  // The size and type left from the last case would warn a REQUEST_V loader; a REQUEST_L loader
  // logs nothing.
  Line("REQUEST_L1022");
  host.events.clear();
  Line("BL_FLASH_END");
  EXPECT_TRUE(host.LogLines().empty());
}

}  // namespace
