// Principles: the thread waits on the input and on a pipe of its own that the destructor
// writes to. A terminal that belongs to another process group's job is not read at all (a
// read would stop the whole station with SIGTTIN, or fail with EIO where that is ignored):
// the thread looks again now and then, which costs nothing while the job stays where it is.
#include "KeyInput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace stbup {

namespace {

constexpr int kLookAgainMs = 200;

// A terminal that is our controlling one, with another group in its foreground.
bool InTheBackground(int fd) {
  if (!::isatty(fd)) return false;
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground > 0 && foreground != ::getpgrp();
}

}  // namespace

struct TKeyInput::TShared {
  int fd = -1;
  int stop[2] = {-1, -1};
  std::function<void(char)> onKey;
  std::atomic<int> waiting{0};
  std::atomic<bool> running{false};
  std::thread thread;

  // False when the thread was told to stop during `ms`.
  bool Pause(int ms) {
    pollfd p{stop[0], POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

  void Run() {
    for (;;) {
      const bool background = InTheBackground(fd);
      pollfd fds[2] = {{background ? -1 : fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(fds, 2, background ? kLookAgainMs : -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL)) break;
      if (background || fds[0].revents == 0) continue;
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Put in the background between the look and the read: its turn comes again.
      if (n < 0 && errno == EIO && ::isatty(fd)) {
        if (!Pause(kLookAgainMs)) break;
        continue;
      }
      if (n <= 0) break;  // end of input: nothing more to read, nothing else changes
      for (ssize_t i = 0; i < n; ++i) {
        if (waiting >= kMaxWaiting) continue;
        ++waiting;
        onKey(buf[i] == '\n' ? '\r' : buf[i]);
      }
    }
    running = false;
  }
};

TKeyInput::TKeyInput(int fd, std::function<void(char)> onKey) : shared_(std::make_shared<TShared>()) {
  TShared& s = *shared_;
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0 || ::pipe2(s.stop, O_CLOEXEC) != 0) return;
  s.fd = fd;
  s.onKey = std::move(onKey);
  s.running = true;
  s.thread = std::thread([&s] { s.Run(); });
}

TKeyInput::~TKeyInput() {
  TShared& s = *shared_;
  if (s.thread.joinable()) {
    [[maybe_unused]] const ssize_t n = ::write(s.stop[1], "x", 1);
    s.thread.join();
  }
  for (const int fd : s.stop)
    if (fd >= 0) ::close(fd);
}

void TKeyInput::Handled() {
  int n = shared_->waiting;
  while (n > 0 && !shared_->waiting.compare_exchange_weak(n, n - 1)) {
  }
}

bool TKeyInput::Reading() const { return shared_->running; }

}  // namespace stbup
