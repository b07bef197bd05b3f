#include "LogEcho.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace stbup {

struct TLogEcho::TShared {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queue;
  std::size_t capacity = 0;
  std::size_t dropped = 0;  // since the last line that went out
  bool writing = false;     // the writer holds lines taken from the queue
  bool stop = false;
  int fd = -1;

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
      const bool gone = !WriteAll(text);
      lock.lock();
      writing = false;
      cv.notify_all();
      if (gone) {
        // Nobody reads any more (the reader closed its end): stop echoing.
        fd = -1;
        queue.clear();
      }
    }
  }

  bool WriteAll(const std::string& text) const {
    std::size_t done = 0;
    while (fd >= 0 && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

TLogEcho::TLogEcho(int fd, std::size_t capacity) : shared_(std::make_shared<TShared>()) {
  shared_->fd = fd;
  shared_->capacity = capacity;
  // The thread owns the shared state too, so it may outlive this object (see the destructor).
  std::thread([s = shared_] { s->Run(); }).detach();
}

TLogEcho::~TLogEcho() {
  std::unique_lock<std::mutex> lock(shared_->m);
  shared_->cv.wait_for(lock, std::chrono::seconds(1),
                       [&] { return shared_->queue.empty() && !shared_->writing; });
  shared_->stop = true;
  shared_->cv.notify_all();
}

void TLogEcho::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(shared_->m);
  if (shared_->fd < 0 || shared_->stop) return;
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
