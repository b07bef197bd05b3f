#include "QtLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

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
struct TQtLoop::TShared {
  std::mutex m;
  TStationLoop* loop = nullptr;  // whose error channel a failing step goes to
  QObject* target = nullptr;  // null once the loop is gone
  std::deque<TStep> queue;

  // The event was made by the posting thread under our lock and came through Qt's queue,
  // whose own locking the thread sanitizer cannot see: it is read under our lock too.
  bool IsStep(const QEvent& e) {
    std::lock_guard<std::mutex> lock(m);
    return e.type() == kStepEvent;
  }

  void RunNext() {
    TStep step;
    {
      std::lock_guard<std::mutex> lock(m);
      if (queue.empty()) return;
      step = std::move(queue.front());
      queue.pop_front();
    }
    try {
      step();
    } catch (...) {
      loop->Fail(std::current_exception());
    }
  }
};

namespace {

class TStepTarget : public QObject {
 public:
  explicit TStepTarget(TQtLoop::TShared& shared) : shared_(shared) {}
  bool event(QEvent* e) override {
    if (!shared_.IsStep(*e)) return QObject::event(e);
    shared_.RunNext();
    return true;
  }

 private:
  TQtLoop::TShared& shared_;
};

}  // namespace

TQtLoop::TQtLoop()
    : shared_(std::make_shared<TShared>()), target_(std::make_unique<TStepTarget>(*shared_)) {
  shared_->target = target_.get();
  shared_->loop = this;
}

TQtLoop::~TQtLoop() {
  timers_.clear();
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->target = nullptr;
    shared_->queue.clear();
  }
  target_.reset();
}

void TQtLoop::Post(TStep step) {
  std::lock_guard<std::mutex> lock(shared_->m);
  if (!shared_->target) return;
  shared_->queue.push_back(std::move(step));
  QCoreApplication::postEvent(shared_->target, new QEvent(kStepEvent));
}

int TQtLoop::SetTimer(int intervalMs, TStep tick) {
  const int id = nextId_++;
  auto timer = std::make_unique<QTimer>();
  QObject::connect(timer.get(), &QTimer::timeout, [this, tick = std::move(tick)] { Guarded(tick); });
  timer->start(intervalMs);
  timers_[id] = std::move(timer);
  return id;
}

void TQtLoop::KillTimer(int id) {
  // A timer may kill itself from its own tick: Qt must not delete it under its own feet.
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second.release()->deleteLater();
  timers_.erase(it);
}

void TQtLoop::Run() {
  // Asked to end before it ran (within a modal box of the start): Qt would forget it.
  if (!quit_) {
    running_ = true;
    QCoreApplication::exec();
    running_ = false;
  }
  quit_ = false;
}

void TQtLoop::Quit() {
  quit_ = true;
  // Every loop of the thread, a modal box's nested one included, without asking the windows,
  // which have been told already. Not before Run: Qt would end every nested loop to come.
  if (running_) QCoreApplication::exit(0);
}

bool TQtLoop::OnLoopThread() const { return target_->thread() == QThread::currentThread(); }

}  // namespace stbup
