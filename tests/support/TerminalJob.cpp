#include "TerminalJob.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace test_support {

namespace {

// The shell: a session of its own on the terminal, a foreground job that only holds the
// terminal, and `job` in the background. Serves `fg` and tells the job's end; never returns.
[[noreturn]] void Shell(const std::string& tty, int command, int status,
                        const std::function<int()>& job) {
  ::setsid();
  const int t = ::open(tty.c_str(), O_RDWR);  // becomes the session's terminal
  termios mode{};
  if (t < 0 || ::tcgetattr(t, &mode) != 0) ::_exit(120);
  mode.c_lflag |= TOSTOP;
  ::tcsetattr(t, TCSANOW, &mode);
  ::signal(SIGTTOU, SIG_IGN);  // the shell may set the foreground from the background
  int took[2];
  if (::pipe(took) != 0) ::_exit(121);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(t, ::getpgrp());
    ::close(took[0]);
    ::close(took[1]);  // tells the shell
    for (;;) ::pause();
  }
  ::close(took[1]);
  char c;
  [[maybe_unused]] ssize_t n = ::read(took[0], &c, 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_DFL);
    for (const int fd : {0, 1, 2}) ::dup2(t, fd);
    ::close(command);
    ::close(status);
    ::_exit(job());
  }
  ::setpgid(pid, pid);
  const int done = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pollfd fds[2] = {{command, POLLIN, 0}, {done, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      int ws = 0;
      ::waitpid(pid, &ws, 0);
      n = ::write(status, &ws, sizeof ws);
      ::kill(holder, SIGKILL);
      ::_exit(0);
    }
    if (::read(command, &c, 1) != 1) {  // the test has gone
      ::kill(-pid, SIGKILL);
      ::kill(holder, SIGKILL);
      ::_exit(0);
    }
    ::tcsetpgrp(t, pid);  // fg
  }
}

}  // namespace

TerminalJob::TerminalJob(std::function<int()> job) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  const std::string tty = ::ptsname(master_);
  int command[2], status[2];
  if (::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipe");
  shell_ = ::fork();
  if (shell_ < 0) throw std::runtime_error("cannot fork");
  if (shell_ == 0) {
    ::close(command[1]);
    ::close(status[0]);
    ::close(master_);
    Shell(tty, command[0], status[1], job);
  }
  ::close(command[0]);
  ::close(status[1]);
  command_ = command[1];
  status_ = status[0];
}

TerminalJob::~TerminalJob() {
  End();
  ::close(status_);
  ::close(master_);
}

void TerminalJob::End() {
  if (command_ < 0) return;
  ::close(command_);  // the shell ends the job and itself
  command_ = -1;
  ::waitpid(shell_, nullptr, 0);
}

void TerminalJob::Foreground() {
  if (command_ < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(command_, "g", 1);
}

std::optional<int> TerminalJob::WaitExit(std::chrono::milliseconds limit) {
  if (ended_) return ended_;
  pollfd p{status_, POLLIN, 0};
  int ws = 0;
  if (::poll(&p, 1, static_cast<int>(limit.count())) > 0 && ::read(status_, &ws, sizeof ws) == sizeof ws)
    ended_ = ws;
  return ended_;
}

}  // namespace test_support
