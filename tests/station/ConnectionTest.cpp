// Connection control: the start routine, the wake-up timer, the port switch, the transfer
// reset, a lost device, and how failures reach the operator.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "StationTestSupport.h"
#include "VaClasses.h"

using namespace stbup_test;

namespace {

class Connection : public StationTest {
 protected:
  bool ConnectShown(const char* caption) const {
    return view.connectShown && view.connectCaption == caption;
  }
  bool Hidden() const { return !view.connectShown && view.connectCaption == "Connected"; }
  // The lines that follow the log line `line`, up to the end.
  std::vector<std::string> LinesAfter(const std::string& line) const {
    const auto at = std::find(view.log.begin(), view.log.end(), line);
    if (at == view.log.end()) return {};
    return std::vector<std::string>(at + 1, view.log.end());
  }
};

TEST_F(Connection, StartByteFirstThenOneWakeUpBytePerTick) {
  Start();
  ASSERT_TRUE(station->Port().IsOpen());
  EXPECT_TRUE(Hidden());
  EXPECT_EQ(station->WakeUpTimer().Interval(), kWakeUpInterval);
  ASSERT_FALSE(view.log.empty());
  EXPECT_EQ(view.log.front(), "> Good file.");
  EXPECT_EQ(view.panel.edModelName, station->Engine().Panel.edModelName);
  EXPECT_EQ(view.panel.edStartBlock, station->Engine().Panel.edStartBlock);
  EXPECT_FALSE(view.panel.edType.empty());
  EXPECT_EQ(view.download, 0);
  EXPECT_EQ(view.flash, 0);
  EXPECT_EQ(view.fileSize, "(  /  )");

  std::string line;
  ASSERT_TRUE(RunUntil([&] {
    line += pty[0].Receive(64, 2);
    return loop.Ticks(kWakeUpInterval) >= 5;
  }));
  station->StopWakeUpTimer();
  EXPECT_FALSE(station->WakeUpTimer().IsActive());
  const int ticks = loop.Ticks(kWakeUpInterval);
  const std::string expected = "\x07" + std::string(static_cast<std::size_t>(ticks), '\x1F');
  line += pty[0].Receive(expected.size() - std::min(line.size(), expected.size()));
  line += DrainWhileRunning(pty[0], 200);
  EXPECT_EQ(line, expected);
  EXPECT_EQ(loop.Ticks(kWakeUpInterval), ticks);
}

TEST_F(Connection, UnusablePortFailsOnceAndWaitsForTheOperator) {
  home.WriteIni(PortsSection({kNoDevice, pty[1].Path(), pty[2].Path(), pty[3].Path()}));
  Start();
  EXPECT_FALSE(station->Port().IsOpen());
  EXPECT_FALSE(station->WakeUpTimer().IsActive());
  EXPECT_TRUE(ConnectShown("Disconnected"));
  ASSERT_EQ(view.MessageTexts(), std::vector<std::string>{"Serial Port Open Error"});
  int disconnected = 0;
  for (const std::string& l : view.log)
    disconnected += l.size() >= 15 && l.compare(l.size() - 15, 15, " Disconnected !") == 0;
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(view.Count("COM1 Disconnected !"), 1);
  // The box carries the diagnosis that the log shows after the failure.
  const std::vector<std::string> why = LinesAfter("COM1 Disconnected !");
  ASSERT_FALSE(why.empty());
  EXPECT_EQ(why.front(), std::string("  ") + kNoDevice + ": No such file or directory");
  EXPECT_EQ(view.messages.front().details, why);
  EXPECT_EQ(CountOf(echoed, "[box] Serial Port Open Error"), 1);
  // The image stays loaded, and the timer stays stopped.
  EXPECT_FALSE(view.panel.edType.empty());
  loop.RunPending();
  EXPECT_FALSE(station->WakeUpTimer().IsActive());
  EXPECT_EQ(loop.Ticks(kWakeUpInterval), 0);

  // The connect button tries again, on the same port.
  station->bbConnectClick();
  EXPECT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(view.Count("COM1 Disconnected !"), 2);
  EXPECT_EQ(station->Port().DeviceName(), "COM1");
}

TEST_F(Connection, RefusedImageLeavesThePortClosedAndTheTimerRunning) {
  stbup::TStationOptions options;
  options.OpenImage = [] {
    return std::make_unique<stbup::TResourceStream>(std::vector<std::uint8_t>(8192, 0));
  };
  Start(options);
  EXPECT_EQ(view.Count("> Strange file ?"), 1);
  EXPECT_FALSE(station->Port().IsOpen());
  EXPECT_TRUE(station->WakeUpTimer().IsActive());
  EXPECT_EQ(view.panel.edType, "NONE");
  EXPECT_TRUE(view.fileName.empty());
  EXPECT_TRUE(station->Settings().WorkingPath().empty());
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(DrainWhileRunning(pty[0], 300), "");
  station->Exit1Click();
  EXPECT_EQ(home.Value("FileName"), "");
}

// An image file gone between boxes, at a bench: the lane sends nothing, not even the start
// byte, says why, and waits for the operator; Enter tries again, the port still open.
TEST_F(Connection, AnImageFileThatCannotBeReadSendsNothingUntilEnterFindsItAgain) {
  const std::string file = home.Dir() + "/release.img", away = file + ".away";
  const auto image = stbup::Data1Bytes();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  stbup::TStationOptions options;
  options.ImageFile = file;
  Start(options);
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  std::filesystem::rename(file, away);
  pty[0].Send("NO_ACKNOWLEDGE with PC.\n");  // the box restarted: the start routine runs
  const std::string why = "> Cannot read the image " + file + ": No such file or directory";
  ASSERT_TRUE(RunUntil([&] { return view.Count(why) == 1; })) << ::testing::PrintToString(view.log);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].text, "Image File Error");
  DrainWhileRunning(pty[0], 0);  // the wake-up bytes sent before it
  EXPECT_EQ(DrainWhileRunning(pty[0], 300), "");
  EXPECT_FALSE(station->Ended());
  EXPECT_TRUE(station->Port().IsOpen());

  std::filesystem::rename(away, file);
  station->TypeKey(13);
  EXPECT_EQ(Await(pty[0], 2), "\x07\x1F");
  EXPECT_EQ(view.Count("> Good file."), 2);
}

TEST_F(Connection, PortSwitchFollowsTheOperatorsPick) {
  home.WriteIni(PortsSection({pty[0].Path(), pty[1].Path(), pty[2].Path(), kNoDevice}));
  Start();
  ASSERT_TRUE(station->Port().IsOpen());
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  // Each entry's tool tip names the device it opens.
  ASSERT_EQ(view.portTips.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(view.portTips[static_cast<std::size_t>(i)],
              i < 3 ? pty[i].Path() : std::string(kNoDevice));

  // The open port again: closed, reopened, and the wake-up bytes go on.
  station->cbPortChange(0);
  EXPECT_EQ(view.log.back(), "COM1 Connected !");
  EXPECT_TRUE(station->Port().IsOpen());
  EXPECT_TRUE(station->WakeUpTimer().IsActive());
  EXPECT_EQ(station->Settings().PortIndex(), 0);
  pty[0].Drain(50);
  EXPECT_EQ(Await(pty[0], 1), "\x1F");

  // Another port: no byte of the switch's own, the next tick's wake-up byte comes first.
  station->cbPortChange(1);
  EXPECT_EQ(view.log.back(), "COM2 Connected !");
  EXPECT_EQ(station->Port().DeviceName(), "COM2");
  EXPECT_EQ(station->Settings().PortIndex(), 1);
  EXPECT_EQ(Await(pty[1], 1), "\x1F");

  // A port that is not there: the log says why, in lines of its own, before the box, and
  // the box says it too.
  station->cbPortChange(3);
  const std::vector<std::string> why = LinesAfter("COM4 Disconnected !");
  ASSERT_FALSE(why.empty());
  EXPECT_EQ(why.front(), std::string("  ") + kNoDevice + ": No such file or directory");
  EXPECT_TRUE(std::all_of(why.begin(), why.end(), [](const std::string& l) {
    return l.rfind("  ", 0) == 0;
  }));
  ASSERT_EQ(view.MessageTexts(), std::vector<std::string>{"COM4 is not Available !!"});
  EXPECT_EQ(view.messages.front().details, why);
  EXPECT_FALSE(station->Port().IsOpen());
  EXPECT_FALSE(station->WakeUpTimer().IsActive());
  EXPECT_TRUE(ConnectShown("Disconnected"));
  EXPECT_EQ(station->Port().DeviceName(), "COM4");
  EXPECT_EQ(station->Settings().PortIndex(), 3);

  // Then a working one: open, timer running again, the image not reloaded.
  station->cbPortChange(2);
  EXPECT_EQ(view.log.back(), "COM3 Connected !");
  EXPECT_TRUE(station->WakeUpTimer().IsActive());
  EXPECT_TRUE(Hidden());
  EXPECT_EQ(Await(pty[2], 1), "\x1F");
  EXPECT_EQ(view.Count("> Good file."), 1);
}

TEST_F(Connection, ResetTransferSendsNothingAndFreesThePortControls) {
  Start();
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  // As the protocol leaves things when it refuses a box.
  station->StopWakeUpTimer();
  station->SetPortControlsEnabled(false);
  EXPECT_FALSE(view.portControls);
  pty[0].Drain(100);
  station->ResetTransfer();
  EXPECT_TRUE(view.portControls);
  EXPECT_TRUE(station->Port().IsOpen());
  EXPECT_EQ(DrainWhileRunning(pty[0], 350), "");
  EXPECT_FALSE(station->WakeUpTimer().IsActive());
}

TEST_F(Connection, LostDeviceClosesThePortAndEnterStartsAgain) {
  Pty second;
  Start();
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  station->SetPortControlsEnabled(false);  // lost in the middle of a download
  pty[0].CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return view.Count("COM1 Disconnected !") == 1; }));
  EXPECT_FALSE(station->Port().IsOpen());
  EXPECT_FALSE(station->WakeUpTimer().IsActive());
  EXPECT_TRUE(ConnectShown("Disconnected"));

  home.WriteIni(KeySection("", "COM1", "0") +
                PortsSection({second.Path(), pty[1].Path(), pty[2].Path(), pty[3].Path()}));
  station->TypeKey('\r');
  EXPECT_TRUE(station->Port().IsOpen());
  EXPECT_EQ(Await(second, 1), "\x07");
  EXPECT_TRUE(Hidden());
  EXPECT_TRUE(view.portControls);
}

// The adapter behind a stable name is pulled and plugged in again: a pseudo-terminal behind a
// symbolic link that goes away and comes back, leading to another one.
TEST_F(Connection, ALostDeviceThatComesBackIsStartedAgain) {
  const std::string link = home.Dir() + "/serial-by-id-adapter";
  std::filesystem::create_symlink(pty[0].Path(), link);
  home.WriteIni(PortsSection({link, pty[1].Path(), pty[2].Path(), pty[3].Path()}));
  Start();
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  EXPECT_FALSE(station->Port().Watching());

  pty[0].CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return view.Count("COM1 Disconnected !") == 1; }));
  EXPECT_TRUE(station->Port().Watching());
  EXPECT_TRUE(station->Port().Watching());
  std::filesystem::remove(link);
  Pty replugged;
  std::filesystem::create_symlink(replugged.Path(), link);
  EXPECT_EQ(Await(replugged, 2), "\x07\x1F");  // the start routine, then its timer
  EXPECT_TRUE(station->Port().IsOpen());
  EXPECT_FALSE(station->Port().Watching());
  EXPECT_FALSE(station->Port().Watching());
  EXPECT_TRUE(Hidden());
  EXPECT_EQ(view.Count("> Good file."), 2);
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(Connection, NothingIsWatchedAfterAFailedOpenOrOnceTheOperatorPicksAPort) {
  const std::string link = home.Dir() + "/serial-by-id-adapter";
  std::filesystem::create_symlink(pty[1].Path(), link);
  home.WriteIni(PortsSection({kNoDevice, link, pty[2].Path(), pty[3].Path()}));
  Start();
  EXPECT_FALSE(station->Port().Watching());  // failed at start: the operator decides

  station->cbPortChange(1);
  ASSERT_TRUE(station->Port().IsOpen());
  pty[1].CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return view.Count("COM2 Disconnected !") == 1; }));
  EXPECT_TRUE(station->Port().Watching());
  station->cbPortChange(2);  // the operator's pick ends the watch
  EXPECT_FALSE(station->Port().Watching());
  EXPECT_FALSE(station->Port().Watching());
  EXPECT_TRUE(station->Port().IsOpen());
}

// A pseudo-terminal's number is handed to the next one opened on the machine, another
// program's line: a bare one is never watched, or the tool would take that line over.
TEST_F(Connection, ALostBarePseudoTerminalIsNotWatched) {
  Start();
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  pty[0].CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return view.Count("COM1 Disconnected !") == 1; }));
  EXPECT_FALSE(station->Port().Watching());
  EXPECT_FALSE(station->Port().Watching());
}

// A step of the loop that fails, and a handler the port's threads ran: both go through the
// loop's error channel to a message box.
TEST_F(Connection, ErrorsOnTheLoopAreShown) {
  Start();
  loop.Post([] { throw std::runtime_error("Read error (5), I/O"); });
  ASSERT_TRUE(RunUntil([&] { return !view.messages.empty(); }));
  EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{"Read error (5), I/O"});
  EXPECT_EQ(CountOf(echoed, "[box] Read error (5), I/O"), 1);

  view.failOn = "TargetInfo from the box";
  pty[0].Send("TargetInfo: from the box\n");
  ASSERT_TRUE(RunUntil([&] { return view.messages.size() == 2; }));
  EXPECT_EQ(view.messages.back().text, "the view failed");
  view.failOn.clear();

  // Off the loop's thread no box may be shown: the message is reported instead.
  std::thread([this] {
    loop.Fail(std::make_exception_ptr(std::runtime_error("from a thread")));
  }).join();
  EXPECT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(reports, std::vector<std::string>{"from a thread"});
}

TEST_F(Connection, EngineHostCallsReachTheView) {
  Start();
  station->SetDownloadProgress(150);
  station->SetFlashProgress(-3);
  EXPECT_EQ(view.download, 100);  // out of range shows at the nearer end
  EXPECT_EQ(view.flash, 0);
  station->SetFileSizeLabel("(1024 / 1179648)");
  EXPECT_EQ(view.fileSize, "(1024 / 1179648)");
  station->SetTargetSummary("L 102, u-C[0]");
  EXPECT_EQ(view.targetSummary, "L 102, u-C[0]");
  station->Beep();
  EXPECT_EQ(view.beeps, 1);
  station->Log(std::string("TargetInfo\xB5", 11));
  EXPECT_EQ(view.log.back(), std::string("TargetInfo\xB5", 11));
  EXPECT_EQ(echoed.back(), std::string("TargetInfo\xB5", 11));
  station->ShowMessage("Upgrade End");
  EXPECT_EQ(view.messages.back().text, "Upgrade End");
  EXPECT_TRUE(view.messages.back().details.empty());
  EXPECT_EQ(echoed.back(), "[box] Upgrade End");
}

// Without --echo-log the log and the boxes stay in the view.
TEST_F(Connection, NothingIsEchoedUnlessAsked) {
  std::vector<std::string> copy;
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  stbup::TStationOptions options;
  options.OpenImage = &stbup::OpenData1;
  options.Echo = [&](const std::string& l) { copy.push_back(l); };
  stbup::TStation quiet(loop, view, std::move(options));
  quiet.Start();
  EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{"Serial Port Open Error"});
  EXPECT_FALSE(view.log.empty());
  EXPECT_TRUE(copy.empty());
}

}  // namespace
