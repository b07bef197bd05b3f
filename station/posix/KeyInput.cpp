// Principles: the thread waits on the input and on a pipe of its own that the destructor
// writes to. A terminal that belongs to another process group's job is not read at all (a
// read would stop the whole station with SIGTTIN, or fail with EIO where that is ignored):
// the thread looks again now and then, which costs nothing while the job stays where it is.
// While the loop has a keyboard's buffer of keys still to handle, the input is not read but
// only watched for its end, and a read that fills the buffer is followed by a rest: a stream
// of input waits in its pipe instead of being read and thrown away as fast as it comes.
#include "KeyInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace stbup {

namespace {

constexpr int kLookAgainMs = 200;
// A read that fills the whole buffer is no typist: the reader rests so long before reading
// on, so that a stream costs a wake-up of the loop now and then, not a core.
constexpr int kFloodRestMs = 100;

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
  int room = -1;  // an eventfd: keys handled while the buffer was full
  std::function<void(const std::string&)> onKeys;
  std::atomic<int> waiting{0};
  std::atomic<bool> running{false};
  std::thread thread;

  // False when the thread was told to stop during `ms`.
  bool Pause(int ms) {
    pollfd p{stop[0], POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return r == 0;
  }

  // Until there is room for a key; false when the thread is to stop, or the input ended
  // meanwhile (what it held is dropped).
  bool AwaitRoom() {
    while (waiting >= kMaxWaiting) {
      pollfd fds[3] = {{room, POLLIN, 0}, {stop[0], POLLIN, 0}, {fd, 0, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents != 0 || fds[2].revents != 0) return false;
      std::uint64_t count = 0;
      if (fds[0].revents != 0 && ::read(room, &count, sizeof count) < 0 && errno != EINTR) return false;
    }
    return true;
  }

  void Run() {
    std::string keys;
    for (;;) {
      if (!AwaitRoom()) break;
      const bool background = InTheBackground(fd);
      pollfd fds[2] = {{background ? -1 : fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(fds, 2, background ? kLookAgainMs : -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL)) break;
      if (background || fds[0].revents == 0) continue;
      char buf[kMaxWaiting];
      const ssize_t space = kMaxWaiting - waiting;
      const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(space));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Put in the background between the look and the read: its turn comes again.
      if (n < 0 && errno == EIO && ::isatty(fd)) {
        if (!Pause(kLookAgainMs)) break;
        continue;
      }
      if (n <= 0) break;  // end of input: nothing more to read, nothing else changes
      keys.assign(buf, static_cast<std::size_t>(n));
      for (char& k : keys)
        if (k == '\n') k = '\r';
      waiting += static_cast<int>(n);
      onKeys(keys);
      if (n == space && !Pause(kFloodRestMs)) break;
    }
    running = false;
  }
};

TKeyInput::TKeyInput(int fd, std::function<void(char)> onKey)
    : TKeyInput(fd, [onKey = std::move(onKey)](const std::string& keys) {
        for (const char k : keys) onKey(k);
      }) {}

TKeyInput::TKeyInput(int fd, std::function<void(const std::string&)> onKeys)
    : shared_(std::make_shared<TShared>()) {
  TShared& s = *shared_;
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0 || ::pipe2(s.stop, O_CLOEXEC) != 0) return;
  s.room = ::eventfd(0, EFD_CLOEXEC);
  if (s.room < 0) return;
  s.fd = fd;
  s.onKeys = std::move(onKeys);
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
  if (s.room >= 0) ::close(s.room);
}

void TKeyInput::Handled(int keys) {
  TShared& s = *shared_;
  int n = s.waiting;
  while (n > 0 && !s.waiting.compare_exchange_weak(n, n > keys ? n - keys : 0)) {
  }
  // The reader waits for room only once the buffer is full.
  if (n >= kMaxWaiting && s.room >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(s.room, &one, sizeof one);
  }
}

bool TKeyInput::Reading() const { return shared_->running; }

}  // namespace stbup
