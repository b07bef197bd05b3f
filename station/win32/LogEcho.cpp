// As elsewhere, on the handle behind the descriptor. A console is written as UTF-16: bytes
// written to it would be read in its code page, which is rarely UTF-8.
#include "LogEcho.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Utf16.h"

namespace stbup {

struct TLogEcho::TShared {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queue;
  std::size_t capacity = 0;
  std::size_t dropped = 0;  // since the last line that went out
  bool writing = false;     // the writer holds lines taken from the queue
  bool stop = false;
  HANDLE out = nullptr;     // none: nothing is echoed
  bool console = false;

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
      const bool gone = !(console ? WriteConsole(text) : WriteAll(text));
      lock.lock();
      writing = false;
      cv.notify_all();
      if (gone) {
        // Nobody reads any more (the reader closed its end): stop echoing.
        out = nullptr;
        queue.clear();
      }
    }
  }

  bool WriteAll(const std::string& text) const {
    std::size_t done = 0;
    while (out && done < text.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, INT_MAX));
      DWORD n = 0;
      if (!::WriteFile(out, text.data() + done, chunk, &n, nullptr) || n == 0) return false;
      done += n;
    }
    return true;
  }

  bool WriteConsole(const std::string& text) const {
    const std::wstring wide = Utf8ToUtf16Lenient(text);
    std::size_t done = 0;
    while (out && done < wide.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
      DWORD n = 0;
      if (!::WriteConsoleW(out, wide.data() + done, chunk, &n, nullptr) || n == 0) return false;
      done += n;
    }
    return true;
  }

  // A line is whatever the station logged: bytes that are not UTF-8 show as U+FFFD.
  static std::wstring Utf8ToUtf16Lenient(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
  }
};

TLogEcho::TLogEcho(int fd, std::size_t capacity) : shared_(std::make_shared<TShared>()) {
  const intptr_t handle = fd >= 0 ? ::_get_osfhandle(fd) : -1;
  if (handle != -1 && handle != -2) {
    shared_->out = reinterpret_cast<HANDLE>(handle);
    DWORD mode = 0;
    shared_->console = ::GetConsoleMode(shared_->out, &mode) != 0;
  }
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
  if (!shared_->out || shared_->stop) return;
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
