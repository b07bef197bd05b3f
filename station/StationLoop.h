// The loop a station runs on: steps posted from any thread, repeating timers, run and quit.
// The window runs it over Qt's event loop; headless runs and builds without Qt over our own.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace stbup {

class TStationLoop {
 public:
  using TStep = std::function<void()>;
  virtual ~TStationLoop() = default;

  // From any thread: `step` runs on the loop's thread on a later turn (in a modal box's loop
  // too), in the order posted. Steps still waiting when the loop is destroyed are dropped.
  virtual void Post(TStep step) = 0;
  // On the loop's thread: `tick` every `intervalMs` until killed. Returns the timer's id.
  virtual int SetTimer(int intervalMs, TStep tick) = 0;
  virtual void KillTimer(int id) = 0;
  virtual void Run() = 0;
  // Ends Run once the step that calls it has returned; before Run, Run returns at once.
  virtual void Quit() = 0;
  virtual bool OnLoopThread() const = 0;
  // Milliseconds on a clock that never goes back.
  virtual std::int64_t NowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }

  // The loop's error channel: an error that escapes a step, a tick, or a handler the serial
  // threads ran for a port of this loop goes to `handler` (its owner shows it), and no
  // further. Until one is set, and after it is cleared, the error's text goes to standard
  // error.
  using TErrorHandler = std::function<void(std::exception_ptr)>;
  void SetErrorHandler(TErrorHandler handler);
  // From any thread: the handler is told on the caller's thread, and decides what it may do
  // there.
  void Fail(std::exception_ptr error);

 protected:
  // Runs `step`, its escaping error to Fail.
  void Guarded(const TStep& step);

 private:
  std::mutex errorLock_;
  TErrorHandler errorHandler_;
};

// A timer of the station: stopped until started, restarted by Start.
class TLoopTimer {
 public:
  TLoopTimer(TStationLoop& loop, TStationLoop::TStep tick) : loop_(loop), tick_(std::move(tick)) {}
  ~TLoopTimer() { Stop(); }
  TLoopTimer(const TLoopTimer&) = delete;
  TLoopTimer& operator=(const TLoopTimer&) = delete;

  void Start(int intervalMs) {
    Stop();
    interval_ = intervalMs;
    id_ = loop_.SetTimer(intervalMs, tick_);
  }
  void Stop() {
    if (id_ != 0) loop_.KillTimer(id_);
    id_ = 0;
  }
  bool IsActive() const { return id_ != 0; }
  // The interval of the last start; 0 while stopped, as the wake-up timer reports it.
  int Interval() const { return id_ != 0 ? interval_ : 0; }

 private:
  TStationLoop& loop_;
  TStationLoop::TStep tick_;
  int id_ = 0;
  int interval_ = 0;
};

}  // namespace stbup
