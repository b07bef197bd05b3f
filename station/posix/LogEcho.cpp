// The log's copy on a descriptor.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "LogSink.h"

namespace stbup {

namespace {

// Standard output and error are often one pipe or one terminal: the writers of both take the
// lock of the file they write to, so that neither can put its text inside a line of the other
// (a write is split when the pipe is full, and the rest may follow another's). Writers on
// different files never wait for each other.
std::shared_ptr<std::mutex> LockOf(int fd) {
  static std::mutex guard;
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<std::mutex>> locks;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::make_shared<std::mutex>();
  std::lock_guard<std::mutex> hold(guard);
  std::weak_ptr<std::mutex>& slot = locks[{st.st_dev, st.st_ino}];
  std::shared_ptr<std::mutex> lock = slot.lock();
  if (!lock) slot = lock = std::make_shared<std::mutex>();
  return lock;
}

class TFdSink : public TLogSink {
 public:
  explicit TFdSink(int fd) : fd_(fd), lock_(LockOf(fd)) {}
  bool Write(const std::string& text) override {
    std::lock_guard<std::mutex> hold(*lock_);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Another program left the descriptor non-blocking: the reader is slow, not gone.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return false;  // the reader is gone (EPIPE) or the output failed for good
    }
    return true;
  }

 private:
  int fd_;
  std::shared_ptr<std::mutex> lock_;
};

}  // namespace

std::unique_ptr<TLogSink> TLogSink::Open(int fd) {
  if (fd < 0) return nullptr;
  return std::make_unique<TFdSink>(fd);
}

}  // namespace stbup
