// The record file over its backend (RecordFileBackend.h).
#include <algorithm>
#include <chrono>
#include <thread>

#include "RecordFileBackend.h"
#include "StationSystem.h"

namespace stbup {

namespace {

// The whole lock within `waitMs`: no system's file lock can be given a time-out, and a
// blocking one is not cut short by a signal (SA_RESTART).
std::string LockWithin(record::THandle h, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    std::string why;
    const record::TLock lock = record::TryLock(h, why);
    if (lock == record::TLock::Held) return {};
    if (lock == record::TLock::Failed) return why;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return "another program kept the file locked for " + std::to_string(waitMs) + " ms";
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

TRecordFile::~TRecordFile() {
  if (handle_ != record::kNoFile) record::Close(handle_);
}

std::string TRecordFile::Open(const std::string& path) {
  bool created = false;
  if (std::string why = OpenInstead(path, created); !why.empty()) return why;
  path_ = path;
  created_ = created;
  appended_ = false;
  return {};
}

std::string TRecordFile::OpenInstead(const std::string& path, bool& created) {
  std::string why;
  const record::THandle h = record::Open(path, created, why);
  if (h == record::kNoFile) return why;
  if (handle_ != record::kNoFile) record::Close(handle_);
  handle_ = h;
  return {};
}

std::string TRecordFile::Append(const std::string& line) {
  if (handle_ == record::kNoFile) return "the record file is not open";
  std::string error;
  // Follows the path: a rotation renames the file, a cleaner removes it; either way what
  // is appended from now on must be where the path leads. Looked at again once the lock is
  // held, as the path may change while it is waited for.
  for (int attempt = 0;; ++attempt) {
    bool made = false;  // what a reopen makes is not the start's to take back
    if (!record::LeadsTo(handle_, path_) && !(error = OpenInstead(path_, made)).empty())
      return error;
    if (!(error = LockWithin(handle_, lockWaitMs_)).empty()) return error;
    if (record::LeadsTo(handle_, path_)) break;
    record::Unlock(handle_);
    if (attempt == 2) return "the file kept being moved away";
  }
  const std::int64_t before = record::Size(handle_, error);
  const std::string whole = line + "\n";
  // Each write goes to the end as a whole; the lock keeps a writer that must split a long
  // line from being interleaved.
  std::size_t done = 0;
  while (error.empty() && done < whole.size()) {
    const std::int64_t n =
        record::WriteAtEnd(handle_, whole.data() + done, whole.size() - done, error);
    if (n == 0)
      error = "nothing written";
    else if (n > 0)
      done += static_cast<std::size_t>(n);
  }
  // Half a line would glue the next record onto it: both would be lost to a reader.
  if (!error.empty() && before >= 0) record::CutBack(handle_, before, done > 0);
  if (error.empty()) error = record::Flush(handle_);
  if (done > 0) appended_ = true;
  record::Unlock(handle_);
  return error;
}

void TRecordFile::Discard() {
  if (handle_ == record::kNoFile) return;
  std::string unused;
  // Only the empty file this station made, and only while the path still leads to it.
  const bool remove = created_ && !appended_ && record::Size(handle_, unused) == 0 &&
                      record::LeadsTo(handle_, path_);
  record::Close(handle_);
  handle_ = record::kNoFile;
  if (remove) record::Remove(path_);
}

}  // namespace stbup
