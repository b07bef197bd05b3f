// Keys typed on a file descriptor (standard input when headless), one key per byte.
#pragma once

#include <functional>
#include <memory>

namespace stbup {

class TKeyInput {
 public:
  // What a keyboard's buffer holds: keys handed on and not yet Handled() beyond this many are
  // dropped, so that a stream of input (`yes |`) cannot pile up in the loop.
  static constexpr int kMaxWaiting = 256;

  // Each byte read from `fd` goes to `onKey`, LF as Enter (13), on a thread of its own (the
  // caller posts it to its loop). End of input or a read error stops the reading and
  // changes nothing else. The descriptor stays open and is not made non-blocking: it may be
  // a terminal shared with the shell. A terminal is read only while this process's group
  // has it in the foreground: a job in the background waits for its turn, never stopped.
  TKeyInput(int fd, std::function<void(char)> onKey);
  ~TKeyInput();
  TKeyInput(const TKeyInput&) = delete;
  TKeyInput& operator=(const TKeyInput&) = delete;

  // A key handed on has been handled (any thread): it no longer waits.
  void Handled();
  // False once the input has ended.
  bool Reading() const;

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
};

}  // namespace stbup
