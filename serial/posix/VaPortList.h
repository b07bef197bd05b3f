// The serial ports of a Linux machine, read from sysfs and /dev without a udev daemon, and
// the diagnosis of a port that cannot be opened, under roots that tests replace.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "../VaPortMap.h"
#include "../VaPorts.h"

namespace va {

// Where the system's trees are; tests point them at made-up ones.
struct TVaSystemRoots {
  std::string Sys = "/sys";
  std::string Dev = "/dev";
  std::string Proc = "/proc";
  std::string Etc = "/etc";
};

// Every serial port present, in the order of the default map: on-board UARTs that really
// exist (ttyS by number; the phantom ones without a UART left out), then the others (USB
// and other adapters) by stable name. Pseudo-terminals and virtual consoles are not ports.
std::vector<TVaPortInfo> VaListPorts(const TVaSystemRoots& roots);

// The same as VaMapDevicePath, on the machine under `roots`.
std::string VaMapDevicePath(const std::string& name, const TVaPortLookup& lookup,
                            const TVaSystemRoots& roots);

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
