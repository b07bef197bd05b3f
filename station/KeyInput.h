// Keys typed on a file descriptor (standard input when headless), one key per byte.
#pragma once

#include <functional>
#include <memory>

namespace stbup {

class TKeyInput {
 public:
  // Each byte read from `fd` goes to `onKey`, LF as Enter (13), on a thread of its own (the
  // caller posts it to its loop). End of input or a read error stops the reading and
  // changes nothing else. The descriptor stays open and is not made non-blocking: it may be
  // a terminal shared with the shell.
  TKeyInput(int fd, std::function<void(char)> onKey);
  ~TKeyInput();
  TKeyInput(const TKeyInput&) = delete;
  TKeyInput& operator=(const TKeyInput&) = delete;

  // False once the input has ended.
  bool Reading() const;

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
};

}  // namespace stbup
