// Signals on POSIX: the first ends a run as Exit does, a second one ends the process on the
// spot; the options that only say something keep the system's own handling.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogEcho.h"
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

// A run that has ended waits a while for a slow reader of its per-box lines: a signal then
// lets them out and the status stays the run's; a second one ends the process on the spot.
TEST(TerminationSignals, ASignalInTheFinalWaitForTheLogKeepsItsLines) {
  struct Case {
    std::vector<int> signals;
    bool linesOut;  // else ended by a signal, the lines lost
  };
  const Case cases[] = {{{SIGTERM}, true}, {{SIGINT}, true}, {{SIGTERM, SIGINT}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.signals));
    int told[2], err[2];
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(err), 0);
    // Full, as a reader that has not read for a while leaves it.
    ASSERT_EQ(::fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, '.');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(err[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
    ASSERT_EQ(::fcntl(err[1], F_SETFL, 0), 0);
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      ::close(told[0]);
      ::close(err[0]);
      stbup::InstallTerminationSignals();
      {
        stbup::TLogEcho log(err[1], 10000, std::chrono::seconds(30));
        { stbup::TTerminationSignals signals([] {}); }  // the run has ended
        log.Write("box 1: upgraded");
        [[maybe_unused]] ssize_t n = ::write(told[1], "r", 1);
      }
      ::_exit(4);
    }
    ::close(told[1]);
    ::close(err[1]);
    char r = 0;
    ASSERT_EQ(::read(told[0], &r, 1), 1);
    for (const int signal : c.signals) ::kill(run, signal);
    // Read only now, as a slow reader does; after the end when that is to come first.
    std::optional<int> status = c.linesOut ? std::nullopt : WaitFor(run);
    bool killed = false;
    if (!c.linesOut && !status) {
      ::kill(run, SIGKILL);  // still there: so that the read below ends
      ::waitpid(run, nullptr, 0);
      killed = true;
    }
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    if (c.linesOut) status = WaitFor(run);
    if (!status && !killed) {
      ::kill(run, SIGKILL);
      ::waitpid(run, nullptr, 0);
    }
    ::close(told[0]);
    ::close(err[0]);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(got.size() > filled, c.linesOut) << got.substr(filled);
    if (c.linesOut) {
      EXPECT_EQ(got.substr(filled), "box 1: upgraded\n");
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 4) << *status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
    }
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
