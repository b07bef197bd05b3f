// The hand-off from the serial threads to the main thread. Under ThreadSanitizer these also
// check that what a step carries, and the event that announces it, are seen in order.
#include "MainThreadGate.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Turns the event loop until `done`, as the application's loop would.
template <typename Pred>
void RunLoopUntil(Pred done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

TEST(MainThreadGate, StepsFromAnotherThreadRunOnTheMainThreadInOrder) {
  stbup::TMainThreadGate gate;
  const va::TVaSynchronizeProc sync = gate.Synchronizer();
  QThread* const main = QThread::currentThread();
  constexpr int kSteps = 2000;
  std::vector<int> ran;  // touched by the steps only, so on the main thread only
  bool offMain = false;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    for (int i = 0; i < kSteps; ++i) {
      std::vector<int> carried{i};  // made here, read there
      sync([&] {
        offMain = offMain || QThread::currentThread() != main;
        ran.push_back(carried.front());
      });
    }
    finished = true;
  });
  RunLoopUntil([&] { return finished.load(); });
  worker.join();
  EXPECT_FALSE(offMain);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kSteps));
  for (int i = 0; i < kSteps; ++i) ASSERT_EQ(ran[i], i);
}

TEST(MainThreadGate, AStepHandedOverOnTheMainThreadRunsAtOnce) {
  stbup::TMainThreadGate gate;
  bool ran = false;
  gate.Synchronizer()([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// The serial threads may outlive the window: a step waiting when the gate goes, and one
// handed over after, are dropped and their thread goes on.
TEST(MainThreadGate, StepsAreDroppedAndTheirThreadsReleasedOnceTheGateIsGone) {
  auto gate = std::make_unique<stbup::TMainThreadGate>();
  const va::TVaSynchronizeProc sync = gate->Synchronizer();
  std::atomic<int> ran{0};
  std::atomic<bool> handing{false}, released{false};
  std::thread worker([&] {
    handing = true;
    sync([&] { ++ran; });  // nobody turns the loop: it waits until the gate goes
    sync([&] { ++ran; });
    released = true;
  });
  while (!handing) std::this_thread::yield();
  gate.reset();
  worker.join();
  EXPECT_TRUE(released);
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
}
