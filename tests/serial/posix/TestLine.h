// The line of the serial tests on POSIX: a pseudo-terminal pair.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace stbup_test {

// A pseudo-terminal pair: the test plays the far end on the master, the component opens
// the slave by its path.
class Pty {
 public:
  Pty() {
    char name[128];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The far end can go away, as a pulled adapter's does.
  static constexpr bool kCanHangUp = true;

  const std::string& Path() const { return path_; }
  int Slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (r > 0) done += static_cast<std::size_t>(r);
      else WaitFor(POLLOUT, 100);
    }
  }

  // One attempt that never waits: how many bytes went, or -1 when none could.
  ssize_t SendSome(const std::string& bytes) {
    return ::write(master_, bytes.data(), bytes.size());
  }

  // Reads until `want` bytes have come or `ms` have passed.
  std::string Receive(std::size_t want, int ms = 2000) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !WaitFor(POLLIN, static_cast<int>(left))) break;
      // No more than asked for: what follows (a wake-up byte after the start byte, on a slow
      // machine) is the next look's.
      char buf[4096];
      const ssize_t r = ::read(master_, buf, std::min(sizeof buf, want - got.size()));
      if (r > 0) got.append(buf, static_cast<std::size_t>(r));
      else if (r == 0 || errno != EAGAIN) break;
    }
    return got;
  }

  // Whatever arrives within `ms`, for checking that nothing was sent.
  std::string Drain(int ms) { return Receive(static_cast<std::size_t>(-1), ms); }

 private:
  bool WaitFor(short what, int ms) {
    pollfd p{master_, what, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & what);
  }
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// CPU time this process has used so far.
inline double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace stbup_test
