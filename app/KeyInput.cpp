#include "KeyInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace stbup {

TKeyInput::TKeyInput(int fd, std::function<void(char)> onKey)
    : fd_(fd), onKey_(std::move(onKey)) {
  if (::fcntl(fd_, F_GETFD) < 0) return;  // no such descriptor: nothing to read
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadKeys(); });
}

TKeyInput::~TKeyInput() = default;

bool TKeyInput::Reading() const { return notifier_ && notifier_->isEnabled(); }

void TKeyInput::ReadKeys() {
  char buf[256];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    notifier_->setEnabled(false);
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    // A key may end the application or open a modal box; the rest still arrives in order.
    onKey_(buf[i] == '\n' ? '\r' : buf[i]);
  }
}

}  // namespace stbup
