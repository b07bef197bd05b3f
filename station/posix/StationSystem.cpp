#include "StationSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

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

namespace {

// `path` for appending, a regular file on a file system with room: the descriptor, or -1 with
// `why` said. `created` tells whether this open made the file (it is removed again on a refusal).
int OpenRecord(const std::string& path, bool& created, std::string& why) {
  // Non-blocking, so that a FIFO without a reader cannot hold the open up; the flag goes
  // once the file is known to be a regular one.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), kFlags | O_EXCL, 0644);
  created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  struct statvfs fs {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (::fstatvfs(fd, &fs) == 0 && fs.f_blocks > 0 && fs.f_bavail == 0) {
    // Full already: every box would fail its record. A file system that keeps no count
    // (f_blocks 0) is taken at its word.
    why = std::strerror(ENOSPC);
  } else {
    ::fcntl(fd, F_SETFL, O_APPEND);
    return fd;
  }
  if (created) ::unlink(path.c_str());
  ::close(fd);
  return -1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The whole lock within `waitMs`: flock cannot be given a time-out, and a blocking one is not
// cut short by a signal (SA_RESTART).
std::string LockWithin(int fd, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::strerror(errno);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return "another program kept the file locked for " + std::to_string(waitMs) + " ms";
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string TRecordFile::Open(const std::string& path) {
  bool created = false;
  std::string why;
  const int fd = OpenRecord(path, created, why);
  if (fd < 0) return why;
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = fd;
  path_ = path;
  created_ = created;
  appended_ = false;
  return {};
}

std::string TRecordFile::Reopen() {
  bool created = false;
  std::string why;
  const int fd = OpenRecord(path_, created, why);
  if (fd < 0) return why;
  ::close(static_cast<int>(handle_));
  handle_ = fd;
  return {};
}

std::string TRecordFile::Append(const std::string& line) {
  if (handle_ < 0) return "the record file is not open";
  std::string error;
  // Follows the path: a rotation renames the file, a cleaner removes it; either way what
  // is appended from now on must be where the path leads. Looked at again once the lock is
  // held, as the path may change while it is waited for.
  auto leadsHere = [this] {
    struct stat there {}, open {};
    return ::stat(path_.c_str(), &there) == 0 && ::fstat(static_cast<int>(handle_), &open) == 0 &&
           SameFile(there, open);
  };
  for (int attempt = 0;; ++attempt) {
    if (!leadsHere() && !(error = Reopen()).empty()) return error;
    if (!(error = LockWithin(static_cast<int>(handle_), lockWaitMs_)).empty()) return error;
    if (leadsHere()) break;
    ::flock(static_cast<int>(handle_), LOCK_UN);
    if (attempt == 2) return "the file kept being moved away";
  }
  const int fd = static_cast<int>(handle_);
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
  if (done > 0) appended_ = true;
  ::flock(fd, LOCK_UN);
  return error;
}

void TRecordFile::Discard() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  struct stat there {}, open {};
  // Only the empty file this station made, and only while the path still leads to it.
  if (created_ && !appended_ && ::fstat(fd, &open) == 0 && open.st_size == 0 &&
      ::stat(path_.c_str(), &there) == 0 && SameFile(there, open))
    ::unlink(path_.c_str());
  ::close(fd);
  handle_ = -1;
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
