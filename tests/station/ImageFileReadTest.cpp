// An image file read whole for one attempt, on each system: a file that is not whole and
// settled gives no bytes at all, so that nothing of it is ever sent.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "StationSystem.h"

namespace {

namespace fs = std::filesystem;

struct ImageFileRead : testing::Test {
  ImageFileRead() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          (std::string("stbup-image-") + test->name() + "-" + std::to_string(std::random_device{}()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~ImageFileRead() override { fs::remove_all(dir); }
  std::string Make(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir;
};

TEST_F(ImageFileRead, GivesTheWholeFile) {
  std::string bytes(300001, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 1000);
  const stbup::TImageFileRead r = stbup::ReadImageFile(Make("good.img", bytes));
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(std::string(r.Bytes.begin(), r.Bytes.end()), bytes);
}

TEST_F(ImageFileRead, RefusesWhatIsNoWholeSettledFile) {
  const std::string big = Make("big.img", "");
  fs::resize_file(big, static_cast<std::uintmax_t>(stbup::kImageFileMaxBytes) + 1);  // sparse
  const std::string atLimit = Make("limit.img", "");
  fs::resize_file(atLimit, static_cast<std::uintmax_t>(stbup::kImageFileMaxBytes));
  const struct {
    std::string path, why;
  } cases[] = {
      {Make("empty.img", ""), stbup::kImageEmpty},
      {dir.string(), stbup::kImageIsFolder},
      {big, stbup::kImageTooLarge},
      {(dir / "missing.img").string(), ""},  // the system's own words
  };
  for (const auto& c : cases) {
    const stbup::TImageFileRead r = stbup::ReadImageFile(c.path);
    EXPECT_FALSE(r.Error.empty()) << c.path;
    if (!c.why.empty()) {
      EXPECT_EQ(r.Error, c.why) << c.path;
    }
    EXPECT_TRUE(r.Bytes.empty()) << c.path;
  }
  EXPECT_EQ(stbup::ReadImageFile(atLimit).Bytes.size(), static_cast<std::size_t>(stbup::kImageFileMaxBytes));
}

// Written to while it is read, in place: grown, or the same size rewritten.
TEST_F(ImageFileRead, RefusesAFileThatChangesWhileItIsRead) {
  const std::string bytes(200000, 'a');
  const std::string path = Make("moving.img", bytes);
  for (const bool grow : {true, false}) {
    Make("moving.img", bytes);
    bool changed = false;
    const stbup::TImageFileRead r = stbup::ReadImageFile(path, [&] {
      if (changed) return;
      changed = true;
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(grow ? 0 : 100, grow ? std::ios::end : std::ios::beg);
      f << (grow ? "more" : "b");
      f.close();
      // The same size and, on a coarse clock, the same time: set a time that differs.
      if (!grow) fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
    });
    EXPECT_TRUE(changed);
    EXPECT_EQ(r.Error, stbup::kImageChanged) << (grow ? "grown" : "rewritten");
    EXPECT_TRUE(r.Bytes.empty());
  }
}

#ifndef _WIN32
// A FIFO with no writer would hold the station for ever.
TEST_F(ImageFileRead, RefusesAFifoWithoutWaitingForAWriter) {
  const std::string fifo = (dir / "fifo.img").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(stbup::ReadImageFile(fifo).Error, stbup::kImageNotRegular);
}
#endif

}  // namespace
