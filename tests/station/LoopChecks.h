// What every station loop and the hand-off over it must do, checked over any of them: our
// own loop here, Qt's in the window's tests. Under ThreadSanitizer these also check that what
// a step carries is seen in order with the step itself.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "LoopGate.h"
#include "StationLoop.h"

namespace stbup_test {

// The loop under test; `posted` counts the steps posted to it so far.
struct LoopUnderTest {
  stbup::TStationLoop& loop;
  std::function<int()> posted;
};

// Ends `loop.Run()` after `ms` should the check go wrong, so that it fails instead of hanging.
class RunGuard {
 public:
  RunGuard(stbup::TStationLoop& loop, int ms)
      : loop_(loop), id_(loop.SetTimer(ms, [this] { fired_ = true; loop_.Quit(); })) {}
  ~RunGuard() { loop_.KillTimer(id_); }
  bool Fired() const { return fired_; }

 private:
  stbup::TStationLoop& loop_;
  int id_;
  bool fired_ = false;
};

inline void CheckStepsFromAThreadRunInOrderOnTheLoopsThread(LoopUnderTest t) {
  stbup::TLoopGate gate(t.loop);
  const va::TVaSynchronizeProc sync = gate.Synchronizer();
  constexpr int kSteps = 2000;
  std::vector<int> ran;  // touched by the steps only, so on the loop's thread only
  bool offLoop = false;
  std::thread worker([&] {
    for (int i = 0; i < kSteps; ++i) {
      std::vector<int> carried{i};  // made here, read there
      sync([&] {
        offLoop = offLoop || !t.loop.OnLoopThread();
        ran.push_back(carried.front());
      });
    }
    t.loop.Post([&] { t.loop.Quit(); });
  });
  RunGuard guard(t.loop, 60000);
  t.loop.Run();
  worker.join();
  EXPECT_FALSE(guard.Fired());
  EXPECT_FALSE(offLoop);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kSteps));
  for (int i = 0; i < kSteps; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

inline void CheckAStepHandedOverOnTheLoopsThreadRunsAtOnce(LoopUnderTest t) {
  stbup::TLoopGate gate(t.loop);
  bool ran = false;
  gate.Synchronizer()([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// The serial threads may outlive the station: a step waiting when the gate goes, and one
// handed over after, are dropped and their thread goes on. `turn` turns the loop once.
inline void CheckStepsAreDroppedOnceTheGateIsGone(LoopUnderTest t, const std::function<void()>& turn) {
  auto gate = std::make_unique<stbup::TLoopGate>(t.loop);
  const va::TVaSynchronizeProc sync = gate->Synchronizer();
  std::atomic<int> ran{0};
  std::atomic<bool> released{false};
  const int before = t.posted();
  std::thread worker([&] {
    sync([&] { ++ran; });  // nobody turns the loop: it waits until the gate goes
    sync([&] { ++ran; });
    released = true;
  });
  // The first step is waiting once it has been posted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (t.posted() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(t.posted(), before + 1);
  gate.reset();
  worker.join();
  EXPECT_TRUE(released);
  turn();  // the dropped step's turn comes, and it does not run
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(t.posted(), before + 1);  // the one handed over after was never posted
}

// A timer that kills itself from its tick ticks no more, while another goes on.
inline void CheckATimerKilledFromItsTickStops(stbup::TStationLoop& loop, int intervalMs) {
  std::vector<std::int64_t> ticks;
  const std::int64_t start = loop.NowMs();
  int self = 0;
  self = loop.SetTimer(intervalMs, [&] {
    ticks.push_back(loop.NowMs());
    if (ticks.size() == 3) loop.KillTimer(self);
  });
  int after = 0;  // the other's ticks once the first has killed itself
  const int other = loop.SetTimer(intervalMs, [&] {
    if (ticks.size() >= 3 && ++after == 5) loop.Quit();
  });
  RunGuard guard(loop, 10000);
  loop.Run();
  loop.KillTimer(other);
  EXPECT_FALSE(guard.Fired());
  EXPECT_EQ(ticks.size(), 3u);
  EXPECT_EQ(after, 5);
  // Never early: tick k comes k + 1 intervals after the start at the soonest (Qt's coarse
  // timers may fire a twentieth of an interval early).
  const std::int64_t slack = intervalMs / 20 + 1;
  for (std::size_t k = 0; k < ticks.size(); ++k)
    EXPECT_GE(ticks[k] - start + slack, static_cast<std::int64_t>(k + 1) * intervalMs) << k;
}

// Our own loop, counting the ticks of each timer by its interval (the station's timers
// differ in theirs) and the steps posted to it.
class CountingLoop : public stbup::TEventLoop {
 public:
  int SetTimer(int intervalMs, TStep tick) override {
    return TEventLoop::SetTimer(intervalMs, [this, intervalMs, tick = std::move(tick)] {
      ++ticks_[intervalMs];
      tick();
    });
  }
  void Post(TStep step) override {
    ++posted_;
    TEventLoop::Post(std::move(step));
  }
  int Ticks(int intervalMs) const {
    const auto it = ticks_.find(intervalMs);
    return it == ticks_.end() ? 0 : it->second;
  }
  int Posted() const { return posted_; }

 private:
  std::map<int, int> ticks_;  // the loop's thread only
  std::atomic<int> posted_{0};
};

}  // namespace stbup_test
