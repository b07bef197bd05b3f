/*
 * Splits settings text into lines and reads values from them. IniValueIn walks the lines from
 * IniLines and uses IniSection to track whether it is inside the wanted section. For each line
 * there it asks IniValueOf and returns the first match. SameText compares names, folding letter
 * case byte by byte with tolower.
 */
#include "IniText.h"

#include <cctype>

namespace stbup {

std::vector<std::string> IniLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    // CR LF is one line end, and a lone CR or LF is another. "a\r\nb" gives "a\r" and "b". Empty
    // text gives no lines, and a final line end adds no empty line.
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      lines.push_back(text.substr(from, end + 1 - from));  // CR LF: the CR stays
      from = end + 2;
    } else {
      lines.push_back(text.substr(from, end - from));
      from = end + 1;
    }
  }
  return lines;
}

std::string IniTrim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  // A line of only blanks or CRs trims to empty.
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<std::string> IniSection(const std::string& line) {
  const std::string t = IniTrim(line);
  // Only the brackets are stripped, not the blanks inside them, so "[]" names an empty section.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return t.substr(1, t.size() - 2);
  return std::nullopt;
}

std::optional<std::string> IniValueOf(const std::string& line, const std::string& name) {
  const auto eq = line.find('=');
  if (eq == std::string::npos || !SameText(IniTrim(line.substr(0, eq)), name))
    return std::nullopt;
  std::string value = line.substr(eq + 1);
  // The name is trimmed but the value keeps its blanks; only the CR that IniLines left is dropped.
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}

std::optional<std::string> IniValueIn(const std::string& text, const std::string& section,
                                        const std::string& key) {
  bool inSection = false;
  for (const std::string& line : IniLines(text)) {
    if (const auto name = IniSection(line)) {
      // A later header of the same name starts the search again, and a header of any other name
      // ends it, so a key under another section is never found.
      inSection = SameText(*name, section);
    } else if (inSection) {
      if (auto value = IniValueOf(line, key)) return value;
    }
  }
  return std::nullopt;
}

}  // namespace stbup
