// Only <asm/termbits.h> here: it clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace va {

// Sets BOTHER in both the output and input speed fields so the driver uses c_ospeed and c_ispeed
// as literal rates. All other settings are kept from TCGETS2.
int VaSetCustomRate(int fd, std::uint32_t rate) {
  struct termios2 t;
  if (::ioctl(fd, TCGETS2, &t) < 0) return errno;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  // The input speed bits lie IBSHIFT above the output ones.
  t.c_cflag &= ~(CBAUD << IBSHIFT);
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  if (::ioctl(fd, TCSETS2, &t) < 0) return errno;
  return 0;
}

std::uint32_t VaGetRate(int fd) {
  struct termios2 t;
  // A failed query reads as an unknown rate, 0.
  if (::ioctl(fd, TCGETS2, &t) < 0) return 0;
  return t.c_ospeed;
}

}  // namespace va
