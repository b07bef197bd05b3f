// The settings file of a POSIX station: where it is and how it is read.
#pragma once

#include <optional>
#include <string>

namespace stbup {

// ${XDG_CONFIG_HOME:-$HOME/.config}/stbup/registry.ini
std::string SettingsFilePath();

// The whole of `path` when it is a regular file; nothing otherwise. A FIFO or a device in its
// place is never opened for reading, which could block for good. `error`, when given, gets
// the open's errno, or 0 when it opened.
std::optional<std::string> ReadRegularFile(const std::string& path, int* error = nullptr);

// The raw text after the first "=" of `key` in `[section]` of `file`; nothing when the file,
// the section or the key is missing.
std::optional<std::string> ReadIniValue(const std::string& file, const std::string& section,
                                        const std::string& key);

}  // namespace stbup
