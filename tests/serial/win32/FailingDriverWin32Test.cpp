// The component over a driver that misbehaves without going away: transfers that fail for
// another reason than "gone", and bytes the driver counts but does not hand over. The driver
// is the real one on the runner's COM pair (TestLine.h); the misbehaviour is played through
// the backend's transfer calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VaComm.h"

#include "TestLine.h"
#include "win32/VaTransferIo.h"

namespace {

using namespace va;
using stbup_test::WaitUntil;
using Clock = std::chrono::steady_clock;

// Plays the misbehaviour for its lifetime; whatever it does not play goes to the driver.
class FailingDriver : public TVaTransferIo {
 public:
  FailingDriver() { VaSetTransferIo(this); }
  ~FailingDriver() override { VaSetTransferIo(nullptr); }

  std::atomic<int> readFailures{0}, writeFailures{0};  // still to fail; -1: every one
  // A read of more than one byte asks the driver for one more than it holds, so it never
  // ends by itself: the bytes are counted but do not come.
  std::atomic<bool> holdBatches{false};
  std::atomic<bool> held{false};  // such a read was asked for

  BOOL Read(HANDLE h, void* into, DWORD n, OVERLAPPED* o) override {
    if (Fail(readFailures)) return FALSE;
    if (n > 1 && holdBatches && n < spare_.size()) {
      held = true;
      return TVaTransferIo::Read(h, spare_.data(), n + 1, o);
    }
    return TVaTransferIo::Read(h, into, n, o);
  }
  BOOL Write(HANDLE h, const void* data, DWORD n, OVERLAPPED* o) override {
    if (Fail(writeFailures)) return FALSE;
    return TVaTransferIo::Write(h, data, n, o);
  }

 private:
  static bool Fail(std::atomic<int>& left) {
    int n = left.load();
    while (n != 0 && !left.compare_exchange_weak(n, n < 0 ? n : n - 1)) {
    }
    if (n == 0) return false;
    ::SetLastError(ERROR_INVALID_PARAMETER);  // not one of the "gone" errors
    return true;
  }
  std::vector<char> spare_ = std::vector<char>(1 << 17);  // lives as long as such a read
};

// The component's end of the cable, with what its handlers saw.
struct Watched {
  explicit Watched(const std::string& name) {
    comm.SetDeviceName(name);
    comm.SetBaudrate(br115200);
    comm.OnRxChar = [this](TVaCustomComm* c, int) {
      const std::string t = c->ReadText();
      std::lock_guard<std::mutex> g(m);
      got += t;
    };
    comm.OnError = [this](TVaCustomComm*, int) { ++errors; };
    comm.OnDeviceLost = [this](TVaCustomComm*) { ++lost; };
  }
  std::string Got() {
    std::lock_guard<std::mutex> g(m);
    return got;
  }
  TVaComm comm;
  std::mutex m;
  std::string got;
  std::atomic<int> errors{0}, lost{0};
};

// A failure that lasts a moment is no loss: the tries go on for about a second (from Open),
// not in a burst.
::testing::AssertionResult LostAfterASecondsWorthOfTries(Watched& w, Clock::time_point opened) {
  if (!WaitUntil([&] { return w.lost.load() > 0; }))
    return ::testing::AssertionFailure() << "never lost";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened);
  if (took.count() < 500)
    return ::testing::AssertionFailure() << "lost after " << took.count() << " ms";
  return ::testing::AssertionSuccess();
}

struct Case {
  const char* what;
  int failures;  // -1: for good
  bool lost;
};
const Case kCases[] = {
    {"a few failures: reported, and the bytes still go", 3, false},
    {"failing for good: the device is lost, once", -1, true},
};

// A read that cannot even start must not leave the event thread waiting on a read that is
// not there: it is tried again, and a run of failures is a loss.
TEST(FailingDriver, AFailedReadIsTriedAgainOrTheDeviceLost) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    stbup_test::Pty farEnd;
    FailingDriver driver;
    driver.readFailures = c.failures;
    Watched ours(farEnd.Path());
    const auto opened = Clock::now();
    ours.comm.Open();
    farEnd.Send("hello");
    if (c.lost) {
      ASSERT_TRUE(LostAfterASecondsWorthOfTries(ours, opened));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return ours.Got() == "hello"; })) << ours.Got();
    }
    EXPECT_GT(ours.errors.load(), 0);
    EXPECT_EQ(ours.lost.load(), c.lost ? 1 : 0);
    ours.comm.Close();
  }
}

TEST(FailingDriver, AFailedWriteIsTriedAgainOrTheDeviceLost) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    stbup_test::Pty farEnd;
    FailingDriver driver;
    driver.writeFailures = c.failures;
    Watched ours(farEnd.Path());
    const auto opened = Clock::now();
    ours.comm.Open();
    ASSERT_TRUE(ours.comm.WriteText("hello"));
    if (c.lost) {
      ASSERT_TRUE(LostAfterASecondsWorthOfTries(ours, opened));
    } else {
      EXPECT_EQ(farEnd.Receive(5, 10000), "hello");
    }
    EXPECT_GT(ours.errors.load(), 0);
    EXPECT_EQ(ours.lost.load(), c.lost ? 1 : 0);
    ours.comm.Close();
  }
}

// Runs `step` on a thread of its own and waits for it to end. A step held up for good cannot
// be joined, so the test ends the process.
void EndsOnItsOwn(const char* what, const std::function<void()>& step) {
  std::atomic<bool> ended{false};
  std::thread t([&] {
    step();
    ended = true;
  });
  if (!WaitUntil([&] { return ended.load(); })) {
    ADD_FAILURE() << what << " is held up by the read";
    std::fflush(stdout);
    std::_Exit(1);
  }
  t.join();
}

// The event thread reads the rest of a batch while Close may come: a driver that counts bytes
// it does not hand over must not hold Close up.
TEST(FailingDriver, CloseEndsAReadOfBytesThatDoNotCome) {
  stbup_test::Pty farEnd;
  FailingDriver driver;
  driver.holdBatches = true;
  Watched ours(farEnd.Path());
  ours.comm.Open();
  farEnd.Send("0123456789");
  ASSERT_TRUE(WaitUntil([&] { return driver.held.load(); }));
  EndsOnItsOwn("Close", [&] { ours.comm.Close(); });
}

// Without an event thread the caller reads the driver itself: such a read gives up, with what
// came, rather than hold the caller.
TEST(FailingDriver, AReadOfBytesThatDoNotComeGivesUpWithoutAnEventThread) {
  stbup_test::Pty farEnd;
  FailingDriver driver;
  driver.holdBatches = true;
  Watched ours(farEnd.Path());
  ours.comm.SetMonitorEvents({});
  ours.comm.Open();
  farEnd.Send("0123456789");
  ASSERT_TRUE(WaitUntil([&] { return ours.comm.InQueueCount() == 10; }));
  EndsOnItsOwn("ReadText", [&] { ours.comm.ReadText(); });
  EXPECT_TRUE(driver.held.load());
  ours.comm.Close();
}

}  // namespace
