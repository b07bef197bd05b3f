// Lanes: one build/stbup --headless serving four boxsims at once, one per --port, for one
// run of boxes, with faults on two of the lines.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoxsimHarness.h"
#include "StbupProcess.h"
#include "TextOfRun.h"

using namespace std::chrono_literals;
using boxsim_test::BoxsimProcess;
using test_support::StbupProcess;
using test_support::TempDir;
using e2e::Field;
using e2e::Lines;
using e2e::ReadFile;

namespace {

std::string Crc32(const std::string& bytes) {
  return std::to_string(::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                                static_cast<uInt>(bytes.size())));
}

struct Lane {
  std::string name;
  std::vector<std::string> faults;
  std::string saved;
  std::unique_ptr<BoxsimProcess> box;
};

TEST(Lanes, FourLinesServeOneRunOfBoxesEachWithItsOwnBytes) {
  TempDir dir;
  const std::string record = dir.Path() + "/r.jsonl";
  std::vector<Lane> lanes(4);
  lanes[0].name = "A";
  lanes[1].name = "B";
  lanes[2] = {"C", {"--corrupt-every", "300"}, {}, {}};  // blocks refused once: resent
  lanes[3] = {"D", {"--silent-after", "20"}, {}, {}};    // its first box falls silent: given up
  // Long enough that no box that moves on is given up on a loaded machine.
  std::vector<std::string> args{"--headless", "--boxes", "40", "--box-timeout", "5", "--record", record};
  for (Lane& l : lanes) {
    l.saved = dir.Path() + "/" + l.name + ".bin";
    std::vector<std::string> box{"--fast", "--boxes", "40", "--wake-timeout-ms", "30000",
                                 "--save", l.saved, "--link", dir.Path() + "/" + l.name};
    box.insert(box.end(), l.faults.begin(), l.faults.end());
    l.box = std::make_unique<BoxsimProcess>(box);
    args.insert(args.end(), {"--port", dir.Path() + "/" + l.name});
  }
  StbupProcess tool({.exe = STBUP_PATH, .args = args, .env = {"XDG_CONFIG_HOME=" + dir.Path()}});
  EXPECT_EQ(tool.WaitExit(150s), 1) << tool.Ended() << tool.Err();  // one box failed
  // Each box is waiting for a wake-up that will not come.
  for (Lane& l : lanes) l.box->Signal(SIGTERM);

  // 40 boxes in all, numbered across the lanes in the order they ended, each naming its lane.
  std::vector<std::string> perBox;
  for (const std::string& l : Lines(tool.Err()))
    if (l.rfind("box ", 0) == 0) perBox.push_back(l);
  ASSERT_EQ(perBox.size(), 40u) << tool.Err();
  for (std::size_t i = 0; i < perBox.size(); ++i)
    EXPECT_EQ(perBox[i].rfind("box " + std::to_string(i + 1) + " on " + dir.Path() + "/", 0), 0u)
        << perBox[i];
  // Every line of the log's copy says whose it is.
  for (const std::string& l : tool.Log())
    EXPECT_EQ(l.rfind(dir.Path() + "/", 0), 0u) << l;

  const std::vector<std::string> records = Lines(ReadFile(record));
  ASSERT_EQ(records.size(), 40u) << ReadFile(record);
  std::map<std::string, std::vector<std::string>> byPort;
  for (const std::string& r : records) byPort[Field(r, "port", "station")].push_back(r);
  for (Lane& l : lanes) {
    const std::string port = dir.Path() + "/" + l.name;
    // The box's own account: every block it took had the right checksum, and no reply came
    // that it did not ask for.
    l.box->Wait(30000);
    int upgraded = 0;
    for (const std::string& e : l.box->ErrLines()) {
      if (e.find(" upgraded: 1152 blocks") != std::string::npos) {
        ++upgraded;
      } else {
        EXPECT_TRUE(e.rfind("boxsim: box ", 0) != 0 || e.find(" silent after ") != std::string::npos)
            << l.name << ": " << e;
      }
    }
    const std::vector<std::string>& mine = byPort[port];
    ASSERT_FALSE(mine.empty()) << l.name << " served no box";
    const std::string crc = Crc32(ReadFile(l.saved));
    int recordedUpgraded = 0;
    for (const std::string& r : mine) {
      if (Field(r, "result") != "upgraded") continue;
      ++recordedUpgraded;
      EXPECT_EQ(Field(r, "crc32", "sent"), crc) << l.name << ": " << r;
    }
    EXPECT_EQ(recordedUpgraded, upgraded) << l.name;
    if (l.name == "C") {
      for (const std::string& r : mine) EXPECT_EQ(Field(r, "retries", "sent"), "3") << r;
    }
    if (l.name == "D") {
      EXPECT_EQ(Field(mine.front(), "result"), "failed") << mine.front();
      EXPECT_EQ(Field(mine.front(), "reason"), "no progress from the box for 5 s");
    } else {
      for (const std::string& r : mine) EXPECT_EQ(Field(r, "result"), "upgraded") << r;
    }
  }

  // The shift report reads the run's records.
  StbupProcess report({.exe = STBUP_PATH, .args = {"report", record}});
  EXPECT_EQ(report.WaitExit(30s), 0) << report.Err();
  for (const Lane& l : lanes)
    EXPECT_NE(report.Out().find(dir.Path() + "/" + l.name), std::string::npos) << report.Out();
}

// Every lane starts, or none serves: a port that does not open ends the whole run.
TEST(Lanes, ALaneThatCannotStartEndsTheRunWithStatusThree) {
  TempDir dir;
  const std::string record = dir.Path() + "/r.jsonl";
  BoxsimProcess box({"--fast", "--wake-timeout-ms", "10000"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = {"--headless", "--boxes", "2", "--record", record, "--port", box.Slave(),
                              "--port", "/dev/stbup-test-no-such-port"},
                     .env = {"XDG_CONFIG_HOME=" + dir.Path()}});
  EXPECT_EQ(tool.WaitExit(30s), 3) << tool.Ended() << tool.Err();
  EXPECT_NE(tool.Err().find("stbup: cannot open /dev/stbup-test-no-such-port"), std::string::npos)
      << tool.Err();
  EXPECT_EQ(ReadFile(record), "");
}

// A cable pulled on one lane is that lane's: its visit is recorded lost and gives its place
// back, the box plugged in again is served as a new visit, and the other lane goes on.
TEST(Lanes, ACablePulledOnOneLaneCostsTheOtherNothing) {
  TempDir dir;
  const std::string record = dir.Path() + "/r.jsonl", a = dir.Path() + "/A", b = dir.Path() + "/B";
  BoxsimProcess boxA({"--fast", "--boxes", "6", "--link", a, "--wake-timeout-ms", "5000"});
  BoxsimProcess boxB({"--fast", "--boxes", "3", "--pull-after", "100", "--pull-for-ms", "0",
                      "--link", b, "--wake-timeout-ms", "10000"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = {"--headless", "--port", a, "--port", b, "--boxes", "6", "--record", record},
                     .env = {"XDG_CONFIG_HOME=" + dir.Path()}});
  EXPECT_EQ(tool.WaitExit(120s), 0) << tool.Ended() << tool.Err();
  std::map<std::string, std::vector<std::string>> results;
  for (const std::string& r : Lines(ReadFile(record)))
    results[Field(r, "port", "station")].push_back(Field(r, "result"));
  ASSERT_FALSE(results[b].empty()) << ReadFile(record);
  EXPECT_EQ(results[b].front(), "lost");
  EXPECT_EQ(std::count(results[b].begin(), results[b].end(), "lost"), 1);
  EXPECT_EQ(std::count(results[a].begin(), results[a].end(), "upgraded") +
                std::count(results[b].begin(), results[b].end(), "upgraded"),
            6)
      << ReadFile(record);
  EXPECT_NE(tool.Out().find(b + ": " + b + " Disconnected !"), std::string::npos) << tool.Out();
}

// A termination signal reaches every lane: each box being served is recorded as stopped.
TEST(Lanes, AStopEndsEveryLaneAndRecordsEachBoxBeingServed) {
  TempDir dir;
  const std::string record = dir.Path() + "/r.jsonl";
  BoxsimProcess boxA({"--fast", "--hold-after", "30", "--wake-timeout-ms", "10000"});
  BoxsimProcess boxB({"--fast", "--hold-after", "40", "--wake-timeout-ms", "10000"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = {"--headless", "--port", boxA.Slave(), "--port", boxB.Slave(),
                              "--record", record},
                     .env = {"XDG_CONFIG_HOME=" + dir.Path()}});
  ASSERT_TRUE(boxA.WaitForErr("box 1 holds after 30 blocks")) << tool.Err();
  ASSERT_TRUE(boxB.WaitForErr("box 1 holds after 40 blocks")) << tool.Err();
  tool.Signal(SIGTERM);
  EXPECT_EQ(tool.WaitExit(30s), 1) << tool.Ended() << tool.Err();
  std::map<std::string, std::string> sent;
  for (const std::string& r : Lines(ReadFile(record))) {
    EXPECT_EQ(Field(r, "reason"), "stopped") << r;
    sent[Field(r, "port", "station")] = Field(r, "blocks", "sent");
  }
  EXPECT_EQ(sent, (std::map<std::string, std::string>{{boxA.Slave(), "30"}, {boxB.Slave(), "40"}}))
      << ReadFile(record);
}

#ifdef STBUP_GUI_BUILD
// The window without --port serves the lanes its operator set up, as the settings keep them.
TEST(Lanes, TheWindowServesTheLanesKeptInTheSettings) {
  TempDir dir;
  const std::string a = dir.Path() + "/A", b = dir.Path() + "/B";
  BoxsimProcess boxA({"--fast", "--link", a, "--wake-timeout-ms", "10000"});
  BoxsimProcess boxB({"--fast", "--link", b, "--wake-timeout-ms", "10000"});
  std::filesystem::create_directories(dir.Path() + "/stbup");
  std::ofstream(dir.Path() + "/stbup/registry.ini")
      << "[Ports]\nCOM1=" << a << "\nCOM2=" << b << "\n"
      << "[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\nFileName=\nComPort=COM1\nPortIndex=0\n"
      << "[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL\\Lanes]\nCount=2\nLane2=COM2\n";
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = {"--echo-log", "-platform", "offscreen"},
                     .env = {"XDG_CONFIG_HOME=" + dir.Path()}});
  EXPECT_TRUE(tool.WaitForLine("COM1: Upgrade End", 1, 60s)) << tool.Out() << tool.Err();
  EXPECT_TRUE(tool.WaitForLine("COM2: Upgrade End", 1, 60s)) << tool.Out() << tool.Err();
  tool.Signal(SIGTERM);
  EXPECT_EQ(tool.WaitExit(30s), 0) << tool.Ended() << tool.Err();
}
#endif

}  // namespace
