// The report's tables, made once from the figures and shown both as text and as a page.
#pragma once

#include <string>
#include <vector>

#include "ShiftSummary.h"

namespace stbup::report {

struct TTableRow {
  std::vector<std::string> Cells;  // as they are: each view makes them safe to show
  bool Part = false;               // a part of the row above (the stopped among the failed)
};

struct TTable {
  std::string Title;
  std::vector<std::string> Head;  // all empty: the table shows no head
  std::string Align;  // per column: 'l' or 'r'
  std::vector<TTableRow> Rows;
  std::string Note;  // under the table; empty: none
};

inline bool HasHead(const TTable& t) {
  for (const std::string& h : t.Head)
    if (!h.empty()) return true;
  return false;
}

struct TShiftTables {
  TTable Results, Reasons, Ports, Hosts, Images, Hours, Times, Rates;
};
TShiftTables ShiftTables(const TShiftSummary& s);

// "FILE:LINE: why" for each skipped line listed, and "FILE: and N more" after them.
std::vector<std::string> SkippedLines(const TShift& shift);

// "12 records, 3 lines skipped, 2 outside the span" for one file.
std::string FileLine(const TRecordFileRead& file);
// "2026-12-12 10:00:00 to 2026-12-12 13:04:10 UTC (3 h 4 min)"
std::string SpanLine(const TShiftSummary& s);
// "since 2026-12-12 11:00:00 and before ..."; empty without --since and --until.
std::string FilterLine(const TShift& shift);

std::string Seconds(double s);  // "4.1 s"
std::string Rate(double bytesPerSecond);  // "289012 B/s"

}  // namespace stbup::report
