#include "StationSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "RecordFileBackend.h"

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

// The links from `path` on, each as it is now, up to the first name that is not one.
std::vector<TDeviceWatch::TId> LinksOf(const std::string& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit on a chain
  std::vector<TDeviceWatch::TId> links;
  std::filesystem::path at = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    links.push_back(IdOf(st));
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) break;
    const std::filesystem::path target(std::string(buf, static_cast<std::size_t>(n)));
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return links;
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

bool DevicePresent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// --- the record file -------------------------------------------------------------------------

namespace record {

THandle Open(const std::string& path, bool& created, std::string& why) {
  // Non-blocking, so that a FIFO without a reader cannot hold the open up; the flag goes
  // once the file is known to be a regular one.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), kFlags | O_EXCL, 0644);
  created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return kNoFile;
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
  return kNoFile;
}

bool LeadsTo(THandle h, const std::string& path) {
  struct stat there {}, open {};
  return ::stat(path.c_str(), &there) == 0 && ::fstat(static_cast<int>(h), &open) == 0 &&
         there.st_dev == open.st_dev && there.st_ino == open.st_ino;
}

TLock TryLock(THandle h, std::string& why) {
  for (;;) {
    if (::flock(static_cast<int>(h), LOCK_EX | LOCK_NB) == 0) return TLock::Held;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return TLock::Busy;
    why = std::strerror(errno);
    return TLock::Failed;
  }
}

void Unlock(THandle h) { ::flock(static_cast<int>(h), LOCK_UN); }

std::int64_t Size(THandle h, std::string& why) {
  struct stat st {};
  if (::fstat(static_cast<int>(h), &st) == 0) return st.st_size;
  why = std::strerror(errno);
  return -1;
}

std::int64_t WriteAtEnd(THandle h, const char* data, std::size_t size, std::string& why) {
  // O_APPEND puts each write at the end as a whole.
  for (;;) {
    const ssize_t n = ::write(static_cast<int>(h), data, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    why = std::strerror(errno);
    return -1;
  }
}

void CutBack(THandle h, std::int64_t size, bool partWritten) {
  // A write that fails has put nothing in: only what the ones before it wrote goes.
  if (!partWritten) return;
  [[maybe_unused]] const int cut = ::ftruncate(static_cast<int>(h), size);
}

std::string Flush(THandle h) {
  return ::fdatasync(static_cast<int>(h)) == 0 ? std::string() : std::strerror(errno);
}

void Close(THandle h) { ::close(static_cast<int>(h)); }

void Remove(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace record

// --- the device watch ------------------------------------------------------------------------

void TDeviceWatch::Opened(const std::string& path) {
  watching_ = false;
  path_ = path;
  linksAtOpen_ = LinksOf(path);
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
    if (linksAtOpen_.empty()) return false;
    links_ = linksAtOpen_;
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

void TDeviceWatch::Missing(const std::string& path) {
  path_ = path;
  linksAtOpen_.clear();
  viaLink_ = false;  // whatever the path leads to once it is there is opened
  gone_ = true;
  seenAt_ = -1;
  watching_ = true;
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
    // The old links may still lead to the number their terminal had, now another program's.
    if (!gone_ && LinksOf(path_) == links_) return false;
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
