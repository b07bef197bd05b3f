// The driver's low-latency flag: raised at open where the driver has it, lowered again at
// close when we raised it, and never a reason for open or close to fail.
#include <gtest/gtest.h>
#include <linux/serial.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SerialTestSupport.h"
#include "VaComm.h"
#include "VaDevice.h"
#include "posix/VaSerialFlags.h"

using namespace va;

namespace {

using LowLatency = stbup_test::PortTest;

std::string Write(int flags) {
  char text[32];
  std::snprintf(text, sizeof text, "set %#x", static_cast<unsigned>(flags));
  return text;
}

// Plays a UART driver through the seam for its lifetime, recording each call.
class FakeDriver : public TVaSerialFlagsIo {
 public:
  FakeDriver(int flags, int getError, int setError) : getError_(getError), setError_(setError) {
    Reset(flags);
    VaSetSerialFlagsIo(this);
  }
  ~FakeDriver() override { VaSetSerialFlagsIo(nullptr); }

  void Reset(int flags) {
    state = serial_struct{};
    state.type = PORT_16550A;
    state.baud_base = 3000000;
    state.custom_divisor = 7;
    state.close_delay = 50;
    state.closing_wait = 3000;
    state.xmit_fifo_size = 256;
    state.flags = flags;
    calls.clear();
    fds.clear();
  }

  int Get(int fd, serial_struct& s) override {
    calls.push_back("get");
    fds.insert(fd);
    if (getError_) return getError_;
    s = state;
    return 0;
  }
  int Set(int fd, const serial_struct& s) override {
    calls.push_back(Write(s.flags));
    fds.insert(fd);
    // A driver refuses an unprivileged write that changes anything but the user bits.
    const bool othersKept = s.type == state.type && s.baud_base == state.baud_base &&
                            s.custom_divisor == state.custom_divisor &&
                            s.close_delay == state.close_delay &&
                            s.closing_wait == state.closing_wait &&
                            s.xmit_fifo_size == state.xmit_fifo_size;
    EXPECT_TRUE(othersKept) << "a write changed more than the flags";
    if (setError_) return setError_;
    state = s;
    return 0;
  }

  serial_struct state{};
  std::vector<std::string> calls;
  std::set<int> fds;

 private:
  int getError_, setError_;
};

TEST_F(LowLatency, TheFlagIsRaisedAtOpenAndLoweredAtCloseOnlyWhenWeRaisedIt) {
  const int kOther = ASYNC_SKIP_TEST | ASYNC_SPD_VHI;  // the driver's own bits: kept
  const int kLater = ASYNC_CALLOUT_NOHUP;              // changed by someone while open
  const std::vector<std::string> kNone;
  struct Case {
    const char* name;
    int flags, getError, setError;
    std::vector<std::string> atOpen, atClose;
    bool on;
  };
  const Case cases[] = {
      {"flag clear", kOther, 0, 0, {"get", Write(kOther | ASYNC_LOW_LATENCY)},
       {"get", Write(kOther | kLater)}, true},
      {"flag already set", kOther | ASYNC_LOW_LATENCY, 0, 0, {"get"}, kNone, true},
      {"no such ioctl (ENOTTY)", kOther, ENOTTY, 0, {"get"}, kNone, false},
      {"not a serial line (EINVAL)", kOther, EINVAL, 0, {"get"}, kNone, false},
      {"read refused (EPERM)", kOther, EPERM, 0, {"get"}, kNone, false},
      {"write refused (EPERM)", kOther, 0, EPERM, {"get", Write(kOther | ASYNC_LOW_LATENCY)},
       kNone, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeDriver driver(k.flags, k.getError, k.setError);

    // Through the component, as the application opens and closes the port.
    ASSERT_NO_THROW(comm->Open());
    EXPECT_EQ(driver.calls, k.atOpen);
    EXPECT_EQ(driver.fds, std::set<int>{static_cast<int>(comm->Handle)});
    driver.state.flags |= kLater;
    driver.calls.clear();
    ASSERT_NO_THROW(comm->Close());
    EXPECT_EQ(driver.calls, k.atClose);

    // The device alone, for what it reports, and a release that does it before the
    // descriptor closes, once only.
    driver.Reset(k.flags);
    auto device = TVaDevice::Open(pty.Path(), pty.Path());
    EXPECT_EQ(device->LowLatency(), k.on);
    driver.state.flags |= kLater;
    driver.calls.clear();
    device->Release();
    EXPECT_EQ(driver.calls, k.atClose);
    device.reset();
    EXPECT_EQ(driver.calls, k.atClose);
  }
}

TEST_F(LowLatency, APseudoTerminalHasNoFlagAndTheLineStillWorks) {
  // The real ioctls: a pseudo-terminal takes neither, which must change nothing.
  ASSERT_NO_THROW(comm->Open());
  ASSERT_TRUE(comm->WriteText("x"));
  EXPECT_EQ(pty.Receive(1), "x");
  ASSERT_NO_THROW(comm->Close());

  auto device = TVaDevice::Open(pty.Path(), pty.Path());
  EXPECT_FALSE(device->LowLatency());
  device->Release();
  device.reset();
  ASSERT_NO_THROW(comm->Open());
}

}  // namespace
