// The Windows window as the view of a real station on the message loop, its ports mapped to
// the runner's COM cable, and ways to look at what the controls show.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Our headers before the system's: <windows.h> defines the serial layer's EV_* and CE_*.
#include "Data1.h"
#include "Station.h"
#include "WinLoop.h"
#include "WinMainFrm.h"
#include "TestLine.h"

namespace stbup_test {

inline const std::wstring kSettingsKey = L"SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL";
inline const char* const kMissingPort = "\\\\.\\COM250";  // a port no runner makes

// Runs the thread's messages until `done` holds; false when the time ran out.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

// Takes what the thread's queue holds, a station's end of the loop (WM_QUIT) included.
inline void DrainMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message != WM_QUIT) ::DispatchMessageW(&msg);
}

inline std::string Text(HWND w) {
  std::wstring t(static_cast<std::size_t>(::GetWindowTextLengthW(w)) + 1, L'\0');
  t.resize(static_cast<std::size_t>(::GetWindowTextW(w, t.data(), static_cast<int>(t.size()))));
  std::string s;
  for (const wchar_t c : t) s.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return s;
}

inline std::vector<std::string> LogLines(const stbup::TWinMainFrm& w) {
  std::vector<std::string> lines;
  const std::string text = Text(w.Memo2);
  if (text.empty()) return lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(text.substr(from, at - from));
  lines.push_back(text.substr(from));
  return lines;
}

inline int CountLines(const stbup::TWinMainFrm& w, const std::string& line) {
  const std::vector<std::string> lines = LogLines(w);
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

inline bool Shown(HWND w) { return (::GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0; }

// Every visible control lies inside the client area, and every caption fits its control,
// measured with the font it has; the client area is `width` by `height` at 96 dots per inch.
inline void ExpectLaidOutWithin(const stbup::TWinMainFrm& w, int dpi, int width = 344, int height = 340) {
  SCOPED_TRACE("DPI " + std::to_string(dpi));
  RECT client;
  ::GetClientRect(w.Handle(), &client);
  EXPECT_EQ(client.right, ::MulDiv(width, dpi, 96));
  EXPECT_EQ(client.bottom, ::MulDiv(height, dpi, 96));
  for (HWND c = ::GetWindow(w.Handle(), GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    if (!Shown(c)) continue;
    const std::string name = std::to_string(::GetDlgCtrlID(c)) + " '" + Text(c) + "'";
    RECT r;
    ::GetWindowRect(c, &r);
    ::MapWindowPoints(nullptr, w.Handle(), reinterpret_cast<POINT*>(&r), 2);
    wchar_t cls[32] = {};
    ::GetClassNameW(c, cls, 32);
    if (::_wcsicmp(cls, L"ComboBox") == 0) r.bottom = r.top + 1;  // its list drops down
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
        << name;
    const std::string text = Text(c);
    if (text.empty() || c == w.Memo2 || (::_wcsicmp(cls, L"Static") != 0 && ::_wcsicmp(cls, L"Button") != 0 &&
                         ::_wcsicmp(cls, L"Edit") != 0))
      continue;
    const HDC dc = ::GetDC(c);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(c, WM_GETFONT, 0, 0)));
    const std::wstring wide(text.begin(), text.end());
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(c, dc);
    RECT inner;
    ::GetClientRect(c, &inner);
    EXPECT_LE(size.cx, inner.right) << name;
    EXPECT_LE(size.cy, inner.bottom + 2) << name;
  }
}

// The settings key and the port map, in the user's part of this run's registry, as a
// station finds them. COM1 to COM4 lead where the test says.
class TestSettings {
 public:
  TestSettings() { Clear(); }
  ~TestSettings() { Clear(); }
  void MapPorts(const std::vector<std::string>& devices) {
    for (std::size_t i = 0; i < devices.size(); ++i) Set(L"Ports", "COM" + std::to_string(i + 1), devices[i]);
  }
  void Set(const std::wstring& key, const std::string& name, const std::string& value) {
    const std::wstring n(name.begin(), name.end()), v(value.begin(), value.end());
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), n.c_str(), REG_SZ, v.c_str(),
                      static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
  std::string Value(const std::string& name) const {
    const std::wstring n(name.begin(), name.end());
    wchar_t data[512];
    DWORD bytes = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey.c_str(), n.c_str(), RRF_RT_REG_SZ, nullptr,
                       data, &bytes) != ERROR_SUCCESS)
      return "(none)";
    return std::string(data, data + ::wcslen(data));
  }

 private:
  static void Clear() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey.c_str());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Ports");
  }
};

// The runner's cable: the component's end, as a device path, and the far end the test plays.
inline std::string CableEnd() {
  const char* a = std::getenv("STBUP_TEST_COM_A");
  return std::string("\\\\.\\") + (a ? a : "COM8");
}

// A port that is there with nothing behind it: the lanes menu offers only ports present.
inline std::string SparePort() {
  const char* spare = std::getenv("STBUP_TEST_COM_SPARE");
  return std::string("\\\\.\\") + (spare ? spare : "COM12");
}

// The window as a station's view on the message loop. Message boxes are not shown unless
// asked for.
class WinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::SetEnvironmentVariableW(std::wstring(stbup::TStationSettings::WorkingPathVariable().begin(),
                                           stbup::TStationSettings::WorkingPathVariable().end()).c_str(),
                              nullptr);
  }
  void Start(bool showMessages = false) {
    TearDown();
    window = std::make_unique<stbup::TWinMainFrm>(showMessages);
    stbup::TStationOptions options;
    options.OpenImage = &stbup::OpenData1;
    station = std::make_unique<stbup::TStation>(loop, *window, std::move(options));
    window->Attach(station.get());
    station->Start();
  }
  void TearDown() override {
    if (window) window->Attach(nullptr);
    station.reset();
    window.reset();
    DrainMessages();
  }

  TestSettings settings;
  stbup::TWinLoop loop;
  std::unique_ptr<stbup::TWinMainFrm> window;
  std::unique_ptr<stbup::TStation> station;
};

}  // namespace stbup_test
