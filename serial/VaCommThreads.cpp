#include "VaCommThreads.h"

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "VaDevice.h"

namespace va {

namespace {

// A device whose writes keep failing, though never as gone, is lost all the same after this
// many failures in a row, tried kWriteRetryMs apart: about a second.
constexpr int kWriteRetryMs = 10;
constexpr int kWriteFailuresLost = 100;

}  // namespace

TVaCommBuffer::TVaCommBuffer(std::uint32_t capacity)
    : Data(new std::uint8_t[capacity == 0 ? 1 : capacity]), Capacity(capacity) {}

void TVaCommBuffer::Add(const void* bytes, std::uint32_t n) {
  const std::uint32_t size = Size.load(std::memory_order_relaxed);
  if (n != 0) std::memcpy(Data.get() + size, bytes, n);
  Size.store(size + n, std::memory_order_release);
}

void TVaCommBuffer::Remove(std::uint32_t n) {
  const std::uint32_t size = Size.load(std::memory_order_relaxed);
  if (n != 0 && size > n) std::memmove(Data.get(), Data.get() + n, size - n);
  Size.store(size - n, std::memory_order_release);
}

TVaCommThread::TVaCommThread(std::shared_ptr<TVaDevice> device,
                             std::shared_ptr<TVaCommLink> link, TVaSynchronizeProc synchronize,
                             TThreadPriority priority)
    : device_(std::move(device)),
      link_(std::move(link)),
      synchronize_(std::move(synchronize)),
      priority_(priority) {}

template <typename T>
void TVaCommThread::Start(const std::shared_ptr<T>& self) {
  try {
    std::thread([self] {
      self->thread_.store(VaCurrentThread());
      self->ApplyPriority();
      static_cast<TVaCommThread&>(*self).Execute();
    }).detach();
  } catch (const std::system_error& e) {
    throw EVaCommError(VaFormatError("Error creating thread (%d), %s", e.code().value(),
                                     e.code().message()),
                       e.code().value());
  }
}

void TVaCommThread::SetPriority(TThreadPriority p) {
  priority_.store(p);
  ApplyPriority();
}

void TVaCommThread::ApplyPriority() {
  const std::intptr_t thread = thread_.load();
  if (thread == 0) return;  // applied by the thread itself once it runs
  VaSetThreadPriority(thread, static_cast<TThreadPriority>(priority_.load()));
}

void TVaCommThread::SyncWithOwner(const std::function<void(TVaCustomComm&)>& step) {
  // By reference: the hand-off returns only once the step has run or been dropped, and a
  // closure of two pointers is carried without an allocation.
  auto run = [this, &step] {
    TVaCommLink& link = *link_;
    std::lock_guard<std::recursive_mutex> guard(link.Lock);
    if (!link.Owner) return;
    try {
      step(*link.Owner);
    } catch (...) {
      link.Owner->HandleException(std::current_exception());
    }
  };
  if (synchronize_)
    synchronize_(run);
  else
    run();
}

void TVaCommThread::ReportLoss() {
  if (StopRequested() || !device_->MarkLost()) return;
  SyncWithOwner([](TVaCustomComm& comm) { comm.DoDeviceLost(); });
}

// --- event thread ------------------------------------------------------------------------

std::shared_ptr<TVaCommEventThread> TVaCommEventThread::Create(
    std::shared_ptr<TVaDevice> device, std::shared_ptr<TVaCommLink> link,
    TVaSynchronizeProc synchronize, TThreadPriority priority, std::uint32_t eventMask,
    std::unique_ptr<TVaDeviceWait> wait) {
  std::shared_ptr<TVaCommEventThread> t(new TVaCommEventThread(
      std::move(device), std::move(link), std::move(synchronize), priority));
  t->eventMask_ = eventMask;
  t->wait_ = std::move(wait);
  Start(t);
  return t;
}

TVaCommEventThread::~TVaCommEventThread() = default;

void TVaCommEventThread::Stop() {
  stop_.store(true, std::memory_order_release);
  WaitEvent.SetEvent();
}

void TVaCommEventThread::Execute() {
  while (!StopRequested()) {
    const TVaDeviceEvents news = wait_->Wait(WaitEvent);
    if (news.Stopped || StopRequested()) break;
    std::uint32_t mask = news.Mask;
    if (eventMask_ & (EV_ERR | EV_BREAK)) {
      bool newBreak = false;
      if (device_->CollectErrors(&newBreak) != 0) mask |= EV_ERR;
      if (newBreak) mask |= EV_BREAK;
    }
    mask &= eventMask_;
    if (mask != 0) SyncWithOwner([mask](TVaCustomComm& comm) { comm.DispatchEvents(mask); });
    if (news.Gone) {
      // A device that is gone stays "ready" for ever: stop waiting on it.
      ReportLoss();
      break;
    }
  }
}

// --- write thread ------------------------------------------------------------------------

TVaCommWriteThread::TVaCommWriteThread(std::shared_ptr<TVaDevice> device,
                                       std::shared_ptr<TVaCommLink> link,
                                       TVaSynchronizeProc synchronize, TThreadPriority priority,
                                       std::uint32_t writeSize,
                                       std::shared_ptr<TVaCriticalSection> writeLock)
    : TVaCommThread(std::move(device), std::move(link), std::move(synchronize), priority),
      Buffer(writeSize),
      writeLock_(std::move(writeLock)) {}

std::shared_ptr<TVaCommWriteThread> TVaCommWriteThread::Create(
    std::shared_ptr<TVaDevice> device, std::shared_ptr<TVaCommLink> link,
    TVaSynchronizeProc synchronize, TThreadPriority priority, std::uint32_t writeSize,
    std::shared_ptr<TVaCriticalSection> writeLock) {
  std::shared_ptr<TVaCommWriteThread> t(
      new TVaCommWriteThread(std::move(device), std::move(link), std::move(synchronize),
                             priority, writeSize, std::move(writeLock)));
  Start(t);
  return t;
}

void TVaCommWriteThread::Stop() {
  stop_.store(true, std::memory_order_release);
  CloseEvent.SetEvent();
  Signals.FetchOr(kClose);
  Signals.Wake();
}

bool TVaCommWriteThread::Append(const void* bytes, std::uint32_t n, int timeoutMs) {
  auto fits = [&] {
    return std::uint64_t{Buffer.Size.load(std::memory_order_acquire)} + n <= Buffer.Capacity;
  };
  if (!fits()) {
    // Wait for the write thread to make room rather than spinning on the fill level.
    const std::uint32_t start = VaTickCount();
    const std::uint32_t limit = static_cast<std::uint32_t>(timeoutMs < 0 ? 0 : timeoutMs);
    {
      // Under the lock the thread takes to lower the fill level: from here on it signals.
      std::lock_guard<TVaCriticalSection> guard(*writeLock_);
      spaceWanted_.store(true, std::memory_order_relaxed);
    }
    bool fitted = false;
    for (;;) {
      SpaceEvent.ResetEvent();
      if (fits()) {
        fitted = true;
        break;
      }
      const std::uint32_t elapsed = VaTickCount() - start;  // modulo 2^32
      if (elapsed > limit) break;
      SpaceEvent.WaitFor(static_cast<int>(limit - elapsed + 1));
    }
    spaceWanted_.store(false, std::memory_order_relaxed);
    if (!fitted) return false;
  }
  {
    std::lock_guard<TVaCriticalSection> guard(*writeLock_);
    Buffer.Add(bytes, n);
    Signals.FetchOr(kData);
  }
  Signals.Wake();
  return true;
}

void TVaCommWriteThread::Execute() {
  int failures = 0;  // in a row
  while (!StopRequested()) {
    std::uint32_t signals;
    while ((signals = Signals.Load()) == 0) Signals.WaitWhile(0);
    if (signals & kClose) break;

    std::uint32_t count;
    const std::uint8_t* data;
    {
      std::lock_guard<TVaCriticalSection> guard(*writeLock_);
      count = Buffer.Size.load(std::memory_order_relaxed);
      data = Buffer.Data.get();
    }

    // Outside the lock: Append only writes behind the first `count` bytes.
    const long written = device_->WriteWaiting(data, count, CloseEvent);
    if (written == 0 && StopRequested()) return;
    if (written < 0) {
      const int err = VaLastError();
      device_->AddErrors(CE_IOE);
      if (link_->ErrorWanted)
        SyncWithOwner([](TVaCustomComm& comm) { comm.DoEvents(EV_ERR); });
      if (VaIsDeviceGone(err) || ++failures >= kWriteFailuresLost) {
        // Retrying a vanished device would spin; wait for Close instead.
        ReportLoss();
        CloseEvent.WaitFor(-1);
        return;
      }
      // The bytes stay queued and go with the next try; a failing device that is not gone
      // is given a moment rather than a tight loop.
      if (CloseEvent.WaitFor(kWriteRetryMs) == wrSignaled) return;
      continue;
    }
    failures = 0;

    bool empty, spaceWanted;
    {
      std::lock_guard<TVaCriticalSection> guard(*writeLock_);
      Buffer.Remove(static_cast<std::uint32_t>(written));
      empty = Buffer.Size.load(std::memory_order_relaxed) == 0;
      // Decided under the lock, so bytes added meanwhile are never left unsignalled.
      if (empty) Signals.FetchAnd(~kData);
      spaceWanted = spaceWanted_.load(std::memory_order_relaxed);
    }
    if (spaceWanted) SpaceEvent.SetEvent();
    if (empty && link_->TxEmptyWanted)
      SyncWithOwner([](TVaCustomComm& comm) { comm.DoEvents(EV_TXEMPTY); });
  }
}

}  // namespace va
