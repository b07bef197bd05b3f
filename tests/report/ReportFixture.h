// Record files made by the tests: boxes whose figures are known, written as stbup writes them,
// in a folder of the test's own; and the report run on them as `stbup report` runs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace report_test {

// One box's record. `time` is "2026-12-12T10:00:00Z"-like; the end is `seconds` after it.
struct TRecord {
  std::string time = "2026-12-12T10:00:00.000Z";
  double seconds = 4;
  std::string result = "upgraded";
  std::string reason;
  std::string host = "line-pc-1";
  std::string port = "COM1";
  std::string model = "MDL-P410";
  std::optional<std::int64_t> bytes = 1182850;  // sent.bytes; none: left out
  // The image: `file` none is left out, as in the records made before stbup named it.
  std::optional<std::string> file = "builtin";
  std::string sha256 = "bae519771af5304d002fd459b77177cb986a85f90a539c133c59e1919e8832cc";
  std::string sw = "01.00.03";

  std::string Line() const;  // the JSON object on one line, without the line end
};

// The lines joined, each with its line end.
std::string Lines(const std::vector<TRecord>& records);

// A fresh folder under the system's temporary folder, removed with what it holds.
class TFolder {
 public:
  TFolder();
  ~TFolder();
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Writes `content` as the file `name` (UTF-8) and returns its path as UTF-8.
  std::string Write(const std::string& name, const std::string& content) const;
  std::string Name(const std::string& name) const;  // the path of `name`, as UTF-8
  std::vector<std::string> Listing() const;         // the names it holds, sorted

 private:
  std::filesystem::path path_;
};

std::string Utf8(const std::filesystem::path& p);
std::filesystem::path FromUtf8(const std::string& s);
std::string ReadFile(const std::string& name);

struct TRun {
  int status = -1;
  std::string out, err;
};
// `stbup report ARGS...` in this process; "USAGE" stands for the tool's usage.
TRun Report(const std::vector<std::string>& args);

}  // namespace report_test
