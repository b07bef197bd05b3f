// Keys typed on a file descriptor (standard input when headless), one key per byte.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace stbup {

class TKeyInput {
 public:
  // Each byte read from `fd` reaches `onKey` on the main thread, LF as Enter (13). End of
  // input or a read error stops the reading and changes nothing else. The descriptor stays
  // open and is not made non-blocking: it may be a terminal shared with the shell.
  TKeyInput(int fd, std::function<void(char)> onKey);
  ~TKeyInput();
  TKeyInput(const TKeyInput&) = delete;
  TKeyInput& operator=(const TKeyInput&) = delete;

  bool Reading() const;

 private:
  void ReadKeys();
  int fd_;
  std::function<void(char)> onKey_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace stbup
