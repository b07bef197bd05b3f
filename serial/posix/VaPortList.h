// The serial ports of this machine, read from sysfs and /dev without a udev daemon, and the
// diagnosis of a port that cannot be opened. No Qt, no protocol.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace va {

// Where the system's trees are; tests point them at made-up ones.
struct TVaSystemRoots {
  std::string Sys = "/sys";
  std::string Dev = "/dev";
  std::string Proc = "/proc";
  std::string Etc = "/etc";
};

struct TVaPortInfo {
  std::string Node;        // "/dev/ttyUSB0"
  std::string StableName;  // "/dev/serial/by-id/...", else ".../by-path/...", else empty
  std::string Driver;      // "ftdi_sio", "serial8250", ... empty when unknown
  std::string VendorId;    // USB idVendor ("0403"), empty when not USB
  std::string ProductId;   // USB idProduct ("6001")
  std::string Manufacturer, Product, Serial;  // USB strings, empty when absent
  std::string LowLatency;  // "latency timer 16 ms" (FTDI), else empty: unknown
  // What a [Ports] line should name: the stable name where there is one, else the node.
  const std::string& Path() const { return StableName.empty() ? Node : StableName; }
};

// Every serial port present, in the order of the default map: on-board UARTs that really
// exist (ttyS by number; the phantom ones without a UART left out), then the others (USB
// and other adapters) by stable name. Pseudo-terminals and virtual consoles are not ports.
std::vector<TVaPortInfo> VaListPorts(const TVaSystemRoots& roots = {});

// One line of `stbup --list-ports` for the port that COMn (n = comNumber) maps to.
std::string VaPortLine(int comNumber, const TVaPortInfo& port);

// Who the open is for: the effective user and the groups this process holds.
struct TVaIdentity {
  uid_t Uid;
  gid_t Gid;                 // primary group
  std::vector<gid_t> Groups; // supplementary groups of this process
  static TVaIdentity OfThisProcess();
};

// The lines that explain why `path` could not be opened (err: the errno of the open), each
// beginning with two spaces: the path tried, the system's reason, and the fix. `ports` are
// the ports present, for a device that is missing.
std::vector<std::string> VaDiagnoseOpenFailure(const std::string& path, int err,
                                               const std::vector<TVaPortInfo>& ports,
                                               const TVaIdentity& who,
                                               const TVaSystemRoots& roots = {});

}  // namespace va
