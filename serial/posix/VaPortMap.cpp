// Where a port name lives on a POSIX machine: where the settings map it, else the ports
// found under /sys and /dev.
#include <cstdlib>
#include <strings.h>

#include "../VaPortMap.h"
#include "VaPortList.h"

namespace va {

std::string VaMapDevicePath(const std::string& name, const TVaPortLookup& lookup) {
  return VaMapDevicePath(name, lookup, TVaSystemRoots{});
}

std::string VaMapDevicePath(const std::string& name, const TVaPortLookup& lookup,
                            const TVaSystemRoots& roots) {
  // A name written for the Windows device namespace means the same port here.
  if (name.rfind("\\\\.\\", 0) == 0) return VaMapDevicePath(name.substr(4), lookup, roots);
  if (!name.empty() && name.front() == '/') return name;
  if (name.size() > 3 && ::strncasecmp(name.c_str(), "COM", 3) == 0 &&
      name.find_first_not_of("0123456789", 3) == std::string::npos) {
    if (auto mapped = VaMappedPath(name, lookup)) return *mapped;
    const long n = std::strtol(name.c_str() + 3, nullptr, 10);
    if (n >= 1) {
      // Only now: listing the ports reads sysfs, and a [Ports] line makes that moot.
      const auto ports = VaListPorts(roots);
      if (static_cast<std::size_t>(n) <= ports.size()) return ports[n - 1].Path();
      return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  return "/dev/" + name;
}

}  // namespace va
