/*
 * Settings are kept as INI sections in one file, which is read whole on every call and rewritten
 * whole on every change. An open key is only the section name held in current_, and reads and
 * writes look that section up in the file again each time, so a section removed by another writer
 * makes WriteString throw. Key paths become section names by trimming backslashes from both ends.
 * Writes go to a temporary file in the same directory, which is synced and then renamed over the
 * target.
 */
#include "Registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "VaPortMap.h"

namespace stbup {

namespace fs = std::filesystem;

namespace {

// For example, `\A\B\` gives `A\B`; a key that is empty or only backslashes gives an empty name,
// which every caller treats as no key.
std::string SectionForKey(const std::string& key) {
  const auto first = key.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const auto last = key.find_last_not_of('\\');
  return key.substr(first, last - first + 1);
}

bool HoldsLineBreak(const std::string& s) {
  // The length 3 keeps the NUL in the set; a plain literal would end before it.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The file as lines without their LF; a missing file reads as none.
std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  // getline strips only the LF, so a CRLF file's lines keep their CR. A missing file fails to open
  // and yields no lines.
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Replaces the file as a whole, so that a failed write never leaves half a file behind:
// the port map lives in the same file.
bool WriteLines(const std::string& file, const std::vector<std::string>& lines) {
  std::error_code ec;
  fs::path target = file;
  // A link is resolved so that the rename replaces the file it points to, not the link.
  if (fs::is_symlink(target, ec)) {
    target = fs::canonical(target, ec);
    if (ec) return false;
  }
  const fs::path dir = target.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return false;
  }
  // An existing target must be a regular, writable file, and its permission bits pass to the new
  // file; otherwise 0644 is used. fchmod sets them as given.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0) return false;
    mode = st.st_mode & 07777;
  }
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  std::string text;
  for (const std::string& l : lines) text += l + '\n';
  bool ok = ::fchmod(fd, mode) == 0;
  // Partial writes are resumed and EINTR is retried; a write of zero bytes or an error ends the
  // loop as a failure.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // fsync and close run even after a failed write, so the descriptor is always closed. On any
  // failure the temporary file is unlinked and the target is left as it was.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmpl.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

}  // namespace

TRegistry::TRegistry() : TRegistry(va::VaSettingsFilePath()) {}

TRegistry::TRegistry(std::string file) : file_(std::move(file)) {}

bool TRegistry::KeyExists(const std::string& key) const {
  const std::string section = SectionForKey(key);
  if (section.empty()) return false;
  for (const std::string& line : ReadLines(file_)) {
    const auto s = va::VaIniSection(line);
    if (s && va::VaSameText(*s, section)) return true;
  }
  return false;
}

bool TRegistry::CreateKey(const std::string& key) {
  const std::string section = SectionForKey(key);
  if (section.empty() || HoldsLineBreak(section) || section.find(']') != std::string::npos)
    throw ERegistryException("Failed to create key " + key);
  if (KeyExists(key)) return true;
  std::vector<std::string> lines = ReadLines(file_);
  // A blank line separates the new section from a non-blank last line.
  if (!lines.empty() && !va::VaIniTrim(lines.back()).empty()) lines.emplace_back();
  lines.push_back("[" + section + "]");
  if (!WriteLines(file_, lines)) throw ERegistryException("Failed to create key " + key);
  return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  // The key is closed first, so a failed open leaves no current key.
  CloseKey();
  if (!KeyExists(key)) {
    if (!canCreate) return false;
    try {
      CreateKey(key);
    } catch (const ERegistryException&) {
      return false;
    }
  }
  current_ = SectionForKey(key);
  return true;
}

void TRegistry::CloseKey() { current_.clear(); }

std::string TRegistry::ReadString(const std::string& name) const {
  if (current_.empty()) return {};
  return va::VaReadIniValue(file_, current_, name).value_or("");
}

bool TRegistry::ValueExists(const std::string& name) const {
  return !current_.empty() && va::VaReadIniValue(file_, current_, name).has_value();
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  const ERegistryException failed("Failed to set data for '" + name + "'");
  // A name must hold no '=', have no surrounding blanks and not start with '[', so that it reads
  // back as the same value and not as a section header.
  if (current_.empty() || name.empty() || HoldsLineBreak(name) || HoldsLineBreak(value) ||
      name.find('=') != std::string::npos || va::VaIniTrim(name) != name || name.front() == '[')
    throw failed;
  std::vector<std::string> lines = ReadLines(file_);
  std::optional<std::size_t> insertAt, replaceAt;
  bool inSection = false;
  // Example: [S], a=1, b=2, a blank line, c=3 sets insertAt just after b=2, because the blank line
  // breaks the run of lines that follow each other. The first match of the name, in any occurrence
  // of the section, is replaced in place.
  for (std::size_t i = 0; i < lines.size() && !replaceAt; ++i) {
    if (const auto s = va::VaIniSection(lines[i])) {
      inSection = va::VaSameText(*s, current_);
      if (inSection && !insertAt) insertAt = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (va::VaIniValueOf(lines[i], name)) {
      replaceAt = i;
    } else if (!va::VaIniTrim(lines[i]).empty() && insertAt && *insertAt == i) {
      // New values go after the section's last non-blank line of its first occurrence.
      insertAt = i + 1;
    }
  }
  if (!insertAt) throw failed;  // the key has gone since it was opened
  if (replaceAt)
    lines[*replaceAt] = name + "=" + value;
  else
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), name + "=" + value);
  if (!WriteLines(file_, lines)) throw failed;
}

}  // namespace stbup
