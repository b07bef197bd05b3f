// What the serial component needs of the operating system, declared once; each system has
// one backend folder (posix/, win32/) that implements it, chosen by the build. System error
// codes become the component's errors here: "the device is gone" (VaIsDeviceGone) is told
// apart from every other failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "VaClasses.h"
#include "VaTypes.h"

namespace va {

struct TVaDeviceState;  // the backend's own

// One open serial device, shared by the component and its threads: the system handle is
// closed only when the last of them lets go, so a thread never waits on a closed (and
// perhaps reused) handle, while Release gives the device up at once for a reopen.
class TVaDevice {
 public:
  // Opens `path` exclusively; `name` is what failure messages call the device.
  // Fails with EVaCommError, whose Code is the system's error.
  static std::shared_ptr<TVaDevice> Open(const std::string& path, const std::string& name);
  ~TVaDevice();
  TVaDevice(const TVaDevice&) = delete;
  TVaDevice& operator=(const TVaDevice&) = delete;

  // The system's handle (a descriptor, a HANDLE), for identifying the device.
  std::intptr_t Handle() const;
  // Puts back the line settings found at open and drops exclusivity, so the device can be
  // opened again; pending waits and transfers of the threads end. Never blocks. Once only.
  void Release();

  // Whether replies leave the driver without waiting for a latency timer.
  bool LowLatency() const;

  // Fails with "Error writing dcb (%d), %s", or "Error writing dcb: ..." naming what the
  // driver did not take.
  void ApplyDcb(const TVaDcb& dcb);
  // The driver's queue sizes; fails with "Error setting buffers (%d), %s" where the system
  // sizes them on request.
  void SetQueues(std::uint32_t readSize, std::uint32_t writeSize);
  // Reads return at once with what has arrived; the threads' waits end only on data, on a
  // line event or on their stop signal. Fails with "Error setting timeouts (%d), %s".
  void SetTimeouts();
  int InQueue();   // -1 with VaLastError() on failure
  int OutQueue();  // 0 when unknown

  // At most `count` bytes that have arrived, never waiting: >= 0, or -1 with VaLastError().
  int Read(void* buffer, int count);
  // The write thread's write: waits until the device takes some of the bytes or `stop` is
  // set. Returns the number written (> 0), 0 when stopped, -1 with VaLastError() on failure.
  long WriteWaiting(const void* data, std::uint32_t count, const TVaEvent& stop);
  // A write from the caller's thread, bounded by `timeoutMs`: the number written (all of
  // them, or fewer when time ran out), or -1 with VaLastError() on failure.
  int WriteBounded(const void* data, int count, int timeoutMs);

  // Line errors since the last TakeErrors, from the driver and from failed writes.
  // Thread-safe. `newBreak` tells whether a break arrived since the last collection.
  std::uint32_t CollectErrors(bool* newBreak = nullptr);
  std::uint32_t TakeErrors();
  void AddErrors(std::uint32_t flags);

  // True for the first caller only: the loss is reported once, by whichever thread sees it.
  bool MarkLost() { return !lost_.exchange(true); }
  bool Lost() const { return lost_.load(); }

  TVaDeviceState& State() { return *s_; }

 private:
  explicit TVaDevice(std::unique_ptr<TVaDeviceState> state);
  std::unique_ptr<TVaDeviceState> s_;
  std::atomic<bool> lost_{false};
};

// What the event thread waits for.
struct TVaDeviceEvents {
  std::uint32_t Mask = 0;  // EV_RXCHAR and the line events that came
  bool Gone = false;       // the device went away, or fails for good: stop waiting on it
  bool Stopped = false;    // the stop signal was set
};

// The event thread's wait on one device and its stop signal.
class TVaDeviceWait {
 public:
  // `mask`: the EV_ bits wanted. Fails with " Error setting EventMask (%d), %s".
  TVaDeviceWait(std::shared_ptr<TVaDevice> device, std::uint32_t mask);
  ~TVaDeviceWait();
  TVaDeviceWait(const TVaDeviceWait&) = delete;
  TVaDeviceWait& operator=(const TVaDeviceWait&) = delete;
  // Blocks until the device has news or `stop` is set. Data that a handler leaves unread is
  // reported with the next arrival, not again at once.
  TVaDeviceEvents Wait(const TVaEvent& stop);

  struct TState;

 private:
  std::unique_ptr<TState> s_;
};

// System error codes that mean the device has gone away.
bool VaIsDeviceGone(int err);

// The calling thread, as VaSetThreadPriority takes it.
std::intptr_t VaCurrentThread();
// A higher priority than normal may need privileges the user lacks: then it stays as it is.
void VaSetThreadPriority(std::intptr_t thread, TThreadPriority p);

}  // namespace va
