// Watches a running stbup window from outside, as the technician's eyes would: waits for it to
// come, then prints each change of its two bars and each new line of its log, one per line,
// until the window goes.
//
//   window_watch [SECONDS]     how long the window may take to come (default 60)
//   window_watch --hold        keeps Wine's desktop up until killed: Wine ends the desktop's
//                              process soon after its last window goes, and starting it
//                              anew costs every test that makes a window some seconds
//
// Prints "window" when it came, "pb1 N" and "pb2 N", "log TEXT", and "gone"; ends 1 when no
// window came. A window with lanes also has each lane's bars: "lane1 dd N", "lane1 wr N", ...
#include <windows.h>

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ControlIds.h"

namespace {

std::string Narrow(const std::wstring& w) {
  std::string s;
  for (const wchar_t c : w) s.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return s;
}

std::vector<std::string> Lines(HWND memo) {
  const LRESULT n = ::SendMessageW(memo, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::SendMessageW(memo, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(L"\r\n", from)) != std::wstring::npos; from = at + 2)
    lines.push_back(Narrow(text.substr(from, at - from)));
  if (from < text.size()) lines.push_back(Narrow(text.substr(from)));
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in LF alone, for the runner's patterns
  if (argc > 1 && std::string(argv[1]) == "--hold") {
    const HWND held = ::CreateWindowExW(0, L"STATIC", L"stbup-hold", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, nullptr, nullptr);
    std::puts(held ? "holding" : "no desktop");
    std::fflush(stdout);
    for (MSG m; ::GetMessageW(&m, nullptr, 0, 0) > 0;) ::DispatchMessageW(&m);
    return 0;
  }
  const int waitSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  HWND w = nullptr;
  for (int i = 0; i < waitSeconds * 100 && !w; ++i) {
    w = ::FindWindowW(stbup::kMainFrmClass, nullptr);
    if (!w || !::IsWindowVisible(w)) {
      w = nullptr;
      ::Sleep(10);
    }
  }
  if (!w) {
    std::puts("no window");
    return 1;
  }
  std::puts("window");
  std::fflush(stdout);
  const HWND bars[] = {::GetDlgItem(w, stbup::idPb1), ::GetDlgItem(w, stbup::idPb2)};
  const HWND memo = ::GetDlgItem(w, stbup::idMemo2);
  LRESULT last[] = {-1, -1};
  struct TLaneBar {
    HWND bar;
    std::string name;
    LRESULT last;
  };
  std::vector<TLaneBar> laneBars;
  for (int lane = 0; ::GetDlgItem(w, stbup::LaneControlId(lane, stbup::lcDD)); ++lane) {
    const std::string n = "lane" + std::to_string(lane + 1);
    laneBars.push_back({::GetDlgItem(w, stbup::LaneControlId(lane, stbup::lcDD)), n + " dd", -1});
    laneBars.push_back({::GetDlgItem(w, stbup::LaneControlId(lane, stbup::lcWR)), n + " wr", -1});
  }
  std::size_t seen = 0;  // lines of the log printed
  DWORD_PTR r = 0;
  while (::IsWindow(w) && ::IsWindowVisible(w)) {
    for (int b = 0; b < 2; ++b) {
      if (!::SendMessageTimeoutW(bars[b], PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &r)) continue;
      if (static_cast<LRESULT>(r) != last[b]) {
        last[b] = static_cast<LRESULT>(r);
        std::printf("pb%d %d\n", b + 1, static_cast<int>(last[b]));
      }
    }
    for (TLaneBar& b : laneBars) {
      if (!::SendMessageTimeoutW(b.bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &r)) continue;
      if (static_cast<LRESULT>(r) != b.last) {
        b.last = static_cast<LRESULT>(r);
        std::printf("%s %d\n", b.name.c_str(), static_cast<int>(b.last));
      }
    }
    if (::SendMessageTimeoutW(memo, EM_GETLINECOUNT, 0, 0, SMTO_ABORTIFHUNG, 1000, &r)) {
      // The log grows at its end; once full it drops a line for each new one, which a run
      // of a few boxes never comes to.
      if (static_cast<std::size_t>(r) != seen) {
        const std::vector<std::string> lines = Lines(memo);
        for (std::size_t i = seen; i < lines.size(); ++i) std::printf("log %s\n", lines[i].c_str());
        seen = lines.size();
      }
    }
    std::fflush(stdout);
    ::Sleep(10);
  }
  std::puts("gone");
  return 0;
}
