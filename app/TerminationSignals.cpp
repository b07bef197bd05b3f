/*
 * Turns SIGINT, SIGTERM and SIGHUP into a call on the event loop's thread. The handler writes the
 * signal's number as one byte to a nonblocking pipe, and a socket notifier on the read end drains
 * it and runs the callback. InstallTerminationSignals must run before the object is made. The
 * destructor restores default handling and closes the pipe.
 */
#include "TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace stbup {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler may only write to a pipe; the main loop reads the other end.
int g_pipe[2] = {-1, -1};

void OnSignal(int signal) {
  const unsigned char s = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &s, 1);
}

}  // namespace

void InstallTerminationSignals() {
  // Runs at most once; if the pipe cannot be made, no handler is installed and the notifier is
  // never created.
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) {
    ::sigaction(s, &action, nullptr);
    sigaddset(&set, s);
  }
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

TTerminationSignals::TTerminationSignals(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)) {
  if (g_pipe[0] < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    unsigned char s;
    // Reads until the nonblocking pipe is empty, so signals that came together lead to one call.
    while (::read(g_pipe[0], &s, 1) == 1) {
    }
    if (onSignal_) onSignal_();
  });
}

TTerminationSignals::~TTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int s : kSignals) ::sigaction(s, &action, nullptr);
  notifier_.reset();
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace stbup
