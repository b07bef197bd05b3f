// Errors, signals and thread priorities on POSIX: eventfds that poll() waits on together
// with a device, and nice values per thread.
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <cstring>

#include "../VaClasses.h"
#include "../VaDevice.h"

namespace va {

// Read straight after the failing call, since any later library call may overwrite errno.
int VaLastError() { return errno; }

// Trailing spaces, line ends and full stops are stripped so the text can sit inside a longer
// message, as in "(Error %d, %s)".
std::string VaErrorText(int code) {
  std::string text = std::strerror(code);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                           text.back() == '.'))
    text.pop_back();
  return text;
}

// A negative handle means none was ever obtained, so there is nothing to close.
TVaHandleObject::~TVaHandleObject() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// The counter starts at 0 (not signalled). Non-blocking means a read or write on the descriptor
// never parks the caller.
TVaEvent::TVaEvent() {
  handle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (handle_ < 0) RaiseCommError("Error creating event (%d), %s");
}

// set_ under m_ makes this idempotent: the counter is written at most once between resets, so the
// single read in ResetEvent always drains it to zero. Writes interrupted by a signal are retried.
void TVaEvent::SetEvent() {
  std::lock_guard<std::mutex> guard(m_);
  if (set_) return;
  const std::uint64_t one = 1;
  while (::write(static_cast<int>(handle_), &one, sizeof one) < 0 && errno == EINTR) {
  }
  set_ = true;
}

// Reading an eventfd returns its counter and zeroes it, which makes the descriptor stop polling
// readable.
void TVaEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(m_);
  if (!set_) return;
  std::uint64_t value;
  while (::read(static_cast<int>(handle_), &value, sizeof value) < 0 && errno == EINTR) {
  }
  set_ = false;
}

// Returns the index of the first ready event in list order, -1 on timeout or -2 on error. Only the
// first four events are watched, and a negative time waits without limit.
int VaWaitForAny(std::initializer_list<TVaEvent*> events, int milliseconds) {
  pollfd fds[4];
  const std::size_t n = std::min<std::size_t>(events.size(), 4);
  std::size_t i = 0;
  for (TVaEvent* e : events) {
    if (i == n) break;
    fds[i++] = {static_cast<int>(e->Handle()), POLLIN, 0};
  }
  // A fixed deadline keeps signal restarts from stretching the wait: if 100 ms are asked and poll
  // is interrupted after 30, the next poll gets about 70.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  for (;;) {
    int timeout = milliseconds;
    if (milliseconds >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    const int r = ::poll(fds, n, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -2;
    if (r == 0) return -1;
    for (i = 0; i < n; ++i)
      if (fds[i].revents & POLLIN) return static_cast<int>(i);
    // poll counted a descriptor, but with POLLERR or POLLNVAL and no POLLIN.
    return -2;
  }
}

// The futex calls hand the kernel the atomic's address as a plain 32-bit word, so both must share
// size and need no hidden lock.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Sleeps only while *word still holds `old`, for a relative time: 1500 ms becomes {1 s, 500000000
// ns}.
void TVaWaitWord::VaSleepOnWord(std::atomic<std::uint32_t>* word, std::uint32_t old,
                                int milliseconds) {
  timespec limit{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
  // Private: the word is never shared with another process. EINTR, EAGAIN (the word
  // changed first) and ETIMEDOUT all mean: look again.
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, old,
            milliseconds < 0 ? nullptr : &limit, nullptr, 0);
}

// Wakes one sleeper on the word, or all of them with INT_MAX.
void TVaWaitWord::VaWakeWord(std::atomic<std::uint32_t>* word, bool all) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE,
            all ? INT_MAX : 1, nullptr, nullptr, 0);
}

// The kernel thread id, which setpriority with PRIO_PROCESS takes as a single thread on Linux.
std::intptr_t VaCurrentThread() { return static_cast<std::intptr_t>(::syscall(SYS_gettid)); }

void VaSetThreadPriority(std::intptr_t thread, TThreadPriority p) {
  // A higher priority is a lower nice value; raising it needs privileges, so an ordinary
  // user keeps the default.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), -VaThreadPriorityValue(p));
}

}  // namespace va
