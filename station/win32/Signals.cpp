// Principles: the console's control handler, which the system runs on a thread it starts for
// each event, only sets an event; a thread of ours waits on it and posts what is to be done.
// Ctrl-C, Ctrl-Break, the console window closed, a log-off and a shut-down all end the tool as
// its Exit button does.
//
// For the last three the system ends the process as soon as the handler returns (and after
// some 5 seconds in any case), so the handler does not return: it waits there until the tool
// has ended by itself, which ends the waiting thread with the process. The tool then exits
// with its own status, with the settings written, the record flushed and the log's copy
// drained. The wait is bounded for a tool that cannot get there. The handler is never removed:
// while it runs the system holds a lock that removing it would wait for.
//
// A process that has loaded user32 (SetupAPI does, and so does the window) is no longer told
// of a log-off or a shut-down through the console: its top-level windows are, with
// WM_QUERYENDSESSION and WM_ENDSESSION. A hidden top-level window of our own, on a thread of
// its own, takes them in every program alike and serves WM_ENDSESSION as the handler serves
// the console's events: the tool ends as by Exit while the window procedure holds the end.
//
// A Ctrl-C that was ignored when the tool started (a parent's CREATE_NEW_PROCESS_GROUP or its
// own choice) stays ignored: the system calls no handler for it.
#include "Signals.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace stbup {

namespace {

constexpr DWORD kExitGraceMs = 10000;

enum class TServing { Keep, Serve, Released };

HANDLE g_event = nullptr;  // auto-reset: set by the handler, taken by the watcher
std::atomic<TServing> g_serving{TServing::Keep};
std::atomic<bool> g_asked{false};  // a Ctrl-C or Ctrl-Break came already

BOOL WINAPI OnControl(DWORD type) {
  const TServing serving = g_serving.load();
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // From the watcher's end on, the system's own handler ends the process as it would
      // without us.
      // The second one too: it ends a run that is stuck.
      if (serving == TServing::Released || g_asked.exchange(true)) return FALSE;
      ::SetEvent(g_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Once the watcher has ended, the tool is already on its way out.
      if (serving != TServing::Released) ::SetEvent(g_event);
      ::Sleep(kExitGraceMs);  // the process ends while we wait
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK OnSessionMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYENDSESSION) return TRUE;
  if (msg == WM_ENDSESSION) {
    if (wp && g_serving.load() != TServing::Released) {
      ::SetEvent(g_event);
      ::Sleep(kExitGraceMs);  // the process ends while we wait
    }
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Lives as long as the process, as the console handler does: the system may hold the
// session's end in its window procedure until the process is gone.
void WatchTheSessionsEnd() {
  std::thread([] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = OnSessionMessage;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"stbupSession";
    ::RegisterClassW(&wc);
    // Top-level, never shown: a message-only window is not told of the session's end.
    if (!::CreateWindowExW(0, wc.lpszClassName, L"stbup", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           wc.hInstance, nullptr))
      return;
    MSG m;
    while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
  }).detach();
}

}  // namespace

void InstallTerminationSignals() {
  if (g_event) return;
  g_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!g_event) return;
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  WatchTheSessionsEnd();
}

struct TTerminationSignals::TShared {
  HANDLE stop = nullptr;
  std::thread thread;
};

TTerminationSignals::TTerminationSignals(std::function<void()> onSignal)
    : shared_(std::make_shared<TShared>()) {
  if (!g_event) return;
  shared_->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!shared_->stop) return;
  g_serving = TServing::Serve;
  // An event that came before is still set, and is served at once.
  shared_->thread = std::thread([stop = shared_->stop, onSignal = std::move(onSignal)] {
    const HANDLE waits[] = {stop, g_event};  // the stop first: it wins when both are set
    while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
      if (onSignal) onSignal();
  });
}

TTerminationSignals::~TTerminationSignals() {
  if (shared_->thread.joinable()) {
    ::SetEvent(shared_->stop);
    shared_->thread.join();
    g_serving = TServing::Released;
  }
  if (shared_->stop) ::CloseHandle(shared_->stop);
}

// A write to a closed pipe or a full disk fails with an error here; nothing ends the process.
void KeepOutputFaultsAsErrors() {}

// A console has no background jobs.
void KeepRunningInTheBackground() {}

}  // namespace stbup
