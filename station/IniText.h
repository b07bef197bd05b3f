// How every reader of an INI-style settings file sees one line: a section header "[name]"
// (blanks around it ignored), or a value line "name=text" whose name is compared without
// regard to letter case and whose text is raw. The settings store reads and rewrites its file
// by these rules, and the tests read it the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace stbup {

// `text` as lines. A line ends at LF (a CR before it stays, so that a file written on Windows
// is written back as it was; every reader ignores it) or at a CR alone (the old Mac way).
std::vector<std::string> IniLines(const std::string& text);
std::string IniTrim(const std::string& s);
bool SameText(const std::string& a, const std::string& b);
std::optional<std::string> IniSection(const std::string& line);
std::optional<std::string> IniValueOf(const std::string& line, const std::string& name);
// The raw text after the first "=" of `key` in `[section]` of `text`; nothing when the
// section or the key is missing.
std::optional<std::string> IniValueIn(const std::string& text, const std::string& section,
                                      const std::string& key);

}  // namespace stbup
