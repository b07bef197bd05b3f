#include "KeyInput.h"

#include <unistd.h>

#include <cerrno>

#include "FdThread.h"

namespace stbup {

struct TKeyInput::TShared {
  std::unique_ptr<TFdThread> thread;
};

TKeyInput::TKeyInput(int fd, std::function<void(char)> onKey) : shared_(std::make_shared<TShared>()) {
  shared_->thread = std::make_unique<TFdThread>(fd, [fd, onKey = std::move(onKey)] {
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;  // end of input: nothing more to read, nothing else changes
    for (ssize_t i = 0; i < n; ++i) onKey(buf[i] == '\n' ? '\r' : buf[i]);
    return true;
  });
}

TKeyInput::~TKeyInput() = default;

bool TKeyInput::Reading() const { return shared_->thread->Running(); }

}  // namespace stbup
