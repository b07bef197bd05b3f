/*
 * Builds the plain-text shift report: the record files with names padded to the widest one, the
 * filter and span lines, each table from ShiftTables in aligned columns, then the skipped lines.
 * AddTable makes every cell printable before measuring it, so column widths follow what the
 * terminal shows, and Padded fills each cell to its width on the left or right. The tables are
 * built only when the summary has boxes.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "ReportText.h"
#include "ShiftTables.h"
#include "ShiftViews.h"

namespace stbup::report {

namespace {

constexpr const char* kIndent = "  ";

std::string Padded(const std::string& text, std::size_t width, char align) {
  // std::min keeps the subtraction from wrapping when the text is wider than the column: width 5
  // and a 3-column text give 2 spaces, a 7-column text gives none.
  const std::string pad(width - std::min(width, Columns(text)), ' ');
  return align == 'r' ? pad + text : text + pad;
}

void AddTable(std::string& out, const TTable& table) {
  out += '\n' + table.Title + '\n';
  std::vector<std::vector<std::string>> lines;
  if (HasHead(table)) lines.push_back(table.Head);
  for (const TTableRow& row : table.Rows) {
    std::vector<std::string> cells;
    for (const std::string& cell : row.Cells) cells.push_back(Printable(cell));
    // Part rows get their indent before the widths are measured, so the first column widens to
    // hold it.
    if (row.Part) cells.front().insert(0, kIndent);
    lines.push_back(std::move(cells));
  }
  // One width per entry of Align; each cell's index picks its width and its alignment.
  std::vector<std::size_t> widths(table.Align.size(), 0);
  for (const auto& cells : lines)
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], Columns(cells[i]));
  // A table without rows prints neither head nor rows, only its title and any note.
  if (!table.Rows.empty()) {
    for (const auto& cells : lines) {
      std::string line = kIndent;
      for (std::size_t i = 0; i < cells.size(); ++i)
        line += (i ? "  " : "") + Padded(cells[i], widths[i], table.Align[i]);
      // Cuts the padding that a left-aligned last column leaves at the end of the line.
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + '\n';
    }
  }
  if (!table.Note.empty()) out += kIndent + table.Note + '\n';
}

}  // namespace

std::string ShiftText(const TShift& shift, const TShiftSummary& summary) {
  std::string out = "Shift report\n";
  std::size_t nameWidth = 0;
  for (const TRecordFileRead& f : shift.Files) nameWidth = std::max(nameWidth, Columns(Printable(f.Name)));
  out += "Files:\n";
  for (const TRecordFileRead& f : shift.Files)
    out += kIndent + Padded(Printable(f.Name), nameWidth, 'l') + "  " + FileLine(f) + '\n';
  if (const std::string filter = FilterLine(shift); !filter.empty()) out += "Only " + filter + '\n';
  if (summary.All.Boxes == 0) {
    out += "No records";
    // With a filter the text reads "No records in that span." instead of "No records."
    out += FilterLine(shift).empty() ? ".\n" : " in that span.\n";
  } else {
    out += "Boxes: " + std::to_string(summary.All.Boxes) + ", " + SpanLine(summary) + '\n';
    const TShiftTables t = ShiftTables(summary);
    for (const TTable* table :
         {&t.Results, &t.Reasons, &t.Ports, &t.Hosts, &t.Images, &t.Hours, &t.Times, &t.Rates})
      AddTable(out, *table);
  }
  std::int64_t skipped = 0;
  // The heading counts every skipped line in every file, though SkippedLines may list only some of
  // them.
  for (const TRecordFileRead& f : shift.Files) skipped += f.SkippedCount;
  if (skipped > 0) {
    out += "\nSkipped lines (" + std::to_string(skipped) + ")\n";
    for (const std::string& line : SkippedLines(shift)) out += kIndent + Printable(line) + '\n';
  }
  return out;
}

}  // namespace stbup::report
