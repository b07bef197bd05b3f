#include "Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "IniText.h"
#include "SettingsFile.h"

namespace stbup {

namespace fs = std::filesystem;

namespace {

std::string SectionForKey(const std::string& key) {
  const auto first = key.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const auto last = key.find_last_not_of('\\');
  return key.substr(first, last - first + 1);
}

bool HoldsLineBreak(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// What the system said, as the store's refusal.
ERegistryException SystemRefusal(const std::string& what, int error) {
  return ERegistryException(what + ": " + std::strerror(error));
}

// The file's text; a missing file (or folder), or anything but a regular file, reads as
// empty. One that is there but cannot be opened (no descriptor left, no right to it) raises
// what the system said: read as empty, the next change would replace it with nothing.
std::string ReadText(const std::string& file) {
  int error = 0;
  const std::optional<std::string> text = ReadRegularFile(file, &error);
  if (error != 0 && error != ENOENT && error != ENOTDIR) throw SystemRefusal("Cannot read " + file, error);
  return text.value_or("");
}

// The file as lines without their ends (see IniLines).
std::vector<std::string> ReadLines(const std::string& file) { return IniLines(ReadText(file)); }

// The file a write replaces: a symbolic link's target, so that the link stays.
std::optional<fs::path> Target(const std::string& file) {
  std::error_code ec;
  fs::path target = file;
  if (fs::is_symlink(target, ec)) {
    target = fs::canonical(target, ec);
    if (ec) return std::nullopt;
  }
  return target;
}

std::string TempPrefix(const fs::path& target) { return "." + target.filename().string() + "."; }

// Replaces the file as a whole, so that a failed write never leaves half a file behind:
// the port map lives in the same file.
bool WriteLines(const fs::path& target, const std::vector<std::string>& lines) {
  const fs::path dir = target.parent_path();
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0) return false;
    mode = st.st_mode & 07777;
  }
  std::string tmpl = (dir / (TempPrefix(target) + "XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  std::string text;
  for (const std::string& l : lines) text += l + '\n';
  bool ok = ::fchmod(fd, mode) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmpl.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

// Temporaries that a writer killed in mid-write left behind. Only a writer holding the lock
// has one, so under the lock every one there is stale.
void RemoveStaleTemporaries(const fs::path& target) {
  const std::string prefix = TempPrefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('.', prefix.size()) == std::string::npos)
      fs::remove(it->path(), ec);
  }
}

// Reads, changes and replaces the file under an advisory lock on a file of its own beside it
// (the settings file itself is replaced, and a lock on it would go with the old one). False
// when `change` refuses or the file cannot be written.
bool Update(const std::string& file, const std::function<bool(std::vector<std::string>&)>& change) {
  const std::optional<fs::path> target = Target(file);
  if (!target) return false;
  std::error_code ec;
  if (!target->parent_path().empty()) {
    fs::create_directories(target->parent_path(), ec);
    if (ec) return false;
  }
  const std::string lockPath = (target->parent_path() / (TempPrefix(*target) + "lock")).string();
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock < 0) {
    // No descriptor left is the system's to say; a folder we may not write in is ours.
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) throw SystemRefusal("Cannot open " + lockPath, errno);
    return false;
  }
  if (::flock(lock, LOCK_EX) != 0) {
    ::close(lock);
    return false;
  }
  struct TCloses {
    int fd;
    ~TCloses() { ::close(fd); }
  } closes{lock};
  std::vector<std::string> lines = ReadLines(file);
  bool ok = change(lines);
  if (ok) {
    RemoveStaleTemporaries(*target);
    ok = WriteLines(*target, lines);
  }
  return ok;
}

}  // namespace

TRegistry::TRegistry() : TRegistry(SettingsFilePath()) {}

TRegistry::TRegistry(std::string where) : where_(std::move(where)) {}

bool TRegistry::KeyExists(const std::string& key) const {
  const std::string section = SectionForKey(key);
  if (section.empty()) return false;
  for (const std::string& line : ReadLines(where_)) {
    const auto s = IniSection(line);
    if (s && SameText(*s, section)) return true;
  }
  return false;
}

bool TRegistry::CreateKey(const std::string& key) {
  const std::string section = SectionForKey(key);
  if (section.empty() || HoldsLineBreak(section) || section.find(']') != std::string::npos)
    throw ERegistryException("Failed to create key " + key);
  if (KeyExists(key)) return true;
  const bool ok = Update(where_, [&](std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      const auto s = IniSection(line);
      if (s && SameText(*s, section)) return true;  // another program made it meanwhile
    }
    if (!lines.empty() && !IniTrim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + section + "]");
    return true;
  });
  if (!ok) throw ERegistryException("Failed to create key " + key);
  return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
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
  return IniValueIn(ReadText(where_), current_, name).value_or("");
}

bool TRegistry::ValueExists(const std::string& name) const {
  return !current_.empty() && IniValueIn(ReadText(where_), current_, name).has_value();
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  const std::vector<std::string> failed = WriteStrings({{name, value}});
  if (!failed.empty()) throw ERegistryException(failed.front());
}

namespace {

// Sets `name` in the section's first occurrence; false when the section has gone.
bool SetValue(std::vector<std::string>& lines, const std::string& section,
              const std::string& name, const std::string& value) {
  std::optional<std::size_t> insertAt, replaceAt;
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size() && !replaceAt; ++i) {
    if (const auto s = IniSection(lines[i])) {
      inSection = SameText(*s, section);
      if (inSection && !insertAt) insertAt = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (IniValueOf(lines[i], name)) {
      replaceAt = i;
    } else if (!IniTrim(lines[i]).empty() && insertAt && *insertAt == i) {
      // New values go after the section's last non-blank line of its first occurrence.
      insertAt = i + 1;
    }
  }
  if (!insertAt) return false;
  if (replaceAt)
    lines[*replaceAt] = name + "=" + value;
  else
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), name + "=" + value);
  return true;
}

}  // namespace

std::vector<std::string> TRegistry::WriteStrings(
    const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> failed;
  std::vector<std::pair<std::string, std::string>> valid;
  for (const auto& [name, value] : values) {
    const bool bad = current_.empty() || name.empty() || HoldsLineBreak(name) ||
                     HoldsLineBreak(value) || name.find('=') != std::string::npos ||
                     IniTrim(name) != name || name.front() == '[';
    if (bad) failed.push_back("Failed to set data for '" + name + "'");
    else valid.emplace_back(name, value);
  }
  if (valid.empty()) return failed;
  bool ok = false;
  try {
    ok = Update(where_, [&](std::vector<std::string>& lines) {
      for (const auto& [name, value] : valid)
        if (!SetValue(lines, current_, name, value)) return false;  // the key has gone
      return true;
    });
  } catch (const ERegistryException& e) {
    for (std::size_t i = 0; i < valid.size(); ++i) failed.push_back(e.what());
    return failed;
  }
  if (!ok)
    for (const auto& [name, value] : valid) failed.push_back("Failed to set data for '" + name + "'");
  return failed;
}

}  // namespace stbup
