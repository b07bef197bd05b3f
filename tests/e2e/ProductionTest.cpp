// Unattended runs: build/stbup --headless with --boxes, --record, --port and --box-timeout
// against build/boxsim, as a production line runs it: exit statuses, the per-box lines and
// the record, one station and two sharing a record file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BoxsimHarness.h"
#include "FullFileSystem.h"
#include "StbupProcess.h"
#include "TerminalJob.h"
#include "TextOfRun.h"

using namespace std::chrono_literals;
using boxsim_test::BoxsimProcess;
using test_support::StbupProcess;
using test_support::TempDir;
using test_support::TerminalJob;
using e2e::Field;
using e2e::Lines;
using e2e::ReadFile;

namespace {

std::uint32_t Crc32(const std::string& bytes) {
  return static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<uInt>(bytes.size())));
}

std::vector<std::string> BoxLines(const StbupProcess& tool) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(tool.Err()))
    if (l.rfind("box ", 0) == 0) out.push_back(l);
  return out;
}

std::vector<std::string> Args(std::vector<std::string> extra) {
  extra.insert(extra.begin(), "--headless");
  return extra;
}

TEST(ProductionLine, EveryBoxIsRecordedWithTheChecksumOfWhatTheBoxStored) {
  TempDir dir;
  const std::string saved = dir.Path() + "/received.bin", record = dir.Path() + "/boxes.jsonl";
  BoxsimProcess box({"--fast", "--boxes", "3", "--corrupt-every", "500", "--save", saved,
                     "--wake-timeout-ms", "10000"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = Args({"--boxes", "3", "--record", record}),
                     .device = box.Slave()});
  EXPECT_EQ(tool.WaitExit(120s), 0) << tool.Ended() << tool.Err();
  EXPECT_EQ(box.Wait(10000), 0);

  const std::vector<std::string> records = Lines(ReadFile(record));
  ASSERT_EQ(records.size(), 3u) << ReadFile(record);
  const std::string crc = std::to_string(Crc32(ReadFile(saved)));
  for (const std::string& r : records) {
    EXPECT_EQ(Field(r, "result"), "upgraded") << r;
    EXPECT_EQ(Field(r, "crc32", "sent"), crc) << r;
    EXPECT_EQ(Field(r, "retries", "sent"), "2") << r;  // blocks 500 and 1000 refused once each
    EXPECT_EQ(Field(r, "model", "box"), "MDL-P410") << r;
    EXPECT_EQ(Field(r, "device", "station"), box.Slave()) << r;
    EXPECT_EQ(Field(r, "sha256", "image").size(), 64u) << r;
  }
  const std::vector<std::string> perBox = BoxLines(tool);
  ASSERT_EQ(perBox.size(), 3u) << tool.Err();
  EXPECT_EQ(perBox[2].rfind("box 3: upgraded MDL-P410 1A.80.85 01.00.03, 1152 blocks, 2 retries, ", 0),
            0u)
      << perBox[2];
}

TEST(ProductionLine, ARefusedBoxEndsTheRunWithStatusOne) {
  TempDir dir;
  const std::string record = dir.Path() + "/boxes.jsonl";
  BoxsimProcess box({"--fast", "--refuse", "--wake-timeout-ms", "10000"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = Args({"--boxes", "1", "--record", record}),
                     .device = box.Slave()});
  EXPECT_EQ(tool.WaitExit(60s), 1) << tool.Ended() << tool.Err();
  const std::vector<std::string> records = Lines(ReadFile(record));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Field(records[0], "result"), "refused");
  EXPECT_NE(Field(records[0], "reason").find("hardware"), std::string::npos) << records[0];
}

TEST(ProductionLine, ABoxThatFallsSilentFailsAndTheNextIsServed) {
  TempDir dir;
  const std::string record = dir.Path() + "/boxes.jsonl";
  BoxsimProcess box({"--fast", "--boxes", "2", "--silent-after", "20", "--wake-timeout-ms", "20000"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = Args({"--boxes", "2", "--box-timeout", "1", "--record", record}),
                     .device = box.Slave()});
  EXPECT_EQ(tool.WaitExit(60s), 1) << tool.Ended() << tool.Err();
  EXPECT_EQ(box.Wait(10000), 0);
  const std::vector<std::string> records = Lines(ReadFile(record));
  ASSERT_EQ(records.size(), 2u) << ReadFile(record);
  EXPECT_EQ(Field(records[0], "result"), "failed");
  EXPECT_EQ(Field(records[0], "reason"), "no progress from the box for 1 s");
  EXPECT_EQ(Field(records[0], "blocks", "sent"), "20") << records[0];
  EXPECT_EQ(Field(records[1], "result"), "upgraded");
  // The operator at the window sees it too, not only the line's log on standard error.
  EXPECT_EQ(tool.Count("> Box given up: no progress from the box for 1 s"), 1) << tool.Out();
}

TEST(ProductionLine, APortThatCannotBeOpenedEndsTheRunWithStatusThree) {
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = Args({"--port", "/dev/stbup-test-no-such-port", "--boxes", "1"}),
                     .device = std::string("/dev/stbup-test-no-such-port")});
  EXPECT_EQ(tool.WaitExit(30s), 3) << tool.Ended() << tool.Err();
  EXPECT_EQ(tool.Count("  /dev/stbup-test-no-such-port: No such file or directory"), 1)
      << tool.Out();
}

// Stopped while a box is served: that box, the one most likely to be left half-written, is
// recorded, and the run does not pass for a good one.
TEST(ProductionLine, StoppingARunInMidBoxRecordsTheBoxAsStopped) {
  for (const int signal : {SIGTERM, SIGINT}) {
    TempDir dir;
    const std::string record = dir.Path() + "/boxes.jsonl";
    BoxsimProcess box({"--fast", "--hold-after", "50", "--wake-timeout-ms", "10000"});
    StbupProcess tool({.exe = STBUP_PATH, .args = Args({"--record", record}), .device = box.Slave()});
    ASSERT_TRUE(box.WaitForErr("box 1 holds after 50 blocks")) << tool.Err();
    tool.Signal(signal);
    EXPECT_EQ(tool.WaitExit(30s), 1) << signal << tool.Ended() << tool.Err();
    const std::vector<std::string> records = Lines(ReadFile(record));
    ASSERT_EQ(records.size(), 1u) << signal << ReadFile(record);
    EXPECT_EQ(Field(records[0], "result"), "failed");
    EXPECT_EQ(Field(records[0], "reason"), "stopped");
    EXPECT_EQ(Field(records[0], "blocks", "sent"), "50") << records[0];
  }
}

// The start makes the stored working path's folder the current one ("\\c.__b": the root);
// relative record and port paths still mean the folder the station was started in. The
// record names the image by the digest the build computed.
TEST(ProductionLine, RelativePathsAreTheStartingFolders) {
  TempDir home, work;
  std::filesystem::create_directories(home.Path() + "/stbup");
  BoxsimProcess box({"--fast", "--wake-timeout-ms", "10000", "--link", work.Path() + "/box"});
  std::ofstream(home.Path() + "/stbup/registry.ini")
      << "[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\nFileName=\\c.__b\nComPort=COM1\nPortIndex=0\n";
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = Args({"--port", "./box", "--boxes", "1", "--record", "boxes.jsonl"}),
                     .env = {"XDG_CONFIG_HOME=" + home.Path()},
                     .cwd = work.Path()});
  EXPECT_EQ(tool.WaitExit(60s), 0) << tool.Ended() << tool.Err();
  const std::vector<std::string> records = Lines(ReadFile(work.Path() + "/boxes.jsonl"));
  ASSERT_EQ(records.size(), 1u) << tool.Err();
  EXPECT_EQ(Field(records[0], "device", "station"), work.Path() + "/box");
  std::string digest(64, '?');
  if (FILE* p = ::popen(("sha256sum '" + std::string(SAMPLE_IMAGE_PATH) + "'").c_str(), "r")) {
    if (std::fread(digest.data(), 1, digest.size(), p) != digest.size()) digest.clear();
    ::pclose(p);
  }
  EXPECT_EQ(Field(records[0], "sha256", "image"), digest);
}

// A record file that cannot take records stops the station before it touches a box: a FIFO
// nobody reads would block it, a folder refuses every record.
TEST(ProductionLine, ARecordThatCannotBeWrittenStopsTheStartWithStatusThree) {
  TempDir dir;
  const std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& record : {fifo, dir.Path()}) {
    StbupProcess tool({.exe = STBUP_PATH,
                       .args = Args({"--boxes", "1", "--record", record}),
                       .device = std::string("/dev/stbup-test-no-such-port")});
    EXPECT_EQ(tool.WaitExit(30s), 3) << record << tool.Ended() << tool.Err();
    EXPECT_NE(tool.Err().find("stbup: cannot write the record " + record), std::string::npos)
        << tool.Err();
    EXPECT_EQ(tool.Count("COM1 Disconnected !") + tool.Count("/dev/stbup-test-no-such-port Disconnected !"), 0)
        << "the port was tried: " << tool.Out();
  }
}

// A record that no longer fits (here the file size limit; on a line, a full disk) is cut back
// to its last whole line, so the file stays readable, and the run says it with status 4.
TEST(ProductionLine, ARecordThatFailsMidwayIsCutBackAndTheStatusSaysSo) {
  TempDir dir;
  const std::string record = dir.Path() + "/boxes.jsonl";
  BoxsimProcess box({"--fast", "--boxes", "2", "--wake-timeout-ms", "10000"});
  // Room for the first record and half of the second.
  StbupProcess tool({.exe = "/usr/bin/prlimit",
                     .args = {"--fsize=1200", "--", STBUP_PATH, "--headless", "--boxes", "2",
                              "--record", record},
                     .device = box.Slave()});
  EXPECT_EQ(tool.WaitExit(60s), 4) << tool.Ended() << tool.Err();
  const std::string text = ReadFile(record);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << text;
  const std::vector<std::string> records = Lines(text);
  ASSERT_EQ(records.size(), 1u) << text;
  EXPECT_EQ(Field(records[0], "result"), "upgraded");
  const std::vector<std::string> perBox = BoxLines(tool);
  ASSERT_EQ(perBox.size(), 2u) << tool.Err();
  EXPECT_NE(perBox[1].find("not recorded in " + record), std::string::npos) << perBox[1];
}

// Nobody has read standard error for a long time: the per-box lines wait in a writer of their
// own, and the boxes are served all the same.
TEST(ProductionLine, AStalledReaderOfStandardErrorHoldsNoBoxUp) {
  // Qt's own warnings go to standard error unbuffered: only our own loop is held to this.
  if (const char* view = std::getenv("STBUP_HEADLESS_VIEW"); view && *view)
    GTEST_SKIP() << "the window as the view";
  TempDir dir;
  const std::string record = dir.Path() + "/boxes.jsonl";
  BoxsimProcess box({"--fast", "--boxes", "2", "--wake-timeout-ms", "10000"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = Args({"--boxes", "2", "--record", record}),
                     .device = box.Slave(),
                     .errStalledFull = true});
  EXPECT_EQ(box.Wait(60000), 0);
  EXPECT_EQ(tool.WaitExit(60s), 0) << tool.Ended();
  EXPECT_EQ(Lines(ReadFile(record)).size(), 2u);
}

// A cable pulled in mid-box ends that visit as lost; the box plugged in again is a new visit,
// and only boxes that ended count toward --boxes.
TEST(ProductionLine, ALostVisitDoesNotCountTowardTheBoxes) {
  TempDir dir;
  const std::string record = dir.Path() + "/boxes.jsonl", link = dir.Path() + "/box";
  BoxsimProcess box({"--fast", "--boxes", "3", "--pull-after", "100", "--pull-for-ms", "0",
                     "--link", link, "--wake-timeout-ms", "10000"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = Args({"--port", link, "--boxes", "2", "--record", record})});
  EXPECT_EQ(tool.WaitExit(120s), 0) << tool.Ended() << tool.Err();
  EXPECT_EQ(box.Wait(10000), 0);
  const std::vector<std::string> records = Lines(ReadFile(record));
  ASSERT_EQ(records.size(), 3u) << ReadFile(record);
  EXPECT_EQ(Field(records[0], "result"), "lost");
  EXPECT_EQ(Field(records[1], "result"), "upgraded");
  EXPECT_EQ(Field(records[2], "result"), "upgraded");
}

// A hang-up that nohup (or a script's background job) told the station to ignore stays
// ignored: the box is served to its end.
TEST(ProductionLine, AnIgnoredHangUpStaysIgnored) {
  BoxsimProcess box({"--fast", "--hold-after", "10", "--wake-timeout-ms", "10000"});
  StbupProcess tool({.exe = "/usr/bin/nohup",
                     .args = {STBUP_PATH, "--headless", "--boxes", "1"},
                     .device = box.Slave()});
  ASSERT_TRUE(box.WaitForErr("box 1 holds after 10 blocks")) << tool.Err();
  tool.Signal(SIGHUP);
  box.Signal(SIGUSR1);
  EXPECT_EQ(tool.WaitExit(60s), 0) << tool.Ended() << tool.Err();
  EXPECT_EQ(box.Wait(10000), 0);
}

#ifdef STBUP_GUI_BUILD
// Without a display the window cannot come up: say what to do instead of Qt's abort.
TEST(ProductionLine, NoDisplayWithoutHeadlessSaysWhatToDo) {
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = {},
                     .device = std::string("/dev/stbup-test-no-such-port"),
                     .unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                  "STBUP_HEADLESS_VIEW"}});
  EXPECT_EQ(tool.WaitExit(30s), 3) << tool.Ended() << tool.Err();
  EXPECT_EQ(Lines(tool.Err()).size(), 1u) << tool.Err();
  EXPECT_NE(tool.Err().find("--headless"), std::string::npos) << tool.Err();
}
#endif

// Two stations on one PC: one settings file, one record file, a port each.
TEST(ProductionLine, TwoStationsShareTheSettingsAndTheRecord) {
  TempDir home;
  std::filesystem::create_directories(home.Path() + "/stbup");
  const std::string settings = home.Path() + "/stbup/registry.ini";
  std::ofstream(settings) << "[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\nFileName=\nComPort=COM3\n"
                             "PortIndex=2\n";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
  const std::string record = home.Path() + "/boxes.jsonl";
  {
    BoxsimProcess a({"--fast", "--boxes", "2", "--wake-timeout-ms", "10000"});
    BoxsimProcess b({"--fast", "--boxes", "2", "--wake-timeout-ms", "10000", "--family", "V"});
    StbupProcess one({.exe = STBUP_PATH,
                      .args = Args({"--port", a.Slave(), "--boxes", "2", "--record", record})});
    StbupProcess two({.exe = STBUP_PATH,
                      .args = Args({"--port", b.Slave(), "--boxes", "2", "--record", record})});
    EXPECT_EQ(one.WaitExit(120s), 0) << one.Err();
    EXPECT_EQ(two.WaitExit(120s), 0) << two.Err();
    EXPECT_EQ(a.Wait(10000), 0);
    EXPECT_EQ(b.Wait(10000), 0);
    std::map<std::string, int> perPort;
    for (const std::string& r : Lines(ReadFile(record))) {
      EXPECT_EQ(Field(r, "result"), "upgraded") << r;
      ++perPort[Field(r, "port", "station")];
    }
    EXPECT_EQ(perPort, (std::map<std::string, int>{{a.Slave(), 2}, {b.Slave(), 2}}));
  }
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  // Each station's port came from its command line: the stored one stays.
  const std::string after = ReadFile(settings);
  EXPECT_NE(after.find("ComPort=COM3\n"), std::string::npos) << after;
  EXPECT_NE(after.find("PortIndex=2\n"), std::string::npos) << after;
}

// A reader that keeps the record locked (a `flock -s` around a long copy) does not hold the
// station up: the box is served, its record fails after a bounded wait, and the run says so.
TEST(ProductionLine, AReaderHoldingTheRecordsLockCostsTheRecordNotTheStation) {
  TempDir dir;
  const std::string record = dir.Path() + "/boxes.jsonl";
  std::ofstream{record};
  const int reader = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  BoxsimProcess box({"--fast", "--wake-timeout-ms", "10000"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = Args({"--boxes", "1", "--record", record}),
                     .device = box.Slave()});
  const std::optional<int> status = tool.WaitExit(60s);
  ::close(reader);
  EXPECT_EQ(status, 4) << tool.Ended() << tool.Err();
  const std::vector<std::string> perBox = BoxLines(tool);
  ASSERT_EQ(perBox.size(), 1u) << tool.Err();
  EXPECT_EQ(perBox[0].rfind("box 1: upgraded ", 0), 0u) << perBox[0];
  EXPECT_NE(perBox[0].find("; not recorded in " + record + ": another program kept the file locked"),
            std::string::npos)
      << perBox[0];
  EXPECT_EQ(ReadFile(record), "");
}

// A record on a file system that is full already stops the start, as any record that cannot be
// written does, and leaves no file there. A small tmpfs is the full file system (root only).
TEST(ProductionLine, ARecordOnAFullFileSystemStopsTheStartWithStatusThree) {
  TempDir dir;
  const stbup_test::FullFileSystem full(dir.Path() + "/full");
  if (!full.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string mnt = full.Path();
  const std::string record = mnt + "/boxes.jsonl";
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = Args({"--boxes", "1", "--record", record}),
                     .device = std::string("/dev/stbup-test-no-such-port")});
  EXPECT_EQ(tool.WaitExit(30s), 3) << tool.Ended() << tool.Err();
  EXPECT_NE(tool.Err().find("stbup: cannot write the record " + record + ": No space left on device"),
            std::string::npos)
      << tool.Err();
  EXPECT_FALSE(std::filesystem::exists(record));
}

// An option that takes one value, given twice, is a mistake of the line's script, not a choice
// for the last one.
TEST(ProductionLine, AnOptionGivenTwiceIsAUsageError) {
  for (const std::vector<std::string>& twice :
       {std::vector<std::string>{"--record", "a.jsonl", "--record", "b.jsonl"},
        std::vector<std::string>{"--boxes", "3", "--boxes", "4"},
        std::vector<std::string>{"--port", "/dev/a", "--port=/dev/a"}}) {
    StbupProcess tool({.exe = STBUP_PATH, .args = Args(twice)});
    EXPECT_EQ(tool.WaitExit(30s), 2) << twice[0] << tool.Ended() << tool.Err();
    EXPECT_NE(tool.Err().find("stbup: " + twice[0] + " is given more than once"), std::string::npos)
        << tool.Err();
  }
}

// `stbup --headless ... &` from an interactive shell with `stty tostop`: the run is a job in the
// background of its terminal (the session's foreground is another job), reads no key from it,
// writes its log to it, and serves its box to the end, never stopped by SIGTTIN or SIGTTOU.
TEST(ProductionLine, ARunInTheBackgroundOfATerminalIsNeverStopped) {
  TempDir home;
  BoxsimProcess box({"--fast", "--wake-timeout-ms", "10000"});
  const std::string config = "XDG_CONFIG_HOME=" + home.Path();
  TerminalJob job([&] {
    ::putenv(const_cast<char*>(config.c_str()));
    ::execl(STBUP_PATH, STBUP_PATH, "--headless", "--boxes", "1", "--port", box.Slave().c_str(),
            static_cast<char*>(nullptr));
    return 127;
  });
  // The terminal's screen, read as it comes so that the log never waits for room on it.
  std::string screen;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(job.Master(), buf, sizeof buf)) > 0;)
      screen.append(buf, static_cast<std::size_t>(n));
  });
  const std::optional<int> status = job.WaitExit(60s);
  job.End();
  reader.join();
  ASSERT_TRUE(status.has_value()) << "the run never ended (stopped in the background?)\n" << screen;
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << screen;
  EXPECT_NE(screen.find("box 1: upgraded MDL-P410"), std::string::npos) << screen;
}

}  // namespace
