#include "KeyInput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace stbup {

struct TKeyInput::TShared {
  int fd = -1;
  int stop[2] = {-1, -1};
  std::function<void(char)> onKey;
  std::atomic<bool> reading{false};
  std::thread thread;

  void Run() {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) onKey(buf[i] == '\n' ? '\r' : buf[i]);
    }
    reading = false;
  }
};

TKeyInput::TKeyInput(int fd, std::function<void(char)> onKey) : shared_(std::make_shared<TShared>()) {
  shared_->fd = fd;
  shared_->onKey = std::move(onKey);
  if (::fcntl(fd, F_GETFD) < 0) return;  // no such descriptor: nothing to read
  if (::pipe2(shared_->stop, O_CLOEXEC) != 0) return;
  shared_->reading = true;
  shared_->thread = std::thread([s = shared_.get()] { s->Run(); });
}

TKeyInput::~TKeyInput() {
  if (shared_->thread.joinable()) {
    [[maybe_unused]] const ssize_t n = ::write(shared_->stop[1], "x", 1);
    shared_->thread.join();
  }
  for (int& fd : shared_->stop)
    if (fd >= 0) ::close(fd);
}

bool TKeyInput::Reading() const { return shared_->reading; }

}  // namespace stbup
