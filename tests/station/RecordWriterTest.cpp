// The record's own thread: what the loop hands over is written in order, what came of it comes
// back on the loop, and at the end it is all written and said without the loop.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "RecordWriter.h"
#include "StationTestSupport.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Rig {
  explicit Rig(int lockWaitMs = stbup::TRecordFile::kLockWaitMs)
      : file(home.Dir() + "/boxes.jsonl"), writer(loop, [this] { ++failures; }, lockWaitMs) {}
  // `text` is appended; what came of it is kept as "text: why" ("text: " when written).
  void Append(const std::string& text) {
    writer.Append([text] { return text; },
                  [this, text](const std::string& error) { said.push_back(text + ": " + error); });
  }

  stbup_test::TestHome home;
  const std::string file;
  stbup::TEventLoop loop;
  int failures = 0;
  std::vector<std::string> said;
  stbup::TRecordWriter writer;
};

// Held past the lock's wait, both lines fail; the run has ended and its loop turns no more,
// so Finish says both, in order, there and then. The steps posted for them say nothing again.
TEST(RecordWriter, FinishWritesAndSaysEverythingWithoutTheLoop) {
  Rig rig(100);
  ASSERT_EQ(rig.writer.Open(rig.file), "");
  const int reader = ::open(rig.file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  rig.Append("1");
  rig.Append("2");
  rig.writer.Finish();
  ASSERT_EQ(rig.said.size(), 2u);
  EXPECT_EQ(rig.said[0].rfind("1: ", 0), 0u);
  EXPECT_NE(rig.said[0].find("locked"), std::string::npos) << rig.said[0];
  EXPECT_EQ(rig.said[1].rfind("2: ", 0), 0u) << rig.said[1];
  EXPECT_EQ(rig.failures, 2);
  ::close(reader);

  rig.Append("3");
  ASSERT_TRUE(stbup_test::RunUntil(rig.loop, [&] { return rig.said.size() == 3; }));
  EXPECT_EQ(rig.said[2], "3: ");
  rig.loop.RunPending();
  EXPECT_EQ(rig.said.size(), 3u);
  EXPECT_EQ(rig.failures, 2);
  EXPECT_EQ(Contents(rig.file), "3\n");
}

// What a record needs of the system is fetched on the writer's thread, while the loop goes on,
// and is there for every line handed over after it.
TEST(RecordWriter, WhatIsFetchedAheadIsThereForTheLinesAfterIt) {
  Rig rig;
  ASSERT_EQ(rig.writer.Open(rig.file), "");
  std::promise<void> letGo;
  std::shared_future<void> gate = letGo.get_future().share();
  const std::thread::id loopThread = std::this_thread::get_id();
  std::thread::id fetchedOn;
  const std::shared_future<std::string> adapter = rig.writer.Ahead([&, gate] {
    fetchedOn = std::this_thread::get_id();
    gate.wait_for(std::chrono::seconds(10));  // not forever, should it run on the loop's thread
    return std::string("FT232R USB UART");
  });
  rig.writer.Append([adapter] { return "adapter " + adapter.get(); }, nullptr);
  bool turned = false;
  rig.loop.Post([&] { turned = true; });
  ASSERT_TRUE(stbup_test::RunUntil(rig.loop, [&] { return turned; }));
  letGo.set_value();
  rig.writer.Finish();
  EXPECT_NE(fetchedOn, loopThread);
  EXPECT_EQ(Contents(rig.file), "adapter FT232R USB UART\n");
}

// The empty file a failed start made is taken back, but only once what was handed over is
// written: a line on its way keeps the file.
TEST(RecordWriter, DiscardWaitsForTheLinesOnTheirWay) {
  Rig rig;
  ASSERT_EQ(rig.writer.Open(rig.file), "");
  rig.Append("1");
  rig.writer.Discard();
  EXPECT_FALSE(rig.writer.IsOpen());
  EXPECT_EQ(rig.said, std::vector<std::string>{"1: "});
  EXPECT_EQ(Contents(rig.file), "1\n");
}

}  // namespace
