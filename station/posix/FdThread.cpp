/*
 * Waits on its own thread, polling the descriptor and a private stop pipe; the destructor writes
 * one byte to the pipe, joins, then closes both pipe ends.
 */
#include "FdThread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace stbup {

TFdThread::TFdThread(int fd, std::function<bool()> onReadable)
    : fd_(fd), onReadable_(std::move(onReadable)) {
  if (fd_ < 0 || ::fcntl(fd_, F_GETFD) < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

TFdThread::~TFdThread() {
  if (thread_.joinable()) {
    [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
    thread_.join();
  }
  for (const int fd : stop_)
    if (fd >= 0) ::close(fd);
}

void TFdThread::Run() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Ends on a stop byte, a descriptor closed underneath, or a false return from the handler.
    if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) || !onReadable_()) break;
  }
  running_ = false;
}

}  // namespace stbup
