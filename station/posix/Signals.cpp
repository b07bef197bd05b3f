// Principles: the handler only writes the signal's number to a pipe, keeping errno as it
// found it; a thread of ours waits on that pipe and posts what is to be done.
#include "Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "FdThread.h"

namespace stbup {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};
// The pipe's end the handler writes to; -1 once the watcher has gone (the run is ending).
std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_received{0};

void OnSignal(int signal) {
  const int saved = errno;
  // The next one, of any of them, is the system's: it ends the process even when the loop
  // that would serve this one is stuck. Put back before anyone can learn of this one, so that
  // a second signal sent on hearing of the first finds it so. sigaction is async-signal-safe.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int other : kSignals) {
    struct sigaction old {};
    if (::sigaction(other, nullptr, &old) == 0 && old.sa_handler == OnSignal)
      ::sigaction(other, &action, nullptr);
  }
  if (g_received.fetch_add(1) > 0) {
    // One that reached another thread before the put-back: ends the process as it returns.
    ::raise(signal);
  } else {
    const unsigned char s = static_cast<unsigned char>(signal);
    const int fd = g_writeEnd.load();
    [[maybe_unused]] const ssize_t written = fd >= 0 ? ::write(fd, &s, 1) : 0;
  }
  errno = saved;
}

}  // namespace

void InstallTerminationSignals() {
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_writeEnd = g_pipe[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
    sigaddset(&set, s);
  }
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

struct TTerminationSignals::TShared {
  std::unique_ptr<TFdThread> thread;
};

TTerminationSignals::TTerminationSignals(std::function<void()> onSignal)
    : shared_(std::make_shared<TShared>()) {
  shared_->thread = std::make_unique<TFdThread>(g_pipe[0], [onSignal = std::move(onSignal)] {
    unsigned char s;
    bool any = false;
    while (::read(g_pipe[0], &s, 1) == 1) any = true;
    if (any && onSignal) onSignal();
    return true;
  });
}

TTerminationSignals::~TTerminationSignals() {
  shared_->thread.reset();
  // The run is ending: what is left is the bounded wait for the log's last lines to a slow
  // reader. A first signal from here on is the ending under way and is not served; it only
  // makes the next one, as always, end the process on the spot.
  g_writeEnd = -1;
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void KeepOutputFaultsAsErrors() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void KeepRunningInTheBackground() {
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTTOU, SIG_IGN);
}

}  // namespace stbup
