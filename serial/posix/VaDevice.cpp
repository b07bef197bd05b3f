// A serial device on POSIX: a terminal descriptor, non-blocking, locked against a second
// opener, its termios kept at open and put back at release.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "../VaClasses.h"
#include "../VaDevice.h"
#include "VaSerialFlags.h"
#include "VaTermios.h"

namespace va {

bool VaIsDeviceGone(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE || err == EBADF;
}

struct TVaLineState {
  termios t;
  std::uint32_t customRate;  // 0 when the speed in `t` says it all
};

struct TVaDeviceState {
  int fd = -1;
  bool released = false;
  bool lowLatency = false;
  bool lowLatencyOurs = false;  // we raised the flag, so Release lowers it again
  std::unique_ptr<TVaLineState> saved;  // null when there is nothing to restore
  std::mutex errorLock;
  std::uint32_t errors = 0;
  bool countersValid = false;
  bool countersUnsupported = false;
  int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;

  void RaiseLowLatency();
  void DropLowLatency();
  // Waits until the device takes output, `stop` is set (0) or `timeoutMs` passed (-1: none).
  // 1: writable, 2: gone, 3: time is up.
  int WaitWritable(const TVaEvent* stop, int timeoutMs);
};

namespace {
class TVaDriverSerialFlagsIo : public TVaSerialFlagsIo {
 public:
  int Get(int fd, serial_struct& s) override {
    return ::ioctl(fd, TIOCGSERIAL, &s) == 0 ? 0 : errno;
  }
  int Set(int fd, const serial_struct& s) override {
    return ::ioctl(fd, TIOCSSERIAL, &s) == 0 ? 0 : errno;
  }
};

TVaDriverSerialFlagsIo driverSerialFlagsIo;
TVaSerialFlagsIo* serialFlagsIo = &driverSerialFlagsIo;

[[noreturn]] void RaiseOpenError(const std::string& name, int err) {
  throw EVaCommError("Can't open specified device " + name +
                         VaFormatError(" (Error %d, %s)", err, VaErrorText(err)),
                     err);
}
}  // namespace

std::shared_ptr<TVaDevice> TVaDevice::Open(const std::string& path, const std::string& name) {
  // O_NOCTTY: a vanished device must not SIGHUP us; O_CLOEXEC: a child must not keep a
  // pseudo-terminal alive; O_NONBLOCK: reads return at once and loss shows in poll.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int err = errno;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) < 0) {
    // TIOCEXCL does not bind root, so the lock is what keeps a second opener out.
    err = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    RaiseOpenError(name, err);
  }
  if (fd < 0) {
    if (err == ENOENT) throw EVaCommError("Specified device not found (" + name + ").", ENOENT);
    RaiseOpenError(name, err);
  }
  ::ioctl(fd, TIOCEXCL);  // ENOTTY on a non-terminal: WriteDCB reports that properly
  auto state = std::make_unique<TVaDeviceState>();
  state->fd = fd;
  // Whoever uses the line after us (a terminal, the box's console) expects it as it was.
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    const std::uint32_t customRate = VaSpeedRate(cfgetospeed(&t)) == 0 ? VaGetRate(fd) : 0;
    state->saved = std::make_unique<TVaLineState>(TVaLineState{t, customRate});
  }
  state->RaiseLowLatency();
  return std::shared_ptr<TVaDevice>(new TVaDevice(std::move(state)));
}

void VaSetSerialFlagsIo(TVaSerialFlagsIo* io) {
  serialFlagsIo = io ? io : &driverSerialFlagsIo;
}

// A USB-serial adapter otherwise holds each short reply for its latency timer (up to 16 ms),
// and every block request waits for one. Drivers without the flag (ENOTTY, EINVAL, EPERM)
// simply keep their timing.
void TVaDeviceState::RaiseLowLatency() {
  serial_struct s{};
  if (serialFlagsIo->Get(fd, s) != 0) return;
  if (s.flags & ASYNC_LOW_LATENCY) {
    lowLatency = true;  // someone else's setting: not ours to lower
    return;
  }
  s.flags |= ASYNC_LOW_LATENCY;
  if (serialFlagsIo->Set(fd, s) != 0) return;
  lowLatency = lowLatencyOurs = true;
}

void TVaDeviceState::DropLowLatency() {
  if (!lowLatencyOurs) return;
  lowLatencyOurs = false;
  // Read afresh: only our bit goes back, whatever else changed meanwhile. Errors ignored, as
  // for the line settings.
  serial_struct s{};
  if (serialFlagsIo->Get(fd, s) != 0 || !(s.flags & ASYNC_LOW_LATENCY)) return;
  s.flags &= ~ASYNC_LOW_LATENCY;
  serialFlagsIo->Set(fd, s);
}

TVaDevice::TVaDevice(std::unique_ptr<TVaDeviceState> state) : s_(std::move(state)) {}

TVaDevice::~TVaDevice() {
  Release();
  ::close(s_->fd);
}

std::intptr_t TVaDevice::Handle() const { return s_->fd; }
bool TVaDevice::LowLatency() const { return s_->lowLatency; }

void TVaDevice::Release() {
  TVaDeviceState& d = *s_;
  if (d.released) return;
  d.released = true;
  // Errors ignored: a vanished device cannot take the settings back.
  if (d.saved) {
    ::tcsetattr(d.fd, TCSANOW, &d.saved->t);
    if (d.saved->customRate != 0) VaSetCustomRate(d.fd, d.saved->customRate);
  }
  d.DropLowLatency();
  // Exclusivity outlives close on a pseudo-terminal; give it up explicitly.
  ::ioctl(d.fd, TIOCNXCL);
  ::flock(d.fd, LOCK_UN);
}

void TVaDevice::ApplyDcb(const TVaDcb& dcb) {
  static const char* const kError = "Error writing dcb (%d), %s";
  const int fd = s_->fd;
  termios t{};
  CheckCommResult(::tcgetattr(fd, &t) == 0, kError);
  std::uint32_t customRate = 0;
  if (const int err = VaDcbToTermios(dcb, t, customRate)) {
    errno = err;
    RaiseCommError(kError);
  }
  CheckCommResult(::tcsetattr(fd, TCSANOW, &t) == 0, kError);
  if (customRate != 0) {
    if (const int err = VaSetCustomRate(fd, customRate)) {
      errno = err;
      RaiseCommError(kError);
    }
  }
  termios held{};
  CheckCommResult(::tcgetattr(fd, &held) == 0, kError);
  const std::string refused = VaSettingsNotTaken(t, dcb.BaudRate, held, VaGetRate(fd));
  if (!refused.empty()) throw EVaCommError(refused);
  // Linux raises DTR and RTS inside open(). Modem-line ioctls fail on a pseudo-terminal;
  // that is never fatal.
  const TVaModemLines lines = VaDcbModemLines(dcb);
  int bit = TIOCM_DTR;
  ::ioctl(fd, lines.Dtr ? TIOCMBIS : TIOCMBIC, &bit);
  bit = TIOCM_RTS;
  ::ioctl(fd, lines.Rts ? TIOCMBIS : TIOCMBIC, &bit);
}

void TVaDevice::SetQueues(std::uint32_t, std::uint32_t) {
  // Linux sizes the driver's queues itself; there is nothing to set and nothing to fail.
}

void TVaDevice::SetTimeouts() {
  // Non-blocking: a read returns at once with what has arrived, and a write never waits on
  // the device (the callers bound their own waits).
  const int flags = ::fcntl(s_->fd, F_GETFL);
  CheckCommResult(flags >= 0 && ::fcntl(s_->fd, F_SETFL, flags | O_NONBLOCK) == 0,
                  "Error setting timeouts (%d), %s");
}

int TVaDevice::InQueue() {
  int n = 0;
  if (::ioctl(s_->fd, FIONREAD, &n) < 0) return -1;
  return n;
}

int TVaDevice::OutQueue() {
  int n = 0;
  if (::ioctl(s_->fd, TIOCOUTQ, &n) < 0) return 0;
  return n;
}

int TVaDevice::Read(void* buffer, int count) {
  for (;;) {
    const ssize_t r = ::read(s_->fd, buffer, static_cast<std::size_t>(count));
    if (r >= 0) return static_cast<int>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return -1;
  }
}

int TVaDeviceState::WaitWritable(const TVaEvent* stop, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLOUT, 0}, {stop ? static_cast<int>(stop->Handle()) : -1, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 3;
      wait = static_cast<int>(left.count());
    }
    const int r = ::poll(fds, 2, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return 0;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return 2;
    if (fds[0].revents & POLLOUT) return 1;
  }
}

long TVaDevice::WriteWaiting(const void* data, std::uint32_t count, const TVaEvent& stop) {
  for (;;) {
    const ssize_t written = ::write(s_->fd, data, count);
    if (written >= 0) return static_cast<long>(written);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    const int w = s_->WaitWritable(&stop, -1);
    if (w == 0) return 0;
    if (w == 2) {
      errno = EIO;
      return -1;
    }
  }
}

int TVaDevice::WriteBounded(const void* data, int count, int timeoutMs) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int done = 0;
  while (done < count) {
    const ssize_t r = ::write(s_->fd, bytes + done, static_cast<std::size_t>(count - done));
    if (r >= 0) {
      done += static_cast<int>(r);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;  // not complete in time
    s_->WaitWritable(nullptr, static_cast<int>(left.count()));
  }
  return done;
}

std::uint32_t TVaDevice::CollectErrors(bool* newBreak) {
  TVaDeviceState& d = *s_;
  std::lock_guard<std::mutex> guard(d.errorLock);
  if (newBreak) *newBreak = false;
  if (!d.countersUnsupported) {
    serial_icounter_struct c{};
    if (::ioctl(d.fd, TIOCGICOUNT, &c) < 0) {
      d.countersUnsupported = true;  // pseudo-terminals and some adapters keep none
    } else {
      if (d.countersValid) {
        if (c.frame != d.frame) d.errors |= CE_FRAME;
        if (c.overrun != d.overrun) d.errors |= CE_OVERRUN;
        if (c.parity != d.parity) d.errors |= CE_RXPARITY;
        if (c.buf_overrun != d.bufOverrun) d.errors |= CE_RXOVER;
        if (c.brk != d.brk) {
          d.errors |= CE_BREAK;
          if (newBreak) *newBreak = true;
        }
      }
      d.countersValid = true;
      d.frame = c.frame;
      d.overrun = c.overrun;
      d.parity = c.parity;
      d.brk = c.brk;
      d.bufOverrun = c.buf_overrun;
    }
  }
  return d.errors;
}

std::uint32_t TVaDevice::TakeErrors() {
  CollectErrors();
  TVaDeviceState& d = *s_;
  std::lock_guard<std::mutex> guard(d.errorLock);
  const std::uint32_t e = d.errors;
  d.errors = 0;
  return e;
}

void TVaDevice::AddErrors(std::uint32_t flags) {
  TVaDeviceState& d = *s_;
  std::lock_guard<std::mutex> guard(d.errorLock);
  d.errors |= flags;
}

// The device, edge-triggered for input (bytes a handler leaves unread are reported with the
// next arrival, not again at once), and the thread's stop signal.
struct TVaDeviceWait::TState {
  std::shared_ptr<TVaDevice> device;
  int epoll = -1;
  bool stopAdded = false;
  ~TState() {
    if (epoll >= 0) ::close(epoll);
  }
};

namespace {
constexpr std::uint64_t kDevice = 0;
constexpr std::uint64_t kStop = 1;
}  // namespace

TVaDeviceWait::TVaDeviceWait(std::shared_ptr<TVaDevice> device, std::uint32_t)
    : s_(std::make_unique<TState>()) {
  static const char* const kError = " Error setting EventMask (%d), %s";
  s_->device = std::move(device);
  s_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  CheckCommResult(s_->epoll >= 0, kError);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.u64 = kDevice;
  CheckCommResult(
      ::epoll_ctl(s_->epoll, EPOLL_CTL_ADD, static_cast<int>(s_->device->Handle()), &ev) == 0,
      kError);
}

TVaDeviceWait::~TVaDeviceWait() = default;

TVaDeviceEvents TVaDeviceWait::Wait(const TVaEvent& stop) {
  TVaDeviceEvents out;
  if (!s_->stopAdded) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kStop;
    ::epoll_ctl(s_->epoll, EPOLL_CTL_ADD, static_cast<int>(stop.Handle()), &ev);
    s_->stopAdded = true;
  }
  for (;;) {
    epoll_event events[2];
    const int n = ::epoll_wait(s_->epoll, events, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Cannot happen with our own descriptors; never retry in a tight loop.
      out.Stopped = true;
      return out;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kStop) out.Stopped = true;
      if (events[i].data.u64 != kDevice) continue;
      if (events[i].events & EPOLLIN) out.Mask |= EV_RXCHAR;
      if (events[i].events & (EPOLLHUP | EPOLLERR)) out.Gone = true;
    }
    return out;
  }
}

}  // namespace va
