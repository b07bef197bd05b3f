/*
 * Translates the DCB settings record into raw-mode termios and checks afterwards what the driver
 * kept. kSpeeds maps rates to Bxxx constants in both directions. A rate missing from it is handed
 * back in customRate, for termios2, with B38400 set meanwhile. VaSettingsNotTaken decodes data
 * bits, parity, stop bits, RTS/CTS and rate from the asked and held records and joins every
 * difference into one message. VaDcbModemLines derives the DTR and RTS levels from the DCB's
 * control fields.
 */
#include "VaTermios.h"

#include <cerrno>

namespace va {

namespace {

struct TVaSpeed {
  std::uint32_t rate;
  speed_t speed;
};

// Searched linearly by VaSpeedConstant and VaSpeedRate. A rate not listed, such as 14400, maps to
// B0.
constexpr TVaSpeed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// CS8 is the only value of CSIZE left, so it is the default.
int DataBits(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

// Without PARENB the other parity bits mean nothing, so they are not compared.
const char* ParityName(tcflag_t cflag) {
  if (!(cflag & PARENB)) return "none";
  // With CMSPAR the parity bit is fixed: PARODD set means mark, clear means space.
  if (cflag & CMSPAR) return (cflag & PARODD) ? "mark" : "space";
  return (cflag & PARODD) ? "odd" : "even";
}

const char* StopBitsName(tcflag_t cflag) {
  return (cflag & CSTOPB) ? "2 stop bits" : "1 stop bit";
}

const char* FlowName(tcflag_t cflag) {
  return (cflag & CRTSCTS) ? "RTS/CTS flow control on" : "RTS/CTS flow control off";
}

}  // namespace

speed_t VaSpeedConstant(std::uint32_t rate) {
  for (const TVaSpeed& s : kSpeeds)
    if (s.rate == rate) return s.speed;
  return B0;
}

std::uint32_t VaSpeedRate(speed_t speed) {
  for (const TVaSpeed& s : kSpeeds)
    if (s.speed == speed) return s.rate;
  return 0;
}

// Each mismatch is added by `note`: the prefix comes once, then the items are joined by "; ".
std::string VaSettingsNotTaken(const termios& asked, std::uint32_t askedRate, const termios& held,
                               std::uint32_t heldRate) {
  std::string refused;
  auto note = [&](const std::string& what) {
    refused += refused.empty() ? "Error writing dcb: " : "; ";
    refused += what;
  };
  const int askedBits = DataBits(asked.c_cflag), heldBits = DataBits(held.c_cflag);
  if (askedBits != heldBits)
    note("the device holds " + std::to_string(heldBits) + " data bits, not " +
         std::to_string(askedBits));
  const std::string askedParity = ParityName(asked.c_cflag);
  const std::string heldParity = ParityName(held.c_cflag);
  if (askedParity != heldParity)
    note("the device holds parity " + heldParity + ", not " + askedParity);
  // XOR keeps only the bits that differ between the asked and held records.
  if ((asked.c_cflag ^ held.c_cflag) & CSTOPB)
    note(std::string("the device holds ") + StopBitsName(held.c_cflag) + ", not " +
         StopBitsName(asked.c_cflag));
  if ((asked.c_cflag ^ held.c_cflag) & CRTSCTS)
    note(std::string("the device holds ") + FlowName(held.c_cflag) + ", not " +
         (asked.c_cflag & CRTSCTS ? "on" : "off"));
  if (heldRate == 0) heldRate = VaSpeedRate(cfgetospeed(&held));
  // The difference is taken in 64 bits so off * 50 cannot overflow. For 115200 asked and 117647
  // held, off is 2447 and 2447 * 50 = 122350, which exceeds 115200 and is reported; 115384 held
  // gives 184 and passes.
  const std::uint64_t off = heldRate > askedRate ? heldRate - askedRate : askedRate - heldRate;
  if (off * 50 > askedRate)
    note("the device runs at " + std::to_string(heldRate) + " baud, not " +
         std::to_string(askedRate));
  return refused;
}

// `t` is edited in place: only the listed bits are cleared, so the caller passes the port's
// current attributes.
int VaDcbToTermios(const TVaDcb& dcb, termios& t, std::uint32_t& customRate) {
  customRate = 0;
  // Cleared first, so every EINVAL return leaves it 0.
  if (dcb.BaudRate == 0) return EINVAL;

  tcflag_t size;
  switch (dcb.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return EINVAL;
  }
  tcflag_t parity;
  // Codes 0..4 are none, odd, even, mark and space.
  switch (dcb.Parity) {
    case 0: parity = 0; break;
    case 1: parity = PARENB | PARODD; break;
    case 2: parity = PARENB; break;
    case 3: parity = PARENB | CMSPAR | PARODD; break;
    case 4: parity = PARENB | CMSPAR; break;
    default: return EINVAL;
  }
  // One and a half stop bits exist only as CSTOPB with five data bits; two is the nearest.
  if (dcb.StopBits > TWOSTOPBITS) return EINVAL;
  // Any code above ONESTOPBIT that passes the check above gets CSTOPB.
  const tcflag_t stop = dcb.StopBits == ONESTOPBIT ? 0 : CSTOPB;

  // Raw mode. PARMRK would double every 0xFF and IXON would swallow 0x11/0x13 of an image.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                 IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | ECHOCTL | ECHOKE |
                 ECHOPRT | TOSTOP);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL makes opens and reads ignore carrier detect, and CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD | size | parity | stop;

  const std::uint32_t flags = dcb.Flags;
  if (flags & fParity) t.c_iflag |= INPCK;
  const std::uint32_t rtsControl = (flags >> fRtsControlShift) & 3;
  // CRTSCTS governs both directions, so either CTS output flow or RTS handshaking switches it on.
  if ((flags & fOutxCtsFlow) || rtsControl == rtsHandshake) t.c_cflag |= CRTSCTS;
  if (flags & fOutX) t.c_iflag |= IXON;
  if (flags & fInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = dcb.XonChar;
  t.c_cc[VSTOP] = dcb.XoffChar;
  // Reads return at once with whatever has arrived.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;

  speed_t speed = VaSpeedConstant(dcb.BaudRate);
  if (speed == B0) {
    customRate = dcb.BaudRate;
    // Any valid Bxxx constant works here as a placeholder.
    speed = B38400;  // replaced through termios2 once applied
  }
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return 0;
}

TVaModemLines VaDcbModemLines(const TVaDcb& dcb) {
  const std::uint32_t dtr = (dcb.Flags >> fDtrControlShift) & 3;
  const std::uint32_t rts = (dcb.Flags >> fRtsControlShift) & 3;
  // Handshake mode also starts with the line raised; only the disabled code leaves it low.
  return {dtr == dtrEnabled || dtr == dtrHandshake, rts == rtsEnabled || rts == rtsHandshake};
}

}  // namespace va
