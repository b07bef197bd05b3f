// Our own station loop, for headless runs and builds without Qt: one thread, posted steps in
// order, timers by deadline, and a wait that any thread can end at once.
#pragma once

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "StationLoop.h"
#include "VaClasses.h"

namespace stbup {

class TEventLoop : public TStationLoop {
 public:
  TEventLoop();  // the loop's thread is the one that constructs it
  ~TEventLoop() override;

  void Post(TStep step) override;
  int SetTimer(int intervalMs, TStep tick) override;
  void KillTimer(int id) override;
  void Run() override;
  void Quit() override;
  bool OnLoopThread() const override;

  // Runs what is due now, without waiting; for tests that drive the loop step by step.
  void RunPending();

 private:
  struct TTimer {
    int interval = 0;
    std::int64_t due = 0;
    TStep tick;
  };
  // One turn: every posted step, then every timer that is due. False when nothing ran.
  bool Turn();
  void Wake();  // ends the loop's sleep

  std::thread::id thread_;
  std::mutex m_;
  va::TVaWaitWord wake_;  // counts posts and quits
  std::vector<TStep> posted_;
  std::map<int, TTimer> timers_;  // only on the loop's thread
  int nextId_ = 1;
  bool quit_ = false;
};

}  // namespace stbup
