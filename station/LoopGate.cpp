#include "LoopGate.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "VaClasses.h"

namespace stbup {

// A block goes through here twice a round trip, so the hand-off keeps to the least: each
// waiting thread sleeps on its own item's flag (woken only by the step's end), items are
// kept for the next hand-off rather than made afresh, and no lock is held while a thread
// is woken.
struct TLoopGate::TShared {
  struct TItem {
    std::function<void()> step;
    va::TVaWaitWord done;  // 1 once the step ran, or was dropped as the gate closed
  };
  std::mutex m;
  TStationLoop* loop = nullptr;  // null once the gate is closed
  std::vector<TItem*> waiting;   // posted, not yet run
  std::vector<std::unique_ptr<TItem>> items;
  std::vector<TItem*> spare;     // done, free for the next hand-off

  void Run(TItem* item) {
    TStationLoop* on = nullptr;
    {
      std::lock_guard<std::mutex> lock(m);
      if (item->done.Load() != 0) return;  // dropped when the gate closed
      on = loop;
    }
    try {
      item->step();
    } catch (...) {
      on->Fail(std::current_exception());  // and the waiting thread goes on
    }
    item->step = nullptr;  // what it holds goes before its thread goes on
    {
      std::lock_guard<std::mutex> lock(m);
      std::erase(waiting, item);
    }
    Release(item);
  }

  static void Release(TItem* item) {
    item->done.Store(1);
    item->done.Wake();
  }
};

TLoopGate::TLoopGate(TStationLoop& loop) : shared_(std::make_shared<TShared>()) {
  shared_->loop = &loop;
}

TLoopGate::~TLoopGate() {
  std::lock_guard<std::mutex> lock(shared_->m);
  shared_->loop = nullptr;
  for (TShared::TItem* item : shared_->waiting) TShared::Release(item);
  shared_->waiting.clear();
}

va::TVaSynchronizeProc TLoopGate::Synchronizer() const {
  return [shared = shared_](std::function<void()> step) {
    using TItem = TShared::TItem;
    TItem* item;
    {
      std::unique_lock<std::mutex> lock(shared->m);
      if (!shared->loop) return;
      if (shared->loop->OnLoopThread()) {
        // Already on the loop's thread: waiting for ourselves would never end.
        lock.unlock();
        step();
        return;
      }
      if (shared->spare.empty()) {
        shared->items.push_back(std::make_unique<TItem>());
        shared->spare.push_back(shared->items.back().get());
      }
      item = shared->spare.back();
      shared->spare.pop_back();
      item->step = std::move(step);
      item->done.Store(0);
      shared->waiting.push_back(item);
      // Posted under our lock, so the gate cannot close between the check above and here.
      shared->loop->Post([shared, item] { shared->Run(item); });
    }
    while (item->done.Load() == 0) item->done.WaitWhile(0);
    std::lock_guard<std::mutex> lock(shared->m);
    // A closed gate posts nothing more, so the item is never handed out again.
    if (shared->loop) shared->spare.push_back(item);
  };
}

}  // namespace stbup
