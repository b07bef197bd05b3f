// build/stbup --headless against build/boxsim when things go wrong around the dialogue: noise
// on the line, a line without end, a box that falls silent, every block refused, the cable
// pulled, the tool stopped and continued. Each time the box must end up upgraded as after a
// clean run, and stbup must stay ready for the next box.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BoxsimHarness.h"
#include "StbupProcess.h"

using namespace std::chrono_literals;
using boxsim_test::BoxsimProcess;
using test_support::StbupProcess;
using test_support::TempDir;

namespace {

constexpr int kBlocks = 1152;  // of the sample image
constexpr int kMiB = 1 << 20;
// Far more than idling costs, far less than a wait that spins.
constexpr double kIdleCpuSeconds = 0.2;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- /proc figures of a running process ----------------------------------------------------

// The fields after the command name, which may itself hold blanks and parentheses.
std::vector<std::string> StatFields(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  return {std::istream_iterator<std::string>(in), {}};
}

char State(pid_t pid) {
  const auto f = StatFields(pid);
  return f.empty() ? '?' : f[0][0];
}

// User and system time of all its threads.
double CpuSeconds(pid_t pid) {
  const auto f = StatFields(pid);
  if (f.size() < 13) return -1;
  return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long StatusKb(pid_t pid, const std::string& key) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// --- one run ---------------------------------------------------------------------------

// boxsim with its options and stbup on its line, through --link when `linked`.
class Rig {
  TempDir dir_;  // first, so that it goes last
  std::string saved_, link_;

 public:
  Rig(std::vector<std::string> boxArgs, int boxes, bool linked = false,
      const std::function<void(BoxsimProcess&)>& beforeTool = nullptr)
      : saved_(dir_.Path() + "/received.bin"), link_(dir_.Path() + "/box") {
    // Short time-outs: a tool that stays silent fails the run in seconds.
    std::vector<std::string> args{"--fast", "--timeout-ms", "3000", "--wake-timeout-ms", "10000"};
    args.insert(args.end(), {"--save", saved_, "--boxes", std::to_string(boxes)});
    if (linked) args.insert(args.end(), {"--link", link_});
    args.insert(args.end(), boxArgs.begin(), boxArgs.end());
    box = std::make_unique<BoxsimProcess>(args);
    if (beforeTool) beforeTool(*box);
    tool = std::make_unique<StbupProcess>(
        StbupProcess::Options{.exe = STBUP_PATH, .device = linked ? link_ : box->Slave()});
  }

  const std::string& Link() const { return link_; }

  // Waits for boxsim's end and for stbup to log the last restart notice.
  void Finish(int restartNotices) {
    boxExit = box->Wait(60000);
    tool->WaitForLine("STB normal start.", restartNotices, boxExit == 0 ? 10s : 500ms);
    received = ReadFile(saved_);
  }

  int Count(const std::string& line) const { return tool->Count(line); }
  std::vector<std::string> Log() const { return tool->Log(); }

  std::string Report() const {
    std::ostringstream s;
    s << "\n--- boxsim (exit " << boxExit << "):\n";
    for (const std::string& l : box->ErrLines()) s << l << "\n";
    const auto log = tool->Log();
    s << "--- stbup (" << tool->Ended() << "), last log lines:\n";
    for (std::size_t i = log.size() > 30 ? log.size() - 30 : 0; i < log.size(); ++i)
      s << log[i] << "\n";
    s << "--- stbup standard error:\n" << tool->Err().substr(0, 4000);
    return s.str();
  }

  std::unique_ptr<BoxsimProcess> box;
  std::unique_ptr<StbupProcess> tool;
  int boxExit = -1;
  std::string received;  // the blocks the last box accepted
};

// What a box holds after a clean upgrade: the yardstick for every run below.
const std::string& CleanBlocks() {
  static const std::string blocks = [] {
    Rig run({}, 1);
    run.Finish(1);
    return run.boxExit == 0 ? run.received : std::string();
  }();
  return blocks;
}

testing::AssertionResult SameAsClean(const std::string& got) {
  const std::string& want = CleanBlocks();
  if (want.size() != static_cast<std::size_t>(kBlocks) * 1024)
    return testing::AssertionFailure() << "the clean run left " << want.size() << " bytes";
  if (got == want) return testing::AssertionSuccess();
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const auto at = static_cast<std::size_t>(diff.first - got.begin());
  return testing::AssertionFailure() << "received " << got.size() << " bytes, a clean run "
                                     << want.size() << "; first difference in block " << at / 1024;
}

// Every log line is text: the noise never reaches it.
testing::AssertionResult PrintableLog(const std::vector<std::string>& log) {
  for (const std::string& l : log)
    for (const char c : l)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
        return testing::AssertionFailure()
               << "log line with a byte " << int(c & 0xFF) << ": " << testing::PrintToString(l);
  return testing::AssertionSuccess();
}

// The byte count in boxsim's closing line ("..., N bytes in, M out, ...").
long long BytesOut(const std::vector<std::string>& err) {
  for (const std::string& l : err)
    if (const auto at = l.find(" bytes in, "); at != std::string::npos)
      return std::stoll(l.substr(at + 11));
  return -1;
}

// --- noise -----------------------------------------------------------------------------

struct NoiseCase {
  const char* name;
  std::vector<std::string> boxArgs;
  int bursts;  // of 1 MiB, across both boxes
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultNoise : public testing::TestWithParam<NoiseCase> {};

// Megabytes of noise before the announcement, between the identification lines, around the
// restart notice: two boxes upgraded as if the line were clean.
TEST_P(FaultNoise, BoxesAreUpgradedAsOnACleanLine) {
  const NoiseCase& c = GetParam();
  std::vector<std::string> args{"--noise", std::to_string(kMiB)};
  args.insert(args.end(), c.boxArgs.begin(), c.boxArgs.end());
  Rig run(args, 2);
  run.Finish(2);
  ASSERT_EQ(run.boxExit, 0) << run.Report();
  EXPECT_GE(BytesOut(run.box->ErrLines()), static_cast<long long>(c.bursts) * kMiB) << run.Report();
  EXPECT_EQ(run.Count("DownLoad Start"), 2) << run.Report();
  EXPECT_EQ(run.Count("Upgrade End"), 2) << run.Report();
  EXPECT_EQ(run.Count("STB normal start."), 2) << run.Report();
  EXPECT_TRUE(PrintableLog(run.Log()));
  EXPECT_TRUE(SameAsClean(run.received));
  EXPECT_TRUE(run.tool->Running()) << "stbup must wait for the next box" << run.Report();
}

// Bursts per box: after the wake-up, after each identification line that wants no answer,
// before the restart notice; and after the first box's notice.
INSTANTIATE_TEST_SUITE_P(
    , FaultNoise,
    testing::Values(NoiseCase{"FamilyL", {"--family", "L"}, 9},
                    NoiseCase{"FamilyV_CrLf", {"--family", "V", "--crlf"}, 9},
                    NoiseCase{"FamilyModeWithBanner", {"--family", "MODE", "--banner"}, 7}),
    [](const testing::TestParamInfo<NoiseCase>& info) { return std::string(info.param.name); });

// --- the other faults ------------------------------------------------------------------

// Ten megabytes before the first line end: the tool keeps no more of a line than a line can
// be, and the dialogue after it goes as usual.
TEST(Fault, TenMegabytesWithoutLineEndKeepMemoryBounded) {
  constexpr int kRunOn = 10 * kMiB;
  // The box is held until the tool's size before the flood is known.
  Rig run({"--run-on", std::to_string(kRunOn)}, 1, false,
          [](BoxsimProcess& box) { box.Signal(SIGSTOP); });
  const pid_t pid = run.tool->Pid();
  ASSERT_TRUE(WaitUntil([&] {
    const auto log = run.Log();
    return std::any_of(log.begin(), log.end(),
                       [](const std::string& l) { return l.rfind("data:", 0) == 0; });
  })) << run.Report();
  const long before = StatusKb(pid, "VmRSS");
  run.box->Signal(SIGCONT);
  run.Finish(1);
  ASSERT_EQ(run.boxExit, 0) << run.Report();
  const long peak = StatusKb(pid, "VmHWM");
  RecordProperty("rss_before_kb", static_cast<int>(before));
  RecordProperty("rss_peak_kb", static_cast<int>(peak));
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer freed memory is held back in quarantine, so the figure would count
  // every buffer the flood passed through, not what the tool keeps.
  EXPECT_LT(peak - before, 8 * 1024) << "VmRSS " << before << " kB before, peak " << peak
                                     << " kB, " << StatusKb(pid, "VmRSS") << " kB after";
#endif
  EXPECT_GE(BytesOut(run.box->ErrLines()), kRunOn);
  EXPECT_EQ(run.Count("Upgrade End"), 1) << run.Report();
  EXPECT_TRUE(PrintableLog(run.Log()));
  EXPECT_TRUE(SameAsClean(run.received));
  EXPECT_TRUE(run.tool->Running()) << run.Report();
}

// Without --box-timeout the tool waits for a silent box, idle; its restart notice makes the
// tool start over, and the next box is served from the first block.
TEST(Fault, SilentBoxIsWaitedForIdleAndItsRestartStartsOver) {
  Rig run({"--silent-after", "100", "--silent-for-ms", "1000"}, 2);
  const pid_t pid = run.tool->Pid();
  ASSERT_TRUE(run.box->WaitForErr("box 1 falls silent after 100 blocks")) << run.Report();
  const double cpu = CpuSeconds(pid);
  ASSERT_TRUE(run.box->WaitForErr("box 1 restarts after 1000 ms of silence")) << run.Report();
  const double idle = CpuSeconds(pid) - cpu;
  RecordProperty("cpu_while_silent_ms", static_cast<int>(idle * 1000));
  EXPECT_LT(idle, kIdleCpuSeconds) << "CPU seconds over one second of silence";

  run.Finish(2);
  ASSERT_EQ(run.boxExit, 0) << run.Report();
  EXPECT_TRUE(run.box->WaitForErr("box 2 upgraded: 1152 blocks from block 0, 0 retries"))
      << run.Report();
  EXPECT_EQ(run.Count("DownLoad Start"), 2) << run.Report();
  EXPECT_EQ(run.Count("Upgrade End"), 1) << run.Report();
  const auto log = run.Log();
  const auto silent = std::find(log.begin(), log.end(), "DownLoad Start");
  ASSERT_LT(silent + 1, log.end()) << run.Report();
  EXPECT_EQ(*(silent + 1), "STB normal start.") << "nothing to log while the box is silent";
  EXPECT_TRUE(SameAsClean(run.received));
  EXPECT_TRUE(run.tool->Running()) << run.Report();
}

TEST(Fault, EveryBlockRefusedOnceIsSentAgain) {
  Rig run({"--corrupt-every", "1"}, 1);
  run.Finish(1);
  ASSERT_EQ(run.boxExit, 0) << run.Report();
  EXPECT_TRUE(run.box->WaitForErr("box 1 upgraded: 1152 blocks from block 0, 1152 retries"))
      << run.Report();
  std::vector<std::string> retries, want;
  for (const std::string& l : run.Log())
    if (l.ends_with(" Block Retry")) retries.push_back(l);
  for (int k = 0; k < kBlocks; ++k) want.push_back(std::to_string(k) + " Block Retry");
  EXPECT_EQ(retries, want);
  EXPECT_EQ(run.Count("Upgrade End"), 1) << run.Report();
  EXPECT_TRUE(SameAsClean(run.received));
  EXPECT_TRUE(run.tool->Running()) << run.Report();
}

// Three boxes in a row lose their cable in mid-download; each time the tool lets go of the
// device, idles while the link is gone, and serves the box behind the new link from block 0.
TEST(Fault, PulledCableThreeTimesInARowThenACleanBox) {
  constexpr int kPulls = 3;
  Rig run({"--pull-after", "100", "--pulls", std::to_string(kPulls), "--pull-for-ms", "600"},
          kPulls + 1, true);
  const pid_t pid = run.tool->Pid();
  const std::string lost = run.Link() + " Disconnected !";
  for (int pull = 1; pull <= kPulls; ++pull) {
    SCOPED_TRACE("pull " + std::to_string(pull));
    ASSERT_TRUE(run.box->WaitForErr("pulled after 100 blocks", pull)) << run.Report();
    ASSERT_TRUE(run.tool->WaitForLine(lost, pull)) << run.Report();
    const double cpu = CpuSeconds(pid);
    ASSERT_TRUE(run.box->WaitForErr("plugged in again on ", pull)) << run.Report();
    const double idle = CpuSeconds(pid) - cpu;
    RecordProperty("cpu_while_unplugged_ms_" + std::to_string(pull), static_cast<int>(idle * 1000));
    EXPECT_LT(idle, kIdleCpuSeconds) << "CPU seconds while the link was gone";
    ASSERT_TRUE(run.tool->WaitForLine("DownLoad Start", pull + 1)) << run.Report();
  }
  run.Finish(1);
  ASSERT_EQ(run.boxExit, 0) << run.Report();
  EXPECT_TRUE(run.box->WaitForErr("box " + std::to_string(kPulls + 1) +
                                  " upgraded: 1152 blocks from block 0, 0 retries"))
      << run.Report();
  // boxsim's end closes the line once more; only the losses before the upgrade count.
  const auto log = run.Log();
  const auto end = std::find(log.begin(), log.end(), "Upgrade End");
  EXPECT_EQ(std::count(log.begin(), end, lost), kPulls) << run.Report();
  EXPECT_EQ(run.Count("DownLoad Start"), kPulls + 1) << run.Report();
  EXPECT_EQ(run.Count("Upgrade End"), 1) << run.Report();
  EXPECT_TRUE(SameAsClean(run.received));
  EXPECT_TRUE(run.tool->Running()) << run.Report();
}

// The cable pulled and plugged in again while the tool could not run (stopped here; a laptop
// whose adapter comes back anew on resume is the same): running again, it finds its link
// leading to another device than the one it had open, and must reconnect to it.
TEST(Fault, CableRepluggedWhileTheToolWasStopped) {
  Rig run({"--hold-after", "100", "--pull-after", "100", "--pull-for-ms", "0"}, 2, true);
  const pid_t pid = run.tool->Pid();
  ASSERT_TRUE(run.box->WaitForErr("box 1 holds after 100 blocks")) << run.Report();
  run.tool->Signal(SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return State(pid) == 'T'; })) << State(pid);
  run.box->Signal(SIGUSR1);
  ASSERT_TRUE(run.box->WaitForErr("plugged in again on ")) << run.Report();
  run.tool->Signal(SIGCONT);
  ASSERT_TRUE(run.tool->WaitForLine(run.Link() + " Disconnected !")) << run.Report();
  ASSERT_TRUE(run.tool->WaitForLine("DownLoad Start", 2)) << "no reconnection" << run.Report();
  run.Finish(1);
  ASSERT_EQ(run.boxExit, 0) << run.Report();
  EXPECT_TRUE(run.box->WaitForErr("box 2 upgraded: 1152 blocks from block 0, 0 retries"))
      << run.Report();
  EXPECT_TRUE(SameAsClean(run.received));
  EXPECT_TRUE(run.tool->Running()) << run.Report();
}

// The tool stopped in mid-download while the box's next block request reaches it: continued,
// it answers and the upgrade goes on without a retry.
TEST(Fault, ToolStoppedAndContinuedInMidDownload) {
  Rig run({"--hold-after", "300"}, 1);
  const pid_t pid = run.tool->Pid();
  ASSERT_TRUE(run.box->WaitForErr("box 1 holds after 300 blocks")) << run.Report();
  run.tool->Signal(SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return State(pid) == 'T'; })) << State(pid);
  run.box->Signal(SIGUSR1);
  ASSERT_TRUE(run.box->WaitForErr("box 1 asked for block 300 after the hold")) << run.Report();
  EXPECT_EQ(State(pid), 'T');
  run.tool->Signal(SIGCONT);
  run.Finish(1);
  ASSERT_EQ(run.boxExit, 0) << run.Report();
  EXPECT_TRUE(run.box->WaitForErr("box 1 upgraded: 1152 blocks from block 0, 0 retries"))
      << run.Report();
  EXPECT_EQ(run.Count("Upgrade End"), 1) << run.Report();
  EXPECT_TRUE(SameAsClean(run.received));
  EXPECT_TRUE(run.tool->Running()) << run.Report();
}

}  // namespace
