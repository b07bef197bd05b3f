// The log's copy on standard output. A reader that stalls (a pipe nobody drains, a terminal
// stopped with Ctrl-S) must never hold up the dialogue with a box: lines are handed to a
// writer thread through a bounded queue, and dropped when it is full; once the reader keeps
// up again, a line says how many were lost.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace stbup {

class TLogEcho {
 public:
  // Writes to `fd`; at most `capacity` lines wait. Each batch goes out as whole lines, never
  // mixed with another writer's on the same file.
  explicit TLogEcho(int fd, std::size_t capacity = 10000,
                    std::chrono::milliseconds finish = std::chrono::seconds(1));
  // Waits up to `finish` for the writer to write what waits; a writer still stuck on a
  // stalled reader then is left behind (the process is ending).
  ~TLogEcho();
  TLogEcho(const TLogEcho&) = delete;
  TLogEcho& operator=(const TLogEcho&) = delete;

  // Never blocks. `line` without its line end.
  void Write(const std::string& line);
  // Nothing waits and nothing is being written.
  bool Idle() const;

 private:
  struct TShared;
  std::shared_ptr<TShared> shared_;
};

}  // namespace stbup
