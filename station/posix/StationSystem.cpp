#include "StationSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace stbup {

namespace {

constexpr unsigned kPtySlaveMajor = 136;  // the kernel's pseudo-terminal slaves: 136 to 143
constexpr std::int64_t kPermissionGrace = 1000;

bool IsPty(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) >= kPtySlaveMajor &&
         major(st.st_rdev) < kPtySlaveMajor + 8;
}

TDeviceWatch::TId IdOf(const struct stat& st) {
  TDeviceWatch::TId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (S_ISLNK(st.st_mode))
    id.Changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

}  // namespace

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

bool ChangeFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }

std::string CurrentFolder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string AbsolutePath(const std::string& folder, const std::string& path) {
  if (path.empty() || path.front() == '/' || folder.empty()) return path;
  return (std::filesystem::path(folder) / path).lexically_normal().string();
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// --- the record file -------------------------------------------------------------------------

TRecordFile::~TRecordFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::string TRecordFile::Open(const std::string& path) {
  // Non-blocking, so that a FIFO without a reader cannot hold the open up; the flag goes
  // once the file is known to be a regular one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "not a regular file";
  }
  ::fcntl(fd, F_SETFL, O_APPEND);
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = fd;
  return {};
}

std::string TRecordFile::Append(const std::string& line) {
  if (handle_ < 0) return "the record file is not open";
  const int fd = static_cast<int>(handle_);
  if (::flock(fd, LOCK_EX) != 0) return std::strerror(errno);
  std::string error;
  struct stat before {};
  if (::fstat(fd, &before) != 0) error = std::strerror(errno);
  const std::string whole = line + "\n";
  // One write: O_APPEND puts it at the end as a whole; the lock keeps a writer that must
  // split a long line from being interleaved.
  std::size_t done = 0;
  while (error.empty() && done < whole.size()) {
    const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = std::strerror(errno);
    else if (n == 0) error = "nothing written";
    else done += static_cast<std::size_t>(n);
  }
  if (!error.empty() && done > 0) {
    // Half a line would glue the next record onto it: both would be lost to a reader.
    [[maybe_unused]] const int cut = ::ftruncate(fd, before.st_size);
  }
  if (error.empty() && ::fdatasync(fd) != 0) error = std::strerror(errno);
  ::flock(fd, LOCK_UN);
  return error;
}

// --- the device watch ------------------------------------------------------------------------

void TDeviceWatch::Opened(const std::string& path) {
  watching_ = false;
  path_ = path;
  struct stat link {};
  linkKnown_ = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (linkKnown_) linkAtOpen_ = IdOf(link);
}

bool TDeviceWatch::Lost(std::intptr_t port) {
  const int handle = static_cast<int>(port);
  watching_ = false;
  seenAt_ = -1;
  // What was open, before it is closed: its path may already lead elsewhere.
  struct stat opened {};
  const bool known = ::fstat(handle, &opened) == 0;
  if (path_.rfind("/dev/pts/", 0) == 0) return false;
  struct stat link {};
  const bool isLink = ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  viaLink_ = known && IsPty(opened);
  if (viaLink_) {
    // Not a link of our own at open (a node reached by another name): nothing to know it by.
    if (!linkKnown_) return false;
    id_ = linkAtOpen_;
    gone_ = !isLink;
  } else {
    struct stat st {};
    const bool there = ::stat(path_.c_str(), &st) == 0;
    if (known) id_ = IdOf(opened);
    else if (there) id_ = IdOf(st);
    gone_ = !there;
  }
  watching_ = true;
  return true;
}

bool TDeviceWatch::Back(std::int64_t nowMs) {
  if (!watching_) return false;
  struct stat st {};
  if (viaLink_) {
    struct stat link {};
    const bool isLink = ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (!isLink) {
      gone_ = true;
      return false;
    }
    // The old link may still lead to the number its terminal had, now another program's.
    if (!gone_ && IdOf(link) == id_) return false;
    if (::stat(path_.c_str(), &st) != 0) return false;
    return true;
  }
  if (::stat(path_.c_str(), &st) != 0) {
    gone_ = true;
    seenAt_ = -1;
    return false;
  }
  if (!gone_ && IdOf(st) == id_) return false;
  if (seenAt_ < 0) seenAt_ = nowMs;
  if (::access(path_.c_str(), R_OK | W_OK) != 0 && errno == EACCES &&
      nowMs - seenAt_ < kPermissionGrace)
    return false;
  return true;
}

}  // namespace stbup
