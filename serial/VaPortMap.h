// Where a port name such as "COM2" lives on this machine.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace va {

// What the settings map a port name to (a [Ports] line: raw text, blanks around it
// allowed); nothing when they do not map it.
using TVaPortLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Where the settings map `name`, without the blanks around it; nothing when they do not, or
// map it to blanks.
std::optional<std::string> VaMappedPath(const std::string& name, const TVaPortLookup& lookup);

// The device a port name opens. Where the settings map the name, that wins. Otherwise, on
// POSIX: a name beginning with "/" is a path as it stands; "COMn" is the n-th port
// VaListPorts finds (its stable name where it has one), or /dev/ttyS(n-1) when there are
// fewer; any other name is taken from /dev. On Windows: the port of that name, in the
// device namespace (\\.\COMn).
std::string VaMapDevicePath(const std::string& name, const TVaPortLookup& lookup);

}  // namespace va
