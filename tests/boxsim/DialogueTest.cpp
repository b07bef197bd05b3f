// boxsim's dialogues with a correct PC: each loader family, several boxes, line ends, noise.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoxsimHarness.h"

namespace boxsim_test {
namespace {

using Lines = std::vector<std::string>;

// The version report a box sends under the default model, hardware and software options; the tests
// compare it as one whole transcript line.
const std::string kReport = "REQUEST_VERSION:00,00,00,MDL-P410,01,00,03,1A,80,85";
// Sent only with --banner, ahead of REQUEST_MODE (see the ModeBanner case).
const std::string kBanner = "5518 DVB-T STB Boot-Loader SW\t Version 2.0.2(new)";

// Everything after identification, for a download of `blocks` blocks.
Lines DownloadAndFlash(int blocks) {
  // Builds the lines in order: 3 opening requests, a request and a success for each block, the
  // checksum and decode lines, then the flash writes. For 8 blocks that is 3 + 16 + 3 + 1 + 2 + 2
  // + 2 = 29 lines.
  Lines l{"REQUEST_BLOCK", "REQUEST_START_BLOCK", "REQUEST_DOWNLOAD"};
  for (int i = 0; i < blocks; ++i) {
    l.push_back("REQUEST_1024DOWN");
    l.push_back("1024DOWN_SUCCESS");
  }
  for (std::string s : {"REQUEST_TOTALCRC", "DOWN_SUCCESS", "RAMCRC_SUCCESS"}) l.push_back(s);
  // The decode size is the block count itself, so 8 blocks give "SEND_DECODE_SIZE:8".
  l.push_back("SEND_DECODE_SIZE:" + std::to_string(blocks));
  l.push_back("FLASHCRC_SUCCESS");
  l.push_back("FLASH_WRITE");
  // One 4096-byte write for every four 1024-byte blocks, rounded up by the + 3: 4 blocks give 1
  // write, 5 or 8 blocks give 2.
  for (int i = 0; i < (blocks + 3) / 4; ++i) l.push_back("4096FLASH_WRITE");
  l.push_back("UPGRADE_SUCCESS");
  // The restart notice ends each box's dialogue; PlayPc counts these notices against script.boxes.
  l.push_back("NO_ACKNOWLEDGE with PC.");
  return l;
}

// `a` is taken by value so that it can be extended and returned without touching the caller's
// copy.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// " =@ %" is the reply that the default L1022 loader with a CODE image wants. The TypeReply case
// in FaultTest shows the box naming it as the expected answer.
TEST(BoxsimDialogue, FamilyLUpgradesLineByLineAndReports) {
  PcScript pc;
  pc.idReply = " =@ %";
  pc.blocks = 8;
  const Outcome o = Play({"--family", "L"}, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  EXPECT_EQ(o.transcript.lines,
            Concat({"REQUEST_L1022", "BL_INFO_END", kReport, "ACK"}, DownloadAndFlash(8)));
  // rfind(prefix, 0) == 0 only tests that the line starts with the prefix. Anything boxsim appends
  // after it, such as timings, is left unchecked.
  ASSERT_EQ(o.err.size(), 2u) << ::testing::PrintToString(o.err);
  EXPECT_EQ(o.err[0].rfind("boxsim: box 1 upgraded: 8 blocks from block 0, 0 retries", 0), 0u)
      << o.err[0];
  EXPECT_EQ(o.err[1].rfind("boxsim: 1 boxes (1 upgraded, 0 refused), 8 blocks, 0 retries", 0), 0u)
      << o.err[1];
}

// One loader family, or option set, and the dialogue a correct PC has with it.
struct FamilyCase {
  const char* name;
  std::vector<std::string> args;
  Lines identification;  // the box's lines up to the download
  std::string reply;     // what the PC must answer
  // 0 skips the check; only the V cases receive a flash information block.
  int flashSizeCode;     // byte 4 of the flash information block (V only)
};
// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << c.name;
}

class BoxsimFamilies : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(BoxsimFamilies, CorrectReplyLeadsToAWholeUpgrade) {
  const FamilyCase& c = GetParam();
  PcScript pc;
  pc.idReply = c.reply;
  pc.blocks = 4;
  const Outcome o = Play(c.args, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  EXPECT_EQ(o.transcript.lines, Concat(c.identification, DownloadAndFlash(4)));
  // flashSizeCode is nonzero only for V cases, and only those have the 33 bytes captured.
  if (c.flashSizeCode) {
    ASSERT_EQ(o.transcript.flashInfo.size(), 33u);
    // Cast first, because char may be signed and would then compare wrongly with codes of 0x80 and
    // above.
    EXPECT_EQ(static_cast<unsigned char>(o.transcript.flashInfo[4]), c.flashSizeCode);
  }
}

using V = std::vector<std::string>;
// Identification of the default L1022 box, shared by the cases that use it.
const Lines kL1022{"REQUEST_L1022", "BL_INFO_END", kReport, "ACK"};
// A V box announces REQUEST_V plus its loader digits, then sends the flash information block and
// its end line.
Lines V3(const char* digits) {
  return {std::string("REQUEST_V") + digits, "BL_FLASH_INFO", "BL_FLASH_END"};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, BoxsimFamilies, ::testing::Values(
    FamilyCase{"L1022Code",   V{"--family", "L"},       kL1022, " =@ %", 0},
    FamilyCase{"L1030Code",   V{"--loader", "1030"},    {"REQUEST_L1030", "BL_INFO_END", kReport, "ACK"}, "PC___", 0},
    FamilyCase{"L1022Loader", V{"--type", "LOADER"},    kL1022, "NONE", 0},
    FamilyCase{"V290Code2M",  V{"--family", "V"},       V3("290"), "SUPER", 0x21},
    FamilyCase{"V2A0Code1M",  V{"--family", "V", "--loader", "2A0", "--flash", "1M"}, V3("2A0"), "PC___", 0x11},
    FamilyCase{"V291Zcode",   V{"--family", "V", "--loader", "291", "--type", "ZCODE"}, V3("291"), "zpSPR", 0x21},
    FamilyCase{"V390Zcode",   V{"--family", "V", "--loader", "390", "--type", "ZCODE"}, V3("390"), "UPZIP", 0x21},
    FamilyCase{"V390Loader128k", V{"--family", "V", "--loader", "390", "--type", "LOADER128K"}, V3("390"), "BL128", 0x21},
    FamilyCase{"Mode",        V{"--family", "MODE"},    {"REQUEST_MODE"}, "PC___", 0},
    FamilyCase{"ModeBanner",  V{"--family", "MODE", "--banner"}, {kBanner, "REQUEST_MODE"}, "PC___", 0},
    FamilyCase{"ModeSupervisor", V{"--family", "MODE", "--pc-mode", "supervisor"}, {"REQUEST_MODE"}, "SUPER", 0},
    FamilyCase{"ModeLoaderSupervisor", V{"--family", "MODE", "--type", "LOADER", "--pc-mode", "supervisor"},
               {"REQUEST_MODE"}, "BL___", 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A wake-up tick already queued when the PC saw the announcement reaches the box ahead of the
// reply; a box must not take it for the reply.
TEST(BoxsimDialogue, WakeUpByteAheadOfTheFirstReplyIsIgnored) {
  // EXPECT rather than ASSERT below, so that a failure in one family still lets the others run.
  for (const char* family : {"L", "V", "MODE"}) {
    PcScript pc;
    // Each family gets the reply it accepts by default: " =@ %" for L, "SUPER" for V and "PC___"
    // for MODE.
    pc.idReply = std::string(family) == "L"   ? " =@ %"
                 : std::string(family) == "V" ? "SUPER"
                                              : "PC___";
    pc.blocks = 4;
    pc.staleWake = true;
    const Outcome o = Play({"--family", family}, pc);
    EXPECT_EQ(o.exit, 0) << family << ": " << ::testing::PrintToString(o.err);
  }
}

TEST(BoxsimDialogue, ServesBoxAfterBoxAcrossAReopenedPort) {
  PcScript pc;
  pc.idReply = " =@ %";
  pc.blocks = 4;
  pc.boxes = 3;
  // The PC closes and reopens the slave after each restart notice; the box must keep serving on
  // the same line.
  pc.reopenBetweenBoxes = true;
  const Outcome o = Play({"--boxes", "3"}, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  const Lines one = Concat({"REQUEST_L1022", "BL_INFO_END", kReport, "ACK"}, DownloadAndFlash(4));
  // Every box runs the very same dialogue, so the transcript is one box's lines three times over.
  EXPECT_EQ(o.transcript.lines, Concat(Concat(one, one), one));
  // Three per-box lines plus the run total; the 12 blocks are 3 boxes × 4 blocks.
  ASSERT_EQ(o.err.size(), 4u);
  EXPECT_NE(o.err[2].find("box 3 upgraded"), std::string::npos) << o.err[2];
  EXPECT_NE(o.err[3].find("3 boxes (3 upgraded, 0 refused), 12 blocks"), std::string::npos)
      << o.err[3];
}

TEST(BoxsimDialogue, CrlfEndsEveryLineWithCrLf) {
  PcScript pc;
  pc.idReply = " =@ %";
  pc.blocks = 4;
  const Outcome o = Play({"--crlf"}, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  const std::string& raw = o.transcript.raw;
  // Exactly one LF per received line, so no line carries an LF of its own.
  const auto lfs = std::count(raw.begin(), raw.end(), '\n');
  EXPECT_EQ(static_cast<std::size_t>(lfs), o.transcript.lines.size());
  // i > 0 guards raw[i - 1]; every LF must come right after a CR.
  for (std::size_t i = raw.find('\n'); i != std::string::npos; i = raw.find('\n', i + 1))
    ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "LF without CR at byte " << i;
}

// A loose test for anything that looks like a dialogue keyword; noise lines must match none of
// these patterns.
bool IsKeywordLine(const std::string& l) {
  return l.rfind("REQUEST_", 0) == 0 || l.rfind("BL_", 0) == 0 || l.find("DOWN") != l.npos ||
         l.find("FLASH") != l.npos || l == "ACK" || l.rfind("NO_ACKNOWLEDGE", 0) == 0 ||
         l.rfind("UPGRADE_", 0) == 0 || l.rfind("SEND_DECODE", 0) == 0;
}

TEST(BoxsimDialogue, GarbageComesBeforeEachAnnouncementAndAfterEachRestart) {
  PcScript pc;
  pc.idReply = "SUPER";
  pc.blocks = 4;
  pc.boxes = 2;
  const Outcome o = Play({"--family", "V", "--garbage", "--boxes", "2"}, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  const Lines& l = o.transcript.lines;
  // With no --loader, a V box announces loader 290.
  const auto first = std::find(l.begin(), l.end(), "REQUEST_V290");
  const auto restart = std::find(l.begin(), l.end(), "NO_ACKNOWLEDGE with PC.");
  ASSERT_NE(restart, l.end());
  const auto second = std::find(restart, l.end(), "REQUEST_V290");
  ASSERT_NE(second, l.end());
  // Each burst of noise is two lines: line noise and a line of boot text.
  EXPECT_EQ(first - l.begin(), 2) << "noise before the first announcement";
  // Two bursts between the restart notice and the next announcement, one after the restart and one
  // before the announcement, make four lines.
  EXPECT_EQ(second - restart - 1, 4) << "noise after the restart and before the announcement";
  EXPECT_TRUE(std::none_of(l.begin(), first, IsKeywordLine));
  EXPECT_TRUE(std::none_of(restart + 1, second, IsKeywordLine));
}

TEST(BoxsimDialogue, LinkPointsToTheSlaveWhileItRuns) {
  // The process id keeps the link path apart from any other test run at the same time.
  const std::string link = ::testing::TempDir() + "boxsim-link-" + std::to_string(::getpid());
  BoxsimProcess box(
      {"--fast", "--timeout-ms", "2000", "--wake-timeout-ms", "10000", "--link", link});
  // readlink does not add a NUL, so the buffer is zeroed and readlink may fill at most 255 bytes,
  // leaving the terminator in place.
  char target[256] = {};
  // The link must already exist once the constructor has read the slave path.
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), box.Slave());
  {
    // The PC opens the link, not the slave path, to show the link leads to the box.
    Port port(link);
    PcScript pc;
    pc.idReply = " =@ %";
    pc.blocks = 4;
    PlayPc(port, pc);
    EXPECT_EQ(box.Wait(), 0);
  }
  // lstat, not stat, so that even a dangling link would still count as present.
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link outlived boxsim";
}

}  // namespace
}  // namespace boxsim_test
