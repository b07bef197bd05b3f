#include "Report.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <utility>

#include "ShiftRecords.h"
#include "ShiftSummary.h"
#include "ShiftViews.h"

namespace stbup::report {

TReportCommandLine ParseReportCommandLine(const std::vector<std::string>& args) {
  TReportCommandLine c;
  auto fail = [&c](const std::string& why) {
    if (c.Error.empty()) c.Error = "stbup report: " + why;
  };
  std::set<std::string> given;
  for (std::size_t i = 0; i < args.size() && c.Error.empty(); ++i) {
    const std::string& whole = args[i];
    if (whole.empty()) {
      fail("an argument is empty");
      break;
    }
    if (whole.front() != '-') {
      c.Files.push_back(whole);
      continue;
    }
    std::string arg = whole;
    std::optional<std::string> inlineValue;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    if (arg == "--help" || arg == "-h") {
      if (inlineValue) fail("option '" + arg + "' takes no value");
      c.Help = true;
      continue;
    }
    if (arg != "--since" && arg != "--until" && arg != "--html") {
      fail("unknown option '" + whole + "'");
      break;
    }
    if (!given.insert(arg).second) {
      fail(arg + " is given more than once");
      break;
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      fail("option '" + arg + "' needs a value");
      break;
    }
    if (arg == "--html") {
      // A name that starts with '-' must come with '=': "--html --since" is a slip.
      if (value.empty())
        fail("--html needs a file name");
      else if (!inlineValue && value.front() == '-')
        fail("--html needs a file name, not '" + value + "' (--html=OUT takes one that starts with '-')");
      else
        c.Html = value;
      continue;
    }
    const auto t = ParseBoundTime(value);
    if (!t) {
      fail(arg + " needs a UTC time, YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS, not '" +
           value + "'");
      break;
    }
    (arg == "--since" ? c.Since : c.Until) = t;
  }
  if (c.Error.empty() && c.Help && args.size() > 1) fail("--help stands alone");
  if (c.Error.empty() && !c.Help && c.Files.empty()) fail("no record file given");
  if (c.Error.empty() && c.Since && c.Until && *c.Since >= *c.Until)
    fail("--since must come before --until");
  return c;
}

namespace {

namespace fs = std::filesystem;

// Two names of one file (another spelling, a hard link, a link, on Windows another case).
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Whether the file the page would go to (PageFile) is one of the record files: the page
// would take its place.
std::string PageIsRecordFile(const std::string& page, const std::vector<std::string>& files) {
  std::string why;
  const fs::path target = PageFile(page, why);
  if (!why.empty()) return why;
  for (const std::string& file : files)
    if (SameFile(target, Utf8Path(file)))
      return page + ": cannot be written (it is the record file " + file + ")";
  return "";
}

// Flushes the report's output: what the system would not take (a full disc, a closed output)
// is a report lost.
bool Flushed(std::ostream& out, std::ostream& err) {
  if (out.flush()) return true;
  err << "stbup report: standard output cannot be written" << std::endl;
  return false;
}

}  // namespace

fs::path PageFile(const std::string& name, std::string& why) {
  why.clear();
  fs::path path = Utf8Path(name);
  // As the system follows links when it opens a file, with its bound on how many.
  for (int links = 0;; ++links) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
      why = name + ": cannot be written (" + ec.message() + ")";
      return {};
    }
    if (fs::is_symlink(status)) {
      if (links == 40) {
        why = name + ": cannot be written (too many links)";
        return {};
      }
      const fs::path to = fs::read_symlink(path, ec);
      if (ec) {
        why = name + ": cannot be written (" + ec.message() + ")";
        return {};
      }
      path = to.is_absolute() ? to : path.parent_path() / to;
      continue;
    }
    // Renamed over, a folder or a device would be gone and a file in its place.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      why = name + ": cannot be written (" +
            (fs::is_directory(status) ? "a folder" : "not a regular file") + ")";
      return {};
    }
    return path;
  }
}

std::string WriteWholeFile(const std::string& name, const std::string& content) {
  std::string why;
  const fs::path path = PageFile(name, why);
  if (!why.empty()) return why;
  // Beside the page, so that the rename stays within one file system.
  std::random_device random;
  const fs::path part = fs::path(path).concat(".part-" + std::to_string(random() % 1000000));
  std::error_code ec;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) {
      const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
      return name + ": cannot be written" +
             (fs::is_directory(folder, ec) ? "" : " (no such folder)");
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      fs::remove(part, ec);
      return name + ": cannot be written";
    }
  }
  fs::rename(part, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return name + ": cannot be written (" + ec.message() + ")";
  }
  return "";
}

int RunReport(const std::vector<std::string>& args, const std::string& usage, std::ostream& out,
              std::ostream& err) {
  const TReportCommandLine line = ParseReportCommandLine(args);
  if (!line.Error.empty()) {
    err << line.Error << '\n' << usage << std::endl;
    return 2;
  }
  if (line.Help) {
    out << usage << '\n';
    return Flushed(out, err) ? 0 : 3;
  }
  // Refused before anything is read or printed: the page would replace what it reports on.
  if (!line.Html.empty()) {
    if (const std::string why = PageIsRecordFile(line.Html, line.Files); !why.empty()) {
      err << "stbup report: " << why << std::endl;
      return 3;
    }
  }
  TShift shift;
  shift.Since = line.Since;
  shift.Until = line.Until;
  bool unread = false;
  std::vector<std::pair<std::string, fs::path>> read;
  for (const std::string& file : line.Files) {
    const fs::path path = Utf8Path(file);
    const auto same = std::find_if(read.begin(), read.end(),
                                   [&path](const auto& r) { return SameFile(r.second, path); });
    if (same != read.end()) {
      err << "stbup report: " << file << ": the same file as " << same->first << ", read once\n";
      continue;
    }
    read.emplace_back(file, path);
    if (const std::string why = ReadRecordFile(file, shift); !why.empty()) {
      err << "stbup report: " << why << '\n';
      unread = true;
    }
  }
  // A summary without one of the files would pass for the whole shift.
  if (unread) {
    err.flush();
    return 3;
  }
  const TShiftSummary summary = Summarize(shift);
  out << ShiftText(shift, summary);
  if (!Flushed(out, err)) return 3;
  if (!line.Html.empty()) {
    if (const std::string why = WriteWholeFile(line.Html, ShiftPage(shift, summary)); !why.empty()) {
      err << "stbup report: " << why << std::endl;
      return 3;
    }
  }
  err.flush();
  return 0;
}

}  // namespace stbup::report
