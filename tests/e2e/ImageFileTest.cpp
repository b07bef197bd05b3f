// --image: build/stbup --headless sends an image file packed by build/mkimage instead of the
// built-in one, read anew at every box, to build/boxsim; and a file that cannot be sent.
#include <sys/stat.h>

#include <csignal>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoxsimHarness.h"
#include "StbupProcess.h"
#include "TextOfRun.h"

using namespace std::chrono_literals;
using boxsim_test::BoxsimProcess;
using e2e::Field;
using e2e::Lines;
using e2e::ReadFile;
using test_support::StbupProcess;
using test_support::TempDir;

namespace {

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (::pclose(p) != 0) out = "failed: " + command + "\n" + out;
  }
  return out;
}

// An image of the model boxsim plays, with a payload of `bytes` from `seed`: what the box must
// store is that payload padded with zeros to whole 4 KiB, as the blocks go in fours.
struct PackedImage {
  std::string path, expected;
};

PackedImage Pack(const std::string& dir, const std::string& name, int bytes, int seed) {
  const std::string payload = dir + "/" + name + ".payload", image = dir + "/" + name;
  const std::string mk = "'" MKIMAGE_PATH "' ";
  Run(mk + "payload --size " + std::to_string(bytes) + " --seed " + std::to_string(seed) + " -o '" +
      payload + "'");
  Run(mk + "pack --type C --model MDL-P410 --hw 1A.80.85 --sw 01.00.03 --start-block 0 --payload '" +
      payload + "' -o '" + image + "'");
  std::string expected = ReadFile(payload);
  expected.resize((expected.size() + 4095) / 4096 * 4096, '\0');
  return {image, expected};
}

std::string Sha256Of(const std::string& path) {
  return Run("sha256sum '" + path + "'").substr(0, 64);
}

std::string Crc32(const std::string& bytes) {
  return std::to_string(::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                                static_cast<uInt>(bytes.size())));
}

TEST(ImageFile, EachBoxGetsTheFileAsItWasWhenItsAttemptBegan) {
  TempDir dir;
  const PackedImage first = Pack(dir.Path(), "first.img", 300000, 1);
  const PackedImage second = Pack(dir.Path(), "second.img", 200000, 2);
  ASSERT_NE(first.expected, second.expected);
  const std::string image = dir.Path() + "/release.img", record = dir.Path() + "/boxes.jsonl",
                    saved = dir.Path() + "/received.bin";
  std::filesystem::copy_file(first.path, image);
  BoxsimProcess box({"--fast", "--boxes", "2", "--hold-after", "10", "--save", saved,
                     "--wake-timeout-ms", "20000"});
  // Relative: the folder stbup was started in, whatever folder its start enters.
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = {"--headless", "--image", "release.img", "--boxes", "2", "--record", record},
                     .device = box.Slave(),
                     .cwd = dir.Path()});
  ASSERT_TRUE(box.WaitForErr("box 1 holds after 10 blocks")) << tool.Err();
  // The release replaced in mid-box, as a technician does: a finished copy renamed over it.
  std::filesystem::copy_file(second.path, image + ".new");
  std::filesystem::rename(image + ".new", image);
  box.Signal(SIGUSR1);
  EXPECT_EQ(tool.WaitExit(120s), 0) << tool.Ended() << tool.Err();
  EXPECT_EQ(box.Wait(10000), 0);
  EXPECT_TRUE(ReadFile(saved) == second.expected) << "the second box did not store the new file";
  const std::vector<std::string> records = Lines(ReadFile(record));
  ASSERT_EQ(records.size(), 2u) << ReadFile(record);
  EXPECT_EQ(Field(records[0], "crc32", "sent"), Crc32(first.expected)) << records[0];
  EXPECT_EQ(Field(records[0], "sha256", "image"), Sha256Of(first.path)) << records[0];
  EXPECT_EQ(Field(records[1], "crc32", "sent"), Crc32(second.expected)) << records[1];
  EXPECT_EQ(Field(records[1], "sha256", "image"), Sha256Of(second.path)) << records[1];
  for (const std::string& r : records) EXPECT_EQ(Field(r, "file", "image"), "release.img") << r;
  EXPECT_EQ(std::to_string(std::filesystem::file_size(second.path)), Field(records[1], "bytes", "image"));
}

// Gone after the first box: nobody at a line would choose again, so its lane ends, having
// sent nothing more, and the run has failed.
TEST(ImageFile, AFileGoneBetweenBoxesEndsItsLaneWithStatusOne) {
  TempDir dir;
  const PackedImage packed = Pack(dir.Path(), "release.img", 100000, 3);
  const std::string record = dir.Path() + "/boxes.jsonl";
  BoxsimProcess box({"--fast", "--boxes", "2", "--hold-after", "10", "--wake-timeout-ms", "0"});
  StbupProcess tool({.exe = STBUP_PATH,
                     .args = {"--headless", "--image", packed.path, "--boxes", "2", "--record", record},
                     .device = box.Slave()});
  ASSERT_TRUE(box.WaitForErr("box 1 holds after 10 blocks")) << tool.Err();
  std::filesystem::remove(packed.path);
  box.Signal(SIGUSR1);
  EXPECT_EQ(tool.WaitExit(60s), 1) << tool.Ended() << tool.Err();
  const std::vector<std::string> records = Lines(ReadFile(record));
  ASSERT_EQ(records.size(), 1u) << ReadFile(record);
  EXPECT_EQ(Field(records[0], "result"), "upgraded");
  EXPECT_EQ(tool.Count("> Cannot read the image " + packed.path + ": No such file or directory"), 1)
      << tool.Out();
  EXPECT_EQ(tool.Count("> Good file."), 1) << tool.Out();
}

// Nothing is sent of a file that cannot be: the run cannot start, and says why.
TEST(ImageFile, AFileThatCannotBeSentStopsTheStartWithStatusThree) {
  TempDir dir;
  const std::string empty = dir.Path() + "/empty.img", junk = dir.Path() + "/junk.img";
  std::ofstream{empty};
  std::ofstream(junk) << std::string(5000, 'j');
  const struct {
    std::string file, why;
  } cases[] = {
      {dir.Path() + "/missing.img", "No such file or directory"},
      {empty, "it is empty"},
      {dir.Path(), "it is a folder"},
      {junk, "> Strange file ?"},
  };
  for (const auto& c : cases) {
    BoxsimProcess box({"--fast", "--wake-timeout-ms", "0"});
    StbupProcess tool({.exe = STBUP_PATH,
                       .args = {"--headless", "--image", c.file, "--boxes", "1"},
                       .device = box.Slave()});
    EXPECT_EQ(tool.WaitExit(30s), 3) << c.file << tool.Ended() << tool.Err();
    EXPECT_NE(tool.Err().find("stbup: the image " + c.file + " cannot be sent ("), std::string::npos)
        << tool.Err();
    EXPECT_NE(tool.Err().find(c.why), std::string::npos) << tool.Err();
    EXPECT_EQ(tool.Count("> Good file."), 0) << tool.Out();
  }
}

}  // namespace
