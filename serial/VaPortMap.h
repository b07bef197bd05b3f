// Where a port name such as "COM2" lives on this machine.
#pragma once

#include <optional>
#include <string>

namespace va {

struct TVaSystemRoots;

// ${XDG_CONFIG_HOME:-$HOME/.config}/stbup/registry.ini
std::string VaSettingsFilePath();

// How every reader of the settings file sees one line: a section header "[name]" (blanks
// around it ignored), or a value line "name=text" whose name is compared without regard to
// letter case and whose text is raw. The settings store uses the same reading to rewrite it.
std::string VaIniTrim(const std::string& s);
bool VaSameText(const std::string& a, const std::string& b);
std::optional<std::string> VaIniSection(const std::string& line);
std::optional<std::string> VaIniValueOf(const std::string& line, const std::string& name);

// The whole of `path` when it is a regular file; nothing otherwise. A FIFO or a device in
// its place is never opened for reading, which could block for good.
std::optional<std::string> VaReadRegularFile(const std::string& path);

// The raw text after the first "=" of `key` in `[section]` of `text`, compared without
// regard to letter case; nothing when the section or the key is missing.
std::optional<std::string> VaIniValueIn(const std::string& text, const std::string& section,
                                        const std::string& key);
// The same, read from `file`; nothing also when the file is missing.
std::optional<std::string> VaReadIniValue(const std::string& file, const std::string& section,
                                          const std::string& key);

// A name beginning with "/" is a path as it stands; "COMn" is looked up in the [Ports]
// section of `settingsFile` and otherwise maps to the n-th port VaListPorts finds under
// `roots` (its stable name where it has one), or to /dev/ttyS(n-1) when there are fewer;
// any other name is taken from /dev.
std::string VaMapDevicePath(const std::string& name, const std::string& settingsFile);
std::string VaMapDevicePath(const std::string& name, const std::string& settingsFile,
                            const TVaSystemRoots& roots);

}  // namespace va
