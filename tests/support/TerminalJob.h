// A job in the background of an interactive shell's terminal: a pseudo-terminal with
// `stty tostop` set, a session whose foreground is another job, and the job under test in a
// process group of its own whose parent (the "shell") is in the session, so that the terminal
// stops it with SIGTTIN or SIGTTOU as a real shell's job would be stopped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace test_support {

class TerminalJob {
 public:
  // `job` runs in the job's process with the terminal as its standard input, output and
  // error; what it returns is its exit status (it may exec instead). Throws when it cannot
  // start.
  explicit TerminalJob(std::function<int()> job);
  ~TerminalJob();  // ends every process of the session
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  // The terminal's other side: what the job writes, where keys are typed.
  int Master() const { return master_; }
  // `fg`: the job gets the terminal.
  void Foreground();
  // The job's wait status (stopped is not an end), or nothing when it has not ended in time.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  // Ends every process of the session: a read of Master() then ends too.
  void End();

 private:
  int master_ = -1;
  pid_t shell_ = -1;
  int command_ = -1;  // to the shell
  int status_ = -1;   // from the shell: the job's wait status when it ends
  std::optional<int> ended_;
};

}  // namespace test_support
