/*
 * Starts the program under test with posix_spawn, its standard input, output and error on pipes,
 * after shaping its environment, starting folder, signal mask and output pipes from Options. One
 * reader thread per read pipe appends to out_ or err_ under m_ and lowers open_ when its pipe
 * ends, so Drained() tells when all of them have ended. Running() reaps the child once with
 * WNOHANG and keeps its wait status, which Signal, Ended, WaitExit and the destructor depend on.
 * WaitForLine and WaitExit poll every 5 ms until their condition, the child's end or a deadline.
 */
#include "StbupProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace test_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "stbup-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, which is why the template is a writable std::string.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

StbupProcess::StbupProcess(Options options) {
  std::vector<std::string> env;
  // Copied into strings so that entries can be removed and replaced before envp is built from
  // them.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  if (options.device) {
    home_.emplace();
    std::filesystem::create_directories(home_->Path() + "/stbup");
    std::ofstream(home_->Path() + "/stbup/registry.ini")
        << "[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\n"
        << "ComPort=" << *options.device << "\n"
        << "PortIndex=0\n";
    // Everything of ours, except where the settings live.
    std::erase_if(env, [](const std::string& e) { return e.starts_with("XDG_CONFIG_HOME="); });
    env.push_back("XDG_CONFIG_HOME=" + home_->Path());
  }
  for (const std::string& name : options.unsetEnv)
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
  for (const std::string& entry : options.env) {
    // The name keeps its '=': "LANG=C" gives "LANG=", which removes an inherited "LANG=..." but
    // not "LANGUAGE=...".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  std::vector<char*> envp;
  // These pointers point into env's strings, so env must not change again before posix_spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{options.exe.data()};
  for (std::string& a : options.args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give it descriptors
  // 0, 1 and 2 without that flag.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe2: " + std::string(strerror(errno)));
  if (options.errStalledFull) {
    // As small as the system allows, and full: the next write to it blocks.
    ::fcntl(err[1], F_SETPIPE_SZ, 4096);
    ::fcntl(err[1], F_SETFL, ::fcntl(err[1], F_GETFL) | O_NONBLOCK);
    const std::string filler(4096, '.');
    // Non-blocking, the loop ends once the pipe refuses more; blocking is then restored so that
    // the child's first write to standard error waits.
    while (::write(err[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(err[1], F_SETFL, ::fcntl(err[1], F_GETFL) & ~O_NONBLOCK);
  }
  // Gone before the child writes anything: its first write meets no reader.
  if (options.output == Options::Output::kClosed) {
    ::close(out[0]);
    out[0] = -1;
  }
  // A few keys fit in the pipe; typed before the start, they come before the box's first line.
  const std::string& keys = options.keys;
  // No reader exists yet, so keys larger than the pipe's room would block this write for ever.
  if (!keys.empty() &&
      ::write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("cannot type on stbup's standard input");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (!options.blockedSignals.empty()) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int s : options.blockedSignals) sigaddset(&blocked, s);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    // Without this flag posix_spawn ignores the mask set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  const int rc =
      ::posix_spawn(&pid_, options.exe.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_ = in[1];
  // Counts the reader threads still to see their pipe end: with Output::kRead and standard error
  // read, 2.
  open_ = options.errStalledFull ? 0 : 1;
  using Output = Options::Output;
  if (options.output == Output::kRead) {
    ++open_;
    // The descriptor is captured by value because out[] does not outlive the constructor.
    readers_.emplace_back([this, fd = out[0]] { Drain(fd, out_); });
  } else if (options.output == Output::kStalled) {
    stalledOut_ = out[0];
  }
  if (options.errStalledFull) stalledErr_ = err[0];
  else readers_.emplace_back([this, fd = err[0]] { Drain(fd, err_); });
  // The parent already closed the write ends and no child holds them, so the readers reach their
  // end and the joins return before the throw.
  if (rc != 0) {
    pid_ = -1;
    CloseInput();
    for (std::thread& t : readers_) t.join();
    throw std::runtime_error("cannot start " + options.exe + ": " + std::string(strerror(rc)));
  }
}

StbupProcess::~StbupProcess() {
  // Only an unreaped child is killed; the waitpid reaps it so that the readers' pipes end.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Standard input is closed and the stalled ends released before the joins, which wait for both
  // reader threads to finish.
  CloseInput();
  if (stalledOut_ >= 0) ::close(stalledOut_);
  if (stalledErr_ >= 0) ::close(stalledErr_);
  for (std::thread& t : readers_) t.join();
}

void StbupProcess::Drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read cut short by a signal is retried; 0 (end of pipe) or another error stops the reader.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(m_);
    into.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(m_);
  --open_;
}

bool StbupProcess::Drained() const {
  std::lock_guard<std::mutex> lock(m_);
  return open_ == 0;
}

void StbupProcess::Signal(int signal) {
  // Once status_ holds a value the pid is reaped and may belong to another process, so it is not
  // signalled.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

void StbupProcess::Type(const std::string& keys) {
  // A short write also throws, since only part of the keys arrived.
  if (stdin_ < 0 || ::write(stdin_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("cannot type on stbup's standard input");
}

void StbupProcess::CloseInput() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

std::string StbupProcess::Out() const {
  std::lock_guard<std::mutex> lock(m_);
  return out_;
}

std::vector<std::string> StbupProcess::Log() const {
  std::vector<std::string> lines;
  std::istringstream in(Out());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string StbupProcess::Err() const {
  std::lock_guard<std::mutex> lock(m_);
  return err_;
}

int StbupProcess::Count(const std::string& line) const {
  // A line still being written is not yet the line it may become.
  const std::string text = "\n" + Out(), whole = "\n" + line + "\n";
  int n = 0;
  // Searching again from at + 1 lets adjacent equal lines share their newline: "\nx\nx\n" counts
  // "x" twice.
  for (auto at = text.find(whole); at != std::string::npos; at = text.find(whole, at + 1)) ++n;
  return n;
}

bool StbupProcess::WaitForLine(const std::string& line, int times,
                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Count(line) < times) {
    // After the end, what is still in the pipes may hold the line.
    const bool over = !Running() && Drained();
    // Count is checked once more, as the line may have arrived since the loop's own check.
    if (over || std::chrono::steady_clock::now() > deadline) return Count(line) >= times;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool StbupProcess::Running() {
  if (status_) return false;
  int status = 0;
  // WNOHANG returns 0 while the child still runs.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // Kept, because the reaped child cannot be waited for again.
  status_ = status;
  return false;
}

std::string StbupProcess::Ended() const {
  if (!status_) return "still running";
  if (WIFEXITED(*status_)) return "exited with status " + std::to_string(WEXITSTATUS(*status_));
  return "killed by signal " + std::to_string(WTERMSIG(*status_));
}

std::optional<int> StbupProcess::WaitExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // What the process wrote last may still be in the pipes: the caller reads Out() and Err()
  // next. Nothing else holds their write ends, so they reach their end soon.
  while (!Drained() && std::chrono::steady_clock::now() <= deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Running() returned false, so status_ is set; a child killed by SIGKILL (9) gives 137. The
  // status is returned even if the pipes did not drain before the deadline.
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
}

}  // namespace test_support
