/*
 * Lays the shift summary out as titled tables and single report lines for the report to print.
 * ShiftTables fills one TTable per section with a title, column heads, a string of l and r letters
 * (one per column), rows, and a note for when a table has nothing to show. The per-tally tables
 * take their trailing columns from TallyHead and AddTally, which must list the same columns in the
 * same order. The other functions format the file, span, filter and skipped-line summaries.
 */
#include "ShiftTables.h"

#include "ReportText.h"

namespace stbup::report {

namespace {

std::string Share(std::int64_t part, std::int64_t whole) {
  // A share of a zero whole shows as zero rather than dividing by zero; 3 of 8 shows 37.5%.
  return Fixed(whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0, 1) +
         "%";
}

// boxes, then one column per result
void AddTally(std::vector<std::string>& cells, const TTally& t) {
  cells.push_back(std::to_string(t.Boxes));
  for (const TResult r : kResults) cells.push_back(std::to_string(t.Of(r)));
}

// Takes the leading column names by value and appends boxes, then the results in kResults order,
// which is the order AddTally fills its cells in.
std::vector<std::string> TallyHead(std::vector<std::string> head) {
  head.push_back("boxes");
  for (const TResult r : kResults) head.push_back(ResultName(r));
  return head;
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

std::string Duration(TMillis ms) {
  // Rounds to the nearest minute: 89,999 ms is 1 min, 90,000 ms is 2 min, and 3,750,000 ms is 63
  // minutes, shown as 1 h 3 min.
  const std::int64_t minutes = (ms + 30000) / 60000;
  if (minutes < 60) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

std::string Seconds(double s) { return Fixed(s, 1) + " s"; }
std::string Rate(double bytesPerSecond) { return Fixed(bytesPerSecond, 0) + " B/s"; }

std::string FileLine(const TRecordFileRead& file) {
  std::string line = Plural(file.Records, "record", "records");
  if (file.SkippedCount > 0) line += ", " + Plural(file.SkippedCount, "line", "lines") + " skipped";
  if (file.OutsideSpan > 0) line += ", " + std::to_string(file.OutsideSpan) + " outside the span";
  return line;
}

std::string SpanLine(const TShiftSummary& s) {
  return FormatTime(s.First) + " to " + FormatTime(s.Last) + " UTC (" + Duration(s.Last - s.First) +
         ")";
}

std::string FilterLine(const TShift& shift) {
  std::string line;
  if (shift.Since) line = "since " + FormatTime(*shift.Since);
  // With both bounds set this gives "since A, before B". With neither, the line stays empty and is
  // returned empty.
  if (shift.Until) line += (line.empty() ? "" : ", ") + std::string("before ") + FormatTime(*shift.Until);
  return line.empty() ? line : "boxes that began " + line + " UTC";
}

std::vector<std::string> SkippedLines(const TShift& shift) {
  std::vector<std::string> lines;
  for (const TRecordFileRead& f : shift.Files) {
    for (const TSkippedLine& s : f.Skipped)
      lines.push_back(f.Name + ':' + std::to_string(s.Line) + ": " + s.Why);
    // Skipped holds at most kMaxSkippedListed entries, so a file with 14 skipped lines gives ten
    // listed lines and "and 4 more".
    if (const auto more = f.SkippedCount - static_cast<std::int64_t>(f.Skipped.size()); more > 0)
      lines.push_back(f.Name + ": and " + std::to_string(more) + " more");
  }
  return lines;
}

TShiftTables ShiftTables(const TShiftSummary& s) {
  TShiftTables t;

  TTable& results = t.Results;
  results = {"Results", {"result", "boxes", "share"}, "lrr", {}, {}};
  for (const TResult r : kResults) {
    results.Rows.push_back({{ResultName(r), std::to_string(s.All.Of(r)), Share(s.All.Of(r), s.All.Boxes)}});
    // Stopped boxes are a subset of the failed ones, so their row follows failed and is marked by
    // the row's second value; the rows above "all" therefore do not add up to it.
    if (r == TResult::Failed && s.All.Stopped > 0)
      results.Rows.push_back(
          {{kStoppedReason, std::to_string(s.All.Stopped), Share(s.All.Stopped, s.All.Boxes)}, true});
  }
  // The all row reads 100.0% whenever there is at least one box.
  results.Rows.push_back({{"all", std::to_string(s.All.Boxes), Share(s.All.Boxes, s.All.Boxes)}});

  TTable& reasons = t.Reasons;
  reasons = {"Failures by reason", {"result", "boxes", "reason"}, "lrl", {}, {}};
  for (const TReasonCount& r : s.Reasons)
    reasons.Rows.push_back(
        {{ResultName(r.Result), std::to_string(r.Count), r.Reason.empty() ? "(none given)" : r.Reason}});
  // Reasons lists every box that was not upgraded, so an empty list means no failure to show.
  if (s.Reasons.empty()) reasons.Note = "Every box was upgraded.";

  TTable& ports = t.Ports;
  ports = {"Per port", TallyHead({"host", "port"}), "llrrrrr", {}, {}};
  for (const TPortTally& p : s.Ports) {
    TTableRow row{{p.Host, p.Port}};
    AddTally(row.Cells, p.Tally);
    ports.Rows.push_back(std::move(row));
  }

  TTable& hosts = t.Hosts;
  hosts = {"Per host", TallyHead({"host"}), "lrrrrr", {}, {}};
  for (const THostTally& h : s.Hosts) {
    TTableRow row{{h.Host}};
    AddTally(row.Cells, h.Tally);
    hosts.Rows.push_back(std::move(row));
  }

  TTable& images = t.Images;
  images = {
      "Per image", TallyHead({"file", "type", "model", "sw", "sha256"}), "lllllrrrrr", {}, {}};
  for (const TImageTally& i : s.Images) {
    std::string files;
    for (const std::string& f : i.Files)
      files += (files.empty() ? "" : ", ") + (f.empty() ? std::string("(not recorded)") : f);
    // Twelve digits tell a shift's few images apart; the record has the whole.
    TTableRow row{{files, i.Image.Type, i.Image.Model, i.Image.Sw, i.Image.Sha256.substr(0, 12)}};
    AddTally(row.Cells, i.Tally);
    images.Rows.push_back(std::move(row));
  }

  TTable& hours = t.Hours;
  hours = {"Boxes per hour (UTC)", TallyHead({"hour"}), "lrrrrr", {}, {}};
  for (const THourTally& h : s.Hours) {
    TTableRow row{{FormatTime(h.Hour, false)}};
    AddTally(row.Cells, h.Tally);
    hours.Rows.push_back(std::move(row));
  }

  TTable& times = t.Times;
  times = {"Time per upgraded box", {"", ""}, "lr", {}, {}};
  if (s.MedianSeconds) {
    times.Rows.push_back({{"median", Seconds(*s.MedianSeconds)}});
    // Summarize sets P95Seconds together with MedianSeconds, so it is present here too.
    times.Rows.push_back({{"95th percentile", Seconds(*s.P95Seconds)}});
    times.Note = "Of " + Plural(static_cast<std::int64_t>(s.UpgradedSeconds.size()), "box", "boxes") +
                 "; nearest rank: a time one of the boxes took.";
  } else {
    times.Note = "No box was upgraded.";
  }

  TTable& rates = t.Rates;
  rates = {"Bytes per second, upgraded boxes", {"", ""}, "lr", {}, {}};
  if (s.MedianBytesPerSecond) rates.Rows.push_back({{"median", Rate(*s.MedianBytesPerSecond)}});
  if (s.OverallBytesPerSecond) {
    rates.Rows.push_back({{"overall", Rate(*s.OverallBytesPerSecond)}});
    // Spells out the overall rate as its two sums, which count only upgraded boxes whose records
    // gave sent.bytes.
    rates.Note = "Overall: " + Fixed(s.UpgradedBytes, 0) + " bytes sent in " +
                 Seconds(s.UpgradedBytesSeconds) + ".";
  }
  // This fallback note is set only when neither rate could be shown; a median without an overall
  // rate leaves the note empty.
  if (rates.Rows.empty()) rates.Note = "No upgraded box gave its rate.";
  return t;
}

}  // namespace stbup::report
