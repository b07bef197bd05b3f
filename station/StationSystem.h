// What the station needs of the system beyond the serial port, one backend per system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stbup {

// The process's environment as NAME=value entries, in the order the system keeps them.
std::vector<std::string> EnvironmentEntries();
// Makes `folder` the current folder; false when it cannot be entered.
bool ChangeFolder(const std::string& folder);
std::string CurrentFolder();
// `path` taken from `folder` when it is relative; as it stands otherwise.
std::string AbsolutePath(const std::string& folder, const std::string& path);
std::string HostName();
// A device is there at `path`, looked up without opening it.
bool DevicePresent(const std::string& path);

// An image file, read whole for one upgrade attempt: a box is sent the file as it was when its
// attempt began, or nothing.
inline constexpr std::int64_t kImageFileMaxBytes = std::int64_t{64} << 20;
inline constexpr const char* kImageIsFolder = "it is a folder";
inline constexpr const char* kImageNotRegular = "it is not a regular file";
inline constexpr const char* kImageEmpty = "it is empty";
inline constexpr const char* kImageTooLarge = "it is over 64 MiB";
inline constexpr const char* kImageChanged = "it changed while it was read";
struct TImageFileRead {
  std::vector<std::uint8_t> Bytes;
  std::string Error;  // empty when the bytes are the whole file; else why not, and no bytes
};
// `midway`, for tests: called after each read of the file's bytes.
TImageFileRead ReadImageFile(const std::string& path, const std::function<void()>& midway = nullptr);

// A record file: opened once at start, appended to by whole lines under an advisory lock
// (several stations may share it), never left holding half a line.
class TRecordFile {
 public:
  // How long an append waits for another program's lock on the file before it fails: a
  // reader that keeps the file locked must not hold the station up.
  static constexpr int kLockWaitMs = 3000;

  explicit TRecordFile(int lockWaitMs = kLockWaitMs) : lockWaitMs_(lockWaitMs) {}
  ~TRecordFile();
  TRecordFile(const TRecordFile&) = delete;
  TRecordFile& operator=(const TRecordFile&) = delete;

  // Opens or creates `path` for appending. Only a regular file is taken: a FIFO or a device
  // could block the station or swallow its records; nor is one on a file system with no room
  // left, which would fail every box. Empty when it worked, else why.
  std::string Open(const std::string& path);
  bool IsOpen() const { return handle_ != -1; }
  // `line` and a line end in one write, then flushed to the disk; a write that fails midway
  // is cut back. When the path no longer leads to the file opened (rotated away, removed),
  // the path is opened again first, so the line lands where a reader of the path looks.
  // Empty when it worked, else why.
  std::string Append(const std::string& line);
  // Closes the file, and removes it when Open made it and nothing was appended since: a
  // start that failed leaves no empty record behind.
  void Discard();

 private:
  // `path` opened in place of the file open now, if any; `created` tells whether this open
  // made it. Empty when it worked, else why (and the open file stays).
  std::string OpenInstead(const std::string& path, bool& created);
  std::intptr_t handle_ = -1;  // the system's descriptor or handle; -1 when none
  std::string path_;
  bool created_ = false;   // Open made the file
  bool appended_ = false;  // a line went in since
  int lockWaitMs_;
};

// The device of a port that went away, watched for until it is back. It is known by the
// path that was opened and by the file it was: it is back when the path leads to a file
// again after it was gone, or to another one (a node made anew) -- also when that happened
// before the loss was handled. A pseudo-terminal's number goes to the next one opened
// anywhere on the machine, so a bare /dev/pts/N is never watched, and a link to one counts
// as back only when a link on the way to it is made anew (the first, or one it leads to).
class TDeviceWatch {
 public:
  // At each successful open: `path` as opened.
  void Opened(const std::string& path);
  // When the device is lost, before the port is closed: `handle` (the port's) is still open.
  // False when the device is not one to watch for.
  bool Lost(std::intptr_t handle);
  // A device that never opened: watched for as one that is gone.
  void Missing(const std::string& path);
  void Stop() { watching_ = false; }
  bool Watching() const { return watching_; }
  const std::string& Path() const { return path_; }
  // One look, at `nowMs`: true when the device is back and may be opened. A node that is
  // back but refuses us is given a moment, as udev sets its group just after making it.
  bool Back(std::int64_t nowMs);

  // A link is also known by when it was made: a file system may give a link made anew the
  // number of the one just removed.
  struct TId {
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t Changed = 0;  // nanoseconds; links only
    bool operator==(const TId&) const = default;
  };

 private:
  std::string path_;
  bool watching_ = false;
  bool viaLink_ = false;  // a link to a pseudo-terminal: the link is what is watched
  std::vector<TId> linksAtOpen_;  // the links from the path on, as they were at open
  std::vector<TId> links_;        // those watched since the loss
  TId id_{};
  bool gone_ = false;
  std::int64_t seenAt_ = -1;
};

}  // namespace stbup
