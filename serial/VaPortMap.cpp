#include "VaPortMap.h"

#include <cstdlib>
#include <fstream>
#include <strings.h>

namespace va {

namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool SameText(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::string VaSettingsFilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/stbup/registry.ini";
}

std::optional<std::string> VaReadIniValue(const std::string& file, const std::string& section,
                                          const std::string& key) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      inSection = SameText(t.substr(1, t.size() - 2), section);
      continue;
    }
    if (!inSection) continue;
    const auto eq = line.find('=');
    if (eq != std::string::npos && SameText(Trim(line.substr(0, eq)), key))
      return line.substr(eq + 1);
  }
  return std::nullopt;
}

std::string VaMapDevicePath(const std::string& name, const std::string& settingsFile) {
  if (!name.empty() && name.front() == '/') return name;
  if (name.size() > 3 && ::strncasecmp(name.c_str(), "COM", 3) == 0 &&
      name.find_first_not_of("0123456789", 3) == std::string::npos) {
    if (auto mapped = VaReadIniValue(settingsFile, "Ports", name)) {
      const std::string path = Trim(*mapped);
      if (!path.empty()) return path;
    }
    const long n = std::strtol(name.c_str() + 3, nullptr, 10);
    if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return "/dev/" + name;
}

}  // namespace va
