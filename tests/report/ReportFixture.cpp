/*
 * Builds record files for the report tests and runs the report on them. TRecord::Line writes one
 * record as a single JSON line with its keys in a fixed order and fixed values for every field a
 * test does not set, and Lines joins such lines. TFolder owns a fresh temporary folder, writes
 * files into it by UTF-8 name and removes it on destruction. Report runs the report in this
 * process, with string streams for its output and error.
 */
#include "ReportFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Report.h"
#include "ReportTime.h"

namespace fs = std::filesystem;

namespace report_test {

namespace {

// FormatTime puts a space at index 10, between date and time, and that becomes 'T'. The
// milliseconds are padded by dropping the leading digit of 1000 + ms: 7 ms gives "1007", so the
// result ends in ".007Z".
std::string Iso(stbup::report::TMillis t) {
  std::string text = stbup::report::FormatTime(t);
  text[10] = 'T';
  const auto ms = static_cast<int>(t % 1000);
  return text + '.' + std::to_string(1000 + ms).substr(1) + 'Z';
}

}  // namespace

std::string TRecord::Line() const {
  const auto began = stbup::report::ParseRecordTime(time);
  // A time that does not parse would silently become a record the test never meant, so it throws
  // instead.
  if (!began) throw std::invalid_argument("not a record's time: " + time);
  const auto ended = *began + static_cast<stbup::report::TMillis>(std::llround(seconds * 1000));
  // ordered_json keeps insertion order, so "bytes", when present, sits between "retries" and
  // "crc32".
  nlohmann::ordered_json sent = {{"blocks", 1152}, {"retries", 0}};
  if (bytes) sent["bytes"] = *bytes;
  sent["crc32"] = 2862933555u;
  nlohmann::ordered_json image = {{"type", "CODE"},   {"model", "MDL-P410"}, {"hw", "1A.80.85"},
                                  {"sw", sw},         {"start_block", 0},    {"blocks", 1152},
                                  {"bytes", 1182774}, {"sha256", sha256}};
  if (file) image["file"] = *file;
  // bytes_per_second follows the record's own figures: the defaults, 1182850 bytes over 4 s, give
  // 295712.5, which llround makes 295713. A record without bytes, or with seconds not above zero,
  // gets 0.
  const nlohmann::ordered_json record = {
      {"time", time},
      {"end", Iso(ended)},
      {"tool", {{"name", "stbup"}, {"version", "0.1.0"}}},
      {"station", {{"host", host}, {"port", port}, {"device", "/dev/ttyUSB0"}, {"adapter", ""}}},
      {"box", {{"loader", "L 1022"}, {"model", model}, {"hw", "1A.80.85"}, {"sw", "01.00.03"}}},
      {"image", image},
      {"sent", sent},
      {"result", result},
      {"reason", reason},
      {"seconds", seconds},
      {"bytes_per_second", bytes && seconds > 0 ? std::llround(static_cast<double>(*bytes) / seconds) : 0},
  };
  return record.dump();
}

std::string Lines(const std::vector<TRecord>& records) {
  std::string text;
  for (const TRecord& r : records) text += r.Line() + '\n';
  return text;
}

std::string Utf8(const fs::path& p) {
  // Going through u8string keeps the bytes as UTF-8 whatever narrow encoding the platform uses for
  // paths.
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

fs::path FromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

TFolder::TFolder() {
  std::random_device random;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The test's name and a random number keep the folders of different tests and of repeated runs
  // apart. Outside a test, the name part is empty.
  path_ = fs::temp_directory_path() /
          ("stbup-report-" + std::string(test ? test->name() : "") + "-" + std::to_string(random()));
  fs::create_directories(path_);
}

TFolder::~TFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

std::string TFolder::Name(const std::string& name) const { return Utf8(path_ / FromUtf8(name)); }

std::string TFolder::Write(const std::string& name, const std::string& content) const {
  const fs::path p = path_ / FromUtf8(name);
  std::ofstream out(p, std::ios::binary);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + Utf8(p));
  return Utf8(p);
}

std::vector<std::string> TFolder::Listing() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(path_)) names.push_back(Utf8(e.path().filename()));
  // directory_iterator has no set order, and sorting lets listings taken at different times be
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(FromUtf8(name), std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string here, not an exception.
  text << in.rdbuf();
  return text.str();
}

TRun Report(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  TRun run;
  run.status = stbup::report::RunReport(args, "USAGE", out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace report_test
