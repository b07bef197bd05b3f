// The component over the Win32 backend, on two COM ports joined back to back (a null-modem
// cable, or under Wine two pseudo-terminals joined by socat). The runner names them in
// STBUP_TEST_COM_A and STBUP_TEST_COM_B.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VaComm.h"

#include "TestLine.h"

#include <windows.h>

namespace {

using namespace va;
using stbup_test::WaitUntil;
using Clock = std::chrono::steady_clock;

// Where Wine does not do what Windows documents, the test says so and skips that check.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string Port(const char* variable) {
  const char* v = std::getenv(variable);
  return v ? v : "";
}

// One end: what arrives is gathered under a lock by the handler, which the serial threads
// run themselves (no main thread here).
struct End {
  explicit End(const std::string& name) {
    comm.SetDeviceName(name);
    comm.SetBaudrate(br115200);
    comm.OnRxChar = [this](TVaCustomComm* c, int) {
      const std::string t = c->ReadText();
      std::lock_guard<std::mutex> g(m);
      got += t;
    };
  }
  std::string Got() {
    std::lock_guard<std::mutex> g(m);
    return got;
  }
  TVaComm comm;
  std::mutex m;
  std::string got;
};

class ComPair : public ::testing::Test {
 protected:
  void SetUp() override {
    a = Port("STBUP_TEST_COM_A");
    b = Port("STBUP_TEST_COM_B");
    if (a.empty() || b.empty()) GTEST_FAIL() << "STBUP_TEST_COM_A/B name no ports";
  }
  std::string a, b;
};

TEST_F(ComPair, BytesCrossBothWaysWholeAndInOrder) {
  End left(a), right(b);
  left.comm.Open();
  right.comm.Open();
  // More than the driver's queues and our write buffer hold, so that the write thread has to
  // wait for the line and the event thread gathers many batches.
  std::string block;
  for (int i = 0; i < 40000; ++i) block += static_cast<char>('A' + i % 26);
  for (std::size_t at = 0; at < block.size(); at += 1000)
    ASSERT_TRUE(WaitUntil([&] {
      try {
        return left.comm.WriteText(block.substr(at, 1000));
      } catch (const EVaCommError&) {
        return false;  // the buffer is full for now
      }
    }));
  ASSERT_TRUE(right.comm.WriteText("pong"));
  ASSERT_TRUE(WaitUntil([&] { return right.Got().size() >= block.size(); })) << right.Got().size();
  EXPECT_EQ(right.Got(), block);
  ASSERT_TRUE(WaitUntil([&] { return left.Got() == "pong"; })) << left.Got();
}

TEST_F(ComPair, TheSettingsRecordIsWhatTheDriverHolds) {
  End left(a);
  left.comm.SetBaudrate(br57600);
  left.comm.Open();
  DCB held{};
  held.DCBlength = sizeof held;
  ASSERT_TRUE(::GetCommState(reinterpret_cast<HANDLE>(left.comm.Handle), &held));
  EXPECT_EQ(held.BaudRate, 57600u);
  EXPECT_EQ(held.ByteSize, 8);
  EXPECT_EQ(held.Parity, NOPARITY);
  EXPECT_EQ(held.StopBits, ONESTOPBIT);
  left.comm.SetBaudrate(br115200);  // applied while open
  ASSERT_TRUE(::GetCommState(reinterpret_cast<HANDLE>(left.comm.Handle), &held));
  EXPECT_EQ(held.BaudRate, 115200u);
}

TEST_F(ComPair, CloseEndsAtOnceInTrafficAndNoHandlerRunsAfterIt) {
  End left(a), right(b);
  std::atomic<bool> closed{false}, lateHandler{false}, traffic{false};
  left.comm.OnRxChar = [&](TVaCustomComm* c, int) {
    if (closed) lateHandler = true;
    c->ReadText();
    traffic = true;
  };
  left.comm.Open();
  right.comm.Open();
  std::atomic<bool> stop{false};
  std::thread talker([&] {
    while (!stop) {
      try {
        right.comm.WriteText("0123456789");
      } catch (const EVaCommError&) {
      }
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return traffic.load(); }));
  // A close that waited on a transfer in flight would hang here.
  left.comm.Close();
  closed = true;
  // Reopened at once: the port was given up by Close, not by the threads later. The new
  // session's bytes are none of the old handler's business.
  left.comm.OnRxChar = nullptr;
  left.comm.Open();
  left.comm.Close();
  stop = true;
  talker.join();
  EXPECT_FALSE(lateHandler);
}

TEST_F(ComPair, AMissingOrHeldPortIsToldApart) {
  TVaComm missing;
  missing.SetDeviceName("COM250");
  try {
    missing.Open();
    FAIL() << "COM250 opened";
  } catch (const EVaCommError& e) {
    EXPECT_EQ(std::string(e.what()), "Specified device not found (COM250).");
  }

  End first(a);
  first.comm.Open();
  if (UnderWine()) GTEST_SKIP() << "Wine lets a second program open a COM port";
  TVaComm second;
  second.SetDeviceName(a);
  try {
    second.Open();
    FAIL() << a << " opened twice";
  } catch (const EVaCommError& e) {
    EXPECT_EQ(e.Code, ERROR_ACCESS_DENIED) << e.what();
  }
}

}  // namespace

namespace {

// STBUP_TEST_COM_HANGUP names a port whose far end reads five bytes and then goes away, as a
// pulled adapter's does: the handle starts failing.
TEST(FarEnd, ALineWhoseFarEndGoesIsReportedLostOnce) {
  const std::string port = Port("STBUP_TEST_COM_HANGUP");
  ASSERT_FALSE(port.empty()) << "STBUP_TEST_COM_HANGUP names no port";
  TVaComm c;
  c.SetDeviceName(port);
  std::atomic<int> lost{0}, errors{0};
  c.OnDeviceLost = [&](TVaCustomComm*) { ++lost; };
  c.OnError = [&](TVaCustomComm*, int) { ++errors; };
  c.Open();
  ASSERT_TRUE(c.WriteText("bye!\n"));
  ASSERT_TRUE(WaitUntil([&] { return lost.load() > 0; }));
  // A write that fails on the gone device is an error, and no second loss.
  EXPECT_TRUE(c.WriteText("x"));
  ASSERT_TRUE(WaitUntil([&] { return errors.load() > 0; }));
  EXPECT_EQ(lost.load(), 1);
  c.Close();
}

}  // namespace
