// What the driver holds after a write of the settings, and the line given back as found.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <functional>
#include <string>

#include "SerialTestSupport.h"
#include "VaComm.h"
#include "posix/VaTermios.h"

using namespace va;

namespace {

// Each case turns a record into the termios it asks for, lets `hold` alter a copy as a driver
// might, and compares the two; every difference is listed, joined by semicolons, after a single
// prefix.
TEST(ReadBack, SettingsTheDriverDidNotTakeAreNamed) {
  struct Case {
    const char* what;
    std::function<void(TVaDcb&)> ask;
    std::function<void(termios&)> hold;  // applied to a copy of what was asked
    std::uint32_t heldRate;              // 0: the driver reports none
    const char* message;                 // "" when taken
  };
  // Builds a hold step that clears the given c_cflag bits first, then sets the others.
  const auto cflag = [](tcflag_t clear, tcflag_t set) {
    return [=](termios& t) { t.c_cflag = (t.c_cflag & ~clear) | set; };
  };
  const auto speed = [](speed_t s) {
    return [=](termios& t) {
      cfsetospeed(&t, s);
      cfsetispeed(&t, s);
    };
  };
  const auto keep = [](termios&) {};
  const auto rate = [](std::uint32_t r) { return [=](TVaDcb& d) { d.BaudRate = r; }; };
  // Custom rates pass within 2 % either way: 102000 against 100000 is 2000 off, exactly 2 %, and
  // passes, while 97999 is 2001 off and fails; 251000 against 256000 is about 1.95 % and passes.
  const Case cases[] = {
      {"all taken", [](TVaDcb&) {}, keep, 115200, ""},
      {"no rate from the driver: its speed constant counts", [](TVaDcb&) {}, keep, 0, ""},
      {"odd parity bits without PARENB are no parity", [](TVaDcb&) {}, cflag(0, CMSPAR | PARODD),
       115200, ""},
      {"data bits", [](TVaDcb&) {}, cflag(CSIZE, CS7), 115200,
       "Error writing dcb: the device holds 7 data bits, not 8"},
      {"parity dropped", [](TVaDcb& d) { d.Parity = 2; }, cflag(PARENB, 0), 115200,
       "Error writing dcb: the device holds parity none, not even"},
      {"mark turned space", [](TVaDcb& d) { d.Parity = 3; }, cflag(PARODD, 0), 115200,
       "Error writing dcb: the device holds parity space, not mark"},
      {"odd turned even", [](TVaDcb& d) { d.Parity = 1; }, cflag(PARODD, 0), 115200,
       "Error writing dcb: the device holds parity even, not odd"},
      {"stop bits", [](TVaDcb& d) { d.StopBits = 2; }, cflag(CSTOPB, 0), 115200,
       "Error writing dcb: the device holds 1 stop bit, not 2 stop bits"},
      {"RTS/CTS", [](TVaDcb& d) { d.Flags |= fOutxCtsFlow; }, cflag(CRTSCTS, 0), 115200,
       "Error writing dcb: the device holds RTS/CTS flow control off, not on"},
      {"standard rate replaced", [](TVaDcb&) {}, speed(B57600), 57600,
       "Error writing dcb: the device runs at 57600 baud, not 115200"},
      {"standard rate replaced, seen in the speed constant", [](TVaDcb&) {}, speed(B9600), 0,
       "Error writing dcb: the device runs at 9600 baud, not 115200"},
      {"custom rate rounded within 2 %", rate(256000), keep, 251000, ""},
      {"custom rate rounded up within 2 %", rate(14745), keep, 15000, ""},
      {"custom rate far off", rate(256000), keep, 230400,
       "Error writing dcb: the device runs at 230400 baud, not 256000"},
      {"custom rate exactly 2 % off", rate(100000), keep, 102000, ""},
      {"custom rate just past 2 %", rate(100000), keep, 97999,
       "Error writing dcb: the device runs at 97999 baud, not 100000"},
      {"several at once", [](TVaDcb&) {}, cflag(CSIZE | CRTSCTS, CS7 | CRTSCTS), 9600,
       "Error writing dcb: the device holds 7 data bits, not 8; the device holds RTS/CTS flow "
       "control on, not off; the device runs at 9600 baud, not 115200"},
  };
  TVaComm window;
  window.SetBaudrate(br115200);
  for (const Case& k : cases) {
    TVaDcb d = window.BuildDCB();
    k.ask(d);
    termios asked{};
    std::uint32_t custom = 0;
    // Every asked record must translate, so any message comes only from the changes `hold` makes.
    ASSERT_EQ(VaDcbToTermios(d, asked, custom), 0) << k.what;
    termios held = asked;
    k.hold(held);
    EXPECT_EQ(VaSettingsNotTaken(asked, d.BaudRate, held, k.heldRate), k.message) << k.what;
  }
}

// Reads the pseudo-terminal's slave side directly, to compare the line state before Open with the
// state after Close.
class LineState : public stbup_test::PortTest {
 protected:
  termios Slave() {
    termios t{};
    EXPECT_EQ(tcgetattr(pty.Slave(), &t), 0);
    return t;
  }
  // A terminal's cooked state, far from what the component sets.
  termios SetCooked(speed_t speed) {
    termios t = Slave();
    t.c_iflag = ICRNL | IXON | IXANY | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // A pseudo-terminal keeps CS8 and no parity whatever it is told; these bits it keeps.
    t.c_cflag |= CSTOPB | CRTSCTS | CMSPAR | PARODD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    cfsetospeed(&t, speed);
    cfsetispeed(&t, speed);
    EXPECT_EQ(tcsetattr(pty.Slave(), TCSANOW, &t), 0);
    // Returns what the terminal kept rather than what was asked, and the later comparisons use
    // this read-back.
    return Slave();
  }
  // Compares every flag word, both speeds and the whole control-character array, so any byte Close
  // fails to restore fails the test.
  void ExpectSame(const termios& want, const termios& got) {
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(cfgetospeed(&got), cfgetospeed(&want));
    EXPECT_EQ(cfgetispeed(&got), cfgetispeed(&want));
    EXPECT_EQ(std::memcmp(got.c_cc, want.c_cc, sizeof got.c_cc), 0);
  }
};

TEST_F(LineState, CloseGivesTheLineBackAsItWasFound) {
  const termios before = SetCooked(B9600);
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  comm->Open();
  const termios open = Slave();
  EXPECT_EQ(open.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(open.c_oflag & OPOST, 0u);
  EXPECT_EQ(open.c_cflag & (CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(cfgetospeed(&open), static_cast<speed_t>(B115200));

  comm->Close();
  ExpectSame(before, Slave());
}

TEST_F(LineState, ACustomRateFoundAtOpenIsGivenBack) {
  SetCooked(B9600);
  // A custom rate on top of the cooked state, read back through VaGetRate, which Close must also
  // restore.
  ASSERT_EQ(VaSetCustomRate(pty.Slave(), 14745), 0);
  const termios before = Slave();

  comm->Open();
  // Open replaced it with the configured 115200.
  EXPECT_EQ(VaGetRate(pty.Slave()), 115200u);
  comm->Close();
  ExpectSame(before, Slave());
  EXPECT_EQ(VaGetRate(pty.Slave()), 14745u);
}

// A pseudo-terminal forces eight data bits and no parity: asking otherwise must not open.
TEST_F(LineState, OpenFailsWhenTheDriverKeepsOtherSettingsAndTheLineIsGivenBack) {
  struct Case {
    const char* what;
    std::function<void(TVaComm&)> set;
    const char* message;
  };
  const Case cases[] = {
      {"7 data bits", [](TVaComm& c) { c.SetDatabits(db7); },
       "Error writing dcb: the device holds 8 data bits, not 7"},
      {"even parity", [](TVaComm& c) { c.SetParity(paEven); },
       "Error writing dcb: the device holds parity none, not even"},
  };
  // Read once before all the cases; after each refused Open the line must match this exactly.
  const termios before = SetCooked(B9600);
  for (const Case& k : cases) {
    TVaComm c;
    c.SetDeviceName(pty.Path());
    c.SetBaudrate(br115200);
    k.set(c);
    // Stays in place if Open does not throw, so the comparison fails with a readable value.
    std::string error = "(opened)";
    try {
      c.Open();
    } catch (const EVaCommError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, k.message) << k.what;
    // A refused record leaves the port closed and the line given back as found, as a normal Close
    // does.
    EXPECT_FALSE(c.IsOpen()) << k.what;
    ExpectSame(before, Slave());
  }
}

}  // namespace
