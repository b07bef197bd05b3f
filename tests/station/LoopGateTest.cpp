// The hand-off from the serial threads to our own loop, and the loop itself: posted steps,
// timers, Run and Quit.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "LoopChecks.h"

using namespace stbup_test;

namespace {

LoopUnderTest Under(CountingLoop& loop) {
  return {loop, [&loop] { return loop.Posted(); }};
}

TEST(LoopGate, StepsFromAnotherThreadRunOnTheLoopsThreadInOrder) {
  CountingLoop loop;
  CheckStepsFromAThreadRunInOrderOnTheLoopsThread(Under(loop));
}

TEST(LoopGate, AStepHandedOverOnTheLoopsThreadRunsAtOnce) {
  CountingLoop loop;
  CheckAStepHandedOverOnTheLoopsThreadRunsAtOnce(Under(loop));
}

TEST(LoopGate, StepsAreDroppedAndTheirThreadsReleasedOnceTheGateIsGone) {
  CountingLoop loop;
  CheckStepsAreDroppedOnceTheGateIsGone(Under(loop), [&] { loop.RunPending(); });
}

// The serial event and write threads hand over at the same time, and the gate keeps what a
// hand-off needs for the next one: neither may be released by, or run, the other's step.
TEST(LoopGate, TwoThreadsHandingOverAtOnceEachGetTheirOwnStepsRunInOrder) {
  constexpr int kThreads = 2, kSteps = 3000;
  // Shared with the threads, which a faulty gate may never release: they are left behind
  // then, holding what they use.
  struct State {
    CountingLoop loop;
    std::vector<int> ran[kThreads];  // the loop's thread only
    std::atomic<int> early{0};       // threads released before their step had run
    std::atomic<int> finished{0};
  };
  const auto state = std::make_shared<State>();
  auto gate = std::make_unique<stbup::TLoopGate>(state->loop);
  const va::TVaSynchronizeProc sync = gate->Synchronizer();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([state, sync, t] {
      for (int i = 0; i < kSteps; ++i) {
        bool done = false;
        sync([&] {
          state->ran[t].push_back(i);
          done = true;
        });
        if (!done) ++state->early;
      }
      if (++state->finished == kThreads) state->loop.Post([state] { state->loop.Quit(); });
    });
  RunGuard guard(state->loop, 20000);
  state->loop.Run();
  if (guard.Fired()) {
    for (std::thread& t : threads) t.detach();
    FAIL() << "a thread was never released; " << state->finished << " finished";
  }
  gate.reset();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(state->early, 0);
  for (int t = 0; t < kThreads; ++t) {
    const std::vector<int>& ran = state->ran[t];
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kSteps)) << t;
    for (int i = 0; i < kSteps; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i) << t;
  }
}

TEST(EventLoop, TimersTickAtTheirIntervalAndStopWhenKilled) {
  stbup::TEventLoop loop;
  CheckATimerKilledFromItsTickStops(loop, 20);

  // A tick that kills a timer due in the same turn: that one does not tick.
  int victim = 0, killer = 0, victimTicks = 0;
  killer = loop.SetTimer(0, [&] {
    loop.KillTimer(victim);
    loop.KillTimer(killer);
  });
  victim = loop.SetTimer(0, [&] { ++victimTicks; });
  loop.RunPending();
  loop.RunPending();
  EXPECT_EQ(victimTicks, 0);
}

TEST(EventLoop, StepsPostedFromThreadsRunInTheirOrderOnTheLoopsThread) {
  stbup::TEventLoop loop;
  constexpr int kThreads = 4, kSteps = 500;
  std::vector<std::vector<int>> seen(kThreads);  // the loop's thread only
  bool offLoop = false;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i)
        loop.Post([&, t, i] {
          offLoop = offLoop || !loop.OnLoopThread();
          seen[static_cast<std::size_t>(t)].push_back(i);
        });
      // The last to finish posts the end, after every step of every thread.
      if (++finished == kThreads) loop.Post([&] { loop.Quit(); });
    });
  RunGuard guard(loop, 60000);
  loop.Run();
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(guard.Fired());
  EXPECT_FALSE(offLoop);
  for (int t = 0; t < kThreads; ++t) {
    const std::vector<int>& s = seen[static_cast<std::size_t>(t)];
    ASSERT_EQ(s.size(), static_cast<std::size_t>(kSteps)) << t;
    for (int i = 0; i < kSteps; ++i) ASSERT_EQ(s[static_cast<std::size_t>(i)], i) << t;
  }
}

TEST(EventLoop, QuitFromAStepEndsRunAndTheNextRunWaitsAgain) {
  stbup::TEventLoop loop;
  bool returned = false;
  loop.Post([&] {
    loop.Quit();
    returned = true;  // the step runs to its end
  });
  loop.Run();
  EXPECT_TRUE(returned);

  // The quit was used up: the next Run goes on until its own.
  bool ticked = false;
  const int id = loop.SetTimer(10, [&] {
    ticked = true;
    loop.Quit();
  });
  loop.Run();
  loop.KillTimer(id);
  EXPECT_TRUE(ticked);

  // A quit from another thread ends a Run that waits for nothing.
  std::thread other([&] { loop.Quit(); });
  loop.Run();
  other.join();
}

}  // namespace
