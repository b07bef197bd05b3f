// Where a port name lives on Windows: COMn is the port of that name, in the device namespace.
#include "../VaPortMap.h"

namespace va {

std::string VaMapDevicePath(const std::string& name, const TVaPortLookup& lookup) {
  if (auto mapped = VaMappedPath(name, lookup)) return *mapped;
  // "\\.\COM12" or another path in a namespace of its own stands as written; "COM12" needs
  // the device namespace from COM10 on, and takes it for every port alike.
  if (name.rfind("\\\\", 0) == 0) return name;
  return "\\\\.\\" + name;
}

}  // namespace va
