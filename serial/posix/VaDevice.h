// One open serial device, shared by the component and its threads: the descriptor is
// closed only when the last of them lets go, so a thread never polls a closed (and
// perhaps reused) descriptor, while Release gives the device up at once for a reopen.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "../VaClasses.h"
#include "../VaTypes.h"

struct serial_struct;  // <linux/serial.h> stays out of this header

namespace va {

// The driver calls behind the low-latency flag, replaceable so the flag handling can be
// exercised without a real UART. Both return 0 or an errno value.
class TVaSerialFlagsIo {
 public:
  virtual ~TVaSerialFlagsIo() = default;
  virtual int Get(int fd, serial_struct& s) = 0;
  virtual int Set(int fd, const serial_struct& s) = 0;
};

class TVaDevice {
 public:
  // Opens `path` exclusively; `name` is what failure messages call the device.
  // Fails with EVaCommError.
  static std::shared_ptr<TVaDevice> Open(const std::string& path, const std::string& name);
  ~TVaDevice();
  TVaDevice(const TVaDevice&) = delete;
  TVaDevice& operator=(const TVaDevice&) = delete;

  int Fd() const { return fd_; }
  // Puts back the line settings found at open (and the driver's low-latency flag, when we
  // raised it) and drops exclusivity, so the device can be opened again before the
  // descriptor closes. Once only.
  void Release();

  // Whether the driver's low-latency flag was on after open: raised by us, or already set.
  // False where the driver has no such flag or would not take it (a pseudo-terminal).
  bool LowLatency() const { return lowLatency_; }

  // Replaces the driver calls for the low-latency flag; nullptr puts back the real ioctls.
  // Not thread-safe: swap only while no device is being opened or released. The caller
  // keeps `io` alive until it is swapped out again.
  static void SetSerialFlagsIo(TVaSerialFlagsIo* io);

  // Fails with "Error writing dcb (%d), %s", or "Error writing dcb: ..." naming what the
  // driver did not take.
  void ApplyDcb(const TVaDcb& dcb);
  // Reads return at once with what has arrived; writes never block.
  void SetNonBlocking();  // fails with "Error setting timeouts (%d), %s"
  int InQueue() const;               // -1 with errno on failure
  int OutQueue() const;

  // Line errors since the last TakeErrors, from the driver's counters where it keeps
  // them and from failed writes. Thread-safe. `newBreak` tells whether a break arrived
  // since the last collection.
  std::uint32_t CollectErrors(bool* newBreak = nullptr);
  std::uint32_t TakeErrors();
  void AddErrors(std::uint32_t flags);

  // True for the first caller only: the loss is reported once, by whichever thread sees it.
  bool MarkLost() { return !lost_.exchange(true); }
  bool Lost() const { return lost_.load(); }

 private:
  struct TVaLineState;  // termios stays out of this header: its macros would leak

  explicit TVaDevice(int fd);
  void RaiseLowLatency();
  void DropLowLatency();
  int fd_;
  bool released_ = false;
  bool lowLatency_ = false;
  bool lowLatencyOurs_ = false;  // we raised the flag, so Release lowers it again
  std::unique_ptr<TVaLineState> saved_;  // null when there is nothing to restore
  std::mutex errorLock_;
  std::uint32_t errors_ = 0;
  bool countersValid_ = false;
  bool countersUnsupported_ = false;
  int frame_ = 0, overrun_ = 0, parity_ = 0, brk_ = 0, bufOverrun_ = 0;
  std::atomic<bool> lost_{false};
};

// The set the event thread waits on: the device, edge-triggered for input (bytes a handler
// leaves unread are reported with the next arrival, not again at once), and the thread's
// stop signal.
class TVaDeviceWait : public TVaHandleObject {
 public:
  static constexpr std::uint64_t kDevice = 0;
  static constexpr std::uint64_t kSignal = 1;
  // Fails with " Error setting EventMask (%d), %s" when the device cannot be waited on.
  explicit TVaDeviceWait(const TVaDevice& device);
  void AddSignal(int fd, std::uint64_t key);
};

// errno values that mean the device has gone away.
bool VaIsDeviceGone(int err);

}  // namespace va
