#include "MainThreadGate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "VaClasses.h"

namespace stbup {

namespace {

const QEvent::Type kStepEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct TDone {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  void Signal() {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return done; });
  }
};

// Releases its thread when it is destroyed, whether it ran or was dropped with its target.
class TStepEvent : public QEvent {
 public:
  TStepEvent(std::function<void()> step, std::shared_ptr<TDone> done)
      : QEvent(kStepEvent), step_(std::move(step)), done_(std::move(done)) {}
  ~TStepEvent() override { done_->Signal(); }
  void Run() {
    try {
      step_();
    } catch (...) {
      va::VaHandleException(std::current_exception());
    }
  }

 private:
  std::function<void()> step_;
  std::shared_ptr<TDone> done_;
};

class TGateTarget : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kStepEvent) return QObject::event(e);
    static_cast<TStepEvent*>(e)->Run();
    return true;
  }
};

}  // namespace

struct TMainThreadGate::TShared {
  std::mutex m;
  QObject* target = nullptr;  // null once the gate is closed
};

TMainThreadGate::TMainThreadGate()
    : shared_(std::make_shared<TShared>()), target_(std::make_unique<TGateTarget>()) {
  shared_->target = target_.get();
}

TMainThreadGate::~TMainThreadGate() {
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->target = nullptr;
  }
  // Deleting the target deletes its pending events, which releases their threads.
  target_.reset();
}

va::TVaSynchronizeProc TMainThreadGate::Synchronizer() const {
  return [shared = shared_](std::function<void()> step) {
    auto done = std::make_shared<TDone>();
    {
      std::lock_guard<std::mutex> lock(shared->m);
      if (!shared->target) return;
      if (shared->target->thread() == QThread::currentThread()) {
        // Already on the main thread: waiting for ourselves would never end.
        done.reset();
      } else {
        QCoreApplication::postEvent(shared->target, new TStepEvent(std::move(step), done));
      }
    }
    if (done)
      done->Wait();
    else
      step();
  };
}

}  // namespace stbup
