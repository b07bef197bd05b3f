// Where a port name lives on Windows: COMn is the port of that name, in the device namespace.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../VaPortMap.h"

namespace va {

// The settings themselves are in the registry on Windows; the file is where a POSIX station
// keeps them, named for messages and tools that ask.
std::string VaSettingsFilePath() {
  const char* appData = std::getenv("APPDATA");
  return std::string(appData ? appData : ".") + "\\stbup\\registry.ini";
}

std::optional<std::string> VaReadRegularFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> VaReadIniValue(const std::string& file, const std::string& section,
                                          const std::string& key) {
  const std::optional<std::string> text = VaReadRegularFile(file);
  if (!text) return std::nullopt;
  return VaIniValueIn(*text, section, key);
}

std::string VaMapDevicePath(const std::string& name, const std::string&) {
  // "\\.\COM12" or another path in a namespace of its own stands as written; "COM12" needs
  // the device namespace from COM10 on, and takes it for every port alike.
  if (name.rfind("\\\\", 0) == 0) return name;
  return "\\\\.\\" + name;
}

}  // namespace va
