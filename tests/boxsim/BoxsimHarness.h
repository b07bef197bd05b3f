// boxsim as a child process, and a scripted PC on the other end of its line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace boxsim_test {

using Clock = std::chrono::steady_clock;

// build/boxsim with the given arguments; the slave path is read from its first output line.
class BoxsimProcess {
 public:
  explicit BoxsimProcess(const std::vector<std::string>& args, bool readSlave = true);
  ~BoxsimProcess();
  BoxsimProcess(const BoxsimProcess&) = delete;
  BoxsimProcess& operator=(const BoxsimProcess&) = delete;

  const std::string& Slave() const { return slave_; }
  pid_t Pid() const { return pid_; }
  void Signal(int signal);
  // True once standard error holds a whole line that contains `piece` `times` times; false
  // when the time ran out or boxsim closed it without.
  bool WaitForErr(const std::string& piece, int times = 1, int timeoutMs = 20000);
  // The exit status, or -1 when it did not end in time (it is killed then).
  int Wait(int timeoutMs = 30000);
  // Available after Wait; standard error also as far as WaitForErr has read it.
  const std::string& Out() const { return out_; }
  std::vector<std::string> ErrLines() const;

 private:
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string slave_, out_, err_;
};

// The PC's end of the line: the slave, opened raw as the tool opens it.
class Port {
 public:
  explicit Port(const std::string& path);
  ~Port();
  void Reopen();
  void Send(std::string_view bytes);
  // The next line without its line end; nothing when none came before the deadline or the
  // box has gone.
  std::optional<std::string> ReadLine(Clock::time_point deadline);
  std::string ReadBytes(std::size_t n, Clock::time_point deadline);
  bool HungUp() const { return hungUp_; }
  const std::string& Raw() const { return raw_; }  // every byte received

 private:
  bool Fill(Clock::time_point deadline);
  std::string path_;
  int fd_ = -1;
  std::string buf_, raw_;
  bool hungUp_ = false;
};

// What the scripted PC answers; the defaults are a correct PC with a "CODE" image.
struct PcScript {
  std::string idReply;       // to BL_INFO_END, BL_FLASH_END and REQUEST_MODE
  std::string afterIdReply;  // sent right after it
  bool ack = true;           // answer REQUEST_VERSION with "ack"
  int blocks = 8;
  int startBlock = 0;
  std::string blockCountText;      // instead of the "%4.4d" block count
  std::set<int> badSumOnce;        // blocks whose first copy carries a wrong checksum
  std::set<int> badSumAlways;      // blocks whose every copy does
  bool nextBlockAfterErr = false;  // moves on after 1024DOWN_ERR instead of resending
  int totalCrcDelta = 0;           // added to the total checksum
  int boxes = 1;
  bool reopenBetweenBoxes = false;
  bool staleWake = false;  // one more wake-up byte right after the announcement (a queued tick)
  std::string strayAfter;  // a line after which the PC sends a byte it must not send
};

struct Transcript {
  std::vector<std::string> lines;  // every line from the box, in order
  std::string flashInfo;           // the 33 bytes after BL_FLASH_INFO
  std::string raw;                 // every byte from the box
};

// Block i of the PC's image: every block has a different checksum.
std::string Block(int i);

// Plays the PC until the box has sent its restart notice `script.boxes` times or has gone.
Transcript PlayPc(Port& port, const PcScript& script, int timeoutMs = 20000);

struct Outcome {
  int exit = -1;
  Transcript transcript;
  std::vector<std::string> err;  // boxsim's standard error, line by line
  double seconds = 0;            // from start to exit
};

// Starts boxsim with `args` plus short time-outs (and --fast), plays the PC, waits for the end.
Outcome Play(std::vector<std::string> args, const PcScript& script, int timeoutMs = 2000,
             bool fast = true);

}  // namespace boxsim_test
