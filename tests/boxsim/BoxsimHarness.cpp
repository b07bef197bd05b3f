/*
 * Starts the boxsim program as a child with its stdout and stderr on pipes, and plays the PC's
 * side of the upgrade exchange over the serial slave it prints first. BoxsimProcess owns the child
 * and both pipe read ends, collecting their output. Port holds a raw descriptor on the slave and
 * buffers what it reads, so lines and fixed-size blocks come from one stream. PlayPc answers each
 * line by a PcScript and records a Transcript; Play spawns, opens the slave, plays, then waits for
 * the exit and gathers stderr lines.
 */
#include "BoxsimHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace boxsim_test {

namespace {

// Rounds up, so a deadline 0.3 ms away still polls for 1 ms rather than 0; a past deadline gives
// 0, and the cap of 60000 keeps the value in an int.
int MsUntil(Clock::time_point t) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60000));
}

// Appends what `fd` has to `to` until the deadline; false at end of file.
bool Drain(int fd, std::string& to, Clock::time_point deadline) {
  pollfd p{fd, POLLIN, 0};
  // A poll timeout or error counts as still open, so callers go on draining until their own
  // deadline; only end of file or a read error other than EINTR returns false.
  if (::poll(&p, 1, MsUntil(deadline)) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) to.append(buf, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

std::string Format4(int v) {
  char buf[16];
  // Zero-pads to four digits: 7 becomes "0007"; values above 9999 print all their digits.
  std::snprintf(buf, sizeof buf, "%4.4d", v);
  return buf;
}

// Byte sum modulo 256: bytes 0xFF and 0x02 give 0x01.
unsigned char Sum(std::string_view bytes) {
  unsigned s = 0;
  for (char c : bytes) s += static_cast<unsigned char>(c);
  return static_cast<unsigned char>(s);
}

}  // namespace

BoxsimProcess::BoxsimProcess(const std::vector<std::string>& args, bool readSlave) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the child; the dup2 copies on stdout and stderr do
  // not carry the flag, so they survive the exec.
  if (::pipe2(out, O_CLOEXEC) < 0 || ::pipe2(err, O_CLOEXEC) < 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  std::vector<std::string> all{BOXSIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's argv[0] is BOXSIM_PATH, and it gets this process's environment.
  const int rc = ::posix_spawn(&pid_, BOXSIM_PATH, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  // The write ends were closed just before, so these read ends reach end of file once the child
  // exits.
  outFd_ = out[0];
  errFd_ = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " BOXSIM_PATH);
  // Without readSlave, slave_ stays empty and nothing is read yet.
  if (!readSlave) return;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The first line boxsim prints is the slave's path; whatever follows the newline stays in out_.
  while (out_.find('\n') == std::string::npos && Clock::now() < deadline)
    if (!Drain(outFd_, out_, deadline)) break;
  const auto nl = out_.find('\n');
  if (nl == std::string::npos) throw std::runtime_error("boxsim printed no slave path");
  slave_ = out_.substr(0, nl);
}

BoxsimProcess::~BoxsimProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(outFd_);
  ::close(errFd_);
}

// Drains both pipes so the child never blocks on a full one, then reaps it. Returns the exit code,
// or -1 when a pipe is still open at the deadline (the child is killed) or the child did not exit
// normally; pid_ becomes -1 so the destructor kills nothing.
int BoxsimProcess::Wait(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    if (errOpen)
      errOpen =
          Drain(errFd_, err_, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
    // A deadline of now makes this a zero-timeout look at stdout.
    if (outOpen) outOpen = Drain(outFd_, out_, Clock::now());
  }
  int status = 0;
  if (outOpen || errOpen) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BoxsimProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// With no newline yet, rfind gives npos and npos + 1 wraps to 0, so nothing is counted: a partial
// first line never matches.
bool BoxsimProcess::WaitForErr(const std::string& piece, int times, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto count = [&] {
    // Whole lines only: the last one may still be coming.
    std::istringstream in(err_.substr(0, err_.rfind('\n') + 1));
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l.find(piece) != std::string::npos;
    return n;
  };
  while (count() < times) {
    if (Clock::now() >= deadline) return false;
    const std::size_t before = err_.size();
    // Stderr has ended and nothing new arrived, so no further lines can come; the last count
    // decides.
    if (!Drain(errFd_, err_, deadline) && err_.size() == before) return count() >= times;
  }
  return true;
}

std::vector<std::string> BoxsimProcess::ErrLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err_);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

Port::Port(const std::string& path) : path_(path) {
  Reopen();
}

Port::~Port() {
  if (fd_ >= 0) ::close(fd_);
}

void Port::Reopen() {
  if (fd_ >= 0) ::close(fd_);
  // O_NOCTTY keeps the slave from becoming this process's controlling terminal.
  fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path_);
  termios t{};
  ::tcgetattr(fd_, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B115200);
  ::tcsetattr(fd_, TCSANOW, &t);
}

// Loops until every byte is written; EINTR, EAGAIN and a zero-byte write retry, any other error
// gives up.
void Port::Send(std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t w = ::write(fd_, bytes.data() + off, bytes.size() - off);
    if (w > 0)
      off += static_cast<std::size_t>(w);
    else if (w < 0 && errno != EINTR && errno != EAGAIN)
      return;  // the box has gone
  }
}

// Returns false on timeout or hang-up; hungUp_ sticks, so later calls return at once. raw_ keeps
// every byte read, buf_ only those not yet consumed.
bool Port::Fill(Clock::time_point deadline) {
  if (hungUp_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, MsUntil(deadline)) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    hungUp_ = true;  // the master has closed: boxsim has ended
    return false;
  }
  buf_.append(buf, static_cast<std::size_t>(n));
  raw_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Removes every '\r' in the line, not just a trailing one: "OK\r\n" gives "OK". On deadline or
// hang-up a partial line stays in buf_.
std::optional<std::string> Port::ReadLine(Clock::time_point deadline) {
  for (;;) {
    if (const auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line;
      for (char c : std::string_view(buf_).substr(0, nl))
        if (c != '\r') line += c;
      buf_.erase(0, nl + 1);
      return line;
    }
    if (!Fill(deadline)) return std::nullopt;
  }
}

// Returns fewer than n bytes when the deadline passes or the port hangs up first.
std::string Port::ReadBytes(std::size_t n, Clock::time_point deadline) {
  while (buf_.size() < n && Fill(deadline)) {
  }
  std::string out = buf_.substr(0, std::min(n, buf_.size()));
  buf_.erase(0, out.size());
  return out;
}

std::string Block(int i) {
  std::string b(1024, '\0');
  for (int j = 0; j < 1024; ++j) b[j] = static_cast<char>((i * 31 + j * 7 + (j >> 5)) & 0xFF);
  b[0] = static_cast<char>(i);  // so that no two blocks have the same checksum
  return b;
}

Transcript PlayPc(Port& port, const PcScript& s, int timeoutMs) {
  using namespace std::chrono_literals;
  Transcript t;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The start routine: 0x07 once, then the wake-up byte every 100 ms until the box announces.
  port.Send("\x07");
  bool waking = true;
  auto nextWake = Clock::now();
  int restarts = 0, block = 0;
  unsigned char running = 0;
  std::set<int> sentOnce;

  while (Clock::now() < deadline) {
    if (waking && Clock::now() >= nextWake) {
      port.Send("\x1F");
      nextWake += 100ms;
    }
    // While waking, waits only until the next wake time, so 0x1F keeps going out every 100 ms.
    const auto line = port.ReadLine(waking ? std::min(nextWake, deadline) : deadline);
    if (!line) {
      if (port.HungUp()) break;
      continue;
    }
    t.lines.push_back(*line);
    const auto colon = line->find(':');
    const std::string key = line->substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : line->substr(colon + 1);

    // Keys beginning REQUEST_L or REQUEST_V (except REQUEST_VERSION), REQUEST_MODE and
    // BL_FLASH_END show the box has woken; with staleWake one more 0x1F follows, as a late one
    // would.
    const bool announces = ((key.rfind("REQUEST_L", 0) == 0 || key.rfind("REQUEST_V", 0) == 0) &&
                            key != "REQUEST_VERSION") ||
                           key == "REQUEST_MODE" || key == "BL_FLASH_END";
    if (announces && waking && s.staleWake) port.Send("\x1F");
    if (announces) waking = false;
    if (*line == s.strayAfter) port.Send("0");
    if (key == "BL_FLASH_INFO") {
      t.flashInfo = port.ReadBytes(33, deadline);
    } else if (key == "BL_INFO_END" || key == "BL_FLASH_END" || key == "REQUEST_MODE") {
      port.Send(s.idReply + s.afterIdReply);
    } else if (key == "REQUEST_VERSION") {
      if (s.ack) port.Send("ack");
    } else if (key == "REQUEST_BLOCK") {
      port.Send(s.blockCountText.empty() ? Format4(s.blocks) : s.blockCountText);
    } else if (key == "REQUEST_START_BLOCK") {
      port.Send(Format4(s.startBlock));
    } else if (key == "REQUEST_DOWNLOAD") {
      block = 0;
    } else if (key == "REQUEST_1024DOWN") {
      const std::string data = Block(block);
      unsigned char sum = Sum(data);
      // A block in badSumOnce gets its sum XORed with 0x55 only the first time it is sent, so the
      // retry carries the true sum; badSumAlways corrupts every send.
      if (s.badSumAlways.count(block) || (s.badSumOnce.count(block) && !sentOnce.count(block)))
        sum = static_cast<unsigned char>(sum ^ 0x55);
      sentOnce.insert(block);
      port.Send(data);
      port.Send(std::string(1, static_cast<char>(sum)));
    } else if (key == "1024DOWN_SUCCESS") {
      // Running sum of accepted blocks modulo 256, answered to REQUEST_TOTALCRC with totalCrcDelta
      // added.
      running = static_cast<unsigned char>(running + Sum(Block(block)));
      ++block;
    } else if (key == "1024DOWN_ERR") {
      if (s.nextBlockAfterErr) ++block;
    } else if (key == "REQUEST_TOTALCRC") {
      port.Send(std::string(1, static_cast<char>(running + s.totalCrcDelta)));
    } else if (*line == "NO_ACKNOWLEDGE with PC.") {
      // Each such line ends one box; after s.boxes of them the script stops, otherwise per-box
      // state resets and waking starts again. block resets only at REQUEST_DOWNLOAD.
      if (++restarts == s.boxes) break;
      running = 0;
      sentOnce.clear();
      if (s.reopenBetweenBoxes) port.Reopen();
      port.Send("\x07");
      waking = true;
      nextWake = Clock::now() + 100ms;
    }
  }
  t.raw = port.Raw();
  return t;
}

Outcome Play(std::vector<std::string> args, const PcScript& script, int timeoutMs, bool fast) {
  // boxsim gets these options before the caller's arguments; seconds covers the whole run,
  // spawning included.
  std::vector<std::string> all{"--timeout-ms", std::to_string(timeoutMs), "--wake-timeout-ms",
                               "10000"};
  if (fast) all.push_back("--fast");
  all.insert(all.end(), args.begin(), args.end());
  const auto started = Clock::now();
  BoxsimProcess box(all);
  Outcome o;
  {
    Port port(box.Slave());
    o.transcript = PlayPc(port, script);
    // Runs while the slave is still open; the Port closes at the end of this scope.
    o.exit = box.Wait();
  }
  o.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  o.err = box.ErrLines();
  return o;
}

}  // namespace boxsim_test
