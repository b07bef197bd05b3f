// build/stbup --headless as a child process, with a settings folder of its own that points it
// at one serial device.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e_test {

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
  // `keys` are typed on the window before anything else happens: they sit in standard input
  // before the application's event loop first looks at it.
  explicit StbupProcess(const std::string& device, const std::string& keys = "");
  ~StbupProcess();  // kills it: it serves boxes for ever
  StbupProcess(const StbupProcess&) = delete;
  StbupProcess& operator=(const StbupProcess&) = delete;

  std::vector<std::string> Log() const;  // standard output, line by line
  std::string Err() const;
  int Count(const std::string& line) const;  // whole lines equal to `line`
  // True once the log holds `line` `times` times; false when the time ran out or it ended.
  bool WaitForLine(const std::string& line, int times, std::chrono::milliseconds limit);
  // True while the process runs; once it has ended, `Ended()` tells how.
  bool Running();
  std::string Ended() const;

 private:
  void Drain(int fd, std::string& into);

  TempDir home_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
  mutable std::mutex m_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

}  // namespace e2e_test
