// The window as the view of a real station: its widgets show what the station says, and the
// operator's keys, clicks and picks reach the station.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>

#include "AppTestSupport.h"

using namespace stbup_test;
using stbup::TMainFrm;

namespace {

// SetUp clears both spellings so the working path comes from no outside variable. Pick emits
// activated after setting the index, because setting the index alone is not taken as the
// operator's pick.
class Window : public WindowTest {
 protected:
  void SetUp() override {
    for (const char* name : {"STBDIR", "stbdir"}) home.UnsetEnv(name);
  }
  // The operator picks entry i of the port selector.
  void Pick(int i) {
    window->cbPort->setCurrentIndex(i);
    emit window->cbPort->activated(i);
  }
};

// Plays the operator in front of message boxes: each one that comes up is read and dismissed.
class OperatorHand {
 public:
  // The texts of one box, read before it is dismissed.
  struct Seen {
    QString text, informative;
  };
  // Every 5 ms the timer looks for an active modal message box, reads it and accepts it. It fires
  // in whatever event loop is running, including the one a modal box waits in, so a box that
  // blocks its caller is still dismissed.
  OperatorHand() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // Modal widgets that are not message boxes are left open.
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen.push_back({box->text(), box->informativeText()});
        box->accept();
      }
    });
    timer_.start(5);
  }
  // One entry per dismissed box, in the order they came up.
  std::vector<Seen> seen;

 private:
  QTimer timer_;
};

// All ports map to the missing device, so no port opens before the window is measured.
TEST_F(Window, IsLaidOutInItsRowsAndNothingIsClipped) {
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  Start();
  TMainFrm& w = *window;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  EXPECT_EQ(w.windowTitle(), QStringLiteral("UP ~0_0~"));
  EXPECT_TRUE(w.windowIcon().isNull());
  // Fixed at 344 by 340; equal minimum and maximum sizes keep it from being resized.
  EXPECT_EQ(w.size(), QSize(344, 340));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w.font().pointSize(), 8);
  EXPECT_EQ(w.Memo2->font().pointSize(), 8);

  QStringList ports;
  for (int i = 0; i < w.cbPort->count(); ++i) ports << w.cbPort->itemText(i);
  EXPECT_EQ(ports, QStringList({"COM1", "COM2", "COM3", "COM4"}));
  EXPECT_FALSE(w.cbPort->isEditable());
  EXPECT_EQ(w.bbExit->text(), QStringLiteral("Exit"));
  // The port controls sit on the tool bar's second row.
  EXPECT_EQ(w.cbPort->parentWidget(), w.ToolBar1);
  EXPECT_EQ(w.bbConnect->parentWidget(), w.ToolBar1);
  EXPECT_GE(w.cbPort->y(), w.bbExit->y() + w.bbExit->height());

  for (QLineEdit* e : {w.edHV, w.edSV, w.edType, w.edModelName, w.edStartBlock}) {
    EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
    EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
    EXPECT_TRUE(e->isVisible()) << e->objectName().toStdString();
  }
  EXPECT_FALSE(w.edFileName->isVisible());
  EXPECT_FALSE(w.Label3->isVisible());
  EXPECT_EQ(w.Label3->text(), QStringLiteral("???"));
  EXPECT_TRUE(w.Label3->font().bold());
  for (QProgressBar* b : {w.pb1, w.pb2}) {
    EXPECT_EQ(b->minimum(), 0);
    EXPECT_EQ(b->maximum(), 100);
  }
  EXPECT_EQ(w.labelFileSize->text(), QStringLiteral("(  /  )"));
  EXPECT_TRUE(w.Memo2->isReadOnly());
  EXPECT_EQ(w.Memo2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(w.Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  QStringList labels;
  for (QLabel* l : w.Panel4->findChildren<QLabel*>()) labels << l->text();
  // Panel4 has six captions here, ending with "Image"; the list fixes their order too.
  EXPECT_EQ(labels, QStringList({"Hardware", "Software", "Type", "Model", "StartBlock", "Image"}));
  EXPECT_EQ(w.lableDownLoad->text(), QStringLiteral("DD"));
  EXPECT_EQ(w.lableFlashWrite->text(), QStringLiteral("WR"));

  // Every visible caption fits its widget, and every widget lies inside the window, with
  // the longest texts the panel shows in place.
  w.edStartBlock->setText(QStringLiteral("0  (1179648 Bytes)"));
  w.labelFileSize->setText(QStringLiteral("(1179648 / 1179648)"));
  w.bbConnect->setText(QStringLiteral("Disconnected"));
  w.bbConnect->show();
  QApplication::processEvents();
  // Any visible widget outside the window or narrower than its minimum size hint fails, named by
  // object name and label text.
  for (QWidget* c : w.findChildren<QWidget*>()) {
    if (!c->isVisible()) continue;
    const std::string name = c->objectName().toStdString() + " " +
                             (qobject_cast<QLabel*>(c) ? qobject_cast<QLabel*>(c)->text()
                                                       : QString()).toStdString();
    const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
    EXPECT_TRUE(w.rect().contains(r)) << name;
    if (qobject_cast<QLabel*>(c) || qobject_cast<QPushButton*>(c) || qobject_cast<QComboBox*>(c)) {
      EXPECT_GE(c->width(), c->minimumSizeHint().width()) << name;
    }
  }
  for (QLineEdit* e : {w.edStartBlock}) {
    const int textWidth = e->fontMetrics().horizontalAdvance(e->text());
    // The start block text must leave at least 4 pixels of the field's contents rectangle free.
    EXPECT_LE(textWidth, e->contentsRect().width() - 4) << e->objectName().toStdString();
  }
  EXPECT_LE(w.labelFileSize->fontMetrics().horizontalAdvance(w.labelFileSize->text()),
            w.labelFileSize->width());
  EXPECT_GE(w.Memo2->height(), 80);  // room for the log
}

// Three ports map to pseudo-terminals and the fourth to the missing device. COM1 opens, so the
// panel fields and the first log line come from the station's engine. Each station setter below
// shows in its widget at once, with no event processing in between.
TEST_F(Window, WidgetsShowWhatTheStationSays) {
  home.WriteIni(PortsSection({pty[0].Path(), pty[1].Path(), pty[2].Path(), kNoDevice}));
  Start();
  TMainFrm& w = *window;
  const stbup::TImagePanel& panel = station->Engine().Panel;
  ASSERT_TRUE(station->Port().IsOpen());
  EXPECT_EQ(w.edModelName->text().toStdString(), panel.edModelName);
  EXPECT_EQ(w.edHV->text().toStdString(), panel.edHV);
  EXPECT_EQ(w.edSV->text().toStdString(), panel.edSV);
  EXPECT_EQ(w.edType->text().toStdString(), panel.edType);
  EXPECT_EQ(w.edStartBlock->text().toStdString(), panel.edStartBlock);
  EXPECT_FALSE(w.edType->text().isEmpty());
  EXPECT_EQ(w.edFileName->text().toStdString(), station->Settings().WorkingPath());
  EXPECT_TRUE(w.bbConnect->isHidden());
  EXPECT_EQ(w.bbConnect->text(), QStringLiteral("Connected"));
  EXPECT_EQ(w.cbPort->currentIndex(), 0);
  // Each selector entry's tool tip names the device the port map gives that port.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(w.cbPort->itemData(i, Qt::ToolTipRole).toString().toStdString(),
              i < 3 ? pty[i].Path() : std::string(kNoDevice));
  ASSERT_FALSE(LogLines(w).empty());
  EXPECT_EQ(LogLines(w).front(), "> Good file.");

  station->SetDownloadProgress(150);
  station->SetFlashProgress(40);
  // 150 shows as 100: the value is held within the bar's range of 0 to 100.
  EXPECT_EQ(w.pb1->value(), 100);
  EXPECT_EQ(w.pb2->value(), 40);
  station->SetFileSizeLabel("(1024 / 1179648)");
  EXPECT_EQ(w.labelFileSize->text(), QStringLiteral("(1024 / 1179648)"));
  station->SetTargetSummary("L 102, u-C[0]");
  EXPECT_EQ(w.Label3->text(), QStringLiteral("L 102, u-C[0]"));
  // The summary updates the label's text while the label stays hidden.
  EXPECT_TRUE(w.Label3->isHidden());
  station->Log(std::string("TargetInfo\xB5", 11));
  // The non-ASCII byte reaches the log pane unchanged, all 11 bytes.
  EXPECT_EQ(LogLines(w).back(), std::string("TargetInfo\xB5", 11));
  // One switch enables or disables both the selector and Exit.
  station->SetPortControlsEnabled(false);
  EXPECT_FALSE(w.cbPort->isEnabled());
  EXPECT_FALSE(w.bbExit->isEnabled());
  station->SetPortControlsEnabled(true);
  EXPECT_TRUE(w.cbPort->isEnabled());
  EXPECT_TRUE(w.bbExit->isEnabled());

  // A port that is not there: the connect button comes up.
  station->cbPortChange(3);
  EXPECT_FALSE(w.bbConnect->isHidden());
  EXPECT_EQ(w.bbConnect->text(), QStringLiteral("Disconnected"));
}

// Index 4 is past the four entries, so no entry is selected, yet the port still opens from
// ComPort.
TEST_F(Window, SettingsOutOfTheSelectorsRangeSelectNoEntry) {
  home.WriteIni(KeySection("", "COM2", "4") + Ports());
  Start();
  EXPECT_EQ(window->cbPort->currentIndex(), -1);
  EXPECT_TRUE(station->Port().IsOpen());
}

// A long shift: the log pane keeps the newest lines and lets the oldest go.
TEST_F(Window, TheLogPaneKeepsItsNewestLines) {
  Start();
  for (int i = 0; i < 5000; ++i) station->Log("line " + std::to_string(i));
  const std::vector<std::string> log = LogLines(*window);
  EXPECT_EQ(log.size(), 2000u);
  EXPECT_EQ(log.front(), "line 3000");
  EXPECT_EQ(log.back(), "line 4999");
}

// Typing the supervisor code logs "Supervisor Mode" only when the keys go to the window or the log
// pane. Counts are taken as differences because earlier cases already logged the line. Afterwards
// the selector index, the saved index and the running station are unchanged, so keys typed into
// the selector picked no port.
TEST_F(Window, KeysReachTheStationFromTheWindowAndTheLogPaneOnly) {
  Start();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  struct Case {
    const char* name;
    QWidget* target;
    bool reaches;
  };
  const Case cases[] = {
      {"log pane", window->Memo2, true},
      {"window", window.get(), true},
      {"port selector", window->cbPort, false},
      {"Exit button", window->bbExit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = CountLines(*window, "Supervisor Mode");
    c.target->setFocus();
    // The keys are typed only once focus has arrived, so they go to the widget under test.
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == c.target; }));
    QTest::keyClicks(c.target, QString::fromStdString(station->Operator().SupervisorCode()));
    EXPECT_EQ(CountLines(*window, "Supervisor Mode") - before, c.reaches ? 1 : 0);
  }
  EXPECT_EQ(window->cbPort->currentIndex(), 0);
  EXPECT_EQ(station->Settings().PortIndex(), 0);
  EXPECT_FALSE(station->Ended());
}

// COM1 maps to the missing device, so the start's open fails and the connect button is shown.
TEST_F(Window, ClicksAndPicksReachTheStation) {
  home.WriteIni(PortsSection({kNoDevice, pty[1].Path(), pty[2].Path(), pty[3].Path()}));
  Start();
  window->show();
  ASSERT_FALSE(station->Port().IsOpen());
  ASSERT_FALSE(window->bbConnect->isHidden());

  // The connect button tries again, on the same port.
  QTest::mouseClick(window->bbConnect, Qt::LeftButton);
  // Two lines: one from the failed start and one from the click's retry on COM1.
  EXPECT_EQ(CountLines(*window, "COM1 Disconnected !"), 2);

  // Selecting from the program switches nothing; the operator's pick does.
  window->cbPort->setCurrentIndex(1);
  // Still COM1, with index 0 saved.
  EXPECT_EQ(station->Port().DeviceName(), "COM1");
  EXPECT_EQ(station->Settings().PortIndex(), 0);
  Pick(1);
  EXPECT_EQ(station->Settings().PortIndex(), 1);
  EXPECT_EQ(station->Port().DeviceName(), "COM2");
  EXPECT_TRUE(station->Port().IsOpen());
  EXPECT_EQ(LogLines(*window).back(), "COM2 Connected !");
  EXPECT_TRUE(window->bbConnect->isHidden());
  // One byte is awaited on COM2's pty, which only the timer can have sent after the pick.
  EXPECT_EQ(Await(pty[1], 1), "\x1F");  // the wake-up timer runs on Qt's loop
}

TEST_F(Window, TheCloseBoxAndExitEndTheStationAndWriteTheSettings) {
  // The close box and Exit must each end the station and save; Pick(2) makes COM3 and 2 the values
  // expected in the file. TearDown runs at the end of each pass because each pass starts its own
  // window and station.
  for (const bool closeBox : {true, false}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    TestHome caseHome;
    caseHome.WriteIni(Ports());
    Start();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Pick(2);
    if (closeBox)
      EXPECT_TRUE(window->close());
    else
      QTest::mouseClick(window->bbExit, Qt::LeftButton);
    EXPECT_TRUE(station->Ended());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(caseHome.Value("FileName"), "\\c.__b");
    EXPECT_EQ(caseHome.Value("ComPort"), "COM3");
    EXPECT_EQ(caseHome.Value("PortIndex"), "2");
    TearDown();
  }
}

// The box shows the text, and the reasons the station gave under it; none without a reason,
// and none at all for a window that does not show boxes.
TEST(WindowMessages, ABoxShowsTheReasonsAsItsInformativeText) {
  // Each detail loses its first two spaces, and the results are joined with newlines into the
  // informative text, so "    COM1" keeps two of its four spaces. No details give an empty
  // informative text, and a window that does not show boxes produces no box at all.
  struct Case {
    const char* name;
    bool show;
    std::vector<std::string> details;
    std::vector<QString> informative;  // one per box seen
  };
  const Case cases[] = {
      {"with reasons", true,
       {std::string("  ") + kNoDevice + ": No such file or directory", "  Ports present:",
        "    COM1=/dev/ttyS0  (serial)"},
       {QString::fromStdString(std::string(kNoDevice) +
                               ": No such file or directory\nPorts present:\n  COM1=/dev/ttyS0  (serial)")}},
      {"without", true, {}, {QString()}},
      {"not shown", false, {"  a reason"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built with only the flag that decides whether boxes are shown.
    TMainFrm w(c.show);
    // The hand exists before ShowMessage, so its timer fires inside the box's loop and dismisses
    // it.
    OperatorHand hand;
    w.ShowMessage("Serial Port Open Error", c.details);  // returns once dismissed
    std::vector<QString> informative;
    for (const OperatorHand::Seen& s : hand.seen) {
      EXPECT_EQ(s.text, QStringLiteral("Serial Port Open Error"));
      informative.push_back(s.informative);
    }
    EXPECT_EQ(informative, c.informative);
  }
}

// The station's start waits in a failed open's box until the operator dismisses it, and
// dismissing it before the window is up does not end the application.
TEST_F(Window, MessageBoxesAreModalAndWaitForTheOperator) {
  // Every port is missing, so the start's open fails and its box comes up inside Start(true).
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  OperatorHand hand;
  Start(true);
  // Exactly one box, dismissed by the hand before Start returned.
  ASSERT_EQ(hand.seen.size(), 1u);
  EXPECT_EQ(hand.seen[0].text, QStringLiteral("Serial Port Open Error"));
  EXPECT_TRUE(hand.seen[0].informative.startsWith(QString::fromLatin1(kNoDevice) +
                                                  QStringLiteral(": No such file or directory")))
      << hand.seen[0].informative.toStdString();
  EXPECT_FALSE(window->bbConnect->isHidden());
  window->show();
  // Queued after anything the dismissal may have asked of the application.
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(7); }, Qt::QueuedConnection);
  // The result 7 can only come from the queued exit, so dismissing the box before the window was
  // shown did not end the application.
  EXPECT_EQ(QCoreApplication::exec(), 7);
}

}  // namespace
