// The hand-off from the serial threads to the Windows message loop, and that loop's timers:
// the checks every station loop passes, and steps that run under a modal message box.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "LoopChecks.h"
#include "WinLoop.h"

using namespace stbup_test;

namespace {

class CountingWinLoop : public stbup::TWinLoop {
 public:
  void Post(TStep step) override {
    ++posted_;
    TWinLoop::Post(std::move(step));
  }
  int Posted() const { return posted_; }

 private:
  std::atomic<int> posted_{0};
};

LoopUnderTest Under(CountingWinLoop& loop) {
  return {loop, [&loop] { return loop.Posted(); }};
}

void TurnOnce() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

TEST(WinLoopGate, StepsFromAnotherThreadRunOnTheLoopsThreadInOrder) {
  CountingWinLoop loop;
  CheckStepsFromAThreadRunInOrderOnTheLoopsThread(Under(loop));
}

TEST(WinLoopGate, AStepHandedOverOnTheLoopsThreadRunsAtOnce) {
  CountingWinLoop loop;
  CheckAStepHandedOverOnTheLoopsThreadRunsAtOnce(Under(loop));
}

TEST(WinLoopGate, StepsAreDroppedAndTheirThreadsReleasedOnceTheGateIsGone) {
  CountingWinLoop loop;
  CheckStepsAreDroppedOnceTheGateIsGone(Under(loop), TurnOnce);
}

// While a message box waits for the operator, the serial threads' steps still run, one
// after another: a thread blocked on the gate until the box is dismissed would stall the line.
TEST(WinLoopGate, StepsRunWhileAModalBoxIsUp) {
  CountingWinLoop loop;
  stbup::TLoopGate gate(loop);
  const va::TVaSynchronizeProc sync = gate.Synchronizer();
  constexpr int kSteps = 50;
  std::atomic<int> ran{0};
  std::atomic<int> underBox{0};
  const DWORD loopThread = ::GetCurrentThreadId();
  // The box's dialog, while it is there; nothing turns the loop here but the box's own loop.
  const auto box = [loopThread] {
    HWND found = nullptr;
    ::EnumThreadWindows(loopThread, [](HWND w, LPARAM found) -> BOOL {
      wchar_t cls[16] = {};
      ::GetClassNameW(w, cls, 16);
      if (::wcscmp(cls, L"#32770") == 0) *reinterpret_cast<HWND*>(found) = w;
      return TRUE;
    }, reinterpret_cast<LPARAM>(&found));
    return found;
  };
  std::thread worker([&] {
    for (int i = 0; i < kSteps; ++i)
      sync([&] {
        underBox += box() != nullptr;
        ++ran;
      });
    // The operator dismisses the box once every step has run.
    if (const HWND b = box()) ::PostMessageW(b, WM_COMMAND, IDOK, 0);
  });
  ::MessageBoxW(nullptr, L"Upgrade End", L"UP", MB_OK);
  worker.join();
  EXPECT_EQ(ran, kSteps);
  EXPECT_EQ(underBox, kSteps);
}

TEST(WinLoop, ATimerKilledFromItsTickStops) {
  stbup::TWinLoop loop;
  CheckATimerKilledFromItsTickStops(loop, 20);
}

}  // namespace
