// The event thread, which turns device readiness into handler calls on the main thread,
// and the write thread, which drains queued output.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "VaClasses.h"
#include "VaComm.h"

namespace va {

class TVaDevice;
class TVaDeviceWait;

class TVaCommBuffer {
 public:
  explicit TVaCommBuffer(std::uint32_t capacity);
  void Add(const void* bytes, std::uint32_t n);
  void Remove(std::uint32_t n);

  const std::unique_ptr<std::uint8_t[]> Data;
  const std::uint32_t Capacity;
  // Read without the lock by the writer's fit test; only the write thread lowers it.
  std::atomic<std::uint32_t> Size{0};
};

// Common to both threads: what they share with the component, the hand-off, priority and
// the stop request. A thread owns itself through a shared pointer while its loop runs.
class TVaCommThread {
 public:
  TVaCommThread(std::shared_ptr<TVaDevice> device, std::shared_ptr<TVaCommLink> link,
                TVaSynchronizeProc synchronize, TThreadPriority priority);
  virtual ~TVaCommThread() = default;
  void SetPriority(TThreadPriority p);
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

 protected:
  template <typename T>
  static void Start(const std::shared_ptr<T>& self);
  virtual void Execute() = 0;
  // Runs `step` on the main thread with the component, if it is still alive, and waits
  // for it. Exceptions go to the application's handler.
  void SyncWithOwner(const std::function<void(TVaCustomComm&)>& step);
  // Reports the device's loss once for both threads.
  void ReportLoss();

  const std::shared_ptr<TVaDevice> device_;
  const std::shared_ptr<TVaCommLink> link_;
  std::atomic<bool> stop_{false};

 private:
  void ApplyPriority();
  const TVaSynchronizeProc synchronize_;
  std::atomic<int> priority_;
  std::atomic<std::intptr_t> thread_{0};
};

class TVaCommEventThread : public TVaCommThread {
 public:
  static std::shared_ptr<TVaCommEventThread> Create(std::shared_ptr<TVaDevice> device,
                                                    std::shared_ptr<TVaCommLink> link,
                                                    TVaSynchronizeProc synchronize,
                                                    TThreadPriority priority,
                                                    std::uint32_t eventMask,
                                                    std::unique_ptr<TVaDeviceWait> wait);
  ~TVaCommEventThread() override;
  void Stop();

  TVaWaitEvent WaitEvent;  // the stop wake-up

 private:
  using TVaCommThread::TVaCommThread;
  void Execute() override;
  std::uint32_t eventMask_ = 0;
  std::unique_ptr<TVaDeviceWait> wait_;
};

class TVaCommWriteThread : public TVaCommThread {
 public:
  static std::shared_ptr<TVaCommWriteThread> Create(
      std::shared_ptr<TVaDevice> device, std::shared_ptr<TVaCommLink> link,
      TVaSynchronizeProc synchronize, TThreadPriority priority, std::uint32_t writeSize,
      std::shared_ptr<TVaCriticalSection> writeLock);
  // Caller's thread. Queues all n bytes or, when they do not fit within timeoutMs,
  // none of them.
  bool Append(const void* bytes, std::uint32_t n, int timeoutMs);
  void Stop();

  TVaCommBuffer Buffer;
  // What the thread sleeps on between writes: kData while bytes wait to be sent (set and
  // cleared under the write lock), kClose once it is to stop.
  static constexpr std::uint32_t kData = 1, kClose = 2;
  TVaWaitWord Signals;
  TVaWaitEvent CloseEvent;  // set to stop the thread; ends a wait on the device too
  TVaWaitEvent SpaceEvent;  // set when sent bytes left the buffer while Append waits for room

 private:
  TVaCommWriteThread(std::shared_ptr<TVaDevice> device, std::shared_ptr<TVaCommLink> link,
                     TVaSynchronizeProc synchronize, TThreadPriority priority,
                     std::uint32_t writeSize, std::shared_ptr<TVaCriticalSection> writeLock);
  void Execute() override;

  const std::shared_ptr<TVaCriticalSection> writeLock_;
  std::atomic<bool> spaceWanted_{false};  // Append waits for room: SpaceEvent is looked at
};

}  // namespace va
