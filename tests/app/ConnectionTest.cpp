// Connection control: the start routine, the wake-up timer, the port switch, the transfer
// reset, a lost device, and how failures reach the operator.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "AppTestSupport.h"
#include "VaClasses.h"

using namespace stbup_test;

namespace {

class Connection : public WindowTest {
 protected:
  bool ConnectShown(const char* caption) {
    return !window->bbConnect->isHidden() && window->bbConnect->text() == caption;
  }
  // Operator picks entry i of the port selector.
  void Pick(int i) {
    window->cbPort->setCurrentIndex(i);
    emit window->cbPort->activated(i);
  }
};

TEST_F(Connection, StartByteFirstThenOneWakeUpBytePerTick) {
  Collector line(pty[0]);
  Start();
  int ticks = 0;
  QObject::connect(&window->Timer1, &QTimer::timeout, [&] { ++ticks; });
  ASSERT_TRUE(window->VaComm1.IsOpen());
  EXPECT_TRUE(window->bbConnect->isHidden());
  EXPECT_EQ(window->bbConnect->text(), QStringLiteral("Connected"));
  EXPECT_EQ(window->Timer1.interval(), 100);
  const std::vector<std::string> lines = LogLines(*window);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "> Good file.");
  EXPECT_EQ(window->edModelName->text().toStdString(), window->Engine.Panel.edModelName);
  EXPECT_EQ(window->edStartBlock->text().toStdString(), window->Engine.Panel.edStartBlock);
  EXPECT_FALSE(window->edType->text().isEmpty());

  ASSERT_TRUE(WaitFor([&] { return ticks >= 5; }));
  window->StopWakeUpTimer();
  const std::string expected = "\x07" + std::string(static_cast<std::size_t>(ticks), '\x1F');
  EXPECT_TRUE(WaitFor([&] { return line.Size() >= expected.size(); }));
  QTest::qWait(200);
  EXPECT_EQ(line.Text(), expected);
}

TEST_F(Connection, UnusablePortFailsOnceAndWaitsForTheOperator) {
  home.WriteIni(PortsSection({kNoDevice, pty[1].Path(), pty[2].Path(), pty[3].Path()}));
  Start();
  EXPECT_FALSE(window->VaComm1.IsOpen());
  EXPECT_FALSE(window->Timer1.isActive());
  EXPECT_TRUE(ConnectShown("Disconnected"));
  EXPECT_EQ(Boxes(out), std::vector<std::string>{"Serial Port Open Error"});
  int disconnected = 0;
  for (const std::string& l : LogLines(*window))
    disconnected += l.size() >= 15 && l.compare(l.size() - 15, 15, " Disconnected !") == 0;
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(CountLines(*window, "COM1 Disconnected !"), 1);
  // The image stays loaded, and the timer stays stopped.
  EXPECT_FALSE(window->edType->text().isEmpty());
  QTest::qWait(250);
  EXPECT_FALSE(window->Timer1.isActive());

  // The connect button tries again, on the same port.
  QTest::mouseClick(window->bbConnect, Qt::LeftButton);
  EXPECT_EQ(Boxes(out).size(), 2u);
  EXPECT_EQ(CountLines(*window, "COM1 Disconnected !"), 2);
}

TEST_F(Connection, RefusedImageLeavesThePortClosedAndTheTimerRunning) {
  stbup::TMainFrmOptions options;
  options.OpenImage = [] {
    return std::make_unique<stbup::TResourceStream>(std::vector<std::uint8_t>(8192, 0));
  };
  Start(options);
  EXPECT_EQ(CountLines(*window, "> Strange file ?"), 1);
  EXPECT_FALSE(window->VaComm1.IsOpen());
  EXPECT_TRUE(window->Timer1.isActive());
  EXPECT_EQ(window->edType->text(), QStringLiteral("NONE"));
  EXPECT_TRUE(window->edFileName->text().isEmpty());
  EXPECT_TRUE(window->WorkingPath().empty());
  EXPECT_TRUE(Boxes(out).empty());
  EXPECT_EQ(pty[0].Drain(300), "");
  window->close();
  EXPECT_EQ(home.Value("FileName"), "");
}

TEST_F(Connection, PortSwitchFollowsTheOperatorsPick) {
  home.WriteIni(PortsSection({pty[0].Path(), pty[1].Path(), pty[2].Path(), kNoDevice}));
  Start();
  ASSERT_TRUE(window->VaComm1.IsOpen());
  ASSERT_EQ(pty[0].Receive(1), "\x07");
  // Each entry's tool tip names the device it opens.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(window->cbPort->itemData(i, Qt::ToolTipRole).toString().toStdString(),
              i < 3 ? pty[i].Path() : std::string(kNoDevice));

  // Selecting from the program switches nothing.
  window->cbPort->setCurrentIndex(1);
  EXPECT_EQ(window->VaComm1.DeviceName(), "COM1");

  // The open port again: closed, reopened, and the wake-up bytes go on.
  Pick(0);
  EXPECT_EQ(LogLines(*window).back(), "COM1 Connected !");
  EXPECT_TRUE(window->VaComm1.IsOpen());
  EXPECT_TRUE(window->Timer1.isActive());
  pty[0].Drain(50);
  EXPECT_EQ(Await(pty[0], 1), "\x1F");

  // Another port: no byte of the switch's own, the next tick's wake-up byte comes first.
  Pick(1);
  EXPECT_EQ(LogLines(*window).back(), "COM2 Connected !");
  EXPECT_EQ(window->VaComm1.DeviceName(), "COM2");
  EXPECT_EQ(Await(pty[1], 1), "\x1F");

  // A port that is not there: the log says why, in lines of its own, before the box.
  Pick(3);
  const std::vector<std::string> log = LogLines(*window);
  const auto failed = std::find(log.begin(), log.end(), "COM4 Disconnected !");
  ASSERT_NE(failed, log.end());
  ASSERT_NE(failed + 1, log.end());
  EXPECT_EQ(failed[1], std::string("  ") + kNoDevice + ": No such file or directory");
  EXPECT_TRUE(std::all_of(failed + 1, log.end(), [](const std::string& l) {
    return l.rfind("  ", 0) == 0;
  }));
  EXPECT_EQ(Boxes(out), std::vector<std::string>{"COM4 is not Available !!"});
  EXPECT_FALSE(window->VaComm1.IsOpen());
  EXPECT_FALSE(window->Timer1.isActive());
  EXPECT_TRUE(ConnectShown("Disconnected"));
  EXPECT_EQ(window->VaComm1.DeviceName(), "COM4");

  // Then a working one: open, timer running again, the image not reloaded.
  Pick(2);
  EXPECT_EQ(LogLines(*window).back(), "COM3 Connected !");
  EXPECT_TRUE(window->Timer1.isActive());
  EXPECT_TRUE(window->bbConnect->isHidden());
  EXPECT_EQ(window->bbConnect->text(), QStringLiteral("Connected"));
  EXPECT_EQ(Await(pty[2], 1), "\x1F");
  EXPECT_EQ(CountLines(*window, "> Good file."), 1);
}

TEST_F(Connection, ResetTransferSendsNothingAndFreesThePortControls) {
  Start();
  ASSERT_EQ(pty[0].Receive(1), "\x07");
  // As the protocol leaves things when it refuses a box.
  window->StopWakeUpTimer();
  window->SetPortControlsEnabled(false);
  EXPECT_FALSE(window->cbPort->isEnabled());
  EXPECT_FALSE(window->bbExit->isEnabled());
  pty[0].Drain(100);
  window->ResetTransfer();
  EXPECT_TRUE(window->cbPort->isEnabled());
  EXPECT_TRUE(window->bbExit->isEnabled());
  EXPECT_TRUE(window->VaComm1.IsOpen());
  QTest::qWait(350);
  EXPECT_FALSE(window->Timer1.isActive());
  EXPECT_EQ(pty[0].Drain(100), "");
}

TEST_F(Connection, LostDeviceClosesThePortAndEnterStartsAgain) {
  Pty second;
  Start();
  ASSERT_EQ(pty[0].Receive(1), "\x07");
  window->SetPortControlsEnabled(false);  // lost in the middle of a download
  pty[0].CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return CountLines(*window, "COM1 Disconnected !") == 1; }));
  EXPECT_FALSE(window->VaComm1.IsOpen());
  EXPECT_FALSE(window->Timer1.isActive());
  EXPECT_TRUE(ConnectShown("Disconnected"));

  home.WriteIni(KeySection("", "COM1", "0") +
                PortsSection({second.Path(), pty[1].Path(), pty[2].Path(), pty[3].Path()}));
  window->TypeKey('\r');
  EXPECT_TRUE(window->VaComm1.IsOpen());
  EXPECT_EQ(second.Receive(1), "\x07");
  EXPECT_TRUE(window->bbConnect->isHidden());
  EXPECT_TRUE(window->cbPort->isEnabled());
}

// The adapter behind a stable name is pulled and plugged in again: a pseudo-terminal behind a
// symbolic link that goes away and comes back, leading to another one.
TEST_F(Connection, ALostDeviceThatComesBackIsStartedAgain) {
  const std::string link = home.Dir() + "/serial-by-id-adapter";
  std::filesystem::create_symlink(pty[0].Path(), link);
  home.WriteIni(PortsSection({link, pty[1].Path(), pty[2].Path(), pty[3].Path()}));
  Start();
  ASSERT_EQ(pty[0].Receive(1), "\x07");
  EXPECT_FALSE(window->ReconnectTimer.isActive());

  pty[0].CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return CountLines(*window, "COM1 Disconnected !") == 1; }));
  EXPECT_TRUE(window->ReconnectTimer.isActive());
  std::filesystem::remove(link);
  Pty replugged;
  std::filesystem::create_symlink(replugged.Path(), link);
  EXPECT_EQ(Await(replugged, 2), "\x07\x1F");  // the start routine, then its timer
  EXPECT_TRUE(window->VaComm1.IsOpen());
  EXPECT_FALSE(window->ReconnectTimer.isActive());
  EXPECT_TRUE(window->bbConnect->isHidden());
  EXPECT_EQ(CountLines(*window, "> Good file."), 2);
  EXPECT_EQ(Boxes(out), std::vector<std::string>{});
}

TEST_F(Connection, NothingIsWatchedAfterAFailedOpenOrOnceTheOperatorPicksAPort) {
  const std::string link = home.Dir() + "/serial-by-id-adapter";
  std::filesystem::create_symlink(pty[1].Path(), link);
  home.WriteIni(PortsSection({kNoDevice, link, pty[2].Path(), pty[3].Path()}));
  Start();
  EXPECT_FALSE(window->ReconnectTimer.isActive());  // failed at start: the operator decides

  Pick(1);
  ASSERT_TRUE(window->VaComm1.IsOpen());
  pty[1].CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return CountLines(*window, "COM2 Disconnected !") == 1; }));
  EXPECT_TRUE(window->ReconnectTimer.isActive());
  Pick(2);  // the operator's pick ends the watch
  EXPECT_FALSE(window->ReconnectTimer.isActive());
  EXPECT_TRUE(window->VaComm1.IsOpen());
}

// A pseudo-terminal's number is handed to the next one opened on the machine, another
// program's line: a bare one is never watched, or the tool would take that line over.
TEST_F(Connection, ALostBarePseudoTerminalIsNotWatched) {
  Start();
  ASSERT_EQ(pty[0].Receive(1), "\x07");
  pty[0].CloseMaster();
  ASSERT_TRUE(WaitFor([&] { return CountLines(*window, "COM1 Disconnected !") == 1; }));
  EXPECT_FALSE(window->ReconnectTimer.isActive());
}

// A long shift: the log pane keeps the newest lines and lets the oldest go.
TEST_F(Connection, TheLogKeepsItsNewestLines) {
  Start();
  for (int i = 0; i < 5000; ++i) window->Log("line " + std::to_string(i));
  const std::vector<std::string> log = LogLines(*window);
  EXPECT_EQ(log.size(), 2000u);
  EXPECT_EQ(log.front(), "line 3000");
  EXPECT_EQ(log.back(), "line 4999");
}

TEST_F(Connection, ExceptionsFromSerialHandlersAreShown) {
  Start();
  va::VaHandleException(std::make_exception_ptr(std::runtime_error("Read error (5), I/O")));
  EXPECT_EQ(Boxes(out), std::vector<std::string>{"Read error (5), I/O"});

  // The same through the port: a handler that fails on the main thread.
  window->VaComm1.OnRxChar = [](va::TVaCustomComm*, int) {
    throw va::EVaCommError("Output buffer is full. Please check comm status.");
  };
  pty[0].Send("x");
  EXPECT_TRUE(WaitFor([&] { return Boxes(out).size() == 2; }));
  EXPECT_EQ(Boxes(out).back(), "Output buffer is full. Please check comm status.");
}

TEST_F(Connection, EngineHostCallsReachTheWidgets) {
  Start();
  window->SetDownloadProgress(150);
  window->SetFlashProgress(-3);
  EXPECT_EQ(window->pb1->value(), 100);  // out of range shows at the nearer end
  EXPECT_EQ(window->pb2->value(), 0);
  window->SetFileSizeLabel("(1024 / 1179648)");
  EXPECT_EQ(window->labelFileSize->text(), QStringLiteral("(1024 / 1179648)"));
  window->SetTargetSummary("L 102, u-C[0]");
  EXPECT_EQ(window->Label3->text(), QStringLiteral("L 102, u-C[0]"));
  EXPECT_TRUE(window->Label3->isHidden());
  window->Log(std::string("TargetInfo\xB5", 11));
  EXPECT_EQ(LogLines(*window).back(), std::string("TargetInfo\xB5", 11));
  EXPECT_NE(out.str().find(std::string("TargetInfo\xB5\n", 12)), std::string::npos);
}

TEST(Windowed, MessageBoxesAreModalAndWaitForTheOperator) {
  TestHome home;
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  std::ostringstream out;
  stbup::TMainFrmOptions options;
  options.Out = &out;
  std::vector<QString> seen;
  QTimer operatorHand;
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen.push_back(box->text());
      box->accept();
    }
  });
  operatorHand.start(20);
  stbup::TMainFrm w(options);  // start-up waits here until the box is dismissed
  EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("Serial Port Open Error")});
  EXPECT_FALSE(w.bbConnect->isHidden());
  EXPECT_EQ(out.str(), "");  // without --echo-log nothing goes to standard output
  // Dismissing the box before the window was shown did not end the application.
  w.show();
  QTimer::singleShot(300, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(QCoreApplication::exec(), 7);
}

}  // namespace
