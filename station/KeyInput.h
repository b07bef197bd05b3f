// Keys typed on a file descriptor (standard input when headless), one key per byte.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace stbup {

class TKeyInput {
 public:
  // What a keyboard's buffer holds: while this many keys handed on are not yet Handled(),
  // no more are taken, so that a stream of input (`yes |`) cannot pile up in the loop. On
  // POSIX they wait in their input, unread, and input that ends meanwhile drops what it
  // still held; on Windows a pipe's bytes beyond the buffer are dropped.
  static constexpr int kMaxWaiting = 256;

  // Each byte read from `fd` goes to `onKey`, LF as Enter (13), on a thread of its own (the
  // caller posts it to its loop). End of input or a read error stops the reading and
  // changes nothing else. The descriptor stays open and is not made non-blocking: it may be
  // a terminal shared with the shell. A terminal is read only while this process's group
  // has it in the foreground: a job in the background waits for its turn, never stopped.
  TKeyInput(int fd, std::function<void(char)> onKey);
  // The same, with the keys read at once handed on together: one post to the loop for each.
  TKeyInput(int fd, std::function<void(const std::string&)> onKeys);
  ~TKeyInput();
  TKeyInput(const TKeyInput&) = delete;
  TKeyInput& operator=(const TKeyInput&) = delete;

  // Keys handed on have been handled (any thread): they no longer wait.
  void Handled(int keys = 1);
  // False once the input has ended.
  bool Reading() const;

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
};

}  // namespace stbup
