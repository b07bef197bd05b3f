#include "LogEcho.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "LogSink.h"

namespace stbup {

struct TLogEcho::TShared {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queue;
  std::size_t capacity = 0;
  std::chrono::milliseconds finish{0};
  std::size_t dropped = 0;  // since the last line that went out
  bool writing = false;     // the writer holds lines taken from the queue
  bool stop = false;
  std::unique_ptr<TLogSink> sink;  // none: nothing is echoed

  // The writer thread: takes what waits, writes it outside the lock.
  void Run() {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [&] { return stop || !queue.empty(); });
      if (queue.empty()) return;  // stopped with nothing left
      std::string text;
      if (dropped != 0) {
        text = "(" + std::to_string(dropped) + " log lines not shown: standard output did "
               "not keep up)\n";
        dropped = 0;
      }
      for (const std::string& l : queue) text += l + '\n';
      queue.clear();
      writing = true;
      lock.unlock();
      const bool gone = !sink->Write(text);
      lock.lock();
      writing = false;
      cv.notify_all();
      if (gone) {
        // Nobody reads any more (the reader closed its end): stop echoing.
        sink.reset();
        queue.clear();
      }
    }
  }
};

TLogEcho::TLogEcho(int fd, std::size_t capacity, std::chrono::milliseconds finish)
    : shared_(std::make_shared<TShared>()) {
  shared_->sink = TLogSink::Open(fd);
  shared_->capacity = capacity;
  shared_->finish = finish;
  // The thread owns the shared state too, so it may outlive this object (see the destructor).
  std::thread([s = shared_] { s->Run(); }).detach();
}

TLogEcho::~TLogEcho() {
  std::unique_lock<std::mutex> lock(shared_->m);
  shared_->cv.wait_for(lock, shared_->finish,
                       [&] { return shared_->queue.empty() && !shared_->writing; });
  shared_->stop = true;
  shared_->cv.notify_all();
}

void TLogEcho::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(shared_->m);
  if (!shared_->sink || shared_->stop) return;
  if (shared_->queue.size() >= shared_->capacity) {
    ++shared_->dropped;
    return;
  }
  shared_->queue.push_back(line);
  shared_->cv.notify_all();
}

bool TLogEcho::Idle() const {
  std::lock_guard<std::mutex> lock(shared_->m);
  return shared_->queue.empty() && !shared_->writing;
}

}  // namespace stbup
