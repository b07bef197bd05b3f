// What a run left behind, read as text: files, their lines, and the fields of a record line.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The value of "key" in a record line (within the object "section" when given) as it stands:
// a number, or a string without its quotes.
inline std::string Field(const std::string& record, const std::string& key,
                         const std::string& section = "") {
  const std::string tag = "\"" + key + "\":";
  const auto in = section.empty() ? 0 : record.find("\"" + section + "\":{");
  if (in == std::string::npos) return "(none)";
  const auto at = record.find(tag, in);
  if (at == std::string::npos) return "(none)";
  std::size_t from = at + tag.size();
  if (record[from] == '"') {
    const auto end = record.find('"', from + 1);
    return record.substr(from + 1, end - from - 1);
  }
  const auto end = record.find_first_of(",}", from);
  return record.substr(from, end - from);
}

}  // namespace e2e
