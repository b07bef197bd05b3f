// build/stbup --headless upgrades boxes played by build/boxsim on a pseudo-terminal. boxsim checks
// every byte the tool sends (exit status 0 only when all were right); these tests add what the
// tool logged and what the box received, against the image file read here on its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoxsimHarness.h"
#include "StbupProcess.h"
#include "TestLine.h"

using namespace std::chrono_literals;
using test_support::StbupProcess;
using test_support::TempDir;

namespace {

constexpr std::size_t kLeadIn = 1024;
constexpr std::size_t kBlock = 1024;
constexpr int kFillerAfter[] = {55, 130, 310, 410, 520};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the built-in sample image must put on the line, worked out from the file alone.
struct Image {
  int payloadOffset = 0;  // from the start of the header, which follows the lead-in
  int startBlock = 0;
  int blockCount = 0;
  std::string blocks;  // every block as the box must receive it, in order
};

Image ReadSample() {
  const std::string file = ReadFile(SAMPLE_IMAGE_PATH);
  Image image;
  if (file.size() < 2 * kLeadIn) return image;
  const std::string header = file.substr(kLeadIn, 1024);
  const auto x = header.find('x', 34);
  if (x == std::string::npos || x > 133) return image;
  image.payloadOffset = static_cast<int>(x) + 1;
  image.startBlock = std::stoi(header.substr(22, 10));
  // Neither lead-in nor the five filler chunks are sent; the count is whole blocks, whole 4 KiB.
  const std::size_t bytes =
      file.size() - static_cast<std::size_t>(image.payloadOffset) - 6 * kBlock;
  image.blockCount = static_cast<int>((bytes + 4 * kBlock - 1) / (4 * kBlock) * 4);
  // The sample's marker is none that the tool acts on and its type is CODE, so no block
  // carries a key: the blocks are the payload as stored, fillers left out, zeros past the end.
  std::size_t at = kLeadIn + static_cast<std::size_t>(image.payloadOffset);
  for (int k = 0; k < image.blockCount; ++k) {
    std::string block = at < file.size() ? file.substr(at, kBlock) : std::string();
    block.resize(kBlock, '\0');
    image.blocks += block;
    at += kBlock;
    if (std::count(std::begin(kFillerAfter), std::end(kFillerAfter), k)) at += kBlock;
  }
  return image;
}

const Image& Sample() {
  static const Image image = ReadSample();
  return image;
}

// `expected` appears in `log` in this order; other lines may come between.
testing::AssertionResult InOrder(const std::vector<std::string>& log,
                                 const std::vector<std::string>& expected) {
  auto from = log.begin();
  for (const std::string& want : expected) {
    const auto it = std::find(from, log.end(), want);
    if (it == log.end())
      return testing::AssertionFailure()
             << "no line \"" << want << "\" after log line " << (from - log.begin());
    from = it + 1;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult SameBlocks(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const auto at = static_cast<std::size_t>(diff.first - got.begin());
  return testing::AssertionFailure()
         << "received " << got.size() << " bytes, expected " << want.size()
         << "; first difference in block " << at / kBlock << " at byte " << at % kBlock;
}

// One run of boxsim with the tool on its line, and all that came of it.
struct Outcome {
  int boxExit = -1;
  std::vector<std::string> boxErr;
  std::vector<std::string> log;
  std::string received;  // the blocks the (last) box accepted
  bool toolRunning = false;
  std::string toolEnded, toolErr;

  int Count(const std::string& line) const {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  std::vector<std::string> Retries() const {
    std::vector<std::string> r;
    for (const std::string& l : log)
      if (l.ends_with(" Block Retry")) r.push_back(l);
    return r;
  }
  std::string Report() const {
    std::ostringstream s;
    s << "\n--- boxsim (exit " << boxExit << "):\n";
    for (const std::string& l : boxErr) s << l << "\n";
    s << "--- stbup (" << toolEnded << "), last log lines:\n";
    for (std::size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i)
      s << log[i] << "\n";
    s << "--- stbup standard error:\n" << toolErr.substr(0, 6000);
    return s.str();
  }
};

// `asLane`: the tool serves the box as one lane of two, the other on a line with no box; the
// box's lane's log lines are taken without their mark.
Outcome Serve(std::vector<std::string> boxArgs, int boxes, const std::string& keys,
              int replyTimeoutMs, bool asLane = false) {
  TempDir dir;
  const std::string saved = dir.Path() + "/received.bin";
  // Short time-outs: a tool that stays silent fails the run in seconds, not at CTest's limit.
  std::vector<std::string> args{"--fast",
                                "--timeout-ms",
                                std::to_string(replyTimeoutMs),
                                "--wake-timeout-ms",
                                "10000",
                                "--save",
                                saved,
                                "--boxes",
                                std::to_string(boxes)};
  args.insert(args.end(), boxArgs.begin(), boxArgs.end());
  boxsim_test::BoxsimProcess box(args);
  stbup_test::Pty idle;  // a lane whose box never comes
  const std::string mark = asLane ? box.Slave() + ": " : "";
  StbupProcess tool(asLane ? StbupProcess::Options{.exe = STBUP_PATH,
                                                   .args = {"--headless", "--port", box.Slave(),
                                                            "--port", idle.Path()},
                                                   .keys = keys,
                                                   .env = {"XDG_CONFIG_HOME=" + dir.Path()}}
                           : StbupProcess::Options{.exe = STBUP_PATH, .device = box.Slave(), .keys = keys});

  Outcome s;
  s.boxExit = box.Wait(120000);
  s.boxErr = box.ErrLines();
  // The restart notice is the box's last line; the tool may not have logged it yet.
  tool.WaitForLine(mark + "STB normal start.", boxes, s.boxExit == 0 ? 10s : 500ms);
  for (const std::string& l : tool.Log())
    if (l.rfind(mark, 0) == 0) s.log.push_back(l.substr(mark.size()));
  s.toolRunning = tool.Running();
  s.toolEnded = tool.Ended();
  s.toolErr = tool.Err();
  s.received = ReadFile(saved);
  return s;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// So that a failed block comparison below points at the tool, not at this file's reading.
TEST(SampleImage, ThisTestReadsItAsMkimageDoes) {
  const Image& image = Sample();
  ASSERT_GT(image.blockCount, 0) << "cannot read the header of " SAMPLE_IMAGE_PATH;
  FILE* pipe = ::popen("'" MKIMAGE_PATH "' info '" SAMPLE_IMAGE_PATH "'", "r");
  ASSERT_NE(pipe, nullptr);
  std::string info;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) info += buf;
  ASSERT_EQ(::pclose(pipe), 0) << info;
  EXPECT_NE(info.find("\npayload offset: " + std::to_string(image.payloadOffset) + "\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("\nblock count:    " + std::to_string(image.blockCount) + "\n"),
            std::string::npos)
      << info;
}

struct UpgradeCase {
  const char* name;
  std::vector<std::string> boxArgs;
  std::vector<std::string> identification;  // how the tool logs the box's identification
  int boxes = 1;
  int corruptEvery = 0;
  const char* keys = "";
};

void PrintTo(const UpgradeCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<std::string> kFamilyL = {"-. Target loader version :L 1022", "> I am MDL-P410",
                                           "> Hi ~~~"};
const std::vector<std::string> kFamilyV = {"> Loader :L 290", "> I am 2M."};
const std::vector<std::string> kFamilyModeBanner = {"> Loader : 2.02", "> I am 1M"};

const UpgradeCase kCases[] = {
    {"FamilyL", {"--family", "L"}, kFamilyL},
    {"FamilyV", {"--family", "V"}, kFamilyV},
    {"FamilyModeWithBanner", {"--family", "MODE", "--banner"}, kFamilyModeBanner},
    {"FamilyL_CrLf", {"--family", "L", "--crlf"}, kFamilyL},
    {"FamilyV_CrLf", {"--family", "V", "--crlf"}, kFamilyV},
    {"FamilyModeWithBanner_CrLf", {"--family", "MODE", "--banner", "--crlf"}, kFamilyModeBanner},
    {"ThreeBoxesInARow", {"--family", "L"}, kFamilyL, 3},
    {"EveryHundredthBlockRefusedOnce", {"--family", "L"}, kFamilyL, 1, 100},
    // Typed on the window, the supervisor code lets in a box whose hardware does not match.
    {"SupervisorCodeLetsForeignHardwareIn",
     {"--family", "L", "--refuse", "--pc-mode", "supervisor"},
     {"Supervisor Mode", "-. Target loader version :L 1022", "> HW strange !", "> Hi ~~~"},
     1,
     0,
     "19990715"},
};

// Alone, or as one lane of two: the same bytes on the wire, the same log.
void CheckUpgrade(const UpgradeCase& c, bool asLane) {
  const Image& image = Sample();
  ASSERT_GT(image.blockCount, 0) << "cannot read the header of " SAMPLE_IMAGE_PATH;
  std::vector<std::string> args = c.boxArgs;
  if (c.corruptEvery)
    args = args + std::vector<std::string>{"--corrupt-every", std::to_string(c.corruptEvery)};

  const Outcome s = Serve(args, c.boxes, c.keys, 3000, asLane);
  ASSERT_EQ(s.boxExit, 0) << s.Report();

  const std::vector<std::string> perBox =
      std::vector<std::string>{"> Good file.", "data:" + std::to_string(image.payloadOffset)} +
      c.identification +
      std::vector<std::string>{
          "DownLoad Start",        "DownLoad Success",
          "DownLoad CRC Check OK", "D.Cod block size :" + std::to_string(image.blockCount),
          "Flash CRC Check OK",    "Flash Write Start",
          "Upgrade End",           "STB normal start."};
  std::vector<std::string> expected;
  for (int box = 0; box < c.boxes; ++box) expected = expected + perBox;
  EXPECT_TRUE(InOrder(s.log, expected)) << s.Report();
  EXPECT_EQ(s.Count("Upgrade End"), c.boxes) << s.Report();
  EXPECT_EQ(s.Count("STB normal start."), c.boxes) << s.Report();

  std::vector<std::string> retries;
  for (int box = 0; c.corruptEvery && box < c.boxes; ++box)
    for (int k = c.corruptEvery - 1; k < image.blockCount; k += c.corruptEvery)
      retries.push_back(std::to_string(image.startBlock + k) + " Block Retry");
  EXPECT_EQ(s.Retries(), retries) << s.Report();

  EXPECT_TRUE(SameBlocks(s.received, image.blocks));
  EXPECT_TRUE(s.toolRunning) << "stbup must wait for the next box" << s.Report();
}

class Upgrade : public testing::TestWithParam<UpgradeCase> {};
TEST_P(Upgrade, BoxReceivesTheImageAndTheToolLogsEveryStep) { CheckUpgrade(GetParam(), false); }
class UpgradeAsLane : public testing::TestWithParam<UpgradeCase> {};
TEST_P(UpgradeAsLane, BoxReceivesTheImageAndTheToolLogsEveryStep) { CheckUpgrade(GetParam(), true); }

std::string CaseName(const testing::TestParamInfo<UpgradeCase>& info) {
  return std::string(info.param.name);
}
INSTANTIATE_TEST_SUITE_P(E2e, Upgrade, testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(E2e, UpgradeAsLane, testing::ValuesIn(kCases), CaseName);

// boxsim ends with 0 here only when no "ack" came after its version report.
TEST(Refusal, BoxWithForeignHardwareGetsNoAck) {
  const Outcome s = Serve({"--family", "L", "--refuse"}, 1, "", 1500);
  ASSERT_EQ(s.boxExit, 0) << s.Report();
  EXPECT_TRUE(InOrder(s.log, {"-. Target loader version :L 1022", "> HW strange !",
                              "> Upgrade Fail", "STB normal start."}))
      << s.Report();
  EXPECT_EQ(s.Count("> Hi ~~~"), 0) << s.Report();
  EXPECT_EQ(s.Count("DownLoad Start"), 0) << s.Report();
  EXPECT_TRUE(s.received.empty());
  EXPECT_TRUE(s.toolRunning) << "stbup must wait for the next box" << s.Report();
}

}  // namespace
