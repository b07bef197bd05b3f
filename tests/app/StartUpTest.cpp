// Start-up and shut-down: the settings, the working path, the window as laid out.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"

using namespace stbup_test;
using stbup::TMainFrm;

namespace {

// The working path variable as WorkingPathVariable must report it; the fixtures clear this and its
// other spellings so a value set in the shell running the tests cannot change any working path
// checked here.
constexpr const char* kVariable = "STBDIR";

// SetUp removes every spelling the cases below use, the longer STBDIRX included, so each test sets
// exactly the variables it means to.
class StartUp : public WindowTest {
 protected:
  void SetUp() override {
    for (const char* name : {"STBDIR", "stbdir", "StbDir", "STBDIRX"}) home.UnsetEnv(name);
  }
  // True when the start byte reached the pseudo-terminal of port i (0 for COM1).
  bool StartByteOn(int i) { return pty[i].Receive(1, 3000) == "\x07"; }
};

// Each row writes a settings key, or none, and checks separately which port opens, which selector
// entry shows and what close saves. ComPort decides the port and PortIndex the entry. For "COM3 at
// 0", pty 2 opens but entry 0 shows, so close saves COM1 and 0, which are the entry's values and
// not the opened port's. Index 4 on the four entries selects nothing (-1) while COM2 still opens,
// and close saves an empty port and -1. An index that is not a number stops start-up with a box.
TEST_F(StartUp, SettingsChooseThePortAndTheSelectorIndependently) {
  struct Case {
    const char* name;
    std::optional<std::string> key;  // the settings key, none for a first start
    const char* box;                 // the message box, "" for none
    int opened;                      // 0-based port that opens, -1 for none
    int shown;                       // selector index
    const char* savedPort;
    const char* savedIndex;
  };
  const Case cases[] = {
      {"first start", std::nullopt, "", 0, 0, "COM1", "0"},
      {"COM2 at 1", KeySection("", "COM2", "1"), "", 1, 1, "COM2", "1"},
      {"COM3 at 0", KeySection("", "COM3", "0"), "", 2, 0, "COM1", "0"},
      {"index past the list", KeySection("", "COM2", "4"), "", 1, -1, "", "-1"},
      {"index below the list", KeySection("", "COM4", "-2"), "", 3, -1, "", "-1"},
      {"index not a number", KeySection("", "COM2", "1x"), "'1x' is not a valid integer value",
       -1, 0, "COM1", "0"},
      {"index missing", KeySection("", "COM2", std::nullopt), "'' is not a valid integer value",
       -1, 0, "COM1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home per case, so values saved at one case's close cannot seed the next case's
    // start.
    TestHome caseHome;  // each case starts on a machine of its own
    // value_or("") leaves the first-start case a file with only the port map that Ports()
    // supplies.
    caseHome.WriteIni(c.key.value_or("") + Ports());
    std::ostringstream caseOut, caseErr;
    stbup::TMainFrmOptions options;
    // Headless with captured streams: message boxes are written to caseOut, where Boxes reads them
    // back, so no box waits for an operator.
    options.Headless = true;
    options.Out = &caseOut;
    options.Err = &caseErr;
    {
      TMainFrm w(options);
      // A first start writes the defaults as soon as the window is built, so they can be read here
      // while the window is still open.
      if (!c.key) {
        EXPECT_EQ(caseHome.Value("FileName"), "");
        EXPECT_EQ(caseHome.Value("ComPort"), "COM1");
        EXPECT_EQ(caseHome.Value("PortIndex"), "0");
      }
      EXPECT_EQ(w.cbPort->currentIndex(), c.shown);
      EXPECT_EQ(w.VaComm1.IsOpen(), c.opened >= 0);
      // An opened port means start-up went on: the start byte reached that pty, and with the
      // variable unset the working path is just "\c.__b".
      if (c.opened >= 0) {
        EXPECT_TRUE(StartByteOn(c.opened));
        EXPECT_EQ(w.edFileName->text().toStdString(), "\\c.__b");
        EXPECT_TRUE(Boxes(caseOut).empty());
      } else {
        // Start-up stopped: no working path and no start routine.
        EXPECT_EQ(Boxes(caseOut), std::vector<std::string>{c.box});
        EXPECT_TRUE(LogLines(w).empty());
        EXPECT_TRUE(w.edFileName->text().isEmpty());
        EXPECT_FALSE(w.Timer1.isActive());
      }
      // Closed inside the block so the window saves and is destroyed before the file is read
      // below.
      w.close();
    }
    // FileName is saved only when start-up got as far as setting the working path.
    EXPECT_EQ(caseHome.Value("FileName"), c.opened >= 0 ? "\\c.__b" : "");
    EXPECT_EQ(caseHome.Value("ComPort"), c.savedPort);
    EXPECT_EQ(caseHome.Value("PortIndex"), c.savedIndex);
    // No row may write to the error stream, where refused writes at close would appear.
    EXPECT_EQ(caseErr.str(), "");
  }
}

// A plain file where the settings folder belongs makes key creation fail. The box carries the
// store's refusal message, and start-up stops before the log, the port and the timer; the image
// defaults are set before the key is made, so they are already in place.
TEST_F(StartUp, KeyThatCannotBeCreatedStopsStartUp) {
  std::ofstream(home.Dir() + "/stbup") << "a file where the settings folder belongs";
  Start();
  EXPECT_EQ(Boxes(out),
            std::vector<std::string>{std::string("Failed to create key ") + kKeyPath});
  EXPECT_TRUE(LogLines(*window).empty());
  EXPECT_FALSE(window->VaComm1.IsOpen());
  EXPECT_FALSE(window->Timer1.isActive());
  EXPECT_EQ(window->Engine.Image.HeaderMagic, "XXXX");  // the defaults came before
}

// ReadEnvironmentValue is given a mixed-case name and matches any entry whose name differs only in
// letter case. A longer name does not match, and with two spellings set the one set later wins,
// which gives "/two". The working path is the value followed by "\c.__b", so an unset or empty
// variable gives just "\c.__b".
TEST_F(StartUp, WorkingPathComesFromTheVariableInAnyLetterCase) {
  EXPECT_EQ(TMainFrm::WorkingPathVariable(), kVariable);
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // set in this order
    const char* value;                                     // of the variable
  };
  const Case cases[] = {
      {"unset", {}, ""},
      {"as named", {{"STBDIR", "/srv/a"}}, "/srv/a"},
      {"lower case", {{"stbdir", "/srv/B"}}, "/srv/B"},
      {"the later entry wins", {{"StbDir", "/one"}, {"STBDIR", "/two"}}, "/two"},
      {"a longer name", {{"STBDIRX", "/no"}}, ""},
      {"empty", {{"STBDIR", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome caseHome;
    // Variables are set in the listed order, which is what the later-entry row depends on.
    for (const auto& [name, value] : c.env) caseHome.SetEnv(name, value);
    EXPECT_EQ(TMainFrm::ReadEnvironmentValue("stbDIR"), c.value);
    caseHome.WriteIni(Ports());
    std::ostringstream caseOut;
    stbup::TMainFrmOptions options;
    options.Headless = true;
    options.Out = &caseOut;
    TMainFrm w(options);
    EXPECT_EQ(w.WorkingPath(), std::string(c.value) + "\\c.__b");
    EXPECT_EQ(w.edFileName->text().toStdString(), w.WorkingPath());
  }
  EXPECT_EQ(TMainFrm::UnshiftText(std::string("\x03XYGINW", 7)), std::string("\xFESTBDIR", 7));
}

// Two parts. First the variable's folder is saved at close and made current by the next start.
// Then saved FileName values decide the current folder that a start leaves behind.
TEST_F(StartUp, SavedFileNameMakesItsFolderCurrent) {
  const std::filesystem::path before = std::filesystem::current_path();
  const std::string folder = home.Dir() + "/work";
  std::filesystem::create_directories(folder);

  // The working path saved at close names the variable's folder for the next start.
  home.SetEnv(kVariable, folder);
  // The first start reads no saved folder, so the current folder must stay as it was.
  Start();
  window->close();
  // The window is destroyed so the next Start builds a new one that reads the file just written.
  window.reset();
  EXPECT_EQ(home.Value("FileName"), folder + "\\c.__b");
  EXPECT_EQ(std::filesystem::current_path(), before);
  Start();
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder));
  window.reset();

  struct Case {
    std::string fileName;
    std::string current;  // the current folder afterwards
  };
  // The folder part ends at the last "/" or "\", so both separators work. A name without a folder,
  // or a folder that cannot be entered, leaves the current folder where it was.
  const Case cases[] = {
      {"c.__b", folder},                       // no folder part: unchanged
      {home.Dir() + "/c.__b", home.Dir()},     // a folder typed with "/"
      {home.Dir() + "\\c.__b", home.Dir()},    // as the tool writes it
      {"/no/such/folder\\c.__b", folder},      // a folder that cannot be entered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    // Reset before each case, so an unchanged folder can be told apart from a change.
    std::filesystem::current_path(folder);
    home.WriteIni(KeySection(c.fileName, "COM1", "0") + Ports());
    Start();
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(c.current));
    window.reset();
  }
}

// The key is removed from the file after start, so each of the three writes at close is refused.
// Each refusal goes to err, in the order FileName, ComPort, PortIndex, yet close still returns
// true, hides the window and leaves the file as written.
TEST_F(StartUp, RefusedWriteAtCloseStillClosesAndIsReported) {
  Start();
  window->show();
  home.WriteIni(Ports());  // the key is gone
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(err.str(),
            "Failed to set data for 'FileName'\nFailed to set data for 'ComPort'\n"
            "Failed to set data for 'PortIndex'\n");
  EXPECT_EQ(home.ReadIni(), Ports());
}

// The saved FileName loses the spaces, tab and newline around it but keeps its inner separators;
// ComPort follows the entry at index 3.
TEST_F(StartUp, ExitClosesAndSavesTrimmedValues) {
  Start();
  window->edFileName->setText(QStringLiteral(" \t/x\\c.__b \n"));
  window->cbPort->setCurrentIndex(3);
  window->show();
  QTest::mouseClick(window->bbExit, Qt::LeftButton);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(home.Value("FileName"), "/x\\c.__b");
  EXPECT_EQ(home.Value("ComPort"), "COM4");
  EXPECT_EQ(home.Value("PortIndex"), "3");
}

// A device path as the stored port (as the port map invites) is not among the selector's
// entries: it is saved back as it was until the operator picks a port in the selector.
TEST_F(StartUp, AStoredDevicePathIsKeptUntilTheOperatorPicksAPort) {
  // One pass keeps the stored device path; the other makes the operator's pick of entry 2, which
  // then decides the saved port and index.
  for (const bool picked : {false, true}) {
    TestHome caseHome;
    caseHome.WriteIni(KeySection("", pty[1].Path(), "0") + Ports());
    // The previous pass's window is destroyed before this pass starts against its own home.
    window.reset();
    Start();
    EXPECT_EQ(window->VaComm1.DeviceName(), pty[1].Path());
    ASSERT_TRUE(window->VaComm1.IsOpen());
    if (picked) {
      window->cbPort->setCurrentIndex(2);
      // activated is emitted as a real pick would emit it; setting the index from the program
      // alone switches nothing.
      emit window->cbPort->activated(2);
    }
    window->close();
    EXPECT_EQ(caseHome.Value("ComPort"), picked ? "COM3" : pty[1].Path()) << picked;
    EXPECT_EQ(caseHome.Value("PortIndex"), picked ? "2" : "0") << picked;
  }
}

// Every port maps to the missing device, so no port opens before the layout is measured.
TEST_F(StartUp, WindowIsLaidOutInItsRowsAndNothingIsClipped) {
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  Start();
  TMainFrm& w = *window;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  EXPECT_EQ(w.windowTitle(), QStringLiteral("UP ~0_0~"));
  EXPECT_TRUE(w.windowIcon().isNull());
  EXPECT_EQ(w.size(), QSize(344, 340));
  // Equal minimum and maximum sizes make the window fixed in size, matching the missing maximize
  // button.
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
  // The expected list fixes the order in which findChildren returns the panel's labels as well as
  // their texts.
  for (QLabel* l : w.Panel4->findChildren<QLabel*>()) labels << l->text();
  EXPECT_EQ(labels, QStringList({"Hardware", "Software", "Type", "Model", "StartBlock"}));
  EXPECT_EQ(w.lableDownLoad->text(), QStringLiteral("DD"));
  EXPECT_EQ(w.lableFlashWrite->text(), QStringLiteral("WR"));

  // Every visible caption fits its widget, and every widget lies inside the window, with
  // the longest texts the panel shows in place.
  w.edStartBlock->setText(QStringLiteral("0  (1179648 Bytes)"));
  w.labelFileSize->setText(QStringLiteral("(1179648 / 1179648)"));
  w.bbConnect->setText(QStringLiteral("Disconnected"));
  w.bbConnect->show();
  QApplication::processEvents();
  // Each visible descendant is mapped into window coordinates and must lie inside the window.
  // Labels, buttons and combo boxes must also be at least as wide as their minimum size hint, so
  // their text is not cut.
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
    // The text must leave at least 4 pixels of the contents rectangle free.
    EXPECT_LE(textWidth, e->contentsRect().width() - 4) << e->objectName().toStdString();
  }
  EXPECT_LE(w.labelFileSize->fontMetrics().horizontalAdvance(w.labelFileSize->text()),
            w.labelFileSize->width());
  EXPECT_GE(w.Memo2->height(), 80);  // room for the log
}

}  // namespace
