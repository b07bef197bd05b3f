// boxsim: a simulated set-top box on a pseudo-terminal, for trying and testing the tool without
// a box on the desk. It plays the box's boot loader and checks every answer of the PC.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Box.h"
#include "Line.h"
#include "Options.h"

using namespace boxsim;

namespace {

// The name it was run as, for the help text: boxsim in the build, stbup-boxsim installed.
std::string ProgramName(const char* argv0) {
  // An empty or missing argv[0] falls back to "boxsim". When there is no '/', find_last_of gives
  // npos, and npos + 1 wraps to 0, so the whole name is kept.
  const std::string path = argv0 && *argv0 ? argv0 : "boxsim";
  return path.substr(path.find_last_of('/') + 1);
}

// The path of the link made by MakeLink, or empty when there is none. It is a fixed char array,
// not a std::string, so the signal handler can read it without allocating.
char gLinkPath[4096];  // removed again by the signal handler

// Runs on SIGINT, SIGTERM or SIGHUP. It calls only unlink, write and _exit, so that the link is
// removed and the process ends without running destructors or stdio from inside a handler.
void OnSignal(int) {
  if (gLinkPath[0]) ::unlink(gLinkPath);
  static const char kMsg[] = "boxsim: interrupted\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, kMsg, sizeof kMsg - 1);
  ::_exit(1);
}

void MakeLink(const std::string& path, const std::string& target) {
  // The check leaves room for the terminating zero that strcpy adds to gLinkPath below.
  if (path.size() >= sizeof gLinkPath) throw Failure("--link: path too long");
  struct stat st {};
  // lstat looks at the name itself, not at what it points to. An old link is replaced, even a
  // dangling one. Any other file is left alone and reported.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) throw Failure("--link: " + path + " exists and is not a link");
    ::unlink(path.c_str());
  }
  if (::symlink(target.c_str(), path.c_str()) < 0)
    throw Failure("--link: cannot create " + path + ": " + std::strerror(errno));
  // The path is recorded only after symlink succeeds, so the handler and RemoveLink never unlink a
  // name that this process did not create.
  std::strcpy(gLinkPath, path.c_str());
}

// target is the slave path the link was made to point at. The link is removed only if it still
// resolves to that path.
void RemoveLink(const std::string& target) {
  if (!gLinkPath[0]) return;
  // Only our own link: another boxsim may have taken the name over meanwhile.
  char buf[4096];
  // readlink does not add a terminating zero. The std::string is therefore built from the returned
  // length n.
  const ssize_t n = ::readlink(gLinkPath, buf, sizeof buf);
  if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == target) ::unlink(gLinkPath);
  // The path is forgotten even when the link was left in place, so that no later call or signal
  // removes a name that is now someone else's.
  gLinkPath[0] = 0;
}

// Takes the vector by value, so that sorting it leaves the caller's copy untouched.
void PrintStats(std::vector<long long> us) {
  if (us.empty()) {
    std::fprintf(stderr, "boxsim: block round trip: no blocks\n");
    return;
  }
  std::sort(us.begin(), us.end());
  // Nearest rank.
  auto pct = [&](double p) {
    // Nearest-rank percentile: rank = ceil(p/100 × n), and the value is the rank-th smallest. With
    // 10 samples, p90 gives rank ceil(9.0) = 9, which is us[8], and p50 gives us[4].
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(us.size())));
    // The max with 1 keeps the index at 0 or above if the rank ever came out as 0.
    return us[std::max<std::size_t>(rank, 1) - 1];
  };
  long long total = 0;
  for (long long v : us) total += v;
  std::fprintf(stderr,
               "boxsim: block round trip in us: p50 %lld, p90 %lld, p99 %lld, max %lld, total %lld "
               "over %zu requests\n",
               pct(50), pct(90), pct(99), us.back(), total, us.size());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    o = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "boxsim: %s\n", e.what());
    // Exit status 2 means a command-line error. Runtime failures below return 1.
    return 2;
  }
  if (o.help) {
    std::fputs(Usage(ProgramName(argv[0])).c_str(), stdout);
    return 0;
  }

  // The handler has an empty mask and no flags, and the same handler is installed for all three
  // signals.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  // While blocked, a SIGUSR1 that arrives early stays pending instead of taking its default
  // action, which ends the process.
  if (o.holdAfter > 0) {
    // Taken with sigwait at the hold; until then it waits, pending.
    sigset_t hold;
    sigemptyset(&hold);
    sigaddset(&hold, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &hold, nullptr);
  }

  std::unique_ptr<Line> line;
  // Holds the box being run, so that the catch block can name it. It is 0 outside the loop.
  int number = 0;
  try {
    line = std::make_unique<Line>();
    line->SetPace(o.pace);
    if (!o.link.empty()) MakeLink(o.link, line->SlavePath());
    // The slave path goes to stdout and is flushed at once, so that a script reading the output
    // learns where to connect before the first box starts waiting.
    std::printf("%s\n", line->SlavePath().c_str());
    std::fflush(stdout);

    const auto started = Clock::now();
    Box box(*line, o);
    int upgraded = 0, refused = 0, silent = 0, pulled = 0, retries = 0;
    long long blocks = 0;
    for (number = 1; number <= o.boxes; ++number) {
      const BoxResult r = box.Run(number);
      if (r.upgraded) {
        ++upgraded;
        blocks += r.blocks;
        retries += r.retries;
        std::fprintf(stderr,
                     "boxsim: box %d upgraded: %d blocks from block %d, %d retries, checksum "
                     "0x%02X, %.2f s\n",
                     number, r.blocks, r.startBlock, r.retries, r.sum, r.seconds);
      } else if (r.pulled) {
        ++pulled;
        // Pulled while the line is idle, so that both ends agree on the last block.
        line->WaitUntilPcHasRead(Ms(std::min(o.timeoutMs, 2000)));
        // The old link is removed before the unplug. After plugging in again, the link is made
        // anew to the new slave path, which is printed again.
        RemoveLink(line->SlavePath());
        line->Unplug();
        std::fprintf(stderr, "boxsim: box %d pulled after %d blocks, as asked, %.2f s\n", number,
                     o.pullAfter, r.seconds);
        std::this_thread::sleep_for(Ms(o.pullForMs));
        line->Plug();
        MakeLink(o.link, line->SlavePath());
        std::fprintf(stderr, "boxsim: plugged in again on %s\n", line->SlavePath().c_str());
      } else if (r.silent) {
        ++silent;
        std::fprintf(stderr, "boxsim: box %d fell silent after %d blocks, as asked, %.2f s\n",
                     number, o.silentAfter, r.seconds);
      } else {
        ++refused;
        std::fprintf(stderr, "boxsim: box %d refused, as it had to be, %.2f s\n", number,
                     r.seconds);
      }
    }
    // After the loop, number is o.boxes + 1. Resetting it keeps a later error from being blamed on
    // a box that never ran.
    number = 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::fprintf(stderr,
                 "boxsim: %d boxes (%d upgraded, %d refused%s%s), %lld blocks, %d retries, %llu "
                 "bytes in, %llu out, %.2f s\n",
                 o.boxes, upgraded, refused,
                 silent ? (", " + std::to_string(silent) + " silent").c_str() : "",
                 pulled ? (", " + std::to_string(pulled) + " pulled").c_str() : "", blocks, retries,
                 static_cast<unsigned long long>(line->bytesIn),
                 static_cast<unsigned long long>(line->bytesOut), seconds);
    if (o.stats) PrintStats(box.RoundTrips());
    // Gives the PC time to read what is still queued before the link disappears.
    line->WaitUntilPcHasRead(Ms(std::min(o.timeoutMs, 2000)));
    RemoveLink(line->SlavePath());
    return 0;
  } catch (const std::exception& e) {
    // A box number is given only for errors thrown while that box was running.
    if (number > 0)
      std::fprintf(stderr, "boxsim: box %d: %s\n", number, e.what());
    else
      std::fprintf(stderr, "boxsim: %s\n", e.what());
    if (line) {
      line->WaitUntilPcHasRead(Ms(std::min(o.timeoutMs, 2000)));
      RemoveLink(line->SlavePath());
    }
    return 1;
  }
}
