#include "VaDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "../VaClasses.h"
#include "VaTermios.h"

namespace va {

bool VaIsDeviceGone(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE || err == EBADF;
}

struct TVaDevice::TVaLineState {
  termios t;
  std::uint32_t customRate;  // 0 when the speed in `t` says it all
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
  std::shared_ptr<TVaDevice> device(new TVaDevice(fd));
  device->RaiseLowLatency();
  return device;
}

void TVaDevice::SetSerialFlagsIo(TVaSerialFlagsIo* io) {
  serialFlagsIo = io ? io : &driverSerialFlagsIo;
}

// A USB-serial adapter otherwise holds each short reply for its latency timer (up to 16 ms),
// and every block request waits for one. Drivers without the flag (ENOTTY, EINVAL, EPERM)
// simply keep their timing.
void TVaDevice::RaiseLowLatency() {
  serial_struct s{};
  if (serialFlagsIo->Get(fd_, s) != 0) return;
  if (s.flags & ASYNC_LOW_LATENCY) {
    lowLatency_ = true;  // someone else's setting: not ours to lower
    return;
  }
  s.flags |= ASYNC_LOW_LATENCY;
  if (serialFlagsIo->Set(fd_, s) != 0) return;
  lowLatency_ = lowLatencyOurs_ = true;
}

void TVaDevice::DropLowLatency() {
  if (!lowLatencyOurs_) return;
  lowLatencyOurs_ = false;
  // Read afresh: only our bit goes back, whatever else changed meanwhile. Errors ignored, as
  // for the line settings.
  serial_struct s{};
  if (serialFlagsIo->Get(fd_, s) != 0 || !(s.flags & ASYNC_LOW_LATENCY)) return;
  s.flags &= ~ASYNC_LOW_LATENCY;
  serialFlagsIo->Set(fd_, s);
}

TVaDevice::TVaDevice(int fd) : fd_(fd) {
  // Whoever uses the line after us (a terminal, the box's console) expects it as it was.
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return;  // not a terminal: nothing to restore
  const std::uint32_t customRate = VaSpeedRate(cfgetospeed(&t)) == 0 ? VaGetRate(fd_) : 0;
  saved_ = std::make_unique<TVaLineState>(TVaLineState{t, customRate});
}

TVaDevice::~TVaDevice() {
  Release();
  ::close(fd_);
}

void TVaDevice::Release() {
  if (released_) return;
  released_ = true;
  // Errors ignored: a vanished device cannot take the settings back.
  if (saved_) {
    ::tcsetattr(fd_, TCSANOW, &saved_->t);
    if (saved_->customRate != 0) VaSetCustomRate(fd_, saved_->customRate);
  }
  DropLowLatency();
  // Exclusivity outlives close on a pseudo-terminal; give it up explicitly.
  ::ioctl(fd_, TIOCNXCL);
  ::flock(fd_, LOCK_UN);
}

void TVaDevice::ApplyDcb(const TVaDcb& dcb) {
  static const char* const kError = "Error writing dcb (%d), %s";
  termios t{};
  CheckCommResult(::tcgetattr(fd_, &t) == 0, kError);
  std::uint32_t customRate = 0;
  if (const int err = VaDcbToTermios(dcb, t, customRate)) {
    errno = err;
    RaiseCommError(kError);
  }
  CheckCommResult(::tcsetattr(fd_, TCSANOW, &t) == 0, kError);
  if (customRate != 0) {
    if (const int err = VaSetCustomRate(fd_, customRate)) {
      errno = err;
      RaiseCommError(kError);
    }
  }
  termios held{};
  CheckCommResult(::tcgetattr(fd_, &held) == 0, kError);
  const std::string refused = VaSettingsNotTaken(t, dcb.BaudRate, held, VaGetRate(fd_));
  if (!refused.empty()) throw EVaCommError(refused);
  // Linux raises DTR and RTS inside open(). Modem-line ioctls fail on a pseudo-terminal;
  // that is never fatal.
  const TVaModemLines lines = VaDcbModemLines(dcb);
  int bit = TIOCM_DTR;
  ::ioctl(fd_, lines.Dtr ? TIOCMBIS : TIOCMBIC, &bit);
  bit = TIOCM_RTS;
  ::ioctl(fd_, lines.Rts ? TIOCMBIS : TIOCMBIC, &bit);
}

void TVaDevice::SetNonBlocking() {
  const int flags = ::fcntl(fd_, F_GETFL);
  CheckCommResult(flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0,
                  "Error setting timeouts (%d), %s");
}

int TVaDevice::InQueue() const {
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) < 0) return -1;
  return n;
}

int TVaDevice::OutQueue() const {
  int n = 0;
  if (::ioctl(fd_, TIOCOUTQ, &n) < 0) return 0;
  return n;
}

std::uint32_t TVaDevice::CollectErrors(bool* newBreak) {
  std::lock_guard<std::mutex> guard(errorLock_);
  if (newBreak) *newBreak = false;
  if (!countersUnsupported_) {
    serial_icounter_struct c{};
    if (::ioctl(fd_, TIOCGICOUNT, &c) < 0) {
      countersUnsupported_ = true;  // pseudo-terminals and some adapters keep none
    } else {
      if (countersValid_) {
        if (c.frame != frame_) errors_ |= CE_FRAME;
        if (c.overrun != overrun_) errors_ |= CE_OVERRUN;
        if (c.parity != parity_) errors_ |= CE_RXPARITY;
        if (c.buf_overrun != bufOverrun_) errors_ |= CE_RXOVER;
        if (c.brk != brk_) {
          errors_ |= CE_BREAK;
          if (newBreak) *newBreak = true;
        }
      }
      countersValid_ = true;
      frame_ = c.frame;
      overrun_ = c.overrun;
      parity_ = c.parity;
      brk_ = c.brk;
      bufOverrun_ = c.buf_overrun;
    }
  }
  return errors_;
}

std::uint32_t TVaDevice::TakeErrors() {
  CollectErrors();
  std::lock_guard<std::mutex> guard(errorLock_);
  const std::uint32_t e = errors_;
  errors_ = 0;
  return e;
}

void TVaDevice::AddErrors(std::uint32_t flags) {
  std::lock_guard<std::mutex> guard(errorLock_);
  errors_ |= flags;
}

TVaDeviceWait::TVaDeviceWait(const TVaDevice& device) {
  static const char* const kError = " Error setting EventMask (%d), %s";
  handle_ = ::epoll_create1(EPOLL_CLOEXEC);
  CheckCommResult(handle_ >= 0, kError);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.u64 = kDevice;
  CheckCommResult(::epoll_ctl(handle_, EPOLL_CTL_ADD, device.Fd(), &ev) == 0, kError);
}

void TVaDeviceWait::AddSignal(int fd, std::uint64_t key) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = key;
  ::epoll_ctl(handle_, EPOLL_CTL_ADD, fd, &ev);
}

}  // namespace va
