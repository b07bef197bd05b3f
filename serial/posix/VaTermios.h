// Translation of the device settings record to termios, kept pure so it can be checked
// without a device (a pseudo-terminal ignores most of it).
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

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
// The rate of a termios speed, or 0 when it names none (BOTHER: the rate is in termios2).
std::uint32_t VaSpeedRate(speed_t speed);

// tcsetattr succeeds when the driver took any one change, so what it holds afterwards is
// compared with what was asked: data bits, parity, stop bits, RTS/CTS and the rate, which
// may be off by a UART's 2 % tolerance. `heldRate` 0 means the driver reported no rate of
// its own; the speed in `held` stands for it then. Returns "" when all was taken, else
// the one-line failure message.
std::string VaSettingsNotTaken(const termios& asked, std::uint32_t askedRate, const termios& held,
                               std::uint32_t heldRate);

// termios2 with BOTHER; lives in a file of its own because <asm/termbits.h> clashes
// with <termios.h>. Returns 0 or an errno value.
int VaSetCustomRate(int fd, std::uint32_t rate);
// The output rate the driver holds (0 when unknown).
std::uint32_t VaGetRate(int fd);

}  // namespace va
