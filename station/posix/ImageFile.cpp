/*
 * Reads a regular image file whole, refusing folders, other non-regular, empty and over-limit
 * files. Size and modification and status-change times taken before reading are compared with
 * those after, so a file written to meanwhile yields an error and no bytes rather than a mix.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "StationSystem.h"

namespace stbup {

namespace {

struct TFileState {
  std::int64_t size = -1, modified = 0, changed = 0;
  bool operator==(const TFileState&) const = default;
};

// Times are kept as nanoseconds, so two changes within the same second still compare unequal.
TFileState StateOf(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace

TImageFileRead ReadImageFile(const std::string& path, const std::function<void()>& midway) {
  TImageFileRead r;
  // Not blocking: a FIFO would otherwise hold the station until some writer came.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    r.Error = std::strerror(errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.Error = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    r.Error = kImageIsFolder;
  } else if (!S_ISREG(st.st_mode)) {
    r.Error = kImageNotRegular;
  } else if (st.st_size == 0) {
    r.Error = kImageEmpty;
  } else if (st.st_size > kImageFileMaxBytes) {
    r.Error = kImageTooLarge;
  }
  if (!r.Error.empty()) {
    ::close(fd);
    return r;
  }
  const TFileState before = StateOf(st);
  // One byte more than its size: a file that grew while read shows it.
  r.Bytes.resize(static_cast<std::size_t>(before.size) + 1);
  std::size_t got = 0;
  while (got < r.Bytes.size()) {
    const ssize_t n = ::read(fd, r.Bytes.data() + got, r.Bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.Error = std::strerror(errno);
      break;
    }
    // End of file: a count short of the size taken before is caught below as a change.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (midway) midway();
  }
  // With a size of 10, got must be 10: a grown file fills the spare byte (11), and a shrunken one
  // stops early.
  if (r.Error.empty() && (got != static_cast<std::size_t>(before.size) || ::fstat(fd, &st) != 0 ||
                          !(StateOf(st) == before)))
    r.Error = kImageChanged;
  ::close(fd);
  if (!r.Error.empty()) r.Bytes.clear();
  else r.Bytes.resize(got);
  return r;
}

}  // namespace stbup
