#include "IniText.h"

#include <cctype>
#include <sstream>

namespace stbup {

std::string IniTrim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<std::string> IniSection(const std::string& line) {
  const std::string t = IniTrim(line);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return t.substr(1, t.size() - 2);
  return std::nullopt;
}

std::optional<std::string> IniValueOf(const std::string& line, const std::string& name) {
  const auto eq = line.find('=');
  if (eq == std::string::npos || !SameText(IniTrim(line.substr(0, eq)), name))
    return std::nullopt;
  std::string value = line.substr(eq + 1);
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}

std::optional<std::string> IniValueIn(const std::string& text, const std::string& section,
                                        const std::string& key) {
  std::istringstream in(text);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (const auto name = IniSection(line)) {
      inSection = SameText(*name, section);
    } else if (inSection) {
      if (auto value = IniValueOf(line, key)) return value;
    }
  }
  return std::nullopt;
}

}  // namespace stbup
