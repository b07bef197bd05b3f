#include "MainThreadGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "VaClasses.h"

namespace stbup {

namespace {

const QEvent::Type kStepEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// The steps themselves travel through this queue, under our own lock, and Qt's event only
// says that one is waiting: what a step carries is then ordered by a lock that the thread
// sanitizer sees, and none of it lives in Qt's uninstrumented queue.
struct TMainThreadGate::TShared {
  struct TItem {
    std::function<void()> step;
    bool done = false;
  };
  std::mutex m;
  std::condition_variable cv;
  QObject* target = nullptr;  // null once the gate is closed
  std::deque<std::shared_ptr<TItem>> queue;

  // The event was made by the handing thread under our lock and came through Qt's queue,
  // whose own locking the thread sanitizer cannot see: it is read under our lock too.
  bool IsStep(const QEvent& e) {
    std::lock_guard<std::mutex> lock(m);
    return e.type() == kStepEvent;
  }

  // On the main thread, for each step event: runs the oldest step and releases its thread.
  void RunNext() {
    std::shared_ptr<TItem> item;
    {
      std::lock_guard<std::mutex> lock(m);
      if (queue.empty()) return;  // dropped when the gate closed
      item = std::move(queue.front());
      queue.pop_front();
    }
    try {
      item->step();
    } catch (...) {
      va::VaHandleException(std::current_exception());
    }
    std::lock_guard<std::mutex> lock(m);
    item->done = true;
    cv.notify_all();
  }
};

namespace {

class TGateTarget : public QObject {
 public:
  explicit TGateTarget(TMainThreadGate::TShared& shared) : shared_(shared) {}
  bool event(QEvent* e) override {
    if (!shared_.IsStep(*e)) return QObject::event(e);
    shared_.RunNext();
    return true;
  }

 private:
  TMainThreadGate::TShared& shared_;
};

}  // namespace

TMainThreadGate::TMainThreadGate()
    : shared_(std::make_shared<TShared>()), target_(std::make_unique<TGateTarget>(*shared_)) {
  shared_->target = target_.get();
}

TMainThreadGate::~TMainThreadGate() {
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->target = nullptr;
    for (const auto& item : shared_->queue) item->done = true;
    shared_->queue.clear();
    shared_->cv.notify_all();
  }
  target_.reset();
}

va::TVaSynchronizeProc TMainThreadGate::Synchronizer() const {
  return [shared = shared_](std::function<void()> step) {
    std::unique_lock<std::mutex> lock(shared->m);
    if (!shared->target) return;
    if (shared->target->thread() == QThread::currentThread()) {
      // Already on the main thread: waiting for ourselves would never end.
      lock.unlock();
      step();
      return;
    }
    auto item = std::make_shared<TShared::TItem>();
    item->step = std::move(step);
    shared->queue.push_back(item);
    QCoreApplication::postEvent(shared->target, new QEvent(kStepEvent));
    shared->cv.wait(lock, [&] { return item->done; });
  };
}

}  // namespace stbup
