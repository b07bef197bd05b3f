#include "SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "IniText.h"

namespace stbup {

std::string SettingsFilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative one is ignored, as the XDG rules say: taken from the current folder, it would
  // lead elsewhere once the start has changed folder.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/stbup/registry.ini";
}

std::optional<std::string> ReadRegularFile(const std::string& path, int* error) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (error) *error = fd < 0 ? errno : 0;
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

std::optional<std::string> ReadIniValue(const std::string& file, const std::string& section,
                                          const std::string& key) {
  const std::optional<std::string> text = ReadRegularFile(file);
  if (!text) return std::nullopt;
  return IniValueIn(*text, section, key);
}

}  // namespace stbup
