// The settings record, the event mask, the property rules and their translation to termios.
#include <gtest/gtest.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <vector>

#include "SerialTestSupport.h"
#include "VaComm.h"
#include "posix/VaTermios.h"

using namespace va;

namespace {

// The main window's configuration of its port.
void ConfigureLikeTheWindow(TVaCustomComm& c) {
  c.SetBaudrate(br115200);
  // The device name is a pattern with port number 1; every test here that opens a pseudo-terminal
  // calls SetDeviceName afterwards, so this name is never opened.
  c.SetDeviceName("COM%d");
  c.SetPortNum(1);
  c.SetEventPriority(tpHighest);
  c.SetMonitorEvents({ceError, ceRxChar});
}

// Counts what reaches the device, so tests can tell whether a setter touched it.
class CountingComm : public TVaComm {
 public:
  // Every record handed to ApplyDCB, in order; its size counts device writes, so right after Open
  // it holds one.
  std::vector<TVaDcb> applied;

 protected:
  // Records the record first, then passes it on, so the pseudo-terminal still receives every
  // setting while the test counts the calls.
  void ApplyDCB(const TVaDcb& dcb) override {
    applied.push_back(dcb);
    TVaComm::ApplyDCB(dcb);
  }
};

// A fresh TVaComm with only the window's settings; every field is pinned, including reserved words
// and the XON/XOFF characters and limits that the window never sets, so any change to the
// constructor's defaults shows here.
TEST(SettingsRecord, WindowConfigurationGivesTheDocumentedRecord) {
  TVaComm c;
  ConfigureLikeTheWindow(c);
  const TVaDcb d = c.BuildDCB();
  EXPECT_EQ(d.DCBlength, 28u);
  EXPECT_EQ(d.BaudRate, 115200u);
  // Only the low bit is set with no options or flow control; the cases in
  // FlagsWordFollowsEachSetting treat it as the base that each setting ORs into.
  EXPECT_EQ(d.Flags, 0x00000001u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, 0);
  EXPECT_EQ(d.StopBits, 0);
  EXPECT_EQ(d.XonChar, 0x11);
  EXPECT_EQ(d.XoffChar, 0x13);
  EXPECT_EQ(d.ErrorChar, 0);
  EXPECT_EQ(d.EofChar, 0);
  EXPECT_EQ(d.EvtChar, 0);
  EXPECT_EQ(d.XonLim, 1024);
  EXPECT_EQ(d.XoffLim, 1024);
  EXPECT_EQ(d.wReserved, 0);
  EXPECT_EQ(d.wReserved1, 0);
}

TEST(SettingsRecord, FlagsWordFollowsEachSetting) {
  struct Case {
    const char* what;
    std::function<void(TVaComm&)> set;
    std::uint32_t flags;
  };
  // Each expected word is the base 0x0001 plus the setting's own bits, e.g. parity check 0x0003 =
  // 0x0001 | 0x0002; DTR modes share a field at 0x0030 (values 1 and 2) and RTS modes a field at
  // 0x3000 (values 1, 2 and 3).
  const Case cases[] = {
      {"parity check", [](TVaComm& c) { c.SetOptions({coParityCheck}); }, 0x0003},
      {"error char", [](TVaComm& c) { c.SetOptions({coErrorChar}); }, 0x0401},
      {"null strip", [](TVaComm& c) { c.SetOptions({coNullStrip}); }, 0x0801},
      {"cts flow", [](TVaComm& c) { c.FlowControl().SetOutCtsFlow(true); }, 0x0005},
      {"dsr flow", [](TVaComm& c) { c.FlowControl().SetOutDsrFlow(true); }, 0x0009},
      {"dtr enabled", [](TVaComm& c) { c.FlowControl().SetControlDtr(dtrEnabled); }, 0x0011},
      {"dtr handshake", [](TVaComm& c) { c.FlowControl().SetControlDtr(dtrHandshake); }, 0x0021},
      {"dsr sensitivity", [](TVaComm& c) { c.FlowControl().SetDsrSensitivity(true); }, 0x0041},
      {"tx continue", [](TVaComm& c) { c.FlowControl().SetTxContinueOnXoff(true); }, 0x0081},
      {"xon/xoff out", [](TVaComm& c) { c.FlowControl().SetXonXoffOut(true); }, 0x0101},
      {"xon/xoff in", [](TVaComm& c) { c.FlowControl().SetXonXoffIn(true); }, 0x0201},
      {"rts enabled", [](TVaComm& c) { c.FlowControl().SetControlRts(rtsEnabled); }, 0x1001},
      {"rts handshake", [](TVaComm& c) { c.FlowControl().SetControlRts(rtsHandshake); }, 0x2001},
      {"rts toggle", [](TVaComm& c) { c.FlowControl().SetControlRts(rtsToggle); }, 0x3001},
  };
  // A fresh TVaComm per case, so each expected word holds exactly one setting on top of the
  // defaults.
  for (const Case& k : cases) {
    TVaComm c;
    k.set(c);
    EXPECT_EQ(c.BuildDCB().Flags, k.flags) << k.what;
  }
}

TEST(SettingsRecord, FramingAndCharacters) {
  TVaComm c;
  c.SetDatabits(db7);
  c.SetParity(paMark);
  c.SetStopbits(sb2);
  c.EventChars().SetEventChar(0x7E);
  c.EventChars().SetEofChar(26);
  c.Buffers().SetXonLimit(0x12345);  // only the low 16 bits fit
  const TVaDcb d = c.BuildDCB();
  EXPECT_EQ(d.BaudRate, 1200u);  // the constructor's default
  EXPECT_EQ(d.ByteSize, 7);
  // paMark lands in the record as 3 and sb2 as 2; the Termios cases below read these same numbers
  // as mark parity and two stop bits.
  EXPECT_EQ(d.Parity, 3);
  EXPECT_EQ(d.StopBits, 2);
  EXPECT_EQ(c.EventChars().EofChar(), 26);
  EXPECT_EQ(d.EofChar, 26);
  EXPECT_EQ(d.EvtChar, 0x7E);
  // 0x12345 & 0xFFFF = 0x2345.
  EXPECT_EQ(d.XonLim, 0x2345);
}

// SetUserBaudrate switches Baudrate to brUser and the record carries the raw rate; a later
// SetBaudrate clears the user rate to 0, so only one of the two applies at a time.
TEST(SettingsRecord, UserBaudrateAndBaudrateResetEachOther) {
  TVaComm c;
  c.SetBaudrate(br115200);
  c.SetUserBaudrate(14745);
  EXPECT_EQ(c.Baudrate(), brUser);
  EXPECT_EQ(c.BuildDCB().BaudRate, 14745u);
  c.SetBaudrate(br115200);
  EXPECT_EQ(c.UserBaudrate(), 0);
  EXPECT_EQ(c.BuildDCB().BaudRate, 115200u);
}

// The mask is only checked after Open, so each case opens a fresh pseudo-terminal; ceError gives
// 0x0080 and ceRxChar 0x0001, while ceTxEmpty adds 0x0004 only in direct-write mode and nothing
// when writes are queued.
TEST(EventMask, ComputedAtOpenFromMonitoredEventsAndWriteMode) {
  struct Case {
    TVaCommEvents events;
    bool direct;
    std::uint32_t mask;
  };
  const Case cases[] = {
      {{ceError, ceRxChar}, false, 0x0081},           // the window's configuration
      {{ceError, ceRxChar, ceTxEmpty}, false, 0x0081},  // the constructor's default
      {{ceRxChar, ceTxEmpty}, false, 0x0001},
      {{ceRxChar, ceTxEmpty}, true, 0x0005},
      {{ceBreak, ceCts, ceDsr, ceRing, ceRlsd, ceRxFlag, cePErr, ceRx80Full, ceEvent1, ceEvent2},
       false, 0x1F7A},
      {{}, false, 0},
  };
  for (const Case& k : cases) {
    stbup_test::Pty pty;
    TVaComm c;
    c.SetDeviceName(pty.Path());
    c.SetMonitorEvents(k.events);
    c.SetDirectWrite(k.direct);
    // Open and Close are paired inside the loop, so the port is released before this case's Pty
    // goes out of scope.
    c.Open();
    EXPECT_EQ(c.EventMask(), k.mask);
    c.Close();
  }
}

// CountingComm shows which setters write to an open device: an unchanged baud rate or parity
// writes nothing, a flow-control change writes at once, and the XON character setter writes even
// when the value is the same.
TEST(Properties, ChangesWhileOpenFollowTheirRules) {
  stbup_test::Pty pty;
  CountingComm c;
  c.SetDeviceName(pty.Path());
  c.SetBaudrate(br115200);
  c.Open();
  // Open writes the record exactly once.
  ASSERT_EQ(c.applied.size(), 1u);

  c.SetBaudrate(br115200);  // unchanged: no device call
  c.SetParity(paNone);
  EXPECT_EQ(c.applied.size(), 1u);

  c.FlowControl().SetControlRts(rtsEnabled);  // reaches the device at once
  ASSERT_EQ(c.applied.size(), 2u);
  EXPECT_EQ(c.applied.back().Flags, 0x1001u);

  c.EventChars().SetXonChar(0x11);  // the character setter notifies even when unchanged
  EXPECT_EQ(c.applied.size(), 3u);

  // Queue sizes cannot change while open; the new value is kept for the next Open.
  EXPECT_THROW(
      {
        try {
          c.Buffers().SetReadSize(8192);
        } catch (const EVaCommError& e) {
          EXPECT_STREQ(e.what(), "Can't perform this operation while port is open");
          // Rethrown so EXPECT_THROW still sees the exception after its message has been checked.
          throw;
        }
      },
      EVaCommError);
  EXPECT_EQ(c.Buffers().ReadSize(), 8192);

  // Each of these setters throws while the port is open, even SetMonitorEvents with an empty set,
  // and none of them closes the port.
  for (const auto& forbidden : std::vector<std::function<void()>>{
           [&] { c.SetPortNum(2); }, [&] { c.SetDeviceName("COM2"); },
           [&] { c.SetMonitorEvents({}); }, [&] { c.SetDirectWrite(true); },
           [&] { c.SetUpdateDCB(false); }, [&] { c.SetBuffers(TVaBuffers()); }})
    EXPECT_THROW(forbidden(), EVaCommError);
  EXPECT_TRUE(c.IsOpen());
}

// Assign copies the fields and fires OnChange once in total; assigning a TVaBuffers throws
// EVaConvertError; between BeginUpdate and EndUpdate a change is held back and reported at
// EndUpdate.
TEST(Properties, SubObjectsCopyWithOneNotificationAndRefuseOtherClasses) {
  TVaFlowControl source;
  source.SetControlDtr(dtrEnabled);
  source.SetControlRts(rtsHandshake);
  source.SetXonXoffIn(true);
  TVaFlowControl target;
  int notified = 0;
  target.OnChange = [&](TVaPersistent*) { ++notified; };
  target.Assign(source);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(target.ControlRts(), rtsHandshake);
  EXPECT_TRUE(target.XonXoffIn());

  TVaBuffers buffers;
  // A refused Assign fires no notification: the count is still 1 when checked below.
  EXPECT_THROW(target.Assign(buffers), EVaConvertError);

  target.BeginUpdate();
  target.SetOutCtsFlow(true);
  EXPECT_EQ(notified, 1);
  target.EndUpdate();
  EXPECT_EQ(notified, 2);
}

// Each case starts from the window's record, changes a few fields, and lists the bits that must
// end up set and those that must end up cleared; every case also checks raw mode, VMIN and VTIME
// of 0, the XON/XOFF characters and 115200 baud.
TEST(Termios, RecordTranslatesToRawTermios) {
  struct Case {
    const char* what;
    std::function<void(TVaDcb&)> change;
    tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
  };
  TVaComm window;
  ConfigureLikeTheWindow(window);
  const TVaDcb base = window.BuildDCB();
  // Mark parity sets CMSPAR together with PARODD, space sets CMSPAR without PARODD, and even
  // parity clears both.
  const Case cases[] = {
      {"window", [](TVaDcb&) {}, CS8 | CLOCAL | CREAD, PARENB | CSTOPB | CRTSCTS, 0,
       IXON | IXOFF | IXANY | PARMRK | INPCK | ICRNL | ISTRIP},
      {"7E2", [](TVaDcb& d) { d.ByteSize = 7; d.Parity = 2; d.StopBits = 2; },
       CS7 | PARENB | CSTOPB, PARODD | CMSPAR, 0, 0},
      {"odd", [](TVaDcb& d) { d.Parity = 1; }, PARENB | PARODD, CMSPAR, 0, 0},
      {"mark", [](TVaDcb& d) { d.Parity = 3; }, PARENB | CMSPAR | PARODD, 0, 0, 0},
      {"space", [](TVaDcb& d) { d.Parity = 4; }, PARENB | CMSPAR, PARODD, 0, 0},
      {"parity check", [](TVaDcb& d) { d.Flags |= fParity; }, 0, 0, INPCK, PARMRK},
      {"cts", [](TVaDcb& d) { d.Flags |= fOutxCtsFlow; }, CRTSCTS, 0, 0, 0},
      {"rts handshake", [](TVaDcb& d) { d.Flags |= 2u << fRtsControlShift; }, CRTSCTS, 0, 0, 0},
      {"xon/xoff", [](TVaDcb& d) { d.Flags |= fOutX | fInX; }, 0, 0, IXON | IXOFF, IXANY},
  };
  for (const Case& k : cases) {
    TVaDcb d = base;
    k.change(d);
    termios t{};
    t.c_iflag = ICRNL | IXON | IXANY | PARMRK | ISTRIP;  // cooked leftovers to be cleared
    // Canonical input, echo, signals and output processing are set beforehand, so the checks below
    // prove the translation clears them.
    t.c_lflag = ICANON | ECHO | ISIG;
    t.c_oflag = OPOST;
    // Starts non-zero, so the check below proves VaDcbToTermios writes 0 for a rate that has a
    // speed constant.
    std::uint32_t custom = 99;
    ASSERT_EQ(VaDcbToTermios(d, t, custom), 0) << k.what;
    EXPECT_EQ(custom, 0u) << k.what;
    EXPECT_EQ(t.c_cflag & k.cflagSet, k.cflagSet) << k.what;
    EXPECT_EQ(t.c_cflag & k.cflagClear, 0u) << k.what;
    EXPECT_EQ(t.c_iflag & k.iflagSet, k.iflagSet) << k.what;
    EXPECT_EQ(t.c_iflag & k.iflagClear, 0u) << k.what;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << k.what;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << k.what;
    EXPECT_EQ(t.c_cc[VMIN], 0) << k.what;
    EXPECT_EQ(t.c_cc[VTIME], 0) << k.what;
    EXPECT_EQ(t.c_cc[VSTART], 0x11) << k.what;
    EXPECT_EQ(t.c_cc[VSTOP], 0x13) << k.what;
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200)) << k.what;
  }
}

// Rates with no speed constant come back in `custom` with their own value, 14745 included; a zero
// rate or 4 data bits returns EINVAL.
TEST(Termios, RatesWithoutAConstantGoThroughTermios2AndImpossibleRecordsAreRefused) {
  TVaComm c;
  TVaDcb d = c.BuildDCB();
  termios t{};
  std::uint32_t custom = 0;
  for (std::uint32_t rate : {14400u, 56000u, 128000u, 256000u, 14745u}) {
    d.BaudRate = rate;
    ASSERT_EQ(VaDcbToTermios(d, t, custom), 0);
    EXPECT_EQ(custom, rate);
  }
  d.BaudRate = 0;
  EXPECT_EQ(VaDcbToTermios(d, t, custom), EINVAL);
  // A fresh record, so only the byte size is wrong here; keeping BaudRate 0 would fail on the rate
  // alone.
  d = c.BuildDCB();
  d.ByteSize = 4;
  EXPECT_EQ(VaDcbToTermios(d, t, custom), EINVAL);
}

// The default record leaves DTR and RTS both low; dtrEnabled and rtsHandshake each raise their own
// line.
TEST(Termios, ModemLinesFollowDtrAndRtsControl) {
  TVaComm c;
  EXPECT_FALSE(VaDcbModemLines(c.BuildDCB()).Dtr);
  EXPECT_FALSE(VaDcbModemLines(c.BuildDCB()).Rts);
  c.FlowControl().SetControlDtr(dtrEnabled);
  c.FlowControl().SetControlRts(rtsHandshake);
  EXPECT_TRUE(VaDcbModemLines(c.BuildDCB()).Dtr);
  EXPECT_TRUE(VaDcbModemLines(c.BuildDCB()).Rts);
}

// Reads the slave side after Open to check what the driver holds; then a Close, a user rate and a
// reopen check that the custom rate reaches the line, read through VaGetRate.
TEST(Termios, OpenLeavesThePseudoTerminalRawAt115200With8N1AndNoFlowControl) {
  stbup_test::Pty pty;
  TVaComm c;
  ConfigureLikeTheWindow(c);
  c.SetDeviceName(pty.Path());
  c.Open();
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & CLOCAL, static_cast<tcflag_t>(CLOCAL));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | PARMRK | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  c.Close();
  c.SetUserBaudrate(14745);
  c.Open();
  EXPECT_EQ(VaGetRate(pty.Slave()), 14745u);
}

}  // namespace
