// The log's copy on a descriptor.
#include <unistd.h>

#include <cerrno>

#include "LogSink.h"

namespace stbup {

namespace {

class TFdSink : public TLogSink {
 public:
  explicit TFdSink(int fd) : fd_(fd) {}
  bool Write(const std::string& text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<TLogSink> TLogSink::Open(int fd) {
  if (fd < 0) return nullptr;
  return std::make_unique<TFdSink>(fd);
}

}  // namespace stbup
