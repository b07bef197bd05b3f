// Where a port name such as "COM2" lives on this machine.
#pragma once

#include <optional>
#include <string>

namespace va {

// ${XDG_CONFIG_HOME:-$HOME/.config}/stbup/registry.ini
std::string VaSettingsFilePath();

// The raw text after the first "=" of `key` in `[section]`, compared without regard to
// letter case; nothing when the file, the section or the key is missing.
std::optional<std::string> VaReadIniValue(const std::string& file, const std::string& section,
                                          const std::string& key);

// A name beginning with "/" is a path as it stands; "COMn" is looked up in the [Ports]
// section of `settingsFile` and otherwise maps to /dev/ttyS(n-1); any other name is taken
// from /dev.
std::string VaMapDevicePath(const std::string& name, const std::string& settingsFile);

}  // namespace va
