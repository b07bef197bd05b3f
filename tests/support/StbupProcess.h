// build/stbup as a child process with its standard input, output and error on pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class StbupProcess {
 public:
  // Each member has an initializer, so that a designated list may leave any of them out.
  struct Options {
    std::string exe{};
    std::vector<std::string> args{"--headless"};
    // Set: a settings folder of its own points stbup at this device. Unset: stbup finds its
    // settings through the caller's environment as it is (XDG_CONFIG_HOME included).
    std::optional<std::string> device{};
    // Typed before anything else happens: they sit in standard input before the application's
    // event loop first looks at it.
    std::string keys{};
    // Blocked across the start, as a parent may leave them: a signal sent at once then waits
    // until stbup unblocks it.
    std::vector<int> blockedSignals{};
    // What becomes of standard output: read as it comes, never read (a reader that stalls),
    // or closed before the child starts (a reader that went away).
    enum class Output { kRead, kStalled, kClosed } output = Output::kRead;
    // Standard error full from the start and never read: a reader that stalled long ago.
    bool errStalledFull = false;
    // Environment variables the child goes without (DISPLAY, QT_QPA_PLATFORM, ...).
    std::vector<std::string> unsetEnv{};
    // NAME=value entries the child gets besides (after `device`'s settings folder).
    std::vector<std::string> env{};
    // The folder it starts in; empty: the caller's.
    std::string cwd{};
  };

  explicit StbupProcess(Options options);  // throws when it cannot start
  ~StbupProcess();  // kills it if it still runs: it serves boxes for ever
  StbupProcess(const StbupProcess&) = delete;
  StbupProcess& operator=(const StbupProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Type(const std::string& keys);  // throws when standard input does not take them
  void Signal(int signal);
  void CloseInput();

  std::string Out() const;               // standard output as it came
  std::vector<std::string> Log() const;  // standard output, line by line
  std::string Err() const;
  int Count(const std::string& line) const;  // finished lines equal to `line`
  // True once standard output holds `line` `times` times; false when the time ran out, or when
  // it ended without them.
  bool WaitForLine(const std::string& line, int times = 1,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True while the process runs; once it has ended, `Ended()` tells how.
  bool Running();
  std::string Ended() const;
  // The exit status (128 + the signal when killed), or nothing when it did not end in time;
  // once it has ended, Out() and Err() hold all it wrote.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);

 private:
  void Drain(int fd, std::string& into);
  bool Drained() const;

  std::optional<TempDir> home_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
  mutable std::mutex m_;
  std::string out_, err_;
  int open_ = 0;  // pipes the readers have not yet seen end
  std::vector<std::thread> readers_;
  int stalledOut_ = -1;  // the unread end of standard output, while stalled
  int stalledErr_ = -1;  // the same for standard error
};

}  // namespace test_support
