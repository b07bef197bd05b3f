#include "LoopGate.h"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "VaClasses.h"

namespace stbup {

struct TLoopGate::TShared {
  struct TItem {
    std::function<void()> step;
    bool done = false;
  };
  std::mutex m;
  std::condition_variable cv;
  TStationLoop* loop = nullptr;  // null once the gate is closed
  std::vector<std::shared_ptr<TItem>> waiting;

  void Run(const std::shared_ptr<TItem>& item) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (item->done) return;  // dropped when the gate closed
    }
    try {
      item->step();
    } catch (...) {
      va::VaHandleException(std::current_exception());
    }
    std::lock_guard<std::mutex> lock(m);
    item->done = true;
    std::erase(waiting, item);
    cv.notify_all();
  }
};

TLoopGate::TLoopGate(TStationLoop& loop) : shared_(std::make_shared<TShared>()) {
  shared_->loop = &loop;
}

TLoopGate::~TLoopGate() {
  std::lock_guard<std::mutex> lock(shared_->m);
  shared_->loop = nullptr;
  for (const auto& item : shared_->waiting) item->done = true;
  shared_->waiting.clear();
  shared_->cv.notify_all();
}

va::TVaSynchronizeProc TLoopGate::Synchronizer() const {
  return [shared = shared_](std::function<void()> step) {
    std::unique_lock<std::mutex> lock(shared->m);
    if (!shared->loop) return;
    if (shared->loop->OnLoopThread()) {
      // Already on the loop's thread: waiting for ourselves would never end.
      lock.unlock();
      step();
      return;
    }
    auto item = std::make_shared<TShared::TItem>();
    item->step = std::move(step);
    shared->waiting.push_back(item);
    // Posted under our lock, so the gate cannot close between the check above and here.
    shared->loop->Post([shared, item] { shared->Run(item); });
    shared->cv.wait(lock, [&] { return item->done; });
  };
}

}  // namespace stbup
