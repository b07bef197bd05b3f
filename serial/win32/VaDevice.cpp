// A serial device on Windows.
//
// Principles of operation. The port is opened as \\.\COMn for overlapped I/O, exclusively
// (Windows never shares a COM port). Its DCB and time-outs are kept at open and put back at
// release. The settings record is the DCB itself; what the driver holds afterwards is read
// back and compared. Time-outs are all zero: a read completes only when every byte asked for
// has come, so nothing ever asks for more than is known to be there, except the event
// thread's one-byte read, which is its wait for data.
//
// Only the event thread reads the driver once it runs: when its one-byte read completes it
// takes everything the driver holds into the read-ahead queue, and the component reads that
// queue. A second reader could take the byte the first was promised and leave it waiting.
// Line events come from an overlapped WaitCommEvent beside the read.
//
// The handle is closed by Release, under the device's lock, which also guards every
// transfer being started: a thread that finds the device released starts nothing, and a
// transfer in flight ends when the handle closes (its OVERLAPPED lives until it has). Nobody
// waits for a transfer while holding the lock, so a driver slow to hand over bytes it has
// counted never holds Release up.
//
// A thread waits only on transfers that were started. A read that fails for a reason other
// than the device's going is reported as an I/O error and tried again after a pause; a run of
// such failures, as a run of failed writes, counts as the device lost.
//
// Wine (our test bed) differs from Windows here: on a pseudo-terminal its WaitCommEvent never
// reports EV_RXCHAR, and a mask with modem-line events fails with ERROR_NOT_SUPPORTED; a read
// with "return at once" time-outs never completes. Hence the one-byte read as the wait for
// data, which both honour, and line events narrowed to what the port supports.
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "../VaClasses.h"
#include "../VaDevice.h"
#include "../VaWin32Text.h"

// After our headers: <windows.h> defines EV_*, CE_* and the stop-bit codes as macros.
#include <windows.h>

#include "VaTransferIo.h"

namespace va {

static_assert(sizeof(DCB) == sizeof(TVaDcb), "the settings record is the DCB");

namespace {

// The pause before a failed read is tried again, and the failures in a row (about a second's
// worth) after which the device counts as lost.
constexpr DWORD kReadRetryMs = 50;
constexpr int kReadFailuresLost = 20;
// How long a read of bytes the driver says it holds may take when the caller must not wait
// (no event thread): a correct driver hands them over at once.
constexpr DWORD kHeldReadMs = 200;

TVaTransferIo systemIo;
std::atomic<TVaTransferIo*> transferIo{&systemIo};

}  // namespace

BOOL TVaTransferIo::Read(HANDLE h, void* into, DWORD n, OVERLAPPED* o) {
  return ::ReadFile(h, into, n, nullptr, o);
}

BOOL TVaTransferIo::Write(HANDLE h, const void* data, DWORD n, OVERLAPPED* o) {
  return ::WriteFile(h, data, n, nullptr, o);
}

void VaSetTransferIo(TVaTransferIo* io) { transferIo.store(io ? io : &systemIo); }

bool VaIsDeviceGone(int err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:         // an adapter pulled while open
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case 433:                         // ERROR_NO_SUCH_DEVICE, newer than MinGW's headers
    case ERROR_NOT_READY:             // Wine: the far end of a pseudo-terminal closed
    case ERROR_BROKEN_PIPE:           // Wine: the same, seen by a read
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

struct TVaDeviceState {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::mutex io;  // guards `h` and `released` while a transfer is started or results read
  bool released = false;
  bool saved = false;
  DCB savedDcb{};
  COMMTIMEOUTS savedTimeouts{};

  std::mutex aheadLock;
  std::deque<std::uint8_t> ahead;  // taken from the driver by the event thread
  bool eventReader = false;        // an event thread reads the driver; nobody else may

  std::mutex errorLock;
  std::uint32_t errors = 0;

  // Collects the driver's line errors; false when the handle fails (the error is kept).
  bool Clear(COMSTAT* stat, std::uint32_t* got = nullptr) {
    DWORD e = 0;
    COMSTAT s{};
    if (!::ClearCommError(h, &e, &s)) return false;
    if (stat) *stat = s;
    if (got) *got = e;
    std::lock_guard<std::mutex> guard(errorLock);
    errors |= e;
    return true;
  }

  void AddErrors(std::uint32_t e) {
    std::lock_guard<std::mutex> guard(errorLock);
    errors |= e;
  }

  // Reads the `n` bytes the driver says it holds. The caller does not hold `io`: the read is
  // waited for outside it, until it ends, `stop` (may be null) is set or `ms` have passed;
  // then it is cancelled and what came is kept. Release ends it too. The bytes read, or -1
  // with the error kept.
  long ReadKnown(std::uint8_t* into, DWORD n, HANDLE stop, DWORD ms) {
    OVERLAPPED o{};
    o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!o.hEvent) return -1;
    bool started;
    {
      std::lock_guard<std::mutex> guard(io);
      if (released) {
        ::CloseHandle(o.hEvent);
        return 0;
      }
      started = transferIo.load()->Read(h, into, n, &o) || ::GetLastError() == ERROR_IO_PENDING;
    }
    DWORD err = ::GetLastError();
    long result = -1;
    if (started) {
      const HANDLE waits[2] = {o.hEvent, stop};
      if (::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, ms) != WAIT_OBJECT_0) {
        {
          std::lock_guard<std::mutex> guard(io);
          if (!released) ::CancelIoEx(h, &o);
        }
        ::WaitForSingleObject(o.hEvent, INFINITE);  // prompt once cancelled or closed
      }
      std::lock_guard<std::mutex> guard(io);
      DWORD got = 0;
      if (released) {
        result = 0;  // what came is nobody's any more
      } else if (::GetOverlappedResult(h, &o, &got, FALSE)) {
        result = static_cast<long>(got);
      } else {
        err = ::GetLastError();
        if (err == ERROR_OPERATION_ABORTED) result = static_cast<long>(o.InternalHigh);
      }
    }
    ::CloseHandle(o.hEvent);
    ::SetLastError(err);
    return result;
  }
};

namespace {

[[noreturn]] void RaiseOpenError(const std::string& name, int err) {
  throw EVaCommError("Can't open specified device " + name +
                         VaFormatError(" (Error %d, %s)", err, VaErrorText(err)),
                     err);
}

}  // namespace

std::shared_ptr<TVaDevice> TVaDevice::Open(const std::string& path, const std::string& name) {
  const HANDLE h = ::CreateFileW(VaUtf16Lenient(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = static_cast<int>(::GetLastError());
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      throw EVaCommError("Specified device not found (" + name + ").", err);
    RaiseOpenError(name, err);
  }
  auto state = std::make_unique<TVaDeviceState>();
  state->h = h;
  state->savedDcb.DCBlength = sizeof(DCB);
  // Whoever uses the line after us expects it as it was.
  state->saved = ::GetCommState(h, &state->savedDcb) && ::GetCommTimeouts(h, &state->savedTimeouts);
  return std::shared_ptr<TVaDevice>(new TVaDevice(std::move(state)));
}

TVaDevice::TVaDevice(std::unique_ptr<TVaDeviceState> state) : s_(std::move(state)) {}

TVaDevice::~TVaDevice() { Release(); }

std::intptr_t TVaDevice::Handle() const { return reinterpret_cast<std::intptr_t>(s_->h); }

// The driver's latency is set in the port's driver settings on Windows, not by a program.
bool TVaDevice::LowLatency() const { return false; }

void TVaDevice::Release() {
  TVaDeviceState& d = *s_;
  std::lock_guard<std::mutex> guard(d.io);
  if (d.released) return;
  d.released = true;
  // Errors ignored: a vanished device cannot take the settings back.
  if (d.saved) {
    ::SetCommState(d.h, &d.savedDcb);
    ::SetCommTimeouts(d.h, &d.savedTimeouts);
  }
  // Ends the threads' transfers; closing gives the port up for the next open at once.
  ::CancelIoEx(d.h, nullptr);
  ::CloseHandle(d.h);
}

void TVaDevice::ApplyDcb(const TVaDcb& dcb) {
  static const char* const kError = "Error writing dcb (%d), %s";
  TVaDeviceState& d = *s_;
  std::lock_guard<std::mutex> guard(d.io);
  DCB asked;
  std::memcpy(&asked, &dcb, sizeof asked);
  asked.DCBlength = sizeof(DCB);
  CheckCommResult(::SetCommState(d.h, &asked), kError);
  DCB held{};
  held.DCBlength = sizeof(DCB);
  CheckCommResult(::GetCommState(d.h, &held), kError);
  std::string refused;
  auto refuse = [&refused](const std::string& what) {
    refused += refused.empty() ? "Error writing dcb: " : "; ";
    refused += what;
  };
  if (held.BaudRate != asked.BaudRate)
    refuse("rate " + std::to_string(asked.BaudRate) + " not taken (" +
           std::to_string(held.BaudRate) + ")");
  if (held.ByteSize != asked.ByteSize)
    refuse(std::to_string(asked.ByteSize) + " data bits not taken");
  if (held.Parity != asked.Parity) refuse("parity not taken");
  if (held.StopBits != asked.StopBits) refuse("stop bits not taken");
  if (held.fOutxCtsFlow != asked.fOutxCtsFlow) refuse("RTS/CTS flow control not taken");
  if (!refused.empty()) throw EVaCommError(refused);
}

void TVaDevice::SetQueues(std::uint32_t readSize, std::uint32_t writeSize) {
  TVaDeviceState& d = *s_;
  std::lock_guard<std::mutex> guard(d.io);
  CheckCommResult(::SetupComm(d.h, readSize, writeSize), "Error setting buffers (%d), %s");
}

void TVaDevice::SetTimeouts() {
  TVaDeviceState& d = *s_;
  std::lock_guard<std::mutex> guard(d.io);
  COMMTIMEOUTS t{};  // all zero: see the principles above
  CheckCommResult(::SetCommTimeouts(d.h, &t), "Error setting timeouts (%d), %s");
}

int TVaDevice::InQueue() {
  TVaDeviceState& d = *s_;
  std::size_t ahead;
  {
    std::lock_guard<std::mutex> guard(d.aheadLock);
    ahead = d.ahead.size();
    if (d.eventReader) return static_cast<int>(ahead);
  }
  std::lock_guard<std::mutex> guard(d.io);
  COMSTAT stat{};
  if (d.released || !d.Clear(&stat)) return -1;
  return static_cast<int>(ahead + stat.cbInQue);
}

int TVaDevice::OutQueue() {
  TVaDeviceState& d = *s_;
  std::lock_guard<std::mutex> guard(d.io);
  COMSTAT stat{};
  if (d.released || !d.Clear(&stat)) return 0;
  return static_cast<int>(stat.cbOutQue);
}

int TVaDevice::Read(void* buffer, int count) {
  TVaDeviceState& d = *s_;
  auto* into = static_cast<std::uint8_t*>(buffer);
  int done = 0;
  {
    std::lock_guard<std::mutex> guard(d.aheadLock);
    while (done < count && !d.ahead.empty()) {
      into[done++] = d.ahead.front();
      d.ahead.pop_front();
    }
    if (d.eventReader) return done;
  }
  if (done == count) return done;
  DWORD n;
  {
    std::lock_guard<std::mutex> guard(d.io);
    COMSTAT stat{};
    if (d.released || !d.Clear(&stat)) return done != 0 ? done : -1;
    n = std::min<DWORD>(stat.cbInQue, static_cast<DWORD>(count - done));
  }
  if (n == 0) return done;
  const long got = d.ReadKnown(into + done, n, nullptr, kHeldReadMs);
  if (got < 0) return done != 0 ? done : -1;
  return done + static_cast<int>(got);
}

namespace {

// Starts an overlapped write under the device's lock; false when released (`released`
// set) or when it failed at once (the error kept).
bool StartWrite(TVaDeviceState& d, const void* data, DWORD count, OVERLAPPED& o,
                bool& released) {
  std::lock_guard<std::mutex> guard(d.io);
  released = d.released;
  if (released) return false;
  if (transferIo.load()->Write(d.h, data, count, &o)) return true;
  return ::GetLastError() == ERROR_IO_PENDING;
}

// Ends a write still in flight and waits for it to complete, which cancelling makes prompt.
DWORD FinishWrite(TVaDeviceState& d, OVERLAPPED& o) {
  {
    std::lock_guard<std::mutex> guard(d.io);
    if (!d.released) ::CancelIoEx(d.h, &o);
  }
  ::WaitForSingleObject(o.hEvent, INFINITE);
  return static_cast<DWORD>(o.InternalHigh);  // the bytes that went before the end
}

}  // namespace

long TVaDevice::WriteWaiting(const void* data, std::uint32_t count, const TVaEvent& stop) {
  TVaDeviceState& d = *s_;
  OVERLAPPED o{};
  o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!o.hEvent) return -1;
  bool released = false;
  long result;
  if (!StartWrite(d, data, count, o, released)) {
    result = released ? 0 : -1;
  } else {
    const HANDLE waits[2] = {reinterpret_cast<HANDLE>(stop.Handle()), o.hEvent};
    const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 1) {
      DWORD n = 0;
      result = ::GetOverlappedResult(d.h, &o, &n, FALSE) ? static_cast<long>(n) : -1;
    } else {
      FinishWrite(d, o);
      result = 0;  // stopped: what went is of no interest any more
    }
  }
  const DWORD err = ::GetLastError();
  ::CloseHandle(o.hEvent);
  ::SetLastError(err);
  return result;
}

int TVaDevice::WriteBounded(const void* data, int count, int timeoutMs) {
  TVaDeviceState& d = *s_;
  OVERLAPPED o{};
  o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!o.hEvent) return -1;
  bool released = false;
  int result;
  if (!StartWrite(d, data, static_cast<DWORD>(count), o, released)) {
    result = -1;
    if (released) ::SetLastError(ERROR_INVALID_HANDLE);
  } else if (::WaitForSingleObject(o.hEvent, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) ==
             WAIT_OBJECT_0) {
    DWORD n = 0;
    result = ::GetOverlappedResult(d.h, &o, &n, FALSE) ? static_cast<int>(n) : -1;
  } else {
    result = static_cast<int>(FinishWrite(d, o));  // not complete in time
  }
  const DWORD err = ::GetLastError();
  ::CloseHandle(o.hEvent);
  ::SetLastError(err);
  return result;
}

std::uint32_t TVaDevice::CollectErrors(bool* newBreak) {
  TVaDeviceState& d = *s_;
  std::uint32_t got = 0;
  {
    std::lock_guard<std::mutex> guard(d.io);
    if (!d.released) d.Clear(nullptr, &got);
  }
  if (newBreak) *newBreak = (got & CE_BREAK) != 0;
  std::lock_guard<std::mutex> guard(d.errorLock);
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

// --- the event thread's wait ---------------------------------------------------------------

struct TVaDeviceWait::TState {
  std::shared_ptr<TVaDevice> device;
  DWORD lineMask = 0;  // what WaitCommEvent waits for; 0: no line events
  OVERLAPPED read{}, line{};
  std::uint8_t byte = 0;
  DWORD lineEvents = 0;
  bool readPending = false, linePending = false;
  bool pause = false;    // the last read failed: the next waits a moment first
  int readFailures = 0;  // in a row
  std::vector<std::uint8_t> chunk;

  // A read failed with `err`: true when the device counts as lost. Else the failure is an
  // I/O error for the handlers, and the read is tried again after a pause.
  bool ReadFailed(TVaDeviceState& d, DWORD err) {
    if (VaIsDeviceGone(static_cast<int>(err)) || ++readFailures >= kReadFailuresLost) return true;
    pause = true;
    d.AddErrors(CE_IOE);
    return false;
  }

  ~TState() {
    // Transfers still in flight write into these OVERLAPPEDs: end them first.
    TVaDeviceState& d = device->State();
    {
      std::lock_guard<std::mutex> guard(d.io);
      if (!d.released) {
        if (readPending) ::CancelIoEx(d.h, &read);
        if (linePending) ::CancelIoEx(d.h, &line);
      }
    }
    if (readPending) ::WaitForSingleObject(read.hEvent, INFINITE);
    if (linePending) ::WaitForSingleObject(line.hEvent, INFINITE);
    {
      std::lock_guard<std::mutex> guard(d.aheadLock);
      d.eventReader = false;
    }
    if (read.hEvent) ::CloseHandle(read.hEvent);
    if (line.hEvent) ::CloseHandle(line.hEvent);
  }
};

TVaDeviceWait::TVaDeviceWait(std::shared_ptr<TVaDevice> device, std::uint32_t mask)
    : s_(std::make_unique<TState>()) {
  static const char* const kError = " Error setting EventMask (%d), %s";
  s_->device = std::move(device);
  s_->read.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s_->line.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CheckCommResult(s_->read.hEvent && s_->line.hEvent, kError);
  TVaDeviceState& d = s_->device->State();
  std::lock_guard<std::mutex> guard(d.io);
  // Data is waited for by the read; drained output by the write thread.
  DWORD lineMask = mask & ~static_cast<DWORD>(EV_RXCHAR | EV_TXEMPTY);
  if (lineMask != 0 && !::SetCommMask(d.h, lineMask)) {
    // A port without modem lines (Wine's pseudo-terminals) still reports line errors.
    lineMask &= EV_ERR | EV_BREAK | EV_RXFLAG;
    if (lineMask != 0 && !::SetCommMask(d.h, lineMask)) lineMask = 0;
  }
  s_->lineMask = lineMask;
  std::lock_guard<std::mutex> aheadGuard(d.aheadLock);
  d.eventReader = true;
}

TVaDeviceWait::~TVaDeviceWait() = default;

TVaDeviceEvents TVaDeviceWait::Wait(const TVaEvent& stop) {
  TState& s = *s_;
  TVaDeviceState& d = s.device->State();
  const HANDLE stopHandle = reinterpret_cast<HANDLE>(stop.Handle());
  TVaDeviceEvents out;
  {
    std::lock_guard<std::mutex> guard(d.io);
    if (d.released) {
      out.Stopped = true;
      return out;
    }
    if (!s.readPending && !s.pause) {
      ::ResetEvent(s.read.hEvent);
      if (transferIo.load()->Read(d.h, &s.byte, 1, &s.read) ||
          ::GetLastError() == ERROR_IO_PENDING) {
        s.readPending = true;
      } else if (s.ReadFailed(d, ::GetLastError())) {
        out.Gone = true;
        return out;
      }
    }
    if (s.lineMask != 0 && !s.linePending) {
      ::ResetEvent(s.line.hEvent);
      s.lineEvents = 0;
      if (::WaitCommEvent(d.h, &s.lineEvents, &s.line) ||
          ::GetLastError() == ERROR_IO_PENDING) {
        s.linePending = true;
      } else {
        s.lineMask = 0;  // the port will not report them: do without
      }
    }
  }
  // Without a read in flight, the pause before the next try, which line events do not cut
  // short: under Wine a WaitCommEvent can end at once, time after time, while bytes wait.
  HANDLE waits[3] = {stopHandle};
  DWORD n = 1;
  if (s.readPending) {
    waits[n++] = s.read.hEvent;
    if (s.linePending) waits[n++] = s.line.hEvent;
  }
  const DWORD w =
      ::WaitForMultipleObjects(n, waits, FALSE, s.readPending ? INFINITE : kReadRetryMs);
  s.pause = false;
  if (w == WAIT_OBJECT_0 || (w != WAIT_TIMEOUT && w >= WAIT_OBJECT_0 + n)) {
    out.Stopped = true;
    return out;
  }

  bool arrived = false;
  DWORD known = 0;
  {
    std::lock_guard<std::mutex> guard(d.io);
    if (d.released) {
      out.Stopped = true;
      return out;
    }
    if (s.readPending && ::WaitForSingleObject(s.read.hEvent, 0) == WAIT_OBJECT_0) {
      s.readPending = false;
      DWORD got = 0;
      if (!::GetOverlappedResult(d.h, &s.read, &got, FALSE)) {
        if (s.ReadFailed(d, ::GetLastError())) out.Gone = true;
      } else if (got == 0) {
        // With zero time-outs a read ends only with its byte: one that ends empty is an end of
        // the line, and reading on would spin.
        out.Gone = true;
      } else {
        s.readFailures = 0;
        arrived = true;
        COMSTAT stat{};
        if (d.Clear(&stat)) known = stat.cbInQue;
      }
    }
    if (s.linePending && ::WaitForSingleObject(s.line.hEvent, 0) == WAIT_OBJECT_0) {
      s.linePending = false;
      DWORD unused = 0;
      if (::GetOverlappedResult(d.h, &s.line, &unused, FALSE))
        out.Mask |= s.lineEvents;
      else if (VaIsDeviceGone(static_cast<int>(::GetLastError())))
        out.Gone = true;
    }
  }
  if (arrived) {
    // Everything else that has come goes with it, in one batch for the handlers.
    long more = 0;
    if (known != 0) {
      s.chunk.resize(known);
      more = d.ReadKnown(s.chunk.data(), known, stopHandle, INFINITE);
      if (more < 0) {
        if (s.ReadFailed(d, ::GetLastError())) out.Gone = true;
        more = 0;
      }
    }
    std::lock_guard<std::mutex> aheadGuard(d.aheadLock);
    d.ahead.push_back(s.byte);
    d.ahead.insert(d.ahead.end(), s.chunk.begin(), s.chunk.begin() + more);
    out.Mask |= EV_RXCHAR;
  }
  return out;
}

}  // namespace va
