// The hand-off from the serial threads to Qt's loop, and that loop's timers. The hand-off
// checks run under ThreadSanitizer too.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "LoopChecks.h"
#include "QtLoop.h"

using namespace stbup_test;

namespace {

class CountingQtLoop : public stbup::TQtLoop {
 public:
  void Post(TStep step) override {
    ++posted_;
    TQtLoop::Post(std::move(step));
  }
  int Posted() const { return posted_; }

 private:
  std::atomic<int> posted_{0};
};

LoopUnderTest Under(CountingQtLoop& loop) {
  return {loop, [&loop] { return loop.Posted(); }};
}

TEST(QtLoopGate, StepsFromAnotherThreadRunOnTheLoopsThreadInOrder) {
  CountingQtLoop loop;
  CheckStepsFromAThreadRunInOrderOnTheLoopsThread(Under(loop));
}

TEST(QtLoopGate, AStepHandedOverOnTheLoopsThreadRunsAtOnce) {
  CountingQtLoop loop;
  CheckAStepHandedOverOnTheLoopsThreadRunsAtOnce(Under(loop));
}

TEST(QtLoopGate, StepsAreDroppedAndTheirThreadsReleasedOnceTheGateIsGone) {
  CountingQtLoop loop;
  CheckStepsAreDroppedOnceTheGateIsGone(Under(loop), [] { QCoreApplication::processEvents(); });
}

// While a message box waits for the operator, the serial threads' steps still run: a thread
// blocked on the gate until the box is dismissed would stall the line.
TEST(QtLoopGate, StepsRunWhileAModalBoxIsUp) {
  CountingQtLoop loop;
  stbup::TLoopGate gate(loop);
  const va::TVaSynchronizeProc sync = gate.Synchronizer();
  std::atomic<bool> ran{false};
  bool underBox = false;
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("UP"), QStringLiteral("Upgrade End"));
  QTimer hand;  // the operator dismisses the box once the step has run
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QObject::connect(&hand, &QTimer::timeout, [&] {
    if (ran || std::chrono::steady_clock::now() > deadline) box.accept();
  });
  hand.start(5);
  std::thread worker([&] {
    sync([&] {
      underBox = QApplication::activeModalWidget() == &box;
      ran = true;
    });
  });
  box.exec();
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(underBox);
}

TEST(QtLoop, ATimerKilledFromItsTickStops) {
  stbup::TQtLoop loop;
  CheckATimerKilledFromItsTickStops(loop, 20);
}

}  // namespace
