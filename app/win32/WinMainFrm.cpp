// Principles of operation. Every control is made once, with an id, as a child of the main
// window (the panels are frames drawn behind their controls, so that every notification
// comes to one window procedure). Positions are kept in pixels at 96 dots per inch and
// scaled to the window's DPI, fonts are made for it, and both are made anew when the window
// moves to a monitor of another scale; a width that holds text is what the text measures in
// those fonts when that is more than the window was drawn with (WinLayout.cpp). The station's
// texts are UTF-8 where they are (the system's), else bytes, each the Latin-1 character it is,
// as the Qt window shows them.
// Our headers before the system's: <windows.h> defines the serial layer's EV_* and CE_*.
#include "LaneRow.h"
#include "Lanes.h"
#include "LanesPanel.h"
#include "Station.h"
#include "VaWin32Text.h"
#include "WinMainFrm.h"
#include "ControlIds.h"
#include "WinLayout.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cwchar>

namespace stbup {

namespace {

constexpr int kLogLines = 2000;  // what the log pane keeps, as in the Qt window
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// What the station shows: the system's texts (an error's, an adapter's name) are UTF-8, a box's
// bytes are taken one a character.
std::wstring ViewText(const std::string& s) {
  if (std::optional<std::wstring> utf16 = va::VaUtf16(s)) return *std::move(utf16);
  std::wstring w;
  w.reserve(s.size());
  for (const char c : s) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return w;
}

constexpr UINT_PTR kClockTimer = 1;  // the rows' times, once a second
// The lanes menu's items: a free port to add a lane on, by its place in the menu; a lane to
// remove, by its index.
constexpr int kAddLaneCommand = 1, kRemoveLaneCommand = 10000;

std::wstring OneLine(std::wstring text) {
  // One entry is one line of the pane, whatever it holds.
  std::replace_if(text.begin(), text.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
  return text;
}

// A menu item's text as shown: an ampersand is not a mnemonic's mark.
std::wstring MenuText(const std::string& text) {
  std::wstring w;
  for (const wchar_t c : ViewText(text)) {
    if (c == L'&') w.push_back(c);
    w.push_back(c);
  }
  return w;
}

HFONT NewFont(const wchar_t* face, int points, int dpi, bool bold = false) {
  return ::CreateFontW(-::MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                       FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
}

}  // namespace

// One lane's row: what its station shows, in a line of the table, and its log lines marked.
class TWinMainFrm::TLaneRow : public TLaneRowView {
 public:
  TLaneRow(TWinMainFrm& window, int index, const std::string& name)
      : TLaneRowView(window, index, name), window_(window) {
    const auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int column) {
      return window_.Child(0, cls, text, WS_VISIBLE | style, LaneControlId(index, column));
    };
    // Statics tell of the mouse only with SS_NOTIFY, which their tips need.
    const HWND port = make(L"STATIC", ViewText(name).c_str(), SS_LEFT | SS_NOTIFY | SS_PATHELLIPSIS, lcPort);
    state_ = make(L"STATIC", L"", SS_LEFT, lcState);
    dd_ = make(PROGRESS_CLASSW, L"", PBS_SMOOTH, lcDD);
    wr_ = make(PROGRESS_CLASSW, L"", PBS_SMOOTH, lcWR);
    for (HWND bar : {dd_, wr_}) ::SendMessageW(bar, PBM_SETRANGE32, 0, 100);
    box_ = make(L"STATIC", L"", SS_LEFT | SS_NOTIFY | SS_ENDELLIPSIS, lcBox);
    time_ = make(L"STATIC", L"", SS_RIGHT, lcTime);
    counts_ = make(L"STATIC", L"", SS_RIGHT | SS_NOTIFY, lcCounts);
    window_.SetTip(port, ViewText(name));
    window_.SetTip(box_, L"");
    window_.SetTip(counts_, L"upgraded / failed");
    Show();
  }
  ~TLaneRow() override {
    for (int c = 0; c < kLaneColumns; ++c)
      if (const HWND control = ::GetDlgItem(window_.hwnd_, LaneControlId(Index(), c)))
        ::DestroyWindow(control);
  }
  TLaneRow(const TLaneRow&) = delete;
  TLaneRow& operator=(const TLaneRow&) = delete;

  void SetDownloadProgress(int percent) override { ::SendMessageW(dd_, PBM_SETPOS, percent, 0); }
  void SetFlashProgress(int percent) override { ::SendMessageW(wr_, PBM_SETPOS, percent, 0); }

 private:
  void DrawStatus(const std::string& state, const std::string& counts) override {
    ::SetWindowTextW(state_, ViewText(state).c_str());
    ::SetWindowTextW(counts_, ViewText(counts).c_str());
  }
  void DrawTime(const std::string& time) override { ::SetWindowTextW(time_, ViewText(time).c_str()); }
  void DrawBox(const std::string& box) override {
    ::SetWindowTextW(box_, ViewText(box).c_str());
    window_.SetTip(box_, ViewText(box));  // wider than its column
  }
  void LaneLog(const std::string& line) override { window_.LaneLog(Name(), line); }
  void LanesChanged() override { window_.LanesChanged(); }

  TWinMainFrm& window_;
  HWND state_, dd_, wr_, box_, time_, counts_;
};

TWinMainFrm::TWinMainFrm(bool showMessages) : showMessages_(showMessages), log_(kLogLines) {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&icc);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &TWinMainFrm::Proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainFrmClass;
  // No icon of the window's own, as in the Qt window; the program file carries the icon.
  ::RegisterClassExW(&wc);
  const std::wstring caption = ViewText(TStationView::Caption());
  hwnd_ = ::CreateWindowExW(0, kMainFrmClass, caption.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            kWidth, kHeight, nullptr, nullptr, wc.hInstance, this);
  logBrush_ = ::GetSysColorBrush(COLOR_WINDOW);
  CreateControls();
  ApplyDpi(static_cast<int>(::GetDpiForWindow(hwnd_)));
}

TWinMainFrm::~TWinMainFrm() {
  station_ = nullptr;
  lanes_ = nullptr;
  if (hwnd_) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
  if (lanesMenu_) ::DestroyMenu(lanesMenu_);
  FreeFonts();
}

void TWinMainFrm::FreeFonts() {
  for (HFONT* f : {&font_, &logFont_, &boldFont_}) {
    if (*f) ::DeleteObject(*f);
    *f = nullptr;
  }
}

void TWinMainFrm::Attach(TStation* station, TLanes* lanes) {
  station_ = station;
  lanes_ = lanes;
  LanesChanged();
}

void TWinMainFrm::Show() {
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd_);
  ::SetFocus(Memo2);
}

// --- layout ------------------------------------------------------------------------------

HWND TWinMainFrm::Child(DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
  return ::CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           ::GetModuleHandleW(nullptr), nullptr);
}

void TWinMainFrm::CreateControls() {
  const HINSTANCE inst = ::GetModuleHandleW(nullptr);
  const auto make = [this](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return Child(exStyle, cls, text, style, id);
  };
  ToolBar1 = make(0, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDFRAME, idToolBar1);
  Panel4 = make(0, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDFRAME, idPanel4);
  Panel1 = make(0, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDFRAME, idPanel1);
  Panel2 = make(0, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDFRAME, idPanel2);

  bbExit = make(0, L"BUTTON", L"Exit", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, idExit);
  bbLanes = make(0, L"BUTTON", L"Lanes", WS_TABSTOP | BS_PUSHBUTTON, idLanes);
  cbPort = make(0, WC_COMBOBOXW, L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, idPort);
  for (const std::string& name : TStationView::PortNames())
    ::SendMessageW(cbPort, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ViewText(name).c_str()));
  bbConnect = make(0, L"BUTTON", L"Connected", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, idConnect);

  const wchar_t* captions[] = {L"Hardware", L"Software", L"Type", L"Model", L"StartBlock", L"Image"};
  for (int i = 0; i < 6; ++i)
    Captions.push_back(make(0, L"STATIC", captions[i], WS_VISIBLE | SS_RIGHT, idCaption + i));
  const auto field = [&](int id, bool shown) {
    return make(WS_EX_CLIENTEDGE, L"EDIT", L"",
                (shown ? WS_VISIBLE : 0) | WS_DISABLED | ES_READONLY | ES_AUTOHSCROLL, id);
  };
  edHV = field(idHV, true);
  edSV = field(idSV, true);
  edType = field(idType, true);
  edModelName = field(idModelName, true);
  edStartBlock = field(idStartBlock, true);
  edFileName = field(idFileName, false);
  // Read-only, and enabled so that its tip, the path, shows.
  edImage = make(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, idImage);
  bbOpenImage = make(0, L"BUTTON", ViewText(TLanesControls::kOpenImage).c_str(),
                     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, idOpenImage);
  bbBuiltinImage = make(0, L"BUTTON", ViewText(TLanesControls::kBuiltinImage).c_str(),
                        WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, idBuiltinImage);

  lableDownLoad = make(0, L"STATIC", L"DD", WS_VISIBLE | SS_RIGHT, idDownLoad);
  pb1 = make(0, PROGRESS_CLASSW, L"", WS_VISIBLE | PBS_SMOOTH, idPb1);
  lableFlashWrite = make(0, L"STATIC", L"WR", WS_VISIBLE | SS_RIGHT, idFlashWrite);
  pb2 = make(0, PROGRESS_CLASSW, L"", WS_VISIBLE | PBS_SMOOTH, idPb2);
  for (HWND bar : {pb1, pb2}) ::SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  labelFileSize = make(0, L"STATIC", L"(  /  )", WS_VISIBLE | SS_CENTER, idFileSize);

  Memo2 = make(WS_EX_CLIENTEDGE, L"EDIT", L"",
               WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                   ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_NOHIDESEL,
               idMemo2);
  ::SendMessageW(Memo2, EM_SETLIMITTEXT, 0, 0);  // the line count bounds it, not the control
  ::SetWindowSubclass(Memo2, &TWinMainFrm::LogProc, 1, reinterpret_cast<DWORD_PTR>(this));

  Label3 = make(0, L"STATIC", L"???", 0, idLabel3);  // never shown: the target summary
  // The frames lie behind the controls on them; the tab order follows the rest.
  for (HWND frame : {Panel2, Panel1, Panel4, ToolBar1})
    ::SetWindowPos(frame, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  PortTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_,
                              nullptr, inst, nullptr);
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(cbPort);
  tool.lpszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(PortTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TWinMainFrm::ApplyDpi(int dpi) {
  dpi_ = dpi > 0 ? dpi : 96;
  FreeFonts();
  // The window's font where the system has it, else what the font mapper finds nearest.
  font_ = NewFont(L"MS Sans Serif", 8, dpi_);
  logFont_ = NewFont(L"Verdana", 8, dpi_);
  boldFont_ = NewFont(L"MS Sans Serif", 8, dpi_, true);

  // The frame is drawn at the DPI the system gives the window, which a move to another
  // monitor has already changed when the new layout comes.
  const int lanes = static_cast<int>(rows_.size());
  const TLayout layout = Layout(lanes, MeasureTexts(*this, font_, boldFont_));
  RECT frame{0, 0, ::MulDiv(layout.width, dpi_, 96), ::MulDiv(HeightFor(lanes), dpi_, 96)};
  ::AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, ::GetDpiForWindow(hwnd_));
  ::SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  const std::vector<TPlace>& places = layout.places;
  HDWP moves = ::BeginDeferWindowPos(static_cast<int>(places.size()));
  for (const TPlace& p : places) {
    const HWND c = ::GetDlgItem(hwnd_, p.id);
    const auto s = [&](LONG v) { return ::MulDiv(v, dpi_, 96); };
    if (c && moves)
      moves = ::DeferWindowPos(moves, c, nullptr, s(p.r.left), s(p.r.top), s(p.r.right),
                               s(p.r.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (moves) ::EndDeferWindowPos(moves);
  for (HWND c = ::GetWindow(hwnd_, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    const int id = ::GetDlgCtrlID(c);
    const bool head = c == Label3 || (id >= idLaneHead && id < idLaneHead + kLaneColumns);
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(c == Memo2 ? logFont_ : head ? boldFont_ : font_), TRUE);
  }
  for (HWND tip : {PortTip, LaneTip}) {
    if (!tip) continue;
    ::SendMessageW(tip, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    ::SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, ::MulDiv(600, dpi_, 96));
  }
  // The frames do not paint their insides: what a control left where it no longer lies
  // would stay on them.
  ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// --- the operator ------------------------------------------------------------------------

void TWinMainFrm::Forward(const std::function<void()>& step) {
  if (!station_) return;
  try {
    step();
  } catch (...) {
    station_->HandleException(std::current_exception());
  }
}

void TWinMainFrm::KeyOf(WPARAM ch) {
  if (ch > 0xFF) return;
  if (lanes_) lanes_->TypeKey(static_cast<char>(ch));
  else if (station_) station_->TypeKey(static_cast<char>(ch));
}

void TWinMainFrm::OnCommand(int id, int code) {
  if (id == idExit && code == BN_CLICKED) {
    if (lanes_) lanes_->Exit();
    else if (station_) station_->Exit1Click();
  } else if (id == idLane && code == CBN_SELCHANGE) {
    if (log_.Pick(static_cast<int>(::SendMessageW(cbLane, CB_GETCURSEL, 0, 0)))) ShowLaneLog();
  } else if (id == idLanes && code == BN_CLICKED) {
    RECT button;
    ::GetWindowRect(bbLanes, &button);
    DropLanesMenu({button.left, button.bottom}, &button);
  } else if (id == idOpenImage && code == BN_CLICKED) {
    OpenImage();
  } else if (id == idBuiltinImage && code == BN_CLICKED) {
    if (lanes_) Forward([this] { lanes_->ChooseImage(""); });
    LanesChanged();
  } else if (id == idConnect && code == BN_CLICKED) {
    Forward([this] { station_->bbConnectClick(); });
  } else if (id == idPort && code == CBN_SELCHANGE) {
    // Only the operator's pick notifies: selecting from the program switches nothing.
    const int i = static_cast<int>(::SendMessageW(cbPort, CB_GETCURSEL, 0, 0));
    if (i >= 0) Forward([this, i] { station_->cbPortChange(i); });
  }
}

bool TWinMainFrm::PreTranslate(MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB) return false;
  if (msg.hwnd != hwnd_ && !::IsChild(hwnd_, msg.hwnd)) return false;
  // A dropped-down list keeps its keys.
  if (::SendMessageW(cbPort, CB_GETDROPPEDSTATE, 0, 0)) return false;
  if (cbLane && ::SendMessageW(cbLane, CB_GETDROPPEDSTATE, 0, 0)) return false;
  const bool back = ::GetKeyState(VK_SHIFT) < 0;
  if (const HWND next = ::GetNextDlgTabItem(hwnd_, ::GetFocus(), back)) ::SetFocus(next);
  return true;
}

LRESULT CALLBACK TWinMainFrm::LogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                      DWORD_PTR self) {
  // Keys typed on the log pane are the operator's, as on the window itself; the pane keeps
  // only select-all and copy for itself (read-only, it would beep at the rest).
  if (msg == WM_CHAR) {
    reinterpret_cast<TWinMainFrm*>(self)->KeyOf(wp);
    if (wp != 1 && wp != 3) return 0;
  }
  return ::DefSubclassProc(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TWinMainFrm::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TWinMainFrm*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TWinMainFrm*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->OnMessage(msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT TWinMainFrm::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_CHAR:
      KeyOf(wp);  // the window itself has the focus
      return 0;
    case WM_CONTEXTMENU: {
      // The log pane keeps its own menu, the caption the system's; the rest of the window
      // offers the lanes.
      if (reinterpret_cast<HWND>(wp) == Memo2 || !lanes_ || !lanes_->OperatorChanges()) break;
      POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (lp == -1) {  // from the keyboard: at the window's corner
        at = {0, 0};
        ::ClientToScreen(hwnd_, &at);
      } else if (::SendMessageW(hwnd_, WM_NCHITTEST, 0, lp) != HTCLIENT) {
        break;
      }
      DropLanesMenu(at, nullptr);
      return 0;
    }
    case WM_CLOSE:  // the close box, Alt-F4, the system menu: as Exit, they wait for the boxes
      if (lanes_) lanes_->AskExit();
      else if (station_) station_->Exit1Click();
      else ::ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case WM_QUERYENDSESSION:
      // A box being served is not cut off unasked: the shut-down screen names stbup (its
      // reason is set while a box is served) and the user decides.
      return lanes_ && lanes_->Serving() ? FALSE : TRUE;
    case WM_ENDSESSION:
      // The process may end as soon as this returns: the box being served is recorded and
      // the settings written before it does.
      if (wp && lanes_) lanes_->Exit();
      else if (wp && station_) station_->Exit1Click();
      return 0;
    case WM_TIMER:
      if (wp == kClockTimer) {
        for (auto& row : rows_) row->Tick();
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      // Where the system suggests; the size is the layout's own, exact at the new scale.
      ::SetWindowPos(hwnd_, nullptr, r->left, r->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyDpi(HIWORD(wp));
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // The log pane reads as a page, not as a disabled field.
      if (reinterpret_cast<HWND>(lp) == Memo2) {
        ::SetBkColor(reinterpret_cast<HDC>(wp), ::GetSysColor(COLOR_WINDOW));
        ::SetTextColor(reinterpret_cast<HDC>(wp), ::GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(logBrush_);
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

// --- the view ----------------------------------------------------------------------------

// Kept too: the log of every lane shows the station's alone once lanes come.
void TWinMainFrm::Log(const std::string& line) { LaneLog("", line); }

void TWinMainFrm::Append(const std::wstring& line) {
  std::wstring text = OneLine(line);
  if (logLines_ > 0) text.insert(0, L"\r\n");
  if (logLines_ >= kLogLines) {
    // The oldest line goes, its line break with it.
    const LRESULT second = ::SendMessageW(Memo2, EM_LINEINDEX, 1, 0);
    ::SendMessageW(Memo2, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(Memo2, EM_SETSEL, 0, second);
    ::SendMessageW(Memo2, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    ::SendMessageW(Memo2, WM_SETREDRAW, TRUE, 0);
    --logLines_;
  }
  const int end = ::GetWindowTextLengthW(Memo2);
  ::SendMessageW(Memo2, EM_SETSEL, end, end);
  ::SendMessageW(Memo2, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  ++logLines_;
}

void TWinMainFrm::SetDownloadProgress(int percent) { ::SendMessageW(pb1, PBM_SETPOS, percent, 0); }

void TWinMainFrm::SetFlashProgress(int percent) { ::SendMessageW(pb2, PBM_SETPOS, percent, 0); }

void TWinMainFrm::SetFileSizeLabel(const std::string& text) {
  ::SetWindowTextW(labelFileSize, ViewText(text).c_str());
}

void TWinMainFrm::SetTargetSummary(const std::string& text) {
  ::SetWindowTextW(Label3, ViewText(text).c_str());
}

void TWinMainFrm::ShowImagePanel(const TImagePanel& panel) {
  ::SetWindowTextW(edModelName, ViewText(panel.edModelName).c_str());
  ::SetWindowTextW(edHV, ViewText(panel.edHV).c_str());
  ::SetWindowTextW(edSV, ViewText(panel.edSV).c_str());
  ::SetWindowTextW(edType, ViewText(panel.edType).c_str());
  ::SetWindowTextW(edStartBlock, ViewText(panel.edStartBlock).c_str());
}

void TWinMainFrm::SetFileName(const std::string& text) {
  ::SetWindowTextW(edFileName, ViewText(text).c_str());
}

void TWinMainFrm::ShowConnectButton(bool shown, const std::string& caption) {
  ::SetWindowTextW(bbConnect, ViewText(caption).c_str());
  ::ShowWindow(bbConnect, shown ? SW_SHOWNA : SW_HIDE);
}

void TWinMainFrm::SetPortControlsEnabled(bool enabled) {
  ::EnableWindow(cbPort, enabled);
  ::EnableWindow(bbExit, enabled);
  LanesChanged();
}

void TWinMainFrm::SelectPort(int index) { ::SendMessageW(cbPort, CB_SETCURSEL, index, 0); }

void TWinMainFrm::SetPortTips(const std::vector<std::string>& tips) {
  const std::vector<std::string>& names = TStationView::PortNames();
  portTipText_.clear();
  for (std::size_t i = 0; i < names.size() && i < tips.size(); ++i) {
    if (!portTipText_.empty()) portTipText_ += L"\r\n";
    portTipText_ += ViewText(names[i] + ": " + tips[i]);
  }
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(cbPort);
  tool.lpszText = portTipText_.data();
  ::SendMessageW(PortTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TWinMainFrm::Beep() { ::MessageBeep(MB_OK); }

void TWinMainFrm::ShowMessage(const std::string& text, const std::vector<std::string>& details) {
  if (!showMessages_) return;
  // The reason in front of the operator, not behind the box in the log: below the text, with
  // the log's two-space indent gone and deeper ones (the ports present) kept.
  std::wstring body = ViewText(text);
  for (std::size_t i = 0; i < details.size(); ++i) {
    const std::string& d = details[i];
    body += i == 0 ? L"\r\n\r\n" : L"\r\n";
    body += ViewText(d.rfind("  ", 0) == 0 ? d.substr(2) : d);
  }
  std::wstring caption(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd_, caption.data(), static_cast<int>(caption.size()))));
  ::MessageBoxW(hwnd_, body.c_str(), caption.c_str(), MB_OK);
}

void TWinMainFrm::Closing() { ::ShowWindow(hwnd_, SW_HIDE); }

void TWinMainFrm::BoxBegan() { LanesChanged(); }

void TWinMainFrm::BoxEnded(const TBoxReport& /*box*/, TBoxResult /*result*/) { LanesChanged(); }

// --- lanes -----------------------------------------------------------------------------

std::vector<TStationView*> TWinMainFrm::LaneViews(const std::vector<std::string>& names) {
  // The lanes these views were made for are gone, their station with them.
  station_ = nullptr;
  if (names.size() < 2 && rows_.empty()) return {this};
  std::vector<std::pair<std::string, std::pair<TLaneStatus, std::string>>> kept;
  for (const auto& row : rows_) kept.push_back({row->Name(), {row->Status(), row->LastBox()}});
  TakeDownLanes();
  const auto settle = [this] {
    ApplyDpi(dpi_);
    ::SendMessageW(Memo2, WM_VSCROLL, SB_BOTTOM, 0);  // the newest lines, in the pane's new room
    LanesChanged();
    // Keys typed go to whatever has the focus: never to a control hidden or gone.
    const HWND focus = ::GetFocus();
    if (::GetActiveWindow() == hwnd_ && (!focus || !::IsWindowVisible(focus))) ::SetFocus(Memo2);
  };
  if (names.size() < 2) {
    // The one lane's window as it always was; the station drives the connect button again.
    for (HWND c : {Panel1, lableDownLoad, pb1, lableFlashWrite, pb2, labelFileSize, cbPort, bbConnect})
      ::ShowWindow(c, SW_SHOWNA);
    ::SetWindowTextW(bbConnect, L"Connected");
    if (log_.SetLanes({})) ShowLaneLog();  // the log of every lane, as the window now shows
    settle();
    return {this};
  }
  // The lanes take the place of the bars; each lane's port is its own, so the selector and
  // the connect button go.
  for (HWND c : {Panel1, lableDownLoad, pb1, lableFlashWrite, pb2, labelFileSize, cbPort, bbConnect})
    ::ShowWindow(c, SW_HIDE);
  LaneTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_,
                              nullptr, ::GetModuleHandleW(nullptr), nullptr);
  PanelLanes = Child(0, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDFRAME, idPanelLanes);
  for (int c = 0; c < kLaneColumns; ++c)
    Child(0, L"STATIC", kLaneHeads[c], WS_VISIBLE | (c == lcTime || c == lcCounts ? SS_RIGHT : SS_LEFT),
          idLaneHead + c);
  std::vector<TStationView*> views;
  for (std::size_t i = 0; i < names.size(); ++i) {
    rows_.push_back(std::make_unique<TLaneRow>(*this, static_cast<int>(i), names[i]));
    for (const auto& [name, status] : kept)
      if (name == names[i]) rows_.back()->Keep(status.first, status.second);
    views.push_back(rows_.back().get());
  }
  cbLane = Child(0, WC_COMBOBOXW, L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, idLane);
  const bool pickWent = log_.SetLanes(names);
  for (const std::string& choice : log_.Choices())
    ::SendMessageW(cbLane, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ViewText(choice).c_str()));
  ::SendMessageW(cbLane, CB_SETCURSEL, log_.Picked(), 0);
  if (pickWent) ShowLaneLog();
  // Behind the rows, as the other frames lie behind their controls; the pick of a lane's
  // log comes next in the tab order after the tool bar's buttons, where the port selector was.
  ::SetWindowPos(PanelLanes, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::SetWindowPos(cbLane, bbLanes, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::SetTimer(hwnd_, kClockTimer, 1000, nullptr);
  settle();
  return views;
}

void TWinMainFrm::TakeDownLanes() {
  ::KillTimer(hwnd_, kClockTimer);
  rows_.clear();
  for (int c = 0; c < kLaneColumns; ++c)
    if (const HWND head = ::GetDlgItem(hwnd_, idLaneHead + c)) ::DestroyWindow(head);
  // The tip after the controls it tells of.
  for (HWND* c : {&PanelLanes, &cbLane, &LaneTip}) {
    if (*c) ::DestroyWindow(*c);
    *c = nullptr;
  }
}

void TWinMainFrm::OpenImage() {
  if (!lanes_) return;
  std::wstring file(MAX_PATH * 4, L'\0');
  const std::wstring now = va::VaUtf16Lenient(lanes_->ImageFile());
  const std::size_t slash = now.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : now.substr(0, slash);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = L"Images (*.bin, *.img)\0*.bin;*.img\0All files\0*.*\0";
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrTitle = L"Open an image file";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  // The lanes may have begun a box while the dialog was open: then nothing changes.
  if (::GetOpenFileNameW(&ofn)) {
    file.resize(std::wcslen(file.c_str()));
    const std::string path = va::VaUtf8(file);
    Forward([this, &path] { lanes_->ChooseImage(path); });
  }
  LanesChanged();
}

void TWinMainFrm::SetTip(HWND control, const std::wstring& text, HWND tip) {
  if (!tip) tip = LaneTip;
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  std::wstring copy = text;  // the tip takes a copy; the message wants a mutable buffer
  tool.lpszText = copy.data();
  TOOLINFOW known{};
  known.cbSize = sizeof(known);
  known.hwnd = hwnd_;
  known.uId = tool.uId;
  const bool added = ::SendMessageW(tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&known)) != 0;
  ::SendMessageW(tip, added ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TWinMainFrm::LaneLog(const std::string& lane, const std::string& line) {
  if (const auto text = log_.Add(lane, line)) Append(ViewText(*text));
}

void TWinMainFrm::ShowLaneLog() {
  const std::vector<std::string> pane = log_.Pane();
  std::wstring text;
  for (const std::string& line : pane) text += (text.empty() ? L"" : L"\r\n") + OneLine(ViewText(line));
  ::SetWindowTextW(Memo2, text.c_str());
  logLines_ = static_cast<int>(pane.size());
  const int end = ::GetWindowTextLengthW(Memo2);
  ::SendMessageW(Memo2, EM_SETSEL, end, end);
  ::SendMessageW(Memo2, EM_SCROLLCARET, 0, 0);
}

void TWinMainFrm::LanesChanged() {
  const TLanesControls c = LanesControlsOf(lanes_, rows_);
  // With one lane Exit follows the station's lock of the port controls.
  if (!rows_.empty()) ::EnableWindow(bbExit, c.ExitEnabled);
  ::EnableWindow(bbLanes, c.LanesEnabled);
  ::ShowWindow(bbLanes, c.LanesShown ? SW_SHOWNA : SW_HIDE);
  EnableLanesMenu(c.MenuEnabled);  // a box that began while the menu is open locks it at once
  ::SetWindowTextW(edImage, ViewText(c.ImageText).c_str());
  SetTip(edImage, ViewText(c.ImageTip), PortTip);
  ::EnableWindow(bbOpenImage, c.ImageEnabled);
  ::EnableWindow(bbBuiltinImage, c.ImageEnabled && !c.ImageTip.empty());
  // While a box is served the shut-down screen says why stbup holds the session up.
  const bool serving = lanes_ && lanes_->Serving();
  if (serving != blocksShutdown_) {
    blocksShutdown_ = serving;
    if (serving) ::ShutdownBlockReasonCreate(hwnd_, L"stbup is upgrading a box: ending now leaves it half-written");
    else ::ShutdownBlockReasonDestroy(hwnd_);
  }
}

HMENU TWinMainFrm::LanesMenu() {
  if (lanesMenu_) ::DestroyMenu(lanesMenu_);  // its submenu with it
  lanesMenu_ = nullptr;
  const std::optional<TLanesMenu> lanes = LanesMenuOf(lanes_);
  if (!lanes) return nullptr;
  menuPorts_.clear();
  const HMENU add = ::CreatePopupMenu();
  for (const TLanesMenu::TAdd& item : lanes->Add) {
    ::AppendMenuW(add, MF_STRING, kAddLaneCommand + menuPorts_.size(), MenuText(item.Text).c_str());
    menuPorts_.push_back(item.Port);
  }
  lanesMenu_ = ::CreatePopupMenu();
  ::AppendMenuW(lanesMenu_, MF_POPUP, reinterpret_cast<UINT_PTR>(add), ViewText(TLanesMenu::kAdd).c_str());
  if (!lanes->Remove.empty()) ::AppendMenuW(lanesMenu_, MF_SEPARATOR, 0, nullptr);
  for (std::size_t i = 0; i < lanes->Remove.size(); ++i)
    ::AppendMenuW(lanesMenu_, MF_STRING, kRemoveLaneCommand + i + 1, MenuText(lanes->Remove[i]).c_str());
  EnableLanesMenu(lanes->Enabled);
  return lanesMenu_;
}

void TWinMainFrm::EnableLanesMenu(bool enabled) {
  if (!lanesMenu_) return;
  // Off while a box is served: a stray click must not take its lane away.
  const UINT state = MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED);
  const HMENU add = ::GetSubMenu(lanesMenu_, 0);
  for (int i = 0; i < ::GetMenuItemCount(add); ++i) ::EnableMenuItem(add, static_cast<UINT>(i), state);
  // No port free: nothing to add.
  ::EnableMenuItem(lanesMenu_, 0, menuPorts_.empty() ? MF_BYPOSITION | MF_GRAYED : state);
  for (int i = 1; i < ::GetMenuItemCount(lanesMenu_); ++i)
    if (!(::GetMenuState(lanesMenu_, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR))
      ::EnableMenuItem(lanesMenu_, static_cast<UINT>(i), state);
  // A menu on the screen is drawn anew with them.
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM) -> BOOL {
        wchar_t cls[8] = {};
        if (::GetClassNameW(w, cls, 8) && ::wcscmp(cls, L"#32768") == 0)
          ::InvalidateRect(w, nullptr, TRUE);
        return TRUE;
      },
      0);
}

void TWinMainFrm::LanesCommand(int command) {
  if (!lanes_) return;
  if (command >= kRemoveLaneCommand) {
    const std::size_t lane = static_cast<std::size_t>(command - kRemoveLaneCommand);
    Forward([this, lane] { lanes_->RemoveLane(lane); });
  } else if (const int i = command - kAddLaneCommand; i >= 0 && i < static_cast<int>(menuPorts_.size())) {
    const std::string port = menuPorts_[static_cast<std::size_t>(i)];
    Forward([this, port] { lanes_->AddLane(port); });
  }
}

void TWinMainFrm::DropLanesMenu(POINT at, const RECT* button) {
  const HMENU menu = LanesMenu();
  if (!menu) return;
  // Under the button, never over it.
  TPMPARAMS around{sizeof(around), button ? *button : RECT{}};
  const UINT how = TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_VERTICAL | TPM_RIGHTBUTTON;
  const int command = ::TrackPopupMenuEx(menu, how, at.x, at.y, hwnd_, button ? &around : nullptr);
  if (command != 0) LanesCommand(command);
}

}  // namespace stbup
