// The settings file as the application reads and rewrites it, whatever another program or
// an editor left in it.
//
// Input: a byte whose bit 0 lets OpenKey create the key, then parts separated by 0x1E: the
// file, then up to eight operations. An operation "name<0x1F>value" writes the value; one
// without 0x1F reads the name.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "IniText.h"
#include "Registry.h"
#include "VaPortMap.h"
#include "posix/SettingsFile.h"
#include "posix/VaPortList.h"

namespace fs = std::filesystem;

namespace {

const std::string kKey = "\\SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL";
const std::string kSection = "SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL";

// One folder per process; on tmpfs unless TMPDIR says otherwise, as every write syncs.
// libFuzzer ends without running exit handlers, so the folder stays: the scripts point TMPDIR
// at a folder of their own and remove that.
const fs::path& Folder() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp                     ? tmp
                                   : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                   : "/tmp") +
                       "/stbup-fuzz-settings.XXXXXX";
    FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr, "cannot make a temporary folder");
    for (const char* d : {"sys", "dev", "proc", "etc"}) fs::create_directory(fs::path(tmpl) / d);
    return fs::path(tmpl);
  }();
  return dir;
}

// A line ends at LF, a CR before it staying part of the line, or at a CR alone.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Breaks(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// What WriteString takes: a name that reads back as itself.
bool ValidName(const std::string& n) {
  return !n.empty() && !Breaks(n) && n.find('=') == std::string::npos && stbup::IniTrim(n) == n &&
         n.front() != '[';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool canCreate = data[0] & 0x01;
  std::vector<std::string> parts;
  {
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t from = 0;
    for (;;) {
      const std::size_t end = input.find('\x1e', from);
      parts.push_back(input.substr(from, end == std::string::npos ? end : end - from));
      if (end == std::string::npos || parts.size() == 9) break;
      from = end + 1;
    }
  }
  const std::string& original = parts[0];
  const fs::path file = Folder() / "registry.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(original.data(), static_cast<std::streamsize>(original.size()));
    FUZZ_CHECK(out.good(), "cannot write %s", file.c_str());
  }
  const std::vector<std::string> before = Lines(original);
  bool hadKey = false;
  for (const std::string& l : before) {
    const auto s = stbup::IniSection(l);
    hadKey = hadKey || (s && stbup::SameText(*s, kSection));
  }

  stbup::TRegistry reg(file.string());
  const bool open = reg.OpenKey(kKey, canCreate);
  FUZZ_CHECK(open == (hadKey || canCreate), "OpenKey %d with the key %s in the file", open,
             hadKey ? "present" : "absent");

  // Last value written per name; names compare as the file compares them.
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
      return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    }
  };
  std::map<std::string, std::string, NoCase> written;
  std::vector<std::string> names;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const std::string& op = parts[k];
    const std::size_t unit = op.find('\x1f');
    const std::string name = op.substr(0, unit);
    names.push_back(name);
    if (unit == std::string::npos) {
      (void)reg.ReadString(name);
      continue;
    }
    const std::string value = op.substr(unit + 1);
    const bool valid = open && ValidName(name) && !Breaks(value);
    try {
      reg.WriteString(name, value);
      FUZZ_CHECK(valid, "took value of %zu bytes for a name of %zu bytes it must refuse",
                 value.size(), name.size());
      written[name] = value;
    } catch (const stbup::ERegistryException&) {
      FUZZ_CHECK(!valid, "refused a valid value of %zu bytes for a name of %zu bytes", value.size(),
                 name.size());
    }
  }

  // What was written reads back, through a store of its own as the next start would.
  {
    stbup::TRegistry again(file.string());
    FUZZ_CHECK(again.OpenKey(kKey, false) == open, "the key is not there after the writes");
    for (const auto& [name, value] : written)
      FUZZ_CHECK(again.ReadString(name) == value,
                 "a written value of %zu bytes reads back as %zu bytes", value.size(),
                 again.ReadString(name).size());
  }

  // Every other line of the file is still there, in its order: only the key's lines for the
  // written names may go (replaced in place), and only new values and the key itself come.
  const std::vector<std::string> after = Lines(ReadFile(file));
  std::size_t at = 0;
  bool inKey = false;
  for (const std::string& l : before) {
    if (const auto s = stbup::IniSection(l)) inKey = stbup::SameText(*s, kSection);
    bool mayGo = false;
    if (inKey && !stbup::IniSection(l))
      for (const auto& [name, value] : written)
        mayGo = mayGo || stbup::IniValueOf(l, name).has_value();
    if (mayGo) continue;
    while (at < after.size() && after[at] != l) ++at;
    FUZZ_CHECK(at < after.size(), "the line \"%s\" has gone", l.c_str());
    ++at;
  }
  FUZZ_CHECK(after.size() <= before.size() + written.size() + 2,
             "%zu lines became %zu with %zu values", before.size(), after.size(), written.size());

  // The port names the same file may map.
  const va::TVaSystemRoots roots{(Folder() / "sys").string(), (Folder() / "dev").string(),
                                 (Folder() / "proc").string(), (Folder() / "etc").string()};
  for (std::size_t k = 0; k < names.size() && k < 2; ++k) {
    const va::TVaPortLookup ports = [&file](const std::string& name) {
      return stbup::ReadIniValue(file.string(), "Ports", name);
    };
    const std::string path = va::VaMapDevicePath(names[k], ports, roots);
    if (!names[k].empty() && names[k].front() == '/')
      FUZZ_CHECK(path == names[k], "a path maps to another one");
    FUZZ_CHECK(!path.empty(), "a port name maps to nothing");
  }
  return 0;
}
