/*
 * Runs the tool headless as a child process and collects everything it prints. The constructor
 * writes a settings file naming the device into a fresh folder, points XDG_CONFIG_HOME at it, puts
 * any keys into the stdin pipe, spawns the tool with its three standard streams on pipes, and
 * starts one reader thread each for stdout and stderr. Those threads append to shared strings
 * under `m_`, which `Log`, `Err` and `Count` copy from. `Running` reaps the child and caches its
 * status for `Ended`. The destructor kills a child that was never reaped, then joins the readers.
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

namespace e2e_test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "stbup-e2e-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of `tmpl` in place.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

StbupProcess::StbupProcess(const std::string& device, const std::string& keys) {
  std::filesystem::create_directories(home_.Path() + "/stbup");
  std::ofstream(home_.Path() + "/stbup/registry.ini") << "[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\n"
                                                      << "ComPort=" << device << "\n"
                                                      << "PortIndex=0\n";

  // Everything of ours, except where the settings live.
  std::vector<std::string> env;
  // Every variable is copied except XDG_CONFIG_HOME, so the settings written above are the only
  // ones the child sees.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env.emplace_back(*e);
  env.push_back("XDG_CONFIG_HOME=" + home_.Path());
  std::vector<char*> envp;
  // The pointers in `envp` point into the strings in `env`, which must stay alive and unchanged
  // until posix_spawn returns.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = STBUP_PATH, option = "--headless";
  char* argv[] = {exe.data(), option.data(), nullptr};

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the child from inheriting the pipe ends; dup2 clears that flag on the three
  // standard descriptors it sets.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe2: " + std::string(strerror(errno)));
  // A few keys fit in the pipe; typed before the start, they come before the box's first line.
  if (!keys.empty() &&
      ::write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("cannot type on stbup's standard input");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_ = in[1];
  // The parent's copies of the write ends are already closed, so each reader reaches end of file
  // once the child is gone. Because of this the joins on the failure path below also return.
  readers_.emplace_back([this, fd = out[0]] { Drain(fd, out_); });
  readers_.emplace_back([this, fd = err[0]] { Drain(fd, err_); });
  if (rc != 0) {
    pid_ = -1;
    ::close(stdin_);
    stdin_ = -1;
    for (std::thread& t : readers_) t.join();
    throw std::runtime_error("cannot start " STBUP_PATH ": " + std::string(strerror(rc)));
  }
}

StbupProcess::~StbupProcess() {
  // Only a child that has not yet been reaped is killed, because the pid of a reaped child may
  // already belong to another process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdin_ >= 0) ::close(stdin_);
  for (std::thread& t : readers_) t.join();
}

void StbupProcess::Drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read of 0 is end of file; reads interrupted by a signal are retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(m_);
    into.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

std::vector<std::string> StbupProcess::Log() const {
  std::string out;
  {
    std::lock_guard<std::mutex> lock(m_);
    // The output is copied while the lock is held and split into lines after it is released.
    out = out_;
  }
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string StbupProcess::Err() const {
  std::lock_guard<std::mutex> lock(m_);
  return err_;
}

int StbupProcess::Count(const std::string& line) const {
  int n = 0;
  for (const std::string& l : Log()) n += l == line;
  return n;
}

bool StbupProcess::WaitForLine(const std::string& line, int times,
                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Count(line) < times) {
    // After the deadline or the child's exit, the count is checked one last time, so a line
    // printed just before the exit still counts.
    if (std::chrono::steady_clock::now() > deadline || !Running()) return Count(line) >= times;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool StbupProcess::Running() {
  if (status_) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs. The status is cached because a
  // child can be reaped only once.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = status;
  return false;
}

std::string StbupProcess::Ended() const {
  if (!status_) return "still running";
  if (WIFEXITED(*status_)) return "exited with status " + std::to_string(WEXITSTATUS(*status_));
  return "killed by signal " + std::to_string(WTERMSIG(*status_));
}

}  // namespace e2e_test
