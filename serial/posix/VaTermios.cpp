#include "VaTermios.h"

#include <cerrno>

namespace va {

speed_t VaSpeedConstant(std::uint32_t rate) {
  switch (rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
  }
}

int VaDcbToTermios(const TVaDcb& dcb, termios& t, std::uint32_t& customRate) {
  customRate = 0;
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
  const tcflag_t stop = dcb.StopBits == ONESTOPBIT ? 0 : CSTOPB;

  // Raw mode. PARMRK would double every 0xFF and IXON would swallow 0x11/0x13 of an image.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                 IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | ECHOCTL | ECHOKE |
                 ECHOPRT | TOSTOP);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD | size | parity | stop;

  const std::uint32_t flags = dcb.Flags;
  if (flags & fParity) t.c_iflag |= INPCK;
  const std::uint32_t rtsControl = (flags >> fRtsControlShift) & 3;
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
    speed = B38400;  // replaced through termios2 once applied
  }
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return 0;
}

TVaModemLines VaDcbModemLines(const TVaDcb& dcb) {
  const std::uint32_t dtr = (dcb.Flags >> fDtrControlShift) & 3;
  const std::uint32_t rts = (dcb.Flags >> fRtsControlShift) & 3;
  return {dtr == dtrEnabled || dtr == dtrHandshake, rts == rtsEnabled || rts == rtsHandshake};
}

}  // namespace va
