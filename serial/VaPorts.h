// The serial ports present, for `--list-ports`, the port selector and the diagnosis of a
// port that cannot be opened. Each backend finds them its own way.
#pragma once

#include <string>
#include <vector>

namespace va {

struct TVaPortInfo {
  std::string Node;        // "/dev/ttyUSB0", "COM3"
  std::string StableName;  // "/dev/serial/by-id/...", else ".../by-path/...", else empty
  std::string Driver;      // "ftdi_sio", "serial8250", ... empty when unknown
  std::string VendorId;    // USB idVendor ("0403"), empty when not USB
  std::string ProductId;   // USB idProduct ("6001")
  std::string Manufacturer, Product, Serial;  // USB strings or the device's friendly name
  std::string LowLatency;  // "latency timer 16 ms" (FTDI), else empty: unknown
  // What a [Ports] line should name: the stable name where there is one, else the node.
  const std::string& Path() const { return StableName.empty() ? Node : StableName; }
};

std::vector<TVaPortInfo> VaListPorts();

// One line of `stbup --list-ports` for the port that COMn (n = comNumber) maps to.
std::string VaPortLine(int comNumber, const TVaPortInfo& port);

// The lines that explain why `path` could not be opened by this process (err: the system's
// error of the open), each beginning with two spaces: the path tried, the system's reason,
// and the fix.
std::vector<std::string> VaDiagnoseOpenFailure(const std::string& path, int err);

}  // namespace va
