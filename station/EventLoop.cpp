#include "EventLoop.h"

#include <algorithm>
#include <vector>

#include "VaClasses.h"

namespace stbup {

TEventLoop::TEventLoop() : thread_(std::this_thread::get_id()) {}

TEventLoop::~TEventLoop() {
  std::lock_guard<std::mutex> lock(m_);
  posted_.clear();
}

bool TEventLoop::OnLoopThread() const { return std::this_thread::get_id() == thread_; }

void TEventLoop::Post(TStep step) {
  std::lock_guard<std::mutex> lock(m_);
  posted_.push_back(std::move(step));
  cv_.notify_all();
}

int TEventLoop::SetTimer(int intervalMs, TStep tick) {
  const int id = nextId_++;
  timers_[id] = TTimer{std::max(intervalMs, 0), NowMs() + std::max(intervalMs, 0), std::move(tick)};
  return id;
}

void TEventLoop::KillTimer(int id) { timers_.erase(id); }

void TEventLoop::Quit() {
  std::lock_guard<std::mutex> lock(m_);
  quit_ = true;
  cv_.notify_all();
}

bool TEventLoop::Turn() {
  std::deque<TStep> steps;
  {
    std::lock_guard<std::mutex> lock(m_);
    steps.swap(posted_);
  }
  bool ran = !steps.empty();
  for (TStep& step : steps) {
    try {
      step();
    } catch (...) {
      va::VaHandleException(std::current_exception());
    }
  }
  // A tick may start or kill timers, itself included: take the due ones first.
  const std::int64_t now = NowMs();
  std::vector<int> due;
  for (const auto& [id, t] : timers_)
    if (t.due <= now) due.push_back(id);
  for (const int id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    // The next tick is counted from this one, never bunched up after a late turn.
    it->second.due = std::max(it->second.due + it->second.interval, now + 1);
    const TStep tick = it->second.tick;
    ran = true;
    try {
      tick();
    } catch (...) {
      va::VaHandleException(std::current_exception());
    }
  }
  return ran;
}

void TEventLoop::RunPending() { Turn(); }

void TEventLoop::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (quit_) {
        quit_ = false;
        return;
      }
    }
    if (Turn()) continue;
    std::int64_t next = -1;
    for (const auto& [id, t] : timers_) next = next < 0 ? t.due : std::min(next, t.due);
    std::unique_lock<std::mutex> lock(m_);
    const auto ready = [&] { return quit_ || !posted_.empty(); };
    if (next < 0) {
      cv_.wait(lock, ready);
    } else {
      const auto wait = std::chrono::milliseconds(std::max<std::int64_t>(next - NowMs(), 0));
      cv_.wait_for(lock, wait, ready);
    }
  }
}

}  // namespace stbup
