// Lanes on real pseudo-terminals, where they meet in their run: what one lane's box, port or
// change does to the others.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Lanes.h"
#include "StationTestSupport.h"

using namespace stbup_test;

namespace {

class LanesRun : public StationTest {
 protected:
  stbup::TStationOptions Options(bool unattended, int boxes = 0) {
    stbup::TStationOptions o;
    o.OpenImage = &stbup::OpenData1;
    o.Unattended = unattended;
    o.Boxes = boxes;
    o.EchoLog = true;
    o.Echo = [this](const std::string& l) { echoed.push_back(l); };
    o.Report = [this](const std::string& l) { reports.push_back(l); };
    return o;
  }
  void Make(stbup::TStationOptions options, std::vector<std::string> ports) {
    lanes = std::make_unique<stbup::TLanes>(loop, std::vector<stbup::TStationView*>{}, options, ports);
    lanes->Start();
  }
  // A box announces itself on `far` and is served.
  void Announce(Pty& far, std::size_t lane) {
    far.Send("REQUEST_L1022\n");
    ASSERT_TRUE(RunUntil([&] { return lanes->Lane(lane).Serving(); }));
  }
  // The box on `far`, being served, is of a model the image does not serve.
  void Refuse(Pty& far, std::size_t lane) {
    far.Send("REQUEST_VERSION:0,0,0,MDL-X999,01,00,03,1A,80,85\n");
    ASSERT_TRUE(RunUntil([&] { return !lanes->Lane(lane).Serving(); }));
  }
  // Until `byte` reaches the far end, whatever came before it.
  bool AwaitByte(Pty& far, char byte, int limitMs = 3000) {
    return RunUntil([&] { return far.Receive(static_cast<std::size_t>(-1), 2).find(byte) != std::string::npos; },
                    limitMs);
  }
  // The loop has taken what was posted, and a little more.
  void Settle() { DrainWhileRunning(pty[3], 100); }
  void TearDown() override {
    lanes.reset();
    StationTest::TearDown();
  }

  std::unique_ptr<stbup::TLanes> lanes;
};

TEST_F(LanesRun, ARefusedModelInTheWindowEndsItsOwnLaneOnly) {
  home.WriteIni(Ports());
  Make(Options(false), {"COM1", "COM2"});
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  ASSERT_EQ(Await(pty[1], 1), "\x07");
  Announce(pty[1], 1);
  Announce(pty[0], 0);
  Refuse(pty[0], 0);
  EXPECT_EQ(CountOf(echoed, "COM1: [box] Invalid model.... Please Check Model"), 1);
  ASSERT_TRUE(RunUntil([&] { return lanes->Lane(0).Ended(); }));
  Settle();
  EXPECT_FALSE(lanes->Ended());
  EXPECT_TRUE(lanes->Lane(1).Serving()) << "the other lane's box is still served";
  // It goes on to its next box.
  pty[1].Send("NO_ACKNOWLEDGE with PC.\n");
  pty[1].Drain(50);
  EXPECT_EQ(Await(pty[1], 2), "\x07\x1F");
  EXPECT_FALSE(lanes->Ended());
  lanes->Exit();
  EXPECT_EQ(lanes->ExitStatus(), 0);
}

// Waking holds no place of the run's boxes: a lane with no box never keeps the run from its end.
TEST_F(LanesRun, ALaneWithNoBoxNeverHoldsTheRunUp) {
  home.WriteIni(Ports());
  Make(Options(true, 2), {"COM1", "COM2"});
  for (int box = 0; box < 2; ++box) {
    SCOPED_TRACE(box);
    ASSERT_EQ(Await(pty[0], 1), "\x07");
    Announce(pty[0], 0);
    Refuse(pty[0], 0);
    if (box == 0) pty[0].Send("NO_ACKNOWLEDGE with PC.\n");
    pty[0].Drain(50);
  }
  ASSERT_TRUE(RunUntil([&] { return lanes->Ended(); }));
  EXPECT_EQ(lanes->ExitStatus(), 1);  // both refused
}

// The run's last box has ended, and a box that spoke up on another lane is served to its end.
TEST_F(LanesRun, TheRunNeverEndsWhileALaneServesABox) {
  home.WriteIni(Ports());
  Make(Options(true, 1), {"COM1", "COM2"});
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  Announce(pty[0], 0);
  Announce(pty[1], 1);
  Refuse(pty[0], 0);
  Settle();
  EXPECT_FALSE(lanes->Ended());
  EXPECT_TRUE(lanes->Lane(1).Serving());
  Refuse(pty[1], 1);
  ASSERT_TRUE(RunUntil([&] { return lanes->Ended(); }));
  int refused = 0;
  for (const std::string& r : reports) refused += r.find(": refused MDL-X999") != std::string::npos;
  EXPECT_EQ(refused, 2);
}

// The lanes share one settings file: it is written once at their end, by the first lane.
TEST_F(LanesRun, TheSettingsAreWrittenOnceForAllLanes) {
  home.WriteIni(Ports());
  Make(Options(false), {"COM1", "COM2", "COM3"});
  ASSERT_EQ(Await(pty[2], 1), "\x07");
  // Every write fails now, and says so: one failure is one write.
  std::filesystem::remove(home.IniPath());
  std::filesystem::create_directory(home.IniPath());
  lanes->Exit();
  EXPECT_FALSE(reports.empty());
  int failures = 0;
  for (const std::string& r : reports) failures += r.rfind("Failed", 0) == 0;
  EXPECT_EQ(failures, 1) << testing::PrintToString(reports);
}

// A change asked for just before a lane's message box opens is not made within the box's loop:
// it would take the lane away under the box.
TEST_F(LanesRun, NoChangeIsMadeUnderAMessageBox) {
  // A modal box turns the loop until the operator answers it.
  struct ModalView : RecordingView {
    explicit ModalView(stbup::TEventLoop& l) : loop(l) {}
    void ShowMessage(const std::string& text, const std::vector<std::string>& details) override {
      RecordingView::ShowMessage(text, details);
      loop.RunPending();
    }
    stbup::TEventLoop& loop;
  } modal(loop);
  home.WriteIni(Ports() + KeySection("", "COM1", "0"));
  int changes = 0;
  lanes = std::make_unique<stbup::TLanes>(loop, std::vector<stbup::TStationView*>{&modal}, Options(false),
                                          std::vector<std::string>{});
  lanes->LetOperatorChange(
      [](const std::vector<std::string>&) { return std::vector<stbup::TStationView*>{}; },
      [&] { ++changes; });
  lanes->Start();
  ASSERT_TRUE(lanes->AddLane("COM3"));
  lanes->Lane(0).ShowMessage("Invalid model.... Please Check Model");
  EXPECT_EQ(modal.messages.size(), 1u);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(lanes->Ports(), std::vector<std::string>{"COM1"});
  EXPECT_TRUE(lanes->CanChange()) << "the box answered, the lanes may change again";
}

// The close box while a box is served: no box is woken any more, and the lanes end once it has.
TEST_F(LanesRun, TheCloseBoxWaitsForTheBoxBeingServed) {
  home.WriteIni(Ports());
  Make(Options(false), {"COM1", "COM2"});
  ASSERT_EQ(Await(pty[1], 1), "\x07");
  Announce(pty[0], 0);
  EXPECT_FALSE(lanes->AskExit());
  EXPECT_FALSE(lanes->Lane(1).WakeUpTimer().IsActive()) << "the idle lane wakes no box";
  EXPECT_EQ(CountOf(echoed, "COM1: > Exit waits for the boxes being served"), 1);
  Settle();
  EXPECT_FALSE(lanes->Ended());
  EXPECT_TRUE(lanes->Lane(0).Serving());
  pty[0].Send("NO_ACKNOWLEDGE with PC.\n");
  ASSERT_TRUE(RunUntil([&] { return lanes->Ended(); }));
  // Idle, it is Exit at once.
  Make(Options(false), {"COM1", "COM2"});
  EXPECT_TRUE(lanes->AskExit());
  EXPECT_TRUE(lanes->Ended());
}

// A lane the operator adds is a lane, not the run's start: a port that does not open is that
// lane's, watched for as a lost one.
TEST_F(LanesRun, AnAddedLaneWhosePortDoesNotOpenWaitsForIt) {
  const std::string link = home.Dir() + "/com3";
  home.WriteIni(PortsSection({pty[0].Path(), pty[1].Path(), link, pty[3].Path()}) +
                KeySection("", "COM1", "0"));
  int changes = 0;
  lanes = std::make_unique<stbup::TLanes>(loop, std::vector<stbup::TStationView*>{},
                                          Options(true, 5), std::vector<std::string>{});
  lanes->LetOperatorChange(
      [](const std::vector<std::string>&) { return std::vector<stbup::TStationView*>{}; },
      [&] { ++changes; });
  lanes->Start();
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  // The menu never offers a port whose device is not there; one named anyway is a lane all the same.
  for (const auto& choice : lanes->FreePorts()) EXPECT_NE(choice.Name, "COM3");
  ASSERT_TRUE(lanes->AddLane("COM3"));
  ASSERT_TRUE(RunUntil([&] { return changes == 1; }));
  EXPECT_EQ(CountOf(echoed, "COM3: COM3 Disconnected !"), 1);
  Settle();
  EXPECT_FALSE(lanes->Ended());
  EXPECT_TRUE(AwaitByte(pty[0], '\x07')) << "the first lane is started again, and goes on";
  // The adapter is plugged in: the lane wakes its box.
  std::filesystem::create_symlink(pty[2].Path(), link);
  EXPECT_EQ(Await(pty[2], 1, 5000), "\x07");
  lanes->Exit();
  EXPECT_EQ(lanes->ExitStatus(), 1) << "fewer boxes than asked, not a failed start";
  EXPECT_TRUE(reports.empty()) << reports.front();
}

// Another program's lock on the record (a reader's `flock`) is waited for on the record's own
// thread: meanwhile the loop hands the other lane its blocks, and the box's line comes once
// its record is in the file.
TEST_F(LanesRun, ARecordWaitingForALockHoldsNoOtherLaneUp) {
  home.WriteIni(Ports());
  const std::string file = home.Dir() + "/boxes.jsonl";
  stbup::TStationOptions options = Options(true);
  options.Record = file;
  Make(options, {"COM1", "COM2"});
  ASSERT_TRUE(AwaitByte(pty[0], '\x07'));
  ASSERT_TRUE(AwaitByte(pty[1], '\x07'));
  Announce(pty[1], 1);
  pty[1].Send("REQUEST_DOWNLOAD\n");
  DrainWhileRunning(pty[1], 100);  // the wake-up bytes sent before the box spoke

  const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  Announce(pty[0], 0);
  Refuse(pty[0], 0);
  for (int block = 0; block < 4; ++block) {
    pty[1].Send("REQUEST_1024DOWN\n");
    ASSERT_EQ(Await(pty[1], 1025).size(), 1025u) << "block " << block;
    pty[1].Send("1024DOWN_SUCCESS\n");
  }
  EXPECT_TRUE(reports.empty()) << "said before its record was written: " << reports.front();
  ::close(reader);

  ASSERT_TRUE(RunUntil([&] { return !reports.empty(); }));
  EXPECT_EQ(reports[0].rfind("box 1 on COM1: refused MDL-X999", 0), 0u) << reports[0];
  EXPECT_EQ(reports[0].find("not recorded"), std::string::npos) << reports[0];
  std::ifstream in(file);
  std::string line, more;
  ASSERT_TRUE(std::getline(in, line));
  const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
  EXPECT_EQ(record["station"]["port"], "COM1") << line;
  EXPECT_EQ(record["result"], "refused") << line;
  EXPECT_FALSE(std::getline(in, more));
  EXPECT_TRUE(lanes->Lane(1).Serving()) << "the other lane's box is still served";
}

}  // namespace
