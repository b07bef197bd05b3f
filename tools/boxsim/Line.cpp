#include "Line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace boxsim {

namespace {

bool IsWake(char c) {
  return c == 0x07 || c == 0x1F;
}

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// poll() takes whole milliseconds; round up so that a wait never ends before its time.
int MsUntil(Clock::time_point until) {
  const auto now = Clock::now();
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<Ms>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

std::string Quote(std::string_view bytes) {
  constexpr std::size_t kShown = 48;
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  out += '"';
  if (bytes.size() > kShown) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

Line::Line() {
  Plug();
}

Line::~Line() {
  Unplug();
}

void Line::Plug() {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) < 0)
    throw std::runtime_error(SystemError("openpty"));
  // Raw, so that the pair neither echoes nor translates until the PC sets its own mode.
  termios t{};
  if (::tcgetattr(slave_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0)
    throw std::runtime_error(SystemError("ptsname"));
  slavePath_ = name;
}

void Line::Unplug() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
  buf_.clear();
  rxFree_ = txFree_ = {};
}

Clock::duration Line::ByteTime(std::size_t n) const {
  if (baud_ <= 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(static_cast<long long>(n) * 10'000'000'000LL / baud_));
}

void Line::Charge(Clock::time_point& lineFree, std::size_t n) {
  if (!paced_ || baud_ <= 0) return;
  lineFree = std::max(Clock::now(), lineFree) + ByteTime(n);
  std::this_thread::sleep_until(lineFree);
}

void Line::Send(std::string_view bytes, Ms stall) {
  // Paced output goes out in small pieces, so that the PC sees it trickle in as on a real line.
  const std::size_t piece = paced_ && baud_ > 0 ? 16 : bytes.size();
  std::size_t off = 0;
  auto deadline = Clock::now() + stall;
  while (off < bytes.size()) {
    const std::size_t len = std::min(piece, bytes.size() - off);
    const ssize_t w = ::write(master_, bytes.data() + off, len);
    if (w > 0) {
      off += static_cast<std::size_t>(w);
      bytesOut += static_cast<std::uint64_t>(w);
      Charge(txFree_, static_cast<std::size_t>(w));
      deadline = Clock::now() + stall;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) throw Failure(SystemError("writing to the line"));
    pollfd p{master_, POLLOUT, 0};
    if (::poll(&p, 1, MsUntil(deadline)) == 0 && Clock::now() >= deadline)
      throw Failure("the PC has read nothing for " + std::to_string(stall.count()) +
                    " ms; its input queue is full");
  }
}

bool Line::Fill(Clock::time_point until) {
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    const int r = ::poll(&p, 1, MsUntil(until));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Failure(SystemError("waiting for the line"));
    }
    if (r == 0) {
      if (Clock::now() >= until) return false;
      continue;
    }
    char tmp[4096];
    const ssize_t n = ::read(master_, tmp, sizeof tmp);
    if (n > 0) {
      buf_.append(tmp, static_cast<std::size_t>(n));
      bytesIn += static_cast<std::uint64_t>(n);
      Charge(rxFree_, static_cast<std::size_t>(n));
      lastArrival_ = Clock::now();
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    throw Failure(SystemError("reading from the line"));
  }
}

std::string Line::Read(std::size_t n, Clock::time_point deadline, Ms gap, bool skipWake) {
  for (;;) {
    if (skipWake) {
      std::size_t k = 0;
      while (k < buf_.size() && IsWake(buf_[k])) ++k;
      buf_.erase(0, k);
    }
    if (buf_.size() >= n) break;
    auto until = deadline;
    if (gap.count() > 0 && !buf_.empty()) until = std::min(deadline, lastArrival_ + gap);
    if (!Fill(until)) break;
  }
  const std::size_t k = std::min(n, buf_.size());
  std::string out = buf_.substr(0, k);
  buf_.erase(0, k);
  return out;
}

std::string Line::ReadUntilQuiet(Ms gap, Clock::time_point deadline) {
  while (Clock::now() < deadline && Fill(std::min(deadline, Clock::now() + gap))) {
  }
  return std::exchange(buf_, {});
}

std::string Line::TakePending() {
  while (Fill(Clock::now())) {
  }
  return std::exchange(buf_, {});
}

bool Line::WaitFor(unsigned char byte, const Clock::time_point* deadline) {
  for (;;) {
    if (const auto pos = buf_.find(static_cast<char>(byte)); pos != std::string::npos) {
      buf_.erase(0, pos + 1);
      return true;
    }
    buf_.clear();
    const auto until = deadline ? *deadline : Clock::now() + std::chrono::hours(1);
    if (!Fill(until) && deadline && Clock::now() >= *deadline) return false;
  }
}

void Line::WaitUntilPcHasRead(Ms limit) {
  // Closing the master hangs the slave up, and what the PC has not read yet is lost. The
  // slave's queue takes 4095 bytes; the rest waits on the master's side until a worker of the
  // kernel moves it, after the PC has read, and a loaded machine runs that worker late. No
  // call tells those bytes, so the queue must stay empty for a while; a poll first moves
  // what the worker is about to.
  constexpr int kEmptyLooks = 5;  // 10 ms apart
  const auto end = Clock::now() + limit;
  int empty = 0;
  do {
    std::this_thread::sleep_for(Ms(10));
    pollfd p{slave_, POLLIN, 0};
    ::poll(&p, 1, 0);
    int queued = 0;
    if (::ioctl(slave_, FIONREAD, &queued) < 0) return;
    empty = queued == 0 ? empty + 1 : 0;
    if (empty == kEmptyLooks) return;
  } while (Clock::now() < end);
}

}  // namespace boxsim
