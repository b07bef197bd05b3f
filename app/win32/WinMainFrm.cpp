// Principles of operation. Every control is made once, with an id, as a child of the main
// window (the panels are frames drawn behind their controls, so that every notification
// comes to one window procedure). Positions are kept in pixels at 96 dots per inch and
// scaled to the window's DPI, fonts are made for it, and both are made anew when the window
// moves to a monitor of another scale. The station's texts are bytes, each the Latin-1
// character it is, as the Qt window shows them.
// Our headers before the system's: <windows.h> defines the serial layer's EV_* and CE_*.
#include "Station.h"
#include "WinMainFrm.h"
#include "ControlIds.h"

#include <commctrl.h>

#include <algorithm>

namespace stbup {

namespace {

constexpr int kLogLines = 2000;  // what the log pane keeps, as in the Qt window
constexpr int kWidth = 344, kHeight = 340;  // the client area at 96 dots per inch
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

std::wstring Latin1(const std::string& s) {
  std::wstring w;
  w.reserve(s.size());
  for (const char c : s) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return w;
}

// Where each control lies at 96 dots per inch.
struct TPlace {
  int id;
  RECT r;  // left, top, width, height
};

const TPlace kPlaces[] = {
    {idToolBar1, {0, 0, 344, 58}},
    {idExit, {4, 4, 64, 22}},
    {idPort, {4, 31, 84, 160}},  // the list's dropped height
    {idConnect, {92, 31, 84, 22}},
    {idPanel4, {0, 58, 344, 80}},
    {idCaption + 0, {4, 66, 58, 14}},
    {idHV, {66, 63, 98, 20}},
    {idCaption + 1, {168, 66, 52, 14}},
    {idSV, {224, 63, 114, 20}},
    {idCaption + 2, {4, 90, 58, 14}},
    {idType, {66, 87, 98, 20}},
    {idCaption + 3, {168, 90, 52, 14}},
    {idModelName, {224, 87, 114, 20}},
    {idCaption + 4, {4, 114, 58, 14}},
    {idStartBlock, {66, 111, 272, 20}},
    {idFileName, {66, 111, 272, 20}},
    {idPanel1, {0, 138, 344, 50}},
    {idDownLoad, {4, 145, 20, 14}},
    {idPb1, {28, 144, 186, 16}},
    {idFlashWrite, {4, 165, 20, 14}},
    {idPb2, {28, 164, 186, 16}},
    {idFileSize, {218, 155, 122, 14}},
    {idPanel2, {0, 188, 344, 152}},
    {idMemo2, {3, 191, 338, 146}},
    {idLabel3, {4, 4, 120, 14}},
};

HFONT NewFont(const wchar_t* face, int points, int dpi, bool bold = false) {
  return ::CreateFontW(-::MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                       FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
}

}  // namespace

TWinMainFrm::TWinMainFrm(bool showMessages) : showMessages_(showMessages) {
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
  const std::wstring caption = Latin1(TStationView::Caption());
  hwnd_ = ::CreateWindowExW(0, kMainFrmClass, caption.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            kWidth, kHeight, nullptr, nullptr, wc.hInstance, this);
  logBrush_ = ::GetSysColorBrush(COLOR_WINDOW);
  CreateControls();
  ApplyDpi(static_cast<int>(::GetDpiForWindow(hwnd_)));
}

TWinMainFrm::~TWinMainFrm() {
  station_ = nullptr;
  if (hwnd_) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
  FreeFonts();
}

void TWinMainFrm::FreeFonts() {
  for (HFONT* f : {&font_, &logFont_, &boldFont_}) {
    if (*f) ::DeleteObject(*f);
    *f = nullptr;
  }
}

void TWinMainFrm::Attach(TStation* station) { station_ = station; }

void TWinMainFrm::Show() {
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd_);
  ::SetFocus(Memo2);
}

// --- layout ------------------------------------------------------------------------------

void TWinMainFrm::CreateControls() {
  const HINSTANCE inst = ::GetModuleHandleW(nullptr);
  const auto make = [&](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return ::CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                             hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
  };
  ToolBar1 = make(0, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDFRAME, idToolBar1);
  Panel4 = make(0, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDFRAME, idPanel4);
  Panel1 = make(0, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDFRAME, idPanel1);
  Panel2 = make(0, L"STATIC", L"", WS_VISIBLE | SS_ETCHEDFRAME, idPanel2);

  bbExit = make(0, L"BUTTON", L"Exit", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, idExit);
  cbPort = make(0, WC_COMBOBOXW, L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, idPort);
  for (const std::string& name : TStationView::PortNames())
    ::SendMessageW(cbPort, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Latin1(name).c_str()));
  bbConnect = make(0, L"BUTTON", L"Connected", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, idConnect);

  const wchar_t* captions[] = {L"Hardware", L"Software", L"Type", L"Model", L"StartBlock"};
  for (int i = 0; i < 5; ++i)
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
  RECT frame{0, 0, ::MulDiv(kWidth, dpi_, 96), ::MulDiv(kHeight, dpi_, 96)};
  ::AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, ::GetDpiForWindow(hwnd_));
  ::SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  HDWP moves = ::BeginDeferWindowPos(static_cast<int>(std::size(kPlaces)));
  for (const TPlace& p : kPlaces) {
    const HWND c = ::GetDlgItem(hwnd_, p.id);
    const auto s = [&](LONG v) { return ::MulDiv(v, dpi_, 96); };
    if (c && moves)
      moves = ::DeferWindowPos(moves, c, nullptr, s(p.r.left), s(p.r.top), s(p.r.right),
                               s(p.r.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (moves) ::EndDeferWindowPos(moves);
  for (HWND c = ::GetWindow(hwnd_, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(c == Memo2 ? logFont_ : c == Label3 ? boldFont_ : font_), TRUE);
  ::SendMessageW(PortTip, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  ::SendMessageW(PortTip, TTM_SETMAXTIPWIDTH, 0, ::MulDiv(600, dpi_, 96));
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
  if (ch <= 0xFF && station_) station_->TypeKey(static_cast<char>(ch));
}

void TWinMainFrm::OnCommand(int id, int code) {
  if (id == idExit && code == BN_CLICKED) {
    if (station_) station_->Exit1Click();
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
    case WM_CLOSE:  // the close box, Alt-F4, the system menu
      if (station_) station_->Exit1Click();
      else ::ShowWindow(hwnd_, SW_HIDE);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The process may end as soon as this returns: the box being served is recorded and
      // the settings written before it does.
      if (wp && station_) station_->Exit1Click();
      return 0;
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

void TWinMainFrm::Log(const std::string& line) {
  std::wstring text = Latin1(line);
  // One entry is one line of the pane, whatever it holds.
  std::replace_if(text.begin(), text.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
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
  ::SetWindowTextW(labelFileSize, Latin1(text).c_str());
}

void TWinMainFrm::SetTargetSummary(const std::string& text) {
  ::SetWindowTextW(Label3, Latin1(text).c_str());
}

void TWinMainFrm::ShowImagePanel(const TImagePanel& panel) {
  ::SetWindowTextW(edModelName, Latin1(panel.edModelName).c_str());
  ::SetWindowTextW(edHV, Latin1(panel.edHV).c_str());
  ::SetWindowTextW(edSV, Latin1(panel.edSV).c_str());
  ::SetWindowTextW(edType, Latin1(panel.edType).c_str());
  ::SetWindowTextW(edStartBlock, Latin1(panel.edStartBlock).c_str());
}

void TWinMainFrm::SetFileName(const std::string& text) {
  ::SetWindowTextW(edFileName, Latin1(text).c_str());
}

void TWinMainFrm::ShowConnectButton(bool shown, const std::string& caption) {
  ::SetWindowTextW(bbConnect, Latin1(caption).c_str());
  ::ShowWindow(bbConnect, shown ? SW_SHOWNA : SW_HIDE);
}

void TWinMainFrm::SetPortControlsEnabled(bool enabled) {
  ::EnableWindow(cbPort, enabled);
  ::EnableWindow(bbExit, enabled);
}

void TWinMainFrm::SelectPort(int index) { ::SendMessageW(cbPort, CB_SETCURSEL, index, 0); }

void TWinMainFrm::SetPortTips(const std::vector<std::string>& tips) {
  const std::vector<std::string>& names = TStationView::PortNames();
  portTipText_.clear();
  for (std::size_t i = 0; i < names.size() && i < tips.size(); ++i) {
    if (!portTipText_.empty()) portTipText_ += L"\r\n";
    portTipText_ += Latin1(names[i] + ": " + tips[i]);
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
  std::wstring body = Latin1(text);
  for (std::size_t i = 0; i < details.size(); ++i) {
    const std::string& d = details[i];
    body += i == 0 ? L"\r\n\r\n" : L"\r\n";
    body += Latin1(d.rfind("  ", 0) == 0 ? d.substr(2) : d);
  }
  std::wstring caption(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd_, caption.data(), static_cast<int>(caption.size()))));
  ::MessageBoxW(hwnd_, body.c_str(), caption.c_str(), MB_OK);
}

void TWinMainFrm::Closing() { ::ShowWindow(hwnd_, SW_HIDE); }

}  // namespace stbup
