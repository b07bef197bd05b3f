// The window with lanes: a row per lane shows what that lane's station says, the log marks
// each line with its lane and shows one lane's alone when picked, and Exit waits while any
// lane serves a box. One lane is the window as it always was. The operator adds and removes
// lanes from the lanes menu while no box is served.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include <fstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ImagePack.h"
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

// In a font wider than the one the window was drawn for, the window widens rather than cut
// its texts off at its edge, with lanes and with one.
TEST(LanesWindow, WidensForAWiderFont) {
  TMainFrm w(false);
  QFont wide = w.font();
  wide.setPointSize(24);
  w.setFont(wide);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (const std::vector<std::string>& names : {std::vector<std::string>{"COM1", "COM2"}, {"COM1"}}) {
    SCOPED_TRACE(std::to_string(names.size()) + " lanes");
    w.LaneViews(names);
    QApplication::processEvents();
    EXPECT_GT(w.width(), names.size() > 1 ? 640 : 344);
    EXPECT_EQ(w.minimumWidth(), w.maximumWidth());
    for (QWidget* c : w.findChildren<QWidget*>()) {
      if (!c->isVisible()) continue;
      const QLabel* label = qobject_cast<QLabel*>(c);
      const std::string name = c->objectName().toStdString() + " " + (label ? label->text().toStdString() : "");
      const int left = c->mapTo(&w, QPoint(0, 0)).x();
      EXPECT_TRUE(left >= 0 && left + c->width() <= w.width()) << name;
      if (label || qobject_cast<QPushButton*>(c) || qobject_cast<QComboBox*>(c)) {
        EXPECT_GE(c->width(), c->minimumSizeHint().width()) << name;
      }
    }
  }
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

// Two lanes of a real run behind the window, on pseudo-terminals as COM1 and COM2.
struct RealLanes {
  RealLanes() { home.WriteIni(PortsSection({pty[0].Path(), pty[1].Path()})); }
  stbup::TStationOptions Options() const {
    stbup::TStationOptions o;
    o.OpenImage = &stbup::OpenData1;
    return o;
  }
  ~RealLanes() { w.Attach(nullptr); }

  TestHome home;
  Pty pty[2];
  stbup::TQtLoop loop;
  TMainFrm w{false};
  const std::vector<std::string> ports{"COM1", "COM2"};
  stbup::TLanes lanes{loop, w.LaneViews(ports), Options(), ports};
};

// With real lanes behind the window, the keys and Exit reach every lane.
TEST(LanesWindow, KeysAndExitActOnEveryLane) {
  RealLanes run;
  TMainFrm& w = run.w;
  stbup::TLanes& lanes = run.lanes;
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
}

// The close box, as Exit, waits for a box being served: the window closes once it has ended.
TEST(LanesWindow, TheCloseBoxWaitsForTheBoxBeingServed) {
  RealLanes run;
  TMainFrm& w = run.w;
  stbup::TLanes& lanes = run.lanes;
  Pty(&pty)[2] = run.pty;
  w.Attach(&lanes.Lane(0), &lanes);
  lanes.Start();
  w.show();
  ASSERT_EQ(Await(pty[1], 1), "\x07");
  pty[1].Send("REQUEST_L1022\n");
  ASSERT_TRUE(WaitFor([&] { return lanes.Lane(1).Serving(); }));
  EXPECT_FALSE(w.bbExit->isEnabled());

  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(lanes.Ended());
  EXPECT_EQ(CountLines(w, "COM1: > Exit waits for the boxes being served"), 1);
  pty[1].Send("NO_ACKNOWLEDGE with PC.\n");
  ASSERT_TRUE(WaitFor([&] { return lanes.Ended(); }));
  EXPECT_TRUE(WaitFor([&] { return !w.isVisible(); }));
}

// The system's texts are UTF-8 (an error's, an adapter's name); a box's bytes are one a
// character.
TEST(LanesWindow, TextsAreUtf8WhereTheyAreAndBytesElsewhere) {
  TMainFrm w(false);
  w.Log("  /dev/ttyUSB0: Keine Berechtigung f\xC3\xBCr Ger\xC3\xA4t");
  w.Log("REQUEST_VERSION:MDL-\xE9");
  const QStringList lines = w.Memo2->toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("  /dev/ttyUSB0: Keine Berechtigung f\u00FCr Ger\u00E4t"));
  EXPECT_EQ(lines[1], QStringLiteral("REQUEST_VERSION:MDL-\u00E9"));
}

// The menu's item of that text, in the menu or its submenu; null when there is none.
QAction* Item(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text || a->text().section(QLatin1Char('\t'), 0, 0) == text) return a;
    if (a->menu())
      if (QAction* inner = Item(a->menu(), text)) return inner;
  }
  return nullptr;
}

// The operator's lanes behind the window: one lane as always, a lane added and removed from
// the menu, kept in the settings, and locked while a box is served.
TEST(LanesWindow, TheOperatorAddsAndRemovesLanesBetweenBoxes) {
  TestHome home;
  Pty pty[4];
  home.WriteIni(PortsSection({pty[0].Path(), pty[1].Path(), pty[2].Path(), pty[3].Path()}));
  stbup::TQtLoop loop;
  TMainFrm w(false);
  stbup::TStationOptions options;
  options.OpenImage = &stbup::OpenData1;
  stbup::TLanes lanes(loop, w.LaneViews({}), options, {});
  int changes = 0;
  lanes.LetOperatorChange([&w](const std::vector<std::string>& names) { return w.LaneViews(names); },
                          [&] {
                            w.Attach(&lanes.Lane(0), &lanes);
                            ++changes;
                          });
  w.Attach(&lanes.Lane(0), &lanes);
  lanes.Start();
  const QSize oneLane = w.size();
  EXPECT_TRUE(w.bbLanes->isHidden());  // one lane looks as it always has

  std::unique_ptr<QMenu> menu(w.LanesMenu(&w));
  ASSERT_NE(menu, nullptr);
  QAction* add = Item(menu.get(), QStringLiteral("COM3"));
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->text().endsWith(QString::fromStdString(pty[2].Path())));  // the device it opens
  EXPECT_EQ(Item(menu.get(), QStringLiteral("COM1")), nullptr);  // the station's own
  add->trigger();
  ASSERT_TRUE(WaitFor([&] { return changes == 1; }));
  ASSERT_NE(w.PanelLanes, nullptr);
  EXPECT_TRUE(w.Panel1->isHidden() && w.cbPort->isHidden());
  EXPECT_FALSE(w.bbLanes->isHidden());
  EXPECT_TRUE(w.bbLanes->isEnabled());
  EXPECT_EQ(stbup::TStationSettings::LoadLanes(), (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_EQ(CountLines(w, "COM3: > Good file."), 1);  // after the one lane's lines, marked
  ASSERT_EQ(Await(pty[2], 1).substr(0, 1), "\x07");

  // A box on the new lane: the lanes are locked until it ends, the open menu's items too; its
  // count stays when the lanes change.
  menu.reset(w.LanesMenu(&w));
  QAction* remove = Item(menu.get(), QStringLiteral("Remove the lane on COM3"));
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->isEnabled());
  pty[2].Send("REQUEST_L1022\n");
  ASSERT_TRUE(WaitFor([&] { return TextOf<QLabel>(w, "lane2State") == QStringLiteral("serving"); }));
  EXPECT_FALSE(w.bbLanes->isEnabled());
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_FALSE(Item(menu.get(), QStringLiteral("COM2"))->isEnabled());
  pty[2].Send("NO_ACKNOWLEDGE with PC.\n");
  ASSERT_TRUE(WaitFor([&] { return w.bbLanes->isEnabled(); }));
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_EQ(TextOf<QLabel>(w, "lane2Counts"), QStringLiteral("0 / 1"));

  menu.reset(w.LanesMenu(&w));
  Item(menu.get(), QStringLiteral("COM2"))->trigger();
  ASSERT_TRUE(WaitFor([&] { return changes == 2; }));
  EXPECT_EQ(TextOf<QLabel>(w, "lane2Counts"), QStringLiteral("0 / 1"));
  EXPECT_EQ(TextOf<QLabel>(w, "lane3Counts"), QStringLiteral("0 / 0"));

  // The log of the lane picked, and the lane removed: the log of every lane again, whole.
  w.cbLane->setCurrentIndex(2);
  emit w.cbLane->activated(2);
  ASSERT_EQ(CountLines(w, "COM2: > Good file."), 0);
  // Back to one lane: the window as it always was.
  for (const char* port : {"Remove the lane on COM3", "Remove the lane on COM2"}) {
    menu.reset(w.LanesMenu(&w));
    Item(menu.get(), QString::fromLatin1(port))->trigger();
    ASSERT_TRUE(WaitFor([&, want = changes + 1] { return changes == want; }));
    EXPECT_GE(CountLines(w, "COM2: > Good file."), 1) << port;
  }
  EXPECT_EQ(w.PanelLanes, nullptr);
  EXPECT_EQ(w.cbLane, nullptr);
  EXPECT_FALSE(w.Panel1->isHidden() || w.cbPort->isHidden());
  EXPECT_TRUE(w.bbLanes->isHidden());
  EXPECT_EQ(w.size(), oneLane);
  EXPECT_EQ(stbup::TStationSettings::LoadLanes(), std::vector<std::string>{});
  lanes.Exit();
  w.Attach(nullptr);
}

}  // namespace

// The image panel's choice: a file the lanes waiting for a box take at once, kept in the
// settings, locked while a box is served, and back to the built-in image.
TEST(LanesWindow, TheOperatorChoosesTheImageBetweenBoxes) {
  RealLanes run;
  TMainFrm& w = run.w;
  stbup::TLanes& lanes = run.lanes;
  Pty(&pty)[2] = run.pty;
  stbup::TImagePackOptions pack;
  pack.Model = "MDL-P410";
  pack.Hardware = {0x1A, 0x80, 0x85};
  pack.Software = {0x01, 0x00, 0x04};
  const std::vector<std::uint8_t> image = stbup::PackUpgradeImage(pack, stbup::SamplePayload(9000, 5));
  const std::string file = run.home.Dir() + "/release 1.04.img";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  w.Attach(&lanes.Lane(0), &lanes);
  lanes.Start();
  EXPECT_EQ(w.edImage->text(), QStringLiteral("built-in image"));
  EXPECT_TRUE(w.bbOpenImage->isEnabled());
  EXPECT_FALSE(w.bbBuiltinImage->isEnabled());
  EXPECT_EQ(w.edSV->text(), QStringLiteral("01.00.03"));

  ASSERT_TRUE(lanes.ChooseImage(file));  // as the file dialog hands it over
  w.LanesChanged();
  EXPECT_EQ(w.edImage->text(), QStringLiteral("release 1.04.img"));
  EXPECT_EQ(w.edImage->toolTip().toStdString(), file);
  EXPECT_TRUE(w.bbBuiltinImage->isEnabled());
  EXPECT_EQ(run.home.Value("ImageFile"), file);
  // Both lanes loaded it at once: the panel shows the file's version.
  EXPECT_EQ(w.edSV->text(), QStringLiteral("01.00.04"));
  EXPECT_EQ(CountLines(w, "COM2: > Good file."), 2);

  ASSERT_EQ(Await(pty[1], 1), "\x07");
  pty[1].Send("REQUEST_L1022\n");
  ASSERT_TRUE(WaitFor([&] { return lanes.Lane(1).Serving(); }));
  EXPECT_FALSE(w.bbOpenImage->isEnabled());
  EXPECT_FALSE(w.bbBuiltinImage->isEnabled());
  EXPECT_FALSE(lanes.ChooseImage(""));
  pty[1].Send("NO_ACKNOWLEDGE with PC.\n");
  ASSERT_TRUE(WaitFor([&] { return !lanes.Lane(1).Serving() && w.bbBuiltinImage->isEnabled(); }));

  w.bbBuiltinImage->click();
  EXPECT_EQ(w.edImage->text(), QStringLiteral("built-in image"));
  EXPECT_EQ(run.home.Value("ImageFile"), "");
  EXPECT_EQ(w.edSV->text(), QStringLiteral("01.00.03"));
}
