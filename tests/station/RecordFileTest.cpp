// The record file on POSIX beyond its lines: another program's lock, a rotation, a start
// that failed, a file system with no room, and a line that did not fit.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "StationSystem.h"
#include "FullFileSystem.h"
#include "StationTestSupport.h"

using stbup::TRecordFile;

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A reader's shared lock (a `flock -s` around a copy) is held past the wait: the append
// gives up with a reason instead of stopping the station, and works once the lock is gone.
TEST(RecordFile, AnotherProgramsLockFailsTheAppendInsteadOfHoldingItUp) {
  stbup_test::TestHome home;
  const std::string file = home.Dir() + "/boxes.jsonl";
  TRecordFile record(100);
  ASSERT_EQ(record.Open(file), "");
  const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  const std::string why = record.Append("{\"box\":1}");
  EXPECT_NE(why.find("locked"), std::string::npos) << why;
  EXPECT_EQ(Contents(file), "");
  ::close(reader);
  EXPECT_EQ(record.Append("{\"box\":2}"), "");
  EXPECT_EQ(Contents(file), "{\"box\":2}\n");
}

// A log rotation renames the file, a cleaner removes it: the next line goes where the path
// leads (a new file at the path), and the rotated file keeps what it had.
TEST(RecordFile, FollowsThePathWhenTheFileIsRotatedOrRemoved) {
  stbup_test::TestHome home;
  const std::string file = home.Dir() + "/boxes.jsonl";
  TRecordFile record;
  ASSERT_EQ(record.Open(file), "");
  ASSERT_EQ(record.Append("1"), "");
  ASSERT_EQ(std::rename(file.c_str(), (file + ".1").c_str()), 0);
  ASSERT_EQ(record.Append("2"), "");
  EXPECT_EQ(Contents(file + ".1"), "1\n");
  EXPECT_EQ(Contents(file), "2\n");
  ASSERT_EQ(std::remove(file.c_str()), 0);
  ASSERT_EQ(record.Append("3"), "");
  EXPECT_EQ(Contents(file), "3\n");
  // A path that cannot be opened again fails the append, instead of writing into a file
  // nobody will find.
  std::filesystem::remove_all(home.Dir());
  EXPECT_NE(record.Append("4"), "");
}

// Discard removes only the empty file that Open itself made, and only while the path leads
// to it: what the operator had, or what a box left in it, stays.
TEST(RecordFile, DiscardRemovesOnlyTheEmptyFileOpenMade) {
  stbup_test::TestHome home;
  struct TCase {
    const char* what;
    bool existed;
    bool append;
    bool kept;
  };
  for (const TCase c : {TCase{"made, nothing appended", false, false, false},
                        TCase{"there before", true, false, true},
                        TCase{"made, a box appended", false, true, true}}) {
    const std::string file = home.Dir() + "/boxes.jsonl";
    std::filesystem::remove(file);
    if (c.existed) {
      std::ofstream{file};
    }
    TRecordFile record;
    ASSERT_EQ(record.Open(file), "") << c.what;
    if (c.append) {
      ASSERT_EQ(record.Append("{}"), "") << c.what;
    }
    record.Discard();
    EXPECT_FALSE(record.IsOpen()) << c.what;
    EXPECT_EQ(std::filesystem::exists(file), c.kept) << c.what;
  }
  // Another file put in its place since is not the station's to remove.
  const std::string file = home.Dir() + "/moved.jsonl";
  TRecordFile record;
  ASSERT_EQ(record.Open(file), "");
  std::filesystem::remove(file);
  std::ofstream{file};
  record.Discard();
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A record on a file system with no room left would fail every box: Open says so, and leaves
// no file behind. A small tmpfs is the full file system; mounting it takes root.
TEST(RecordFile, AFullFileSystemIsRefusedAtOpen) {
  stbup_test::TestHome home;
  const stbup_test::FullFileSystem full(home.Dir() + "/full");
  if (!full.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string mnt = full.Path();
  TRecordFile record;
  const std::string why = record.Open(mnt + "/boxes.jsonl");
  EXPECT_FALSE(record.IsOpen());
  EXPECT_NE(why.find("space"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(mnt + "/boxes.jsonl"));
}

// A line that stops at the file size limit midway is taken back whole: the record goes on
// with a line of its own, never glued to half of another.
TEST(RecordFile, ALineThatFailsMidwayIsTakenBackWhole) {
  stbup_test::TestHome home;
  const std::string file = home.Dir() + "/boxes.jsonl";
  TRecordFile record;
  ASSERT_EQ(record.Open(file), "");
  ASSERT_EQ(record.Append("kept"), "");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 100;  // the line goes in as far as that, then the write fails
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string why = record.Append(std::string(1000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_NE(why, "");
  EXPECT_EQ(Contents(file), "kept\n");
  EXPECT_EQ(record.Append("next"), "");
  EXPECT_EQ(Contents(file), "kept\nnext\n");
}

}  // namespace
