// The output path: queued writes through the write thread, and direct writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "SerialTestSupport.h"
#include "VaComm.h"

using namespace va;
using stbup_test::MainLoop;
using stbup_test::Pty;

namespace {

using Write = stbup_test::PortTest;

std::string Block(int seed, std::size_t size) {
  std::string b(size, '\0');
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>((seed * 31 + i * 13) & 0xFF);
  return b;
}

TEST_F(Write, BlocksAndTheirChecksumsLeaveInCallOrder) {
  comm->Open();
  stbup_test::Collector line(pty);
  std::string expected;
  for (int n = 0; n < 40; ++n) {
    const std::string block = Block(n, 1024);
    ASSERT_EQ(comm->WriteBuf(block.data(), 1024), 1024);  // queued: returns at once, all of it
    ASSERT_TRUE(comm->WriteChar(static_cast<std::uint8_t>(n)));
    ASSERT_TRUE(comm->WriteText("ack"));
    expected += block + static_cast<char>(n) + "ack";
    // The main thread goes back to its loop between requests, as the application does.
    ASSERT_TRUE(loop->RunUntil([&] { return line.Size() >= expected.size(); }));
  }
  EXPECT_TRUE(line.Text() == expected);
}

TEST_F(Write, AWriteThatCanNeverFitFailsAfterTheTimeoutAndSendsNothing) {
  comm->Buffers().WriteTimeout = 300;
  comm->Open();
  const std::string big(3000, 'x');
  const auto start = std::chrono::steady_clock::now();
  try {
    comm->WriteBuf(big.data(), 3000);
    FAIL() << "no error";
  } catch (const EVaCommError& e) {
    EXPECT_STREQ(e.what(), "Output buffer is full. Please check comm status.");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(pty.Drain(100), "");
  EXPECT_TRUE(comm->WriteText("still usable"));
  EXPECT_EQ(pty.Receive(12), "still usable");
}

TEST_F(Write, WritesWaitForRoomInASmallBufferAndLoseNothing) {
  // The writer is not the thread that runs the hand-offs here: a write thread parked in a
  // hand-off to a thread that is itself waiting for room could not make room until the wait
  // times out.
  struct MainThread {
    std::atomic<bool> done{false};
    std::thread thread;
    ~MainThread() {
      done = true;
      thread.join();
    }
  } main;
  main.thread = std::thread([&] { loop->RunUntil([&] { return main.done.load(); }, 20000); });
  TVaBuffers small;
  small.SetWriteSize(64);
  comm->SetBuffers(small);
  comm->Open();
  stbup_test::Collector line(pty);
  std::string expected;
  for (int n = 0; n < 200; ++n) {
    const std::string chunk = Block(n, 64);  // exactly the free space once drained
    ASSERT_EQ(comm->WriteBuf(chunk.data(), 64), 64);
    expected += chunk;
  }
  for (int i = 0; i < 300 && line.Size() < expected.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(line.Text() == expected);
}

TEST_F(Write, OnTxEmptyFiresOncePerDrainOnTheMainThread) {
  int empties = 0;
  std::thread::id where;
  comm->OnTxEmpty = [&](TVaCustomComm*) {
    ++empties;
    where = std::this_thread::get_id();
  };
  comm->Open();
  ASSERT_TRUE(comm->WriteText("REQUEST"));
  ASSERT_TRUE(loop->RunUntil([&] { return empties == 1; }));
  loop->RunFor(100);
  EXPECT_EQ(empties, 1);
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_EQ(pty.Receive(7), "REQUEST");

  // A zero-length write is accepted, wakes the thread, and reports the drained output.
  EXPECT_EQ(comm->WriteBuf("", 0), 0);
  EXPECT_TRUE(comm->WriteText(""));
  ASSERT_TRUE(loop->RunUntil([&] { return empties >= 2; }));
  EXPECT_EQ(pty.Drain(50), "");
}

TEST_F(Write, WithoutOnTxEmptyTheWriteThreadNeverWaitsForTheMainThread) {
  // Nothing pumps the main loop here: a write thread that handed drained output over would
  // stall after the first block.
  comm->Open();
  for (int n = 0; n < 5; ++n) {
    const std::string block = Block(n, 1024);
    ASSERT_EQ(comm->WriteBuf(block.data(), 1024), 1024);
    ASSERT_TRUE(pty.Receive(1024, 5000) == block) << "block " << n;
  }
  EXPECT_EQ(loop->Pending(), 0);
}

TEST_F(Write, DirectModeWritesOnTheCallersThread) {
  comm->SetDirectWrite(true);
  comm->Buffers().WriteTimeout = 200;
  comm->Open();
  EXPECT_EQ(comm->WriteBuf("ack", 3), 3);
  EXPECT_EQ(pty.Receive(3), "ack");
  EXPECT_EQ(comm->WriteBuf("", 0), 0);

  // Nobody reads the far end: the line fills up and a write does not complete in time.
  const std::string big(1 << 20, 'z');
  EXPECT_EQ(comm->WriteBuf(big.data(), static_cast<int>(big.size())), 0);
}

}  // namespace
