// The window with lanes: a row per lane shows what that lane's station says, the log marks
// each line with its lane and shows one lane's alone when picked, and Exit waits while any
// lane serves a box. One lane is the window as it always was.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "Lanes.h"

using namespace stbup_test;
using stbup::TMainFrm;

namespace {

template <typename T>
QString TextOf(const TMainFrm& w, const char* name) {
  const T* widget = w.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget ? widget->text() : QString();
}

TEST(LanesWindow, ARowPerLaneAndTheLogMarkedByLane) {
  TMainFrm one(false);
  EXPECT_EQ(one.LaneViews({"COM1"}), std::vector<stbup::TStationView*>{&one});
  EXPECT_EQ(one.PanelLanes, nullptr);

  TMainFrm w(false);
  const std::vector<stbup::TStationView*> lanes = w.LaneViews({"/dev/ttyUSB0", "/dev/ttyUSB1"});
  ASSERT_EQ(lanes.size(), 2u);
  ASSERT_NE(w.PanelLanes, nullptr);
  EXPECT_TRUE(w.Panel1->isHidden() && w.cbPort->isHidden() && w.bbConnect->isHidden());

  lanes[0]->ShowConnectButton(false, "Connected");
  lanes[1]->ShowConnectButton(false, "Connected");
  lanes[0]->Log("> Good file.");
  lanes[1]->Log("DownLoad Start");
  lanes[1]->SetDownloadProgress(40);
  lanes[0]->BoxBegan();
  EXPECT_EQ(TextOf<QLabel>(w, "lane1State"), QStringLiteral("serving"));
  EXPECT_EQ(TextOf<QLabel>(w, "lane2State"), QStringLiteral("waiting"));
  EXPECT_EQ(w.findChild<QProgressBar*>(QStringLiteral("lane2DD"))->value(), 40);
  EXPECT_EQ(LogLines(w),
            (std::vector<std::string>{"/dev/ttyUSB0: > Good file.", "/dev/ttyUSB1: DownLoad Start"}));

  // The log of one lane, then of every lane again, lines that came meanwhile included.
  w.cbLane->setCurrentIndex(2);
  emit w.cbLane->activated(2);
  EXPECT_EQ(LogLines(w), std::vector<std::string>{"/dev/ttyUSB1: DownLoad Start"});
  lanes[0]->Log("DownLoad Start");
  lanes[1]->Log("DownLoad Success");
  EXPECT_EQ(LogLines(w), (std::vector<std::string>{"/dev/ttyUSB1: DownLoad Start",
                                                   "/dev/ttyUSB1: DownLoad Success"}));
  w.cbLane->setCurrentIndex(0);
  emit w.cbLane->activated(0);
  EXPECT_EQ(LogLines(w).size(), 4u);

  // Each lane counts its own boxes; a lost visit is neither.
  stbup::TBoxReport box;
  box.Model = "MDL-P410";
  box.Hw = "1A.80.85";
  box.Sw = "01.00.03";
  lanes[0]->BoxEnded(box, stbup::TBoxResult::Upgraded);
  lanes[1]->BoxBegan();
  lanes[1]->BoxEnded(box, stbup::TBoxResult::Failed);
  lanes[1]->BoxBegan();
  lanes[1]->BoxEnded(box, stbup::TBoxResult::Lost);
  EXPECT_EQ(TextOf<QLabel>(w, "lane1Counts"), QStringLiteral("1 / 0"));
  EXPECT_EQ(TextOf<QLabel>(w, "lane2Counts"), QStringLiteral("0 / 1"));
  EXPECT_EQ(TextOf<QLabel>(w, "lane1State"), QStringLiteral("upgraded"));
  EXPECT_EQ(TextOf<QLabel>(w, "lane1Box"), QStringLiteral("MDL-P410 1A.80.85 01.00.03"));
  lanes[1]->ShowConnectButton(true, "Disconnected");
  EXPECT_EQ(TextOf<QLabel>(w, "lane2State"), QStringLiteral("no port"));
}

TEST(LanesWindow, ExitWaitsWhileAnyLaneServesABox) {
  TMainFrm w(false);
  const std::vector<stbup::TStationView*> lanes = w.LaneViews({"A", "B", "C"});
  lanes[1]->SetPortControlsEnabled(false);
  lanes[2]->SetPortControlsEnabled(false);
  EXPECT_FALSE(w.bbExit->isEnabled());
  lanes[1]->SetPortControlsEnabled(true);
  EXPECT_FALSE(w.bbExit->isEnabled());
  lanes[2]->SetPortControlsEnabled(true);
  EXPECT_TRUE(w.bbExit->isEnabled());
}

// With real lanes behind the window, the keys and Exit reach every lane.
TEST(LanesWindow, KeysAndExitActOnEveryLane) {
  TestHome home;
  Pty pty[2];
  home.WriteIni(PortsSection({pty[0].Path(), pty[1].Path()}));
  stbup::TQtLoop loop;
  TMainFrm w(false);
  stbup::TStationOptions options;
  options.OpenImage = &stbup::OpenData1;
  const std::vector<std::string> ports{"COM1", "COM2"};
  stbup::TLanes lanes(loop, w.LaneViews(ports), options, ports);
  w.Attach(&lanes.Lane(0), &lanes);
  lanes.Start();
  ASSERT_TRUE(lanes.Lane(0).Port().IsOpen() && lanes.Lane(1).Port().IsOpen());

  // The supervisor's code typed on the window: each lane says so.
  QTest::keyClicks(w.Memo2, QStringLiteral("19990715"));
  EXPECT_EQ(CountLines(w, "COM1: Supervisor Mode"), 1);
  EXPECT_EQ(CountLines(w, "COM2: Supervisor Mode"), 1);

  w.bbExit->click();
  EXPECT_TRUE(lanes.Ended());
  EXPECT_TRUE(lanes.Lane(0).Ended() && lanes.Lane(1).Ended());
  w.Attach(nullptr);
}

}  // namespace
