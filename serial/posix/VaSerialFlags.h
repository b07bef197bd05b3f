// The driver calls behind the low-latency flag, replaceable so the flag handling can be
// exercised without a real UART.
#pragma once

struct serial_struct;  // <linux/serial.h> stays out of this header

namespace va {

// Both return 0 or an errno value.
class TVaSerialFlagsIo {
 public:
  virtual ~TVaSerialFlagsIo() = default;
  virtual int Get(int fd, serial_struct& s) = 0;
  virtual int Set(int fd, const serial_struct& s) = 0;
};

// Replaces the driver calls for the low-latency flag; nullptr puts back the real ioctls.
// Not thread-safe: swap only while no device is being opened or released. The caller keeps
// `io` alive until it is swapped out again.
void VaSetSerialFlagsIo(TVaSerialFlagsIo* io);

}  // namespace va
