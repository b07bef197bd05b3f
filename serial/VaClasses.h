// Base classes, exceptions, locks and signals of the serial library.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "VaTypes.h"

namespace va {

class EVaCommError : public std::runtime_error {
 public:
  explicit EVaCommError(const std::string& message, int code = 0)
      : std::runtime_error(message), Code(code) {}
  // The system's error behind the failure (errno, GetLastError), 0 when there is none: what a
  // diagnosis of a failed open starts from.
  int Code;
};

// Raised by the generic copy when two persistent objects are not of one class.
class EVaConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a component's handlers' exceptions go (TVaCustomComm::OnException), and their text.
using TVaExceptionHandler = std::function<void(std::exception_ptr)>;
std::string VaExceptionMessage(std::exception_ptr e);

// The calling thread's last system error (errno, GetLastError), and the system's text for
// one, without trailing blanks, line breaks and full stops. Both come from the backend.
int VaLastError();
std::string VaErrorText(int code);
// Fills "%d" with code and "%s" with text, each once and in any order; "%%" is a percent sign.
std::string VaFormatError(const std::string& format, int code, const std::string& text);
// `format` filled with the last OS error, as EVaCommError.
[[noreturn]] void RaiseCommError(const std::string& format);
void CheckCommResult(bool ok, const std::string& format);

enum TVaOperation { opInsert, opRemove };

class TVaComponent {
 public:
  explicit TVaComponent(TVaComponent* owner = nullptr) : Owner(owner) {}
  virtual ~TVaComponent();
  TVaComponent(const TVaComponent&) = delete;
  TVaComponent& operator=(const TVaComponent&) = delete;

  TVaComponent* Owner;
  std::string Name;
  bool Designing = false;

  // Asks `other` to call our Notification(other, opRemove) when it is destroyed.
  void FreeNotification(TVaComponent* other);
  void RemoveFreeNotification(TVaComponent* other);
  // Runs once the owner's stored settings have been applied.
  virtual void Loaded() {}

 protected:
  virtual void Notification(TVaComponent* /*component*/, TVaOperation /*operation*/) {}
  bool Destroying() const { return destroying_; }
  void BeginDestroy() { destroying_ = true; }

 private:
  std::vector<TVaComponent*> notify_;
  bool destroying_ = false;
};

class TVaPersistent {
 public:
  virtual ~TVaPersistent() = default;
  virtual const char* ClassName() const = 0;
  // The generic copy: refuses, as nothing but the same class can be copied.
  virtual void Assign(const TVaPersistent& source);

  std::function<void(TVaPersistent*)> OnChange;
  int UpdateCount = 0;
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();
  void Changed();
};

// Critical sections may be re-entered by the thread that holds them.
class TVaCriticalSection {
 public:
  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }
  // For std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex m_;
};

class TVaHandleObject {
 public:
  TVaHandleObject() = default;
  virtual ~TVaHandleObject();
  TVaHandleObject(const TVaHandleObject&) = delete;
  TVaHandleObject& operator=(const TVaHandleObject&) = delete;
  // A descriptor or a HANDLE, whichever the system waits on.
  std::intptr_t Handle() const { return handle_; }

 protected:
  std::intptr_t handle_ = -1;
};

enum TVaWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A manual-reset signal, created clear. Its handle is the system's own (an eventfd readable
// exactly while the signal is set, an event object), so it can be waited on together with a
// device.
class TVaEvent : public TVaHandleObject {
 public:
  TVaEvent();
  void SetEvent();
  void ResetEvent();

 private:
  std::mutex m_;
  bool set_ = false;  // under m_
};

class TVaWaitEvent : public TVaEvent {
 public:
  // milliseconds < 0: no time limit.
  TVaWaitResult WaitFor(int milliseconds);
  int LastError = 0;
};

// A 32-bit word that threads sleep on until it changes, woken without a lock (a futex, a
// WaitOnAddress): a wake-up costs one call on each side, and none when nobody sleeps. For
// the hand-offs of every received batch and every block, where a condition variable costs
// a lock handed back and forth besides.
class TVaWaitWord {
 public:
  std::uint32_t Load() const { return word_.load(std::memory_order_acquire); }
  // The changes wake nobody by themselves: Wake after them (outside any lock the sleepers
  // take on waking).
  void Store(std::uint32_t v) { word_.store(v, std::memory_order_seq_cst); }
  std::uint32_t FetchAdd(std::uint32_t v) { return word_.fetch_add(v, std::memory_order_seq_cst); }
  std::uint32_t FetchOr(std::uint32_t bits) { return word_.fetch_or(bits, std::memory_order_seq_cst); }
  std::uint32_t FetchAnd(std::uint32_t bits) { return word_.fetch_and(bits, std::memory_order_seq_cst); }
  // Wakes one sleeper (all of them with `all`), if any sleeps.
  void Wake(bool all = false) {
    if (sleepers_.load(std::memory_order_seq_cst) != 0) VaWakeWord(&word_, all);
  }
  // Sleeps while the word holds `old`, `milliseconds` at most (< 0: no limit). Returns on a
  // change, a wake-up, at the time limit, or for no reason: the caller looks again.
  void WaitWhile(std::uint32_t old, int milliseconds = -1) {
    // Counted before the look, so a changer that finds no sleeper came before it.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (word_.load(std::memory_order_seq_cst) == old) VaSleepOnWord(&word_, old, milliseconds);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  // The backend's: the system's sleep on an address while it holds `old`, and its wake.
  static void VaSleepOnWord(std::atomic<std::uint32_t>* word, std::uint32_t old, int milliseconds);
  static void VaWakeWord(std::atomic<std::uint32_t>* word, bool all);

  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

// Waits until one of the signals is set; returns its index, -1 on time-out, -2 on failure.
// With several set, the lowest index wins.
int VaWaitForAny(std::initializer_list<TVaEvent*> events, int milliseconds);

std::uint32_t VaTickCount();  // milliseconds, wraps at 2^32

}  // namespace va
