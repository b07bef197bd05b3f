// stbup report FILE... [--since TIME] [--until TIME] [--html OUT]: a shift's summary from its
// record files, on standard output and optionally as a page.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ReportTime.h"

namespace stbup::report {

struct TReportCommandLine {
  std::vector<std::string> Files;
  std::optional<TMillis> Since, Until;
  std::string Html;   // --html: the page's file; empty: none
  bool Help = false;
  std::string Error;  // set: what is wrong with the command line
};

// The arguments after "report".
TReportCommandLine ParseReportCommandLine(const std::vector<std::string>& args);

// `args` are those after "report"; `usage` is the tool's, shown with a usage error.
// Returns the exit status: 0 the report was made, 2 a usage error, 3 a file could not be read,
// the report not written to `out` or the page not written.
int RunReport(const std::vector<std::string>& args, const std::string& usage, std::ostream& out,
              std::ostream& err);

// Where a page named `name` goes: through links to the file they lead to, so that a link stays
// one. Refused (empty, with `why`) when what is there is not a file: a folder, a device.
std::filesystem::path PageFile(const std::string& name, std::string& why);

// Writes `content` to a file beside the page file (PageFile) and renames it over that file, so
// that a reader never finds half of it, nor a failed run a part. Returns why it could not, or "".
std::string WriteWholeFile(const std::string& name, const std::string& content);

}  // namespace stbup::report
