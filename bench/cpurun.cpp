// cpu_run: runs a program and writes the processor time it used, all its threads together,
// as the kernel accounted it (microseconds, from wait4), so the benchmarks can set a
// program's cost per block against another's without the shell's coarse figures.
//
//   cpu_run OUTFILE PROGRAM [ARGS...]
//
// OUTFILE gets one line, "USER_US SYSTEM_US". SIGTERM and SIGINT are passed on to the
// program; the exit status is the program's (128 + N when signal N ended it).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

volatile sig_atomic_t child = 0;

void Forward(int sig) {
  if (child > 0) ::kill(child, sig);
}

long long Us(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cpu_run OUTFILE PROGRAM [ARGS...]\n");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = Forward;
  sigset_t passed, before;
  sigemptyset(&passed);
  for (int sig : {SIGTERM, SIGINT}) {
    ::sigaction(sig, &sa, nullptr);
    sigaddset(&passed, sig);
  }
  // Held until the child's pid is known, so that a signal sent at once is not lost.
  ::sigprocmask(SIG_BLOCK, &passed, &before);

  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("cpu_run: fork");
    return 2;
  }
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "cpu_run: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  child = pid;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("cpu_run: wait4");
      return 2;
    }
  }
  if (FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%lld %lld\n", Us(usage.ru_utime), Us(usage.ru_stime));
    std::fclose(out);
  } else {
    std::fprintf(stderr, "cpu_run: cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
