// Keys typed on the window: the two code matchers, Enter, and where keys come from.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <QComboBox>
#include <QApplication>
#include <QPushButton>

#include "AppTestSupport.h"
#include "KeyInput.h"

using namespace stbup_test;

namespace {

class Keys : public WindowTest {
 protected:
  // Each character goes to TypeKey in turn, so a string stands for a run of key presses, with '\r'
  // as Enter.
  void Type(const std::string& keys) {
    for (const char k : keys) window->TypeKey(k);
  }
  // Counts the log lines for a mode, which every case compares with how many times that code
  // should have been entered.
  int Supervisor() { return CountLines(*window, "Supervisor Mode"); }
  int Engineer() { return CountLines(*window, "Engineer Mode"); }
};

TEST_F(Keys, MatchersEnterTheModesExactlyAsTyped) {
  Start();
  const std::string super = window->SupervisorCode();
  const std::string eng = window->EngineerCode();
  ASSERT_EQ(super, "19990715");
  ASSERT_EQ(eng.size(), 5u);
  for (const char c : eng) ASSERT_TRUE(c >= 'a' && c <= 'z');
  // In the "first key twice, engineer" case the doubled letter must count as a fresh start, which
  // only holds if the code's second letter differs from its first.
  ASSERT_NE(eng[0], eng[1]);  // the restart case below needs it

  std::string upper = eng;
  // This upper-cases correctly only because every letter was checked to be in a–z.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  struct Case {
    const char* name;
    std::string keys;
    int supervisor, engineer;  // mode lines logged
  };
  // The cases show that a wrong key restarts the code only if that key is the code's first key:
  // "1"+super gives "119990715", where the second '1' fails as the second key but begins a new
  // run, so the mode is entered once; "one past the end" adds "9990715", which has no leading '1'
  // and so matches nothing more.
  const Case cases[] = {
      {"supervisor code", super, 1, 0},
      {"engineer code", eng, 0, 1},
      {"a wrong fifth key", super.substr(0, 4) + "x" + super.substr(4), 0, 0},
      {"first key twice restarts at 2", "1" + super, 1, 0},
      {"first key twice, engineer", eng.substr(0, 1) + eng, 0, 1},
      {"typed twice logs twice", super + super, 2, 0},
      {"after a key in neither code", "#" + super + "#" + eng, 1, 1},
      // The code is in there, but its "1" was taken as the code's seventh key.
      {"no longer overlap is kept", super.substr(0, 7) + super.substr(1), 0, 0},
      {"case matters", upper, 0, 0},
      {"Enter breaks a code", super.substr(0, 3) + "\r" + super.substr(3), 0, 0},
      {"one past the end matches nothing", super + super.substr(1), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window for each case keeps one case's matcher progress and mode flags from reaching
    // the next.
    window.reset();
    Start();
    Type(c.keys);
    EXPECT_EQ(Supervisor(), c.supervisor);
    EXPECT_EQ(Engineer(), c.engineer);
    EXPECT_EQ(window->Engine.SupervisorMode, c.supervisor > 0);
    EXPECT_EQ(window->Engine.EngineerMode, c.engineer > 0);
  }
}

TEST_F(Keys, ModesAreAnnouncedByEveryStart) {
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  Start();
  Type(window->EngineerCode() + window->SupervisorCode() + "\r");
  const std::vector<std::string> lines = LogLines(*window);
  const auto again = std::find(lines.rbegin(), lines.rend(), "> Good file.");
  // rend() minus the found position is the line's index plus one, so at least 5 means four lines
  // come before it; if the line is missing the difference is 0 and the check fails.
  ASSERT_GE(lines.rend() - again, 5);
  // Reverse iterators read the four lines before the last "> Good file." from nearest to farthest.
  EXPECT_EQ(std::vector<std::string>(again + 1, again + 5),
            (std::vector<std::string>{"Supervisor Mode", "Engineer Mode", "Supervisor Mode",
                                      "Engineer Mode"}));
}

TEST_F(Keys, EnterStartsAnAttemptOnlyWhileThePortIsClosed) {
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  Start();
  ASSERT_FALSE(window->VaComm1.IsOpen());
  EXPECT_EQ(Boxes(out), std::vector<std::string>{"Serial Port Open Error"});

  // The port comes back: Enter opens it and the start byte goes out.
  home.WriteIni(KeySection("", "COM1", "0") + Ports());
  Type("\r");
  ASSERT_TRUE(window->VaComm1.IsOpen());
  EXPECT_EQ(pty[0].Receive(1), "\x07");
  EXPECT_FALSE(window->bbConnect->isVisibleTo(window.get()));
  EXPECT_EQ(CountLines(*window, "> Good file."), 2);

  // While open, Enter does nothing beyond the matchers.
  window->StopWakeUpTimer();
  Type("\r\r");
  EXPECT_EQ(CountLines(*window, "> Good file."), 2);
  EXPECT_EQ(pty[0].Drain(300), "");
}

TEST_F(Keys, ReachTheHandlerFromTheWindowAndTheLogPaneOnly) {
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
    const int before = Supervisor();
    c.target->setFocus();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == c.target; }));
    // Focused port selector and Exit button take the keys themselves, so the handler never sees
    // the code.
    QTest::keyClicks(c.target, QString::fromStdString(window->SupervisorCode()));
    EXPECT_EQ(Supervisor() - before, c.reaches ? 1 : 0);
  }
  // Typing the digits into the port selector left its choice unchanged.
  EXPECT_EQ(window->cbPort->currentIndex(), 0);
}

TEST(KeyInput, EachByteIsAKeyAndLfIsEnter) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string keys;
  stbup::TKeyInput input(fds[0], [&](char k) { keys += k; });
  ASSERT_TRUE(input.Reading());
  const std::string typed = "19990715\na\rb";
  ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_TRUE(WaitFor([&] { return keys.size() == typed.size(); }));
  // LF becomes CR, CR stays CR, and every other byte passes through unchanged, in order.
  EXPECT_EQ(keys, "19990715\ra\rb");
  ::close(fds[1]);  // end of input stops the reading, nothing else
  EXPECT_TRUE(WaitFor([&] { return !input.Reading(); }));
  EXPECT_EQ(keys, "19990715\ra\rb");
  ::close(fds[0]);

  // Given a descriptor of -1, TKeyInput never starts reading, so the callback is never called.
  stbup::TKeyInput none(-1, [&](char k) { keys += k; });
  EXPECT_FALSE(none.Reading());
}

}  // namespace
