// Translation of the device settings record to termios, kept pure so it can be checked
// without a device (a pseudo-terminal ignores most of it).
#pragma once

#include <termios.h>

#include <cstdint>

#include "../VaTypes.h"

namespace va {

struct TVaModemLines {
  bool Dtr;
  bool Rts;
};

// Applies `dcb` to `t` in raw mode. Returns 0, or EINVAL for a record termios cannot carry
// (data bits outside 5..8, unknown parity or stop-bit code, rate 0). `customRate` receives
// the rate when no Bxxx constant exists for it (then it must go through termios2), else 0.
int VaDcbToTermios(const TVaDcb& dcb, termios& t, std::uint32_t& customRate);
TVaModemLines VaDcbModemLines(const TVaDcb& dcb);
// The termios speed for a rate, or B0 when there is none.
speed_t VaSpeedConstant(std::uint32_t rate);

// termios2 with BOTHER; lives in a file of its own because <asm/termbits.h> clashes
// with <termios.h>. Returns 0 or an errno value.
int VaSetCustomRate(int fd, std::uint32_t rate);
// The output rate the driver holds (0 when unknown).
std::uint32_t VaGetRate(int fd);

}  // namespace va
