#include "EventLoop.h"

#include <algorithm>
#include <climits>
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
  {
    std::lock_guard<std::mutex> lock(m_);
    posted_.push_back(std::move(step));
  }
  Wake();
}

void TEventLoop::Wake() {
  // Outside the lock, so the loop's thread, woken, does not find it held.
  wake_.FetchAdd(1);
  wake_.Wake();
}

int TEventLoop::SetTimer(int intervalMs, TStep tick) {
  const int id = nextId_++;
  timers_[id] = TTimer{std::max(intervalMs, 0), NowMs() + std::max(intervalMs, 0), std::move(tick)};
  return id;
}

void TEventLoop::KillTimer(int id) { timers_.erase(id); }

void TEventLoop::Quit() {
  {
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
  }
  Wake();
}

bool TEventLoop::Turn() {
  std::vector<TStep> steps;
  {
    std::lock_guard<std::mutex> lock(m_);
    steps.swap(posted_);
  }
  bool ran = !steps.empty();
  for (TStep& step : steps) Guarded(step);
  if (ran) {
    // The room goes back for the next posts, so a step handed over costs no allocation of
    // the queue's; a step may have turned the loop itself (a modal box), so only when
    // nothing was posted meanwhile.
    steps.clear();
    std::lock_guard<std::mutex> lock(m_);
    if (posted_.empty()) posted_.swap(steps);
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
    Guarded(tick);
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
    // Taken before the last look: a post or a quit after it changes the count, and the
    // sleep below ends at once.
    const std::uint32_t seen = wake_.Load();
    {
      std::lock_guard<std::mutex> lock(m_);
      if (quit_ || !posted_.empty()) continue;
    }
    int wait = -1;
    if (next >= 0) {
      const std::int64_t left = next - NowMs();
      if (left <= 0) continue;
      wait = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
    }
    wake_.WaitWhile(seen, wait);
  }
}

}  // namespace stbup
