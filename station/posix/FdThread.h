// A thread that waits until a descriptor has something to read and hands it to its owner; its
// destructor wakes it through a pipe of its own and joins it. Backend-private.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace stbup {

class TFdThread {
 public:
  // `onReadable` runs on the thread each time `fd` is readable (or at its end); returning
  // false ends the thread. Nothing runs when `fd` is not open.
  TFdThread(int fd, std::function<bool()> onReadable);
  ~TFdThread();
  TFdThread(const TFdThread&) = delete;
  TFdThread& operator=(const TFdThread&) = delete;

  bool Running() const { return running_; }

 private:
  void Run();
  int fd_;
  std::function<bool()> onReadable_;
  int stop_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace stbup
