// boxsim against a faulty PC, and the faults boxsim injects itself.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BoxsimHarness.h"

namespace boxsim_test {
namespace {

using Lines = std::vector<std::string>;

// std::count yields the iterator's difference type, hence long rather than int.
long Count(const Lines& l, const std::string& s) {
  return std::count(l.begin(), l.end(), s);
}

bool Contains(const Lines& l, const std::string& s) {
  return Count(l, s) > 0;
}

// One misbehaving PC, or fault, that must end the run with exit status 1 and a single reason line.
struct WrongCase {
  const char* name;
  std::vector<std::string> args;
  PcScript pc;
  std::vector<std::string> reasonHas;  // pieces of the one-line reason
  std::string lastLine;                // the box's last line, when it says something
  // False where the case needs boxsim's real pauses rather than --fast.
  bool fast = true;
};
void PrintTo(const WrongCase& c, std::ostream* os) {
  *os << c.name;
}

// A PC that gives `idReply` to identification and sends 8 blocks, otherwise following the PcScript
// defaults.
PcScript Pc(std::string idReply) {
  PcScript pc;
  pc.idReply = std::move(idReply);
  pc.blocks = 8;
  return pc;
}

// Takes a copy, applies `change` to it and returns it, so each case can state its deviation inline
// inside ::testing::Values.
template <typename F>
PcScript With(PcScript pc, F change) {
  change(pc);
  return pc;
}

class BoxsimWrongPc : public ::testing::TestWithParam<WrongCase> {};

TEST_P(BoxsimWrongPc, FailsWithAOneLineReason) {
  const WrongCase& c = GetParam();
  // A 500 ms time-out keeps the failing runs short.
  const Outcome o = Play(c.args, c.pc, 500, c.fast);
  // 1 is a failed dialogue; OptionsTest shows that bad command lines give 2 instead.
  EXPECT_EQ(o.exit, 1);
  ASSERT_EQ(o.err.size(), 1u) << ::testing::PrintToString(o.err);
  EXPECT_EQ(o.err[0].rfind("boxsim: box 1: ", 0), 0u) << o.err[0];
  for (const auto& piece : c.reasonHas)
    EXPECT_NE(o.err[0].find(piece), std::string::npos) << o.err[0] << "\nlacks: " << piece;
  // An empty lastLine means the box's last line is not checked.
  if (!c.lastLine.empty()) {
    ASSERT_FALSE(o.transcript.lines.empty());
    EXPECT_EQ(o.transcript.lines.back(), c.lastLine);
  }
}

// Each reason names the line concerned, what came and, where a reply was wrong, what was wanted.
// Reply bytes appear quoted, with control bytes as escapes such as "\x0D\x0A". BlockAlwaysBad
// gives up after five bad copies of block 2. In NextBlockAfterErr, --corrupt-every 3 refuses block
// index 2. The PC then sends block 3 in its place, and the box sees that this "resend" differs.
INSTANTIATE_TEST_SUITE_P(
    , BoxsimWrongPc,
    ::testing::Values(
        WrongCase{"TypeReply", {}, Pc("PC___"), {"BL_INFO_END", "\"PC___\"", "\" =@ %\""}, ""},
        WrongCase{"ReplyWithLineEnd",
                  {},
                  With(Pc(" =@ %"), [](PcScript& p) { p.afterIdReply = "\r\n"; }),
                  {"followed", "\"\\x0D\\x0A\""},
                  ""},
        WrongCase{"NoAck",
                  {},
                  With(Pc(" =@ %"), [](PcScript& p) { p.ack = false; }),
                  {"no reply to REQUEST_VERSION", "\"ack\""},
                  ""},
        WrongCase{"ModeReplyV290",
                  {"--family", "V"},
                  Pc("PC___"),
                  {"BL_FLASH_END", "\"PC___\"", "\"SUPER\""},
                  ""},
        WrongCase{"ModeReplyMode",
                  {"--family", "MODE"},
                  Pc("SUPER"),
                  {"REQUEST_MODE", "\"SUPER\"", "\"PC___\""},
                  ""},
        WrongCase{"BlockCountUnpadded",
                  {},
                  With(Pc(" =@ %"), [](PcScript& p) { p.blockCountText = "8"; }),
                  {"REQUEST_BLOCK", "\"8\""},
                  ""},
        WrongCase{"BlockCountOverPadded",
                  {},
                  With(Pc(" =@ %"), [](PcScript& p) { p.blockCountText = "00008"; }),
                  {"REQUEST_BLOCK", "\"00008\""},
                  ""},
        WrongCase{"TotalChecksum",
                  {},
                  With(Pc(" =@ %"), [](PcScript& p) { p.totalCrcDelta = 1; }),
                  {"total checksum"},
                  "RESPONSE_DOWNLOAD_FAIL"},
        WrongCase{"BlockAlwaysBad",
                  {},
                  With(Pc(" =@ %"), [](PcScript& p) { p.badSumAlways = {2}; }),
                  {"block 2", "5 bad copies"},
                  "RESPONSE_DOWNLOAD_FAIL"},
        WrongCase{"NextBlockAfterErr",
                  {"--corrupt-every", "3"},
                  With(Pc(" =@ %"), [](PcScript& p) { p.nextBlockAfterErr = true; }),
                  {"block 2", "resend", "differs"},
                  ""},
        // Without --fast the box pauses after RAMCRC_SUCCESS, so the stray byte is there in time.
        WrongCase{"AnswerToRamCrc",
                  {},
                  With(Pc(" =@ %"), [](PcScript& p) { p.strayAfter = "RAMCRC_SUCCESS"; }),
                  {"\"0\" after RAMCRC_SUCCESS", "wants no answer"},
                  "RAMCRC_SUCCESS",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the whole file as bytes; a missing file yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(BoxsimBlocks, BadChecksumIsRefusedAndRequestedAgainAndOnlyTheGoodCopyIsSaved) {
  // A per-process path, removed at the end of the test.
  const std::string save = ::testing::TempDir() + "boxsim-save-" + std::to_string(::getpid());
  PcScript pc = Pc(" =@ %");
  // badSumOnce holds the block's index (2), while the box numbers blocks from startBlock. The
  // refusal therefore carries 3 + 2 = 5.
  pc.startBlock = 3;
  pc.badSumOnce = {2};
  const Outcome o = Play({"--save", save}, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);

  // Blocks 0 and 1, then the third request is refused with its block number (start + index).
  const Lines& l = o.transcript.lines;
  // REQUEST_DOWNLOAD is followed by a request and a success for block 0, then the same for block
  // 1. + 5 lands on the third REQUEST_1024DOWN.
  const auto third = std::find(l.begin(), l.end(), "REQUEST_DOWNLOAD") + 5;
  // Ensures the four lines compared below all exist.
  ASSERT_LT(third + 3, l.end());
  EXPECT_EQ(Lines(third, third + 4),
            (Lines{"REQUEST_1024DOWN", "1024DOWN_ERR:5", "REQUEST_1024DOWN", "1024DOWN_SUCCESS"}));
  // The refused copy does not count: still one success for each of the 8 blocks.
  EXPECT_EQ(Count(l, "1024DOWN_SUCCESS"), 8);
  EXPECT_NE(o.err[0].find("1 retries"), std::string::npos) << o.err[0];

  std::string image;
  // Block(i) is indexed from 0 whatever startBlock is; the saved file must hold only the good
  // copies, in order.
  for (int i = 0; i < 8; ++i) image += Block(i);
  EXPECT_EQ(ReadFile(save), image);
  // Cleans up the temporary save file.
  std::remove(save.c_str());
}

TEST(BoxsimBlocks, CorruptEveryRefusesEachKthBlockOnceAndAcceptsTheIdenticalResend) {
  // Block 5 also really arrives damaged the first time: its good resend differs, as it must.
  PcScript pc = Pc(" =@ %");
  // Block index 5 is the second one that --corrupt-every 3 refuses. The PC also really sends it
  // damaged the first time, so the good resend differs from the refused copy.
  pc.badSumOnce = {5};
  const Outcome o = Play({"--corrupt-every", "3"}, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  const Lines& l = o.transcript.lines;
  // --corrupt-every 3 hits the 3rd and 6th block of 8, indices 2 and 5, and each is refused once.
  EXPECT_EQ(Count(l, "1024DOWN_ERR:2"), 1);
  EXPECT_EQ(Count(l, "1024DOWN_ERR:5"), 1);
  // 8 blocks plus 2 refused requests make 10 requests.
  EXPECT_EQ(Count(l, "REQUEST_1024DOWN"), 10);
  EXPECT_EQ(Count(l, "1024DOWN_SUCCESS"), 8);
  EXPECT_NE(o.err[0].find("2 retries"), std::string::npos) << o.err[0];
}

// The PC must stay silent for a box it refuses; the box then restarts into its old software.
struct RefuseCase {
  const char* name;
  std::vector<std::string> args;
  // Whether the PC answers REQUEST_VERSION with "ack".
  bool pcAcks;
  int exit;
  std::string report;     // the box's version report
  // Looked for in boxsim's last standard error line; used only when exit is 1.
  std::string reasonHas;  // when the run fails
};
void PrintTo(const RefuseCase& c, std::ostream* os) {
  *os << c.name;
}

class BoxsimRefusal : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(BoxsimRefusal, PcMustStaySilentExactlyWhenItRefuses) {
  const RefuseCase& c = GetParam();
  PcScript pc = Pc(" =@ %");
  pc.blocks = 4;
  pc.ack = c.pcAcks;
  // A 400 ms time-out, so the silent PC's wait for an ack ends quickly.
  const Outcome o = Play(c.args, pc, 400);
  EXPECT_EQ(o.exit, c.exit) << ::testing::PrintToString(o.err);
  const Lines& l = o.transcript.lines;
  EXPECT_TRUE(Contains(l, "REQUEST_VERSION:" + c.report)) << ::testing::PrintToString(l);
  ASSERT_FALSE(o.err.empty());
  // A failed run is judged only by its reason line.
  if (c.exit == 1) {
    EXPECT_NE(o.err.back().find(c.reasonHas), std::string::npos) << o.err.back();
    return;
  }
  if (c.pcAcks) {
    EXPECT_TRUE(Contains(l, "ACK"));
    EXPECT_TRUE(Contains(l, "UPGRADE_SUCCESS"));
  } else {
    EXPECT_EQ(l.back(), "NO_ACKNOWLEDGE with PC.");
    EXPECT_FALSE(Contains(l, "ACK"));
    EXPECT_FALSE(Contains(l, "REQUEST_BLOCK"));
    EXPECT_NE(o.err[0].find("box 1 refused"), std::string::npos) << o.err[0];
  }
}

// --refuse turns the report's 80 into 40. Engineer mode makes an ack right even then. An unserved
// model must get silence. --sw and --hw appear in the report with dots turned into commas, the
// software fields first, then the hardware fields.
INSTANTIATE_TEST_SUITE_P(
    , BoxsimRefusal,
    ::testing::Values(
        RefuseCase{"SilentPc", {"--refuse"}, false, 0, "00,00,00,MDL-P410,01,00,03,1A,40,85", ""},
        RefuseCase{
            "AckingPc", {"--refuse"}, true, 1, "00,00,00,MDL-P410,01,00,03,1A,40,85", "\"ack\""},
        RefuseCase{"EngineerModeAccepts",
                   {"--refuse", "--pc-mode", "engineer"},
                   true,
                   0,
                   "00,00,00,MDL-P410,01,00,03,1A,40,85",
                   ""},
        RefuseCase{"UnservedModel",
                   {"--model", "MDL-X100"},
                   false,
                   0,
                   "00,00,00,MDL-X100,01,00,03,1A,80,85",
                   ""},
        RefuseCase{"UnservedModelAcked",
                   {"--model", "MDL-X100"},
                   true,
                   1,
                   "00,00,00,MDL-X100,01,00,03,1A,80,85",
                   "not one the PC serves"},
        RefuseCase{"OwnVersions",
                   {"--hw", "30.22.40", "--sw", "00.09.00"},
                   true,
                   0,
                   "00,00,00,MDL-P410,00,09,00,30,22,40",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- faults boxsim injects on its own line ---------------------------------------------

struct NoiseCase {
  const char* name;
  std::vector<std::string> args;
  // For "" the noise came before any dialogue line. A case with two boxes lists one entry per
  // stretch, in order.
  Lines after;  // the dialogue line before each stretch of noise ("" at the very start)
};
void PrintTo(const NoiseCase& c, std::ostream* os) {
  *os << c.name;
}

class BoxsimNoise : public ::testing::TestWithParam<NoiseCase> {};

// Every line of noise starts with 0xFF, so that it can be no keyword; without them the
// dialogue is the clean one.
TEST_P(BoxsimNoise, GoesOnlyWhereAskedAndLeavesTheDialogueAsItWas) {
  const NoiseCase& c = GetParam();
  PcScript pc = Pc(" =@ %");
  pc.boxes = 2;
  // Static, so the clean two-box run is played once and shared by every case as the reference
  // dialogue.
  static const Outcome clean = Play({"--boxes", "2"}, pc);
  std::vector<std::string> args{"--boxes", "2"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome o = Play(args, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  // Splits the transcript into dialogue lines and noise lines. It records, for each new run of
  // noise, the dialogue line that came just before it.
  Lines dialogue, after;
  bool inNoise = false;
  for (const std::string& l : o.transcript.lines) {
    const bool noise = !l.empty() && l[0] == '\xFF';
    // Only the first line of a run of noise records its predecessor, so consecutive noise lines
    // count as one stretch.
    if (noise && !inNoise) after.push_back(dialogue.empty() ? "" : dialogue.back());
    if (!noise) dialogue.push_back(l);
    inNoise = noise;
  }
  // With the noise taken out, the dialogue must match the clean run exactly.
  EXPECT_EQ(dialogue, clean.transcript.lines);
  EXPECT_EQ(after, c.after);
  const std::string& raw = o.transcript.raw;
  // The noise must contain NUL, CR and 0xFF bytes. b & 0xFF prints 0xFF as 255 rather than as a
  // negative number.
  for (const char b : {'\0', '\r', '\xFF'})
    EXPECT_NE(raw.find(b), std::string::npos) << "no byte " << int(b & 0xFF) << " in the noise";
}

const char* const kNotice = "NO_ACKNOWLEDGE with PC.";

// Wake puts noise before each box's wake-up, so at the start and after box 1's notice. Id puts it
// after each announcement and after each ACK. Restart puts it after each UPGRADE_SUCCESS and after
// box 1's notice. --run-on adds one stretch at the very start only.
INSTANTIATE_TEST_SUITE_P(
    , BoxsimNoise,
    ::testing::Values(NoiseCase{"Wake", {"--noise", "3000", "--noise-at", "wake"}, {"", kNotice}},
                      NoiseCase{"Id",
                                {"--noise", "3000", "--noise-at", "id"},
                                {"REQUEST_L1022", "ACK", "REQUEST_L1022", "ACK"}},
                      NoiseCase{"Restart",
                                {"--noise", "3000", "--noise-at", "restart"},
                                {"UPGRADE_SUCCESS", kNotice, "UPGRADE_SUCCESS"}},
                      NoiseCase{"RunOnFirstBoxOnly", {"--run-on", "5000"}, {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoxsimSilence, SilentBoxRestartsAfterItsSilenceAndTheNextIsServed) {
  PcScript pc = Pc(" =@ %");
  pc.boxes = 2;
  // Box 1 stops answering after 2 blocks and restarts after 300 ms of silence; box 2 must then be
  // served normally.
  const Outcome o = Play({"--silent-after", "2", "--silent-for-ms", "300", "--boxes", "2"}, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  const Lines& l = o.transcript.lines;
  const auto notice = std::find(l.begin(), l.end(), kNotice);
  ASSERT_NE(notice, l.end());
  EXPECT_EQ(Count(Lines(l.begin(), notice), "1024DOWN_SUCCESS"), 2);
  // The box sends nothing between its last block and the restart notice.
  EXPECT_EQ(*(notice - 1), "1024DOWN_SUCCESS") << "nothing between the last block and the notice";
  EXPECT_EQ(Count(l, "UPGRADE_SUCCESS"), 1);
  // err[2] is box 1's own outcome line and is not checked.
  ASSERT_GE(o.err.size(), 4u) << ::testing::PrintToString(o.err);
  EXPECT_EQ(o.err[0], "boxsim: box 1 falls silent after 2 blocks");
  EXPECT_EQ(o.err[1], "boxsim: box 1 restarts after 300 ms of silence");
  EXPECT_EQ(o.err[3].rfind("boxsim: box 2 upgraded: 8 blocks from block 0", 0), 0u) << o.err[3];
}

TEST(BoxsimHold, WaitsForSigusr1BeforeTheNextBlockRequest) {
  BoxsimProcess box(
      {"--fast", "--timeout-ms", "2000", "--wake-timeout-ms", "10000", "--hold-after", "3"});
  Port port(box.Slave());
  Transcript t;
  // The PC runs on its own thread, since the main thread must watch standard error and send the
  // signal.
  std::thread pc([&] { t = PlayPc(port, Pc(" =@ %")); });
  // Waits for the hold before signalling; the signal is what releases the box.
  const bool held = box.WaitForErr("boxsim: box 1 holds after 3 blocks until SIGUSR1");
  box.Signal(SIGUSR1);
  pc.join();
  // Checked only after the join. An ASSERT that returned early would destroy a joinable
  // std::thread, and that calls std::terminate.
  EXPECT_TRUE(held);
  EXPECT_EQ(box.Wait(), 0) << ::testing::PrintToString(box.ErrLines());
  const auto err = box.ErrLines();
  ASSERT_GE(err.size(), 2u);
  // Three blocks (0 to 2) came before the hold, so the first request after it is for block 3.
  EXPECT_EQ(err[1], "boxsim: box 1 asked for block 3 after the hold");
  EXPECT_EQ(Count(t.lines, "1024DOWN_SUCCESS"), 8);
}

// Held at the same block, the box is pulled only once the signal came; sent early, the
// signal waits for the hold.
TEST(BoxsimPull, PulledCableHangsUpAndTheNextBoxWaitsBehindTheLinkAgain) {
  const std::string link = ::testing::TempDir() + "boxsim-pull-" + std::to_string(::getpid());
  BoxsimProcess box({"--fast", "--timeout-ms", "2000", "--wake-timeout-ms", "10000", "--link", link,
                     "--boxes", "2", "--pull-after", "3", "--pull-for-ms", "100", "--hold-after",
                     "3"});
  // Sent before the box reaches its hold; per the comment above, the signal then waits for the
  // hold, and the pull follows it.
  box.Signal(SIGUSR1);
  Transcript first, second;
  {
    Port port(link);
    first = PlayPc(port, Pc(" =@ %"));
    // After the pull, the PC's side sees the line hang up.
    EXPECT_TRUE(port.HungUp());
  }
  // The box plugs in again on a new slave and repoints the link to it.
  ASSERT_TRUE(box.WaitForErr("boxsim: plugged in again on "));
  // The third line, after the hold and pull lines, is the plug-in notice.
  const std::string again = box.ErrLines()[2];
  char target[256] = {};
  // The link now names the new slave, and the notice must name that same path.
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(again, "boxsim: plugged in again on " + std::string(target));
  {
    Port port(link);
    second = PlayPc(port, Pc(" =@ %"));
  }
  EXPECT_EQ(box.Wait(), 0) << ::testing::PrintToString(box.ErrLines());
  // Box 1 was pulled right after its third block, so its transcript ends there.
  EXPECT_EQ(Count(first.lines, "1024DOWN_SUCCESS"), 3);
  EXPECT_EQ(first.lines.back(), "1024DOWN_SUCCESS");
  EXPECT_EQ(Count(second.lines, "UPGRADE_SUCCESS"), 1);
  const auto err = box.ErrLines();
  ASSERT_EQ(err.size(), 5u) << ::testing::PrintToString(err);
  EXPECT_EQ(err[0], "boxsim: box 1 holds after 3 blocks until SIGUSR1");
  EXPECT_EQ(err[1].rfind("boxsim: box 1 pulled after 3 blocks, as asked", 0), 0u) << err[1];
  EXPECT_EQ(err[3].rfind("boxsim: box 2 upgraded: 8 blocks from block 0", 0), 0u) << err[3];
  // The run total counts the pulled box separately from upgraded and refused ones.
  EXPECT_NE(err[4].find("2 boxes (1 upgraded, 0 refused, 1 pulled)"), std::string::npos) << err[4];
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link outlived boxsim";
}

}  // namespace
}  // namespace boxsim_test
