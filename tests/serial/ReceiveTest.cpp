// Receive notification: from bytes on the line to OnRxChar on the main thread, and the
// loss of the device.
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

// Lets the serial threads hand `steps` steps over without running them yet.
void AwaitHandOffs(MainLoop& loop, int steps) {
  for (int i = 0; i < 300 && loop.Pending() < steps; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(loop.Pending(), steps);
}

class Receive : public stbup_test::PortTest {
 protected:
  void AwaitHandOff() { AwaitHandOffs(*loop, 1); }
};

TEST_F(Receive, BytesReachOnRxCharOnTheMainThreadWithTheirCount) {
  std::vector<int> counts;
  std::string got;
  std::thread::id handlerThread;
  comm->OnRxChar = [&](TVaCustomComm* sender, int count) {
    EXPECT_EQ(sender, comm.get());
    handlerThread = std::this_thread::get_id();
    counts.push_back(count);
    got += sender->ReadText();
  };
  comm->Open();
  pty.Send(std::string("REQUEST_L1022\n\0\xff\x11\x13", 18));
  AwaitHandOff();
  ASSERT_TRUE(loop->RunUntil([&] { return got.size() == 18; }));
  EXPECT_EQ(got, std::string("REQUEST_L1022\n\0\xff\x11\x13", 18));
  EXPECT_EQ(counts.front(), 18);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST_F(Receive, LongStreamArrivesWholeInOrderAndInBatches) {
  std::string sent;
  for (int i = 0; i < 64 * 1024; ++i) sent += static_cast<char>((i * 7) & 0xFF);
  std::string got;
  int calls = 0;
  comm->OnRxChar = [&](TVaCustomComm* s, int) {
    ++calls;
    got += s->ReadText();
  };
  comm->Open();
  std::thread writer([&] { pty.Send(sent); });
  EXPECT_TRUE(loop->RunUntil([&] { return got.size() >= sent.size(); }, 10000));
  writer.join();
  EXPECT_TRUE(got == sent);
  EXPECT_LT(calls, 64 * 1024 / 8);  // one hand-off per batch, never one per byte
}

TEST_F(Receive, UnreadBytesAreCountedAgainWithTheNextArrival) {
  std::vector<int> counts;
  std::string got;
  comm->OnRxChar = [&](TVaCustomComm* s, int count) {
    counts.push_back(count);
    if (counts.size() > 1) got = s->ReadText();
  };
  comm->Open();
  pty.Send("abc");
  ASSERT_TRUE(loop->RunUntil([&] { return counts.size() == 1; }));
  loop->RunFor(100);  // left unread, the bytes do not call the handler again by themselves
  EXPECT_EQ(counts.size(), 1u);
  pty.Send("de");
  ASSERT_TRUE(loop->RunUntil([&] { return !got.empty(); }));
  EXPECT_EQ(counts, (std::vector<int>{3, 5}));
  EXPECT_EQ(got, "abcde");
}

TEST_F(Receive, AnEventFindingTheQueueEmptyCallsNoHandler) {
  int calls = 0;
  comm->OnRxChar = [&](TVaCustomComm*, int) { ++calls; };
  comm->Open();
  pty.Send("xy");
  AwaitHandOff();
  char buf[8];
  EXPECT_EQ(comm->ReadBuf(buf, 8), 2);  // someone else took the bytes first
  loop->RunFor(100);
  EXPECT_EQ(calls, 0);
}

TEST_F(Receive, NoHandlerRunsAfterClose) {
  int calls = 0;
  comm->OnRxChar = [&](TVaCustomComm* s, int) {
    ++calls;
    s->ReadText();
  };
  comm->Open();
  pty.Send("early");
  AwaitHandOff();  // a batch handed over before the stop still runs, but finds the port closed
  comm->Close();
  pty.Send("late");
  loop->RunFor(200);
  EXPECT_EQ(calls, 0);
}

TEST_F(Receive, AnExceptionInOnRxCharIsReportedOnceAndLaterBytesStillArrive) {
  std::string got;
  bool thrown = false;
  comm->OnRxChar = [&](TVaCustomComm* s, int) {
    got += s->ReadText();
    if (!thrown) {
      thrown = true;
      throw EVaCommError("handler failed");
    }
  };
  comm->Open();
  pty.Send("one");
  ASSERT_TRUE(loop->RunUntil([&] { return thrown; }));
  pty.Send("two");
  ASSERT_TRUE(loop->RunUntil([&] { return got == "onetwo"; }));
  EXPECT_EQ(reported, std::vector<std::string>{"handler failed"});
}

TEST_F(Receive, CloseFromInsideOnRxCharReturns) {
  int calls = 0;
  comm->OnRxChar = [&](TVaCustomComm* s, int) {
    ++calls;
    s->Close();
  };
  comm->Open();
  pty.Send("bye");
  ASSERT_TRUE(loop->RunUntil([&] { return calls == 1; }));
  EXPECT_FALSE(comm->IsOpen());
  pty.Send("more");
  loop->RunFor(100);
  EXPECT_EQ(calls, 1);
  comm->Open();  // and the device can be taken again at once
  EXPECT_TRUE(comm->IsOpen());
}

TEST_F(Receive, ABatchHandedToADestroyedComponentTouchesNothing) {
  bool called = false;
  comm->OnRxChar = [&](TVaCustomComm*, int) { called = true; };
  comm->Open();
  pty.Send("orphan");
  AwaitHandOff();
  comm.reset();
  loop->RunFor(100);
  EXPECT_FALSE(called);
  EXPECT_EQ(loop->Pending(), 0);
}

TEST_F(Receive, WithoutRxCharMonitoredTheHandlerIsNeverCalled) {
  for (TVaCommEvents events : {TVaCommEvents{}, TVaCommEvents{ceError}}) {
    int calls = 0;
    comm->OnRxChar = [&](TVaCustomComm*, int) { ++calls; };
    comm->SetMonitorEvents(events);
    comm->Open();
    pty.Send("ignored");
    loop->RunFor(150);
    EXPECT_EQ(calls, 0);
    comm->Close();
  }
}

TEST_F(Receive, DeviceLossIsReportedOnceAndCostsNoCpuAfterwards) {
  int lost = 0;
  std::vector<int> errors;
  comm->OnDeviceLost = [&](TVaCustomComm* s) {
    EXPECT_EQ(s, comm.get());
    ++lost;
  };
  comm->OnError = [&](TVaCustomComm*, int e) { errors.push_back(e); };
  if (!Pty::kCanHangUp) GTEST_SKIP() << "this line's far end cannot go away";
  comm->Open();
  pty.CloseMaster();
  ASSERT_TRUE(loop->RunUntil([&] { return lost == 1; }));

  // A write to the vanished device fails once on the write thread and is not retried.
  EXPECT_TRUE(comm->WriteText("ack"));
  const double before = stbup_test::ProcessCpuSeconds();
  loop->RunFor(1000);
  const double used = stbup_test::ProcessCpuSeconds() - before;
  EXPECT_LT(used, 0.2) << "a thread spins on the vanished device";
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(errors, std::vector<int>{static_cast<int>(CE_IOE)});
  EXPECT_TRUE(comm->IsOpen());  // closing is the application's decision
  comm->Close();
}

// Steps the threads handed over before Close: none of them may reach a handler once Close
// has returned.
TEST(Close, NoHandlerRunsForStepsHandedOverBeforeIt) {
  struct Case {
    const char* what;
    // Leaves steps handed over and not yet run.
    std::function<void(Pty&, TVaCustomComm&, MainLoop&)> provoke;
    bool hangsUp = false;
  };
  const Case cases[] = {
      {"a request and drained output",
       [](Pty& pty, TVaCustomComm& c, MainLoop& loop) {
         pty.Send("REQUEST");
         c.WriteText("ack");
         AwaitHandOffs(loop, 2);  // one from each thread
       }},
      {"the device gone",
       [](Pty& pty, TVaCustomComm&, MainLoop& loop) {
         // A byte left unread gives the hang-up a batch of its own every time: on an empty
         // line the event thread may wake at the far end's close with nothing to read, no batch.
         pty.Send("x");
         ASSERT_TRUE(loop.RunNext());
         pty.CloseMaster();
         ASSERT_TRUE(loop.RunNext());  // the hang-up's batch; its loss report comes next
         AwaitHandOffs(loop, 1);
       },
       true},
  };
  for (const Case& k : cases) {
    if (k.hangsUp && !Pty::kCanHangUp) continue;  // this line's far end cannot go away
    Pty pty;
    auto loop = MainLoop::Create();
    TVaComm c;
    c.Synchronize = loop->Synchronizer();
    c.SetDeviceName(pty.Path());
    bool closed = false;
    std::vector<std::string> ran;
    auto note = [&](const char* handler) {
      if (closed) ran.push_back(handler);
    };
    c.OnRxChar = [&](TVaCustomComm*, int) { note("OnRxChar"); };
    c.OnError = [&](TVaCustomComm*, int) { note("OnError"); };
    c.OnTxEmpty = [&](TVaCustomComm*) { note("OnTxEmpty"); };
    c.OnDeviceLost = [&](TVaCustomComm*) { note("OnDeviceLost"); };
    c.Open();
    k.provoke(pty, c, *loop);
    c.Close();
    closed = true;
    EXPECT_TRUE(loop->RunUntil([&] { return loop->Pending() == 0; }));
    loop->RunUntil([&] { return !ran.empty(); }, 100);
    EXPECT_EQ(ran, std::vector<std::string>{}) << k.what;
    loop->Shutdown();
  }
}

// Without a synchronizer the event thread runs OnRxChar itself: destroying the component
// must wait for a handler in progress, and nothing may run once it is gone.
TEST(Unsynchronized, DestroyingWaitsForTheHandlerInProgress) {
  Pty pty;
  auto c = std::make_unique<TVaComm>();
  c->SetDeviceName(pty.Path());
  std::atomic<bool> inside{false}, destroying{false}, destroyed{false}, finished{false};
  std::atomic<int> outlived{0};
  c->OnRxChar = [&](TVaCustomComm* s, int) {
    s->ReadText();
    inside = true;
    while (!destroying) std::this_thread::yield();
    // Holds on until the destructor is done, or long enough to show it waits for us.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!destroyed && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    if (destroyed) ++outlived;
    else s->ReadText();  // the component is still whole
    finished = true;
  };
  c->Open();
  pty.Send("x");
  while (!inside) std::this_thread::yield();
  destroying = true;
  c.reset();
  destroyed = true;
  while (!finished) std::this_thread::yield();
  EXPECT_EQ(outlived, 0);
}

// Bytes pour in while the component is destroyed, with and without a synchronizer; under the
// sanitizers a handler touching the freed component fails the run.
TEST(Traffic, DestroyingWhileBytesPourInTouchesNothingAfterwards) {
  for (const bool synchronized : {true, false}) {
    for (int round = 0; round < 20; ++round) {
      Pty pty;
      auto loop = MainLoop::Create();
      auto c = std::make_unique<TVaComm>();
      if (synchronized) c->Synchronize = loop->Synchronizer();
      c->SetDeviceName(pty.Path());
      std::atomic<int> calls{0}, late{0};
      std::atomic<bool> gone{false};
      c->OnRxChar = [&](TVaCustomComm* s, int) {
        if (gone) ++late;
        s->ReadText();
        ++calls;
      };
      c->Open();
      std::atomic<bool> stop{false};
      std::thread feeder([&] {
        const std::string bytes(64, 'b');
        while (!stop)
          if (pty.SendSome(bytes) <= 0) std::this_thread::yield();  // nobody reads any more
      });
      if (synchronized)
        ASSERT_TRUE(loop->RunUntil([&] { return calls >= 3; }));
      else
        while (calls < 3) std::this_thread::yield();
      c.reset();
      gone = true;
      if (synchronized) loop->RunUntil([&] { return false; }, 20);
      stop = true;
      feeder.join();
      loop->Shutdown();
      EXPECT_EQ(late, 0) << (synchronized ? "synchronized" : "unsynchronized");
    }
  }
}

}  // namespace
