// Where a port name lives on a POSIX machine: the settings file's [Ports] lines, else the
// ports found under /sys and /dev.
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <strings.h>

#include "../VaPortMap.h"
#include "VaPortList.h"

namespace va {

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

std::optional<std::string> VaReadRegularFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

std::optional<std::string> VaReadIniValue(const std::string& file, const std::string& section,
                                          const std::string& key) {
  const std::optional<std::string> text = VaReadRegularFile(file);
  if (!text) return std::nullopt;
  return VaIniValueIn(*text, section, key);
}

std::string VaMapDevicePath(const std::string& name, const std::string& settingsFile) {
  return VaMapDevicePath(name, settingsFile, TVaSystemRoots{});
}

std::string VaMapDevicePath(const std::string& name, const std::string& settingsFile,
                            const TVaSystemRoots& roots) {
  // A name written for the Windows device namespace means the same port here.
  if (name.rfind("\\\\.\\", 0) == 0) return VaMapDevicePath(name.substr(4), settingsFile, roots);
  if (!name.empty() && name.front() == '/') return name;
  if (name.size() > 3 && ::strncasecmp(name.c_str(), "COM", 3) == 0 &&
      name.find_first_not_of("0123456789", 3) == std::string::npos) {
    if (auto mapped = VaReadIniValue(settingsFile, "Ports", name)) {
      const std::string path = VaIniTrim(*mapped);
      if (!path.empty()) return path;
    }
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
