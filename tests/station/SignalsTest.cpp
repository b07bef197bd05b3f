// Signals on POSIX: the first ends a run as Exit does, a second one ends the process on the
// spot; the options that only say something keep the system's own handling.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "Signals.h"
#include "StbupProcess.h"

using namespace std::chrono_literals;

namespace {

// Whether `pid` ends within 10 s, and how.
std::optional<int> WaitFor(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
  return status;
}

// A loop that is stuck never serves the first signal: the second ends the process anyway,
// by that signal, whichever of them each was.
TEST(TerminationSignals, ASecondSignalEndsAStuckRunOnTheSpot) {
  for (const auto& [first, second] : {std::pair{SIGINT, SIGINT}, std::pair{SIGTERM, SIGTERM},
                                     std::pair{SIGINT, SIGTERM}, std::pair{SIGHUP, SIGINT}}) {
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      ::close(told[0]);
      stbup::InstallTerminationSignals();
      // The signal is served by posting Exit to a loop that never gets to it.
      stbup::TTerminationSignals signals([&] { [[maybe_unused]] ssize_t n = ::write(told[1], "s", 1); });
      [[maybe_unused]] ssize_t n = ::write(told[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(told[1]);
    char c = 0;
    ASSERT_EQ(::read(told[0], &c, 1), 1);
    ASSERT_EQ(c, 'r');
    ::kill(run, first);
    ASSERT_EQ(::read(told[0], &c, 1), 1);  // served: the run is on its way out, or stuck
    ASSERT_EQ(c, 's');
    ::kill(run, second);
    const std::optional<int> status = WaitFor(run);
    if (!status) {
      ::kill(run, SIGKILL);
      ::waitpid(run, nullptr, 0);
    }
    ::close(told[0]);
    ASSERT_TRUE(status.has_value()) << "signals " << first << ", " << second;
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), second);
  }
}

// --help, --version and --list-ports are like any small tool's: nothing of a run's handling.
// Their output to a reader that went away ends them by SIGPIPE, as `| head` expects.
TEST(TerminationSignals, TheOptionsThatOnlySaySomethingKeepTheSystemsHandling) {
  using test_support::StbupProcess;
  for (const char* option : {"--help", "--version", "--list-ports"}) {
    StbupProcess tool({.exe = STBUP_EXE, .args = {option},
                       .output = StbupProcess::Options::Output::kClosed});
    EXPECT_EQ(tool.WaitExit(10000ms), 128 + SIGPIPE) << option << ": " << tool.Err();
  }
}

}  // namespace
