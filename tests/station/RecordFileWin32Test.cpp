// The record file on Windows: stations appending at once each put whole lines at the end, and
// only a file on a disk is taken.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "StationSystem.h"

namespace fs = std::filesystem;

namespace {

class RecordFileWin32 : public ::testing::Test {
 protected:
  RecordFileWin32() {
    dir_ = fs::temp_directory_path() /
           ("stbup-record-" + std::to_string(::GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  ~RecordFileWin32() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// Each station has its own handle, as stations in processes of their own do; a long line
// takes the writes that a short one does not.
TEST_F(RecordFileWin32, StationsAppendingAtOnceKeepWholeLinesAtTheEnd) {
  const std::string path = Path("boxes.jsonl");
  std::ofstream(path, std::ios::binary) << "kept\n";
  constexpr int kStations = 4, kLines = 150;
  std::vector<std::thread> stations;
  std::vector<std::string> errors(kStations);
  for (int s = 0; s < kStations; ++s)
    stations.emplace_back([&, s] {
      stbup::TRecordFile record;
      errors[s] = record.Open(path);
      for (int i = 0; i < kLines && errors[s].empty(); ++i)
        errors[s] = record.Append("{\"station\":" + std::to_string(s) + ",\"box\":" +
                                  std::to_string(i) + ",\"pad\":\"" +
                                  std::string(static_cast<std::size_t>(40 + 997 * (i % 3)), 'x') +
                                  "\"}");
    });
  for (std::thread& t : stations) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");

  std::ifstream in(path, std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "kept");
  std::map<int, int> next;  // per station, the box it appends next
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    int s = -1, box = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "{\"station\":%d,\"box\":%d,", &s, &box), 2) << line;
    const std::size_t pad = static_cast<std::size_t>(40 + 997 * (box % 3));
    ASSERT_EQ(line, "{\"station\":" + std::to_string(s) + ",\"box\":" + std::to_string(box) +
                        ",\"pad\":\"" + std::string(pad, 'x') + "\"}");
    EXPECT_EQ(box, next[s]++) << "station " << s;
  }
  EXPECT_EQ(count, kStations * kLines);
}

TEST_F(RecordFileWin32, OnlyAFileOnADiskIsTaken) {
  const std::wstring pipeName =
      L"\\\\.\\pipe\\stbup-record-" + std::to_wstring(::GetCurrentProcessId());
  const HANDLE pipe = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE,
                                         1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  fs::create_directories(Path("folder"));
  const std::string pipePath(pipeName.begin(), pipeName.end());
  for (const std::string& path : {Path("folder"), std::string("NUL"), pipePath}) {
    stbup::TRecordFile record;
    EXPECT_EQ(record.Open(path), "not a regular file") << path;
    EXPECT_FALSE(record.IsOpen()) << path;
  }
  ::CloseHandle(pipe);

  stbup::TRecordFile record;
  const std::string why = record.Open(Path("no-such-folder\\boxes.jsonl"));
  EXPECT_NE(why, "");
  EXPECT_NE(why, "not a regular file");
  EXPECT_EQ(record.Append("{}"), "the record file is not open");
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another station stuck while it holds the stations' lock (one byte far past the records)
// does not hold this one up past the wait; once it lets go, appends work again.
TEST_F(RecordFileWin32, AHeldLockFailsTheAppendInsteadOfHoldingItUp) {
  const std::string path = Path("boxes.jsonl");
  stbup::TRecordFile record(100);
  ASSERT_EQ(record.Open(path), "");
  const HANDLE other = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  ASSERT_TRUE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
  const std::string why = record.Append("{\"box\":1}");
  EXPECT_NE(why.find("locked"), std::string::npos) << why;
  at = OVERLAPPED{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  ::UnlockFileEx(other, 0, 1, 0, &at);
  ::CloseHandle(other);
  EXPECT_EQ(record.Append("{\"box\":2}"), "");
  EXPECT_EQ(Contents(path), "{\"box\":2}\n");
}

// A rotation renames the file: the next line goes to a new file at the path. Discard then
// leaves that file, which holds a record, and removes only an empty one it made.
TEST_F(RecordFileWin32, FollowsThePathAfterARotationAndDiscardsOnlyWhatItMadeEmpty) {
  const std::string path = Path("boxes.jsonl");
  {
    stbup::TRecordFile record;
    ASSERT_EQ(record.Open(path), "");
    ASSERT_EQ(record.Append("1"), "");
    ASSERT_TRUE(::MoveFileA(path.c_str(), (path + ".1").c_str()));
    ASSERT_EQ(record.Append("2"), "");
    record.Discard();
  }
  EXPECT_EQ(Contents(path + ".1"), "1\n");
  EXPECT_EQ(Contents(path), "2\n");
  const std::string fresh = Path("fresh.jsonl");
  stbup::TRecordFile record;
  ASSERT_EQ(record.Open(fresh), "");
  record.Discard();
  EXPECT_FALSE(record.IsOpen());
  EXPECT_FALSE(fs::exists(fresh));
}

}  // namespace
