// The Windows window as the view of a real station: its controls show what the station says,
// and the operator's keys, clicks and picks reach the station.
#include "WinAppTestSupport.h"

#include <commctrl.h>

using namespace stbup_test;
using stbup::TWinMainFrm;

namespace {

class WinWindow : public WinWindowTest {
 protected:
  // The operator picks entry i of the port selector: only a pick notifies.
  void Pick(int i) {
    ::SendMessageW(window->cbPort, CB_SETCURSEL, i, 0);
    ::SendMessageW(window->Handle(), WM_COMMAND,
                   MAKEWPARAM(::GetDlgCtrlID(window->cbPort), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(window->cbPort));
  }
  void Type(HWND target, const std::string& keys) {
    for (const char c : keys) ::SendMessageW(target, WM_CHAR, static_cast<unsigned char>(c), 1);
  }
};

// Plays the operator in front of message boxes: a hook on the loop's thread is told of each
// box as it becomes active, reads it, and dismisses it.
class OperatorHand {
 public:
  struct Seen {
    std::string caption, text;
  };
  OperatorHand() {
    current_ = this;
    hook_ = ::SetWindowsHookExW(WH_CBT, &OperatorHand::Hook, nullptr, ::GetCurrentThreadId());
  }
  ~OperatorHand() {
    if (hook_) ::UnhookWindowsHookEx(hook_);
    current_ = nullptr;
  }
  std::vector<Seen> Taken() const { return seen_; }

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
    const HWND w = reinterpret_cast<HWND>(wp);
    wchar_t cls[16] = {};
    if (code == HCBT_ACTIVATE && current_ && ::GetClassNameW(w, cls, 16) &&
        ::wcscmp(cls, L"#32770") == 0 && w != current_->last_) {
      current_->last_ = w;  // a box is activated again when it gets the focus back
      current_->seen_.push_back({Text(w), Text(::GetDlgItem(w, 0xFFFF))});
      ::PostMessageW(w, WM_COMMAND, IDOK, 0);
    }
    return ::CallNextHookEx(nullptr, code, wp, lp);
  }
  static inline OperatorHand* current_ = nullptr;
  HHOOK hook_ = nullptr;
  HWND last_ = nullptr;
  std::vector<Seen> seen_;
};

TEST_F(WinWindow, IsLaidOutInItsRowsAndNothingIsClippedAtEveryScale) {
  settings.MapPorts({kMissingPort, kMissingPort, kMissingPort, kMissingPort});
  Start();
  TWinMainFrm& w = *window;
  w.Show();

  EXPECT_EQ(Text(w.Handle()), "UP ~0_0~");
  EXPECT_EQ(::SendMessageW(w.Handle(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_EQ(::GetClassLongPtrW(w.Handle(), GCLP_HICON), 0u);
  const LONG style = ::GetWindowLongW(w.Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);  // fixed size

  std::vector<std::string> ports;
  wchar_t item[32];
  for (int i = 0; i < ::SendMessageW(w.cbPort, CB_GETCOUNT, 0, 0); ++i) {
    ::SendMessageW(w.cbPort, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    ports.emplace_back(item, item + ::wcslen(item));
  }
  EXPECT_EQ(ports, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4"}));
  EXPECT_EQ(::GetWindowLongW(w.cbPort, GWL_STYLE) & 3, CBS_DROPDOWNLIST);  // no typing
  EXPECT_EQ(Text(w.bbExit), "Exit");
  RECT exitR, portR;
  ::GetWindowRect(w.bbExit, &exitR);
  ::GetWindowRect(w.cbPort, &portR);
  EXPECT_GE(portR.top, exitR.bottom);  // the port controls on the tool bar's second row

  for (HWND e : {w.edHV, w.edSV, w.edType, w.edModelName, w.edStartBlock}) {
    EXPECT_FALSE(::IsWindowEnabled(e));
    EXPECT_TRUE(::GetWindowLongW(e, GWL_STYLE) & ES_READONLY);
    EXPECT_TRUE(Shown(e));
  }
  EXPECT_FALSE(Shown(w.edFileName));
  EXPECT_FALSE(Shown(w.Label3));
  EXPECT_EQ(Text(w.Label3), "???");
  for (HWND b : {w.pb1, w.pb2}) {
    EXPECT_EQ(::SendMessageW(b, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(::SendMessageW(b, PBM_GETRANGE, FALSE, 0), 100);
  }
  EXPECT_EQ(Text(w.labelFileSize), "(  /  )");
  const LONG memo = ::GetWindowLongW(w.Memo2, GWL_STYLE);
  EXPECT_TRUE(memo & ES_READONLY);
  EXPECT_TRUE(memo & ES_MULTILINE);
  EXPECT_TRUE((memo & WS_HSCROLL) && (memo & WS_VSCROLL));
  std::vector<std::string> captions;
  for (HWND c : w.Captions) captions.push_back(Text(c));
  EXPECT_EQ(captions, (std::vector<std::string>{"Hardware", "Software", "Type", "Model", "StartBlock", "Image"}));
  EXPECT_EQ(Text(w.lableDownLoad), "DD");
  EXPECT_EQ(Text(w.lableFlashWrite), "WR");

  // The longest texts the panel shows, at 100%, 150% and 200%.
  ::SetWindowTextW(w.edStartBlock, L"0  (1179648 Bytes)");
  ::SetWindowTextW(w.labelFileSize, L"(1179648 / 1179648)");
  w.ShowConnectButton(true, "Disconnected");
  for (const int dpi : {96, 144, 192}) {
    w.ApplyDpi(dpi);
    ExpectLaidOutWithin(w, dpi);
    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(w.Memo2, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -::MulDiv(8, dpi, 72));  // 8 points at every scale
    RECT memoR;
    ::GetClientRect(w.Memo2, &memoR);
    EXPECT_GE(memoR.bottom, ::MulDiv(80, dpi, 96));  // room for the log
  }
}

TEST_F(WinWindow, ControlsShowWhatTheStationSays) {
  settings.MapPorts({CableEnd(), kMissingPort, kMissingPort, kMissingPort});
  Start();
  TWinMainFrm& w = *window;
  const stbup::TImagePanel& panel = station->Engine().Panel;
  ASSERT_TRUE(station->Port().IsOpen());
  EXPECT_EQ(Text(w.edModelName), panel.edModelName);
  EXPECT_EQ(Text(w.edHV), panel.edHV);
  EXPECT_EQ(Text(w.edSV), panel.edSV);
  EXPECT_EQ(Text(w.edType), panel.edType);
  EXPECT_EQ(Text(w.edStartBlock), panel.edStartBlock);
  EXPECT_FALSE(Text(w.edType).empty());
  EXPECT_EQ(Text(w.edFileName), station->Settings().WorkingPath());
  EXPECT_FALSE(Shown(w.bbConnect));
  EXPECT_EQ(Text(w.bbConnect), "Connected");
  EXPECT_EQ(::SendMessageW(w.cbPort, CB_GETCURSEL, 0, 0), 0);
  // The selector's tip names the device behind each entry.
  wchar_t tip[1024] = {};
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.hwnd = w.Handle();
  tool.uId = reinterpret_cast<UINT_PTR>(w.cbPort);
  tool.lpszText = tip;
  ::SendMessageW(w.PortTip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
  const std::string tipText(tip, tip + ::wcslen(tip));
  EXPECT_NE(tipText.find("COM1: " + CableEnd()), std::string::npos) << tipText;
  EXPECT_NE(tipText.find(std::string("COM4: ") + kMissingPort), std::string::npos) << tipText;
  ASSERT_FALSE(LogLines(w).empty());
  EXPECT_EQ(LogLines(w).front(), "> Good file.");

  station->SetDownloadProgress(150);
  station->SetFlashProgress(40);
  EXPECT_EQ(::SendMessageW(w.pb1, PBM_GETPOS, 0, 0), 100);
  EXPECT_EQ(::SendMessageW(w.pb2, PBM_GETPOS, 0, 0), 40);
  station->SetFileSizeLabel("(1024 / 1179648)");
  EXPECT_EQ(Text(w.labelFileSize), "(1024 / 1179648)");
  station->SetTargetSummary("L 102, u-C[0]");
  EXPECT_EQ(Text(w.Label3), "L 102, u-C[0]");
  EXPECT_FALSE(Shown(w.Label3));
  station->Log(std::string("TargetInfo\xB5", 11));  // a box's byte, shown as Latin-1
  EXPECT_EQ(LogLines(w).back(), std::string("TargetInfo\xB5", 11));
  station->SetPortControlsEnabled(false);
  EXPECT_FALSE(::IsWindowEnabled(w.cbPort));
  EXPECT_FALSE(::IsWindowEnabled(w.bbExit));
  station->SetPortControlsEnabled(true);
  EXPECT_TRUE(::IsWindowEnabled(w.cbPort));
  EXPECT_TRUE(::IsWindowEnabled(w.bbExit));

  // A port that is not there: the connect button comes up.
  station->cbPortChange(3);
  EXPECT_TRUE(Shown(w.bbConnect));
  EXPECT_EQ(Text(w.bbConnect), "Disconnected");
}

// A long shift: the log pane keeps the newest lines and lets the oldest go; a line holds
// whatever the box sent as one line.
TEST_F(WinWindow, TheLogPaneKeepsItsNewestLines) {
  settings.MapPorts({kMissingPort, kMissingPort, kMissingPort, kMissingPort});
  Start();
  for (int i = 0; i < 5000; ++i) station->Log("line " + std::to_string(i));
  station->Log("a\rb");
  const std::vector<std::string> log = LogLines(*window);
  EXPECT_EQ(log.size(), 2000u);
  EXPECT_EQ(log.front(), "line 3001");
  EXPECT_EQ(log[log.size() - 2], "line 4999");
  EXPECT_EQ(log.back(), "a b");
}

TEST_F(WinWindow, KeysReachTheStationFromTheWindowAndTheLogPaneOnly) {
  settings.MapPorts({CableEnd(), kMissingPort, kMissingPort, kMissingPort});
  Start();
  window->Show();
  struct Case {
    const char* name;
    HWND target;
    bool reaches;
  };
  const Case cases[] = {
      {"log pane", window->Memo2, true},
      {"window", window->Handle(), true},
      {"port selector", window->cbPort, false},
      {"Exit button", window->bbExit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = CountLines(*window, "Supervisor Mode");
    Type(c.target, station->Operator().SupervisorCode());
    EXPECT_EQ(CountLines(*window, "Supervisor Mode") - before, c.reaches ? 1 : 0);
  }
  EXPECT_EQ(::SendMessageW(window->cbPort, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(station->Settings().PortIndex(), 0);
  EXPECT_FALSE(station->Ended());
  // Enter on the log pane starts an attempt while the port is closed.
  station->cbPortChange(1);
  ASSERT_FALSE(station->Port().IsOpen());
  const int failed = CountLines(*window, "COM2 Disconnected !");
  Type(window->Memo2, "\r");
  EXPECT_EQ(CountLines(*window, "COM2 Disconnected !"), failed + 1);
}

TEST_F(WinWindow, ClicksAndPicksReachTheStation) {
  settings.MapPorts({kMissingPort, CableEnd(), kMissingPort, kMissingPort});
  Pty farEnd;
  Start();
  window->Show();
  ASSERT_FALSE(station->Port().IsOpen());
  ASSERT_TRUE(Shown(window->bbConnect));

  // The connect button tries again, on the same port.
  ::SendMessageW(window->bbConnect, BM_CLICK, 0, 0);
  EXPECT_EQ(CountLines(*window, "COM1 Disconnected !"), 2);

  // Selecting from the program switches nothing; the operator's pick does.
  ::SendMessageW(window->cbPort, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(station->Port().DeviceName(), "COM1");
  Pick(1);
  EXPECT_EQ(station->Settings().PortIndex(), 1);
  EXPECT_EQ(station->Port().DeviceName(), "COM2");
  EXPECT_TRUE(station->Port().IsOpen());
  EXPECT_EQ(LogLines(*window).back(), "COM2 Connected !");
  EXPECT_FALSE(Shown(window->bbConnect));
  // The wake-up timer runs on the message loop.
  std::string got;
  EXPECT_TRUE(WaitFor([&] { return (got += farEnd.Receive(1, 0)).size() >= 1; }));
  EXPECT_EQ(got.substr(0, 1), "\x1F");
}

TEST_F(WinWindow, TheCloseBoxAndExitEndTheStationAndWriteTheSettings) {
  for (const bool closeBox : {true, false}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    TestSettings caseSettings;
    caseSettings.MapPorts({kMissingPort, kMissingPort, CableEnd(), kMissingPort});
    Start();
    window->Show();
    Pick(2);
    if (closeBox)
      ::SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    else
      ::SendMessageW(window->bbExit, BM_CLICK, 0, 0);
    EXPECT_TRUE(station->Ended());
    EXPECT_FALSE(::IsWindowVisible(window->Handle()));
    EXPECT_EQ(caseSettings.Value("FileName"), "\\c.__b");
    EXPECT_EQ(caseSettings.Value("ComPort"), "COM3");
    EXPECT_EQ(caseSettings.Value("PortIndex"), "2");
    TearDown();
  }
}

// A log-off or a shut-down while the station serves: it ends as Exit does before the
// window procedure returns, after which the system may end the process.
TEST_F(WinWindow, TheSessionsEndEndsTheStationBeforeTheWindowLetsGo) {
  settings.MapPorts({CableEnd(), kMissingPort, kMissingPort, kMissingPort});
  Start();
  window->Show();
  Pick(0);
  EXPECT_EQ(::SendMessageW(window->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_FALSE(station->Ended());  // asked only
  ::SendMessageW(window->Handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_TRUE(station->Ended());
  EXPECT_EQ(settings.Value("ComPort"), "COM1");
}

// The box shows the text, and the reasons the station gave under it; none without a reason,
// and none at all for a window that does not show boxes. Each waits for the operator.
TEST(WinWindowMessages, ABoxShowsTheReasonsUnderItsText) {
  struct Case {
    const char* name;
    bool show;
    std::vector<std::string> details;
    std::vector<std::string> seen;  // the text of each box seen
  };
  const Case cases[] = {
      {"with reasons", true,
       {"  \\\\.\\COM250: File not found", "  Ports present:", "    COM1   \\Device\\Serial0"},
       {"Serial Port Open Error\r\n\r\n\\\\.\\COM250: File not found\r\nPorts present:\r\n  COM1   \\Device\\Serial0"}},
      {"without", true, {}, {"Serial Port Open Error"}},
      {"not shown", false, {"  a reason"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWinMainFrm w(c.show);
    DrainMessages();  // an earlier test's end of the loop would end the box at once
    std::vector<OperatorHand::Seen> seen;
    {
      OperatorHand hand;
      w.ShowMessage("Serial Port Open Error", c.details);  // returns once dismissed
      seen = hand.Taken();
    }
    std::vector<std::string> texts;
    for (const OperatorHand::Seen& s : seen) {
      EXPECT_EQ(s.caption, "UP ~0_0~");
      texts.push_back(s.text);
    }
    EXPECT_EQ(texts, c.seen);
  }
}

}  // namespace
