/*
 * Builds the shift's HTML page as one self-contained string, with inline CSS, tables from
 * ShiftTables and SVG charts drawn from the summary. Every record text goes through HtmlText
 * before it enters markup or an attribute. Coordinates are written by Num with one decimal.
 * ShiftPage joins the parts in a fixed order. The files section and the skipped lines always
 * appear; the charts and the analysis tables appear only when the summary counts at least one box.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ReportText.h"
#include "ShiftTables.h"
#include "ShiftViews.h"

namespace stbup::report {

namespace {

// One colour per result, the same in every chart and table.
const char* Colour(TResult r) {
  switch (r) {
    case TResult::Upgraded: return "#2e7d32";
    case TResult::Failed: return "#c62828";
    case TResult::Refused: return "#ef8f00";
    case TResult::Lost: return "#757575";
  }
  // Reached only for a value outside the four named results.
  return "#000";
}

// The class is "r-" plus the result's name, which ties each bar and legend key to the colour rule
// Style writes for it.
std::string Class(TResult r) { return std::string("r-") + ResultName(r); }

std::string Num(double v) { return Fixed(v, 1); }

std::string Style() {
  // print-color-adjust asks the browser to keep the bar and key colours when the page is printed,
  // rather than dropping them as backgrounds.
  std::string css =
      "body{font:14px/1.4 sans-serif;color:#111;background:#fff;margin:24px auto;max-width:960px;"
      "padding:0 16px}"
      "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}"
      "h1{font-size:22px;margin:0 0 8px}"
      "h2{font-size:17px;margin:28px 0 8px;border-bottom:1px solid #bbb}"
      "table{border-collapse:collapse;margin:4px 0}"
      "th,td{padding:2px 12px 2px 0;text-align:left;vertical-align:top}"
      "th{border-bottom:1px solid #888;font-weight:600}"
      "td.r,th.r{text-align:right}"
      "tr.part td:first-child{padding-left:20px}"
      "p.note{margin:4px 0;color:#444}"
      "section{break-inside:avoid}"
      "svg{display:block;max-width:100%;height:auto;margin:6px 0}"
      "svg text{font:12px sans-serif;fill:#333}"
      "svg .axis{stroke:#888;stroke-width:1}"
      "svg .grid{stroke:#ddd;stroke-width:1}"
      "span.key{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;"
      "vertical-align:-1px}"
      "@media print{body{margin:0;max-width:none}h2{break-after:avoid}}";
  // One rule per result sets both fill, for SVG shapes, and background, for the legend's HTML
  // spans, so charts and keys share a colour.
  for (const TResult r : kResults)
    css += "." + Class(r) + "{fill:" + Colour(r) + ";background:" + Colour(r) + "}";
  return css;
}

// width and height equal the viewBox, so one unit is one pixel until the CSS max-width scales the
// chart down.
std::string SvgOpen(int width, int height, const std::string& label) {
  return "<svg viewBox=\"0 0 " + std::to_string(width) + ' ' + std::to_string(height) +
         "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
         "\" role=\"img\" aria-label=\"" + HtmlText(label) + "\">\n";
}

std::string Text(double x, double y, const std::string& text, const char* anchor = "start") {
  return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" text-anchor=\"" + anchor + "\">" +
         HtmlText(text) + "</text>\n";
}

std::string Line(double x1, double y1, double x2, double y2, const char* cls) {
  return "<line class=\"" + std::string(cls) + "\" x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) +
         "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y2) + "\"/>\n";
}

// A rectangle with its tooltip; `extra` holds more attributes.
std::string Rect(const std::string& cls, double x, double y, double w, double h,
                 const std::string& title, const std::string& extra = "") {
  // `extra` goes in unescaped, so callers pass attributes already quoted; record text enters only
  // through the escaped title.
  return "<rect class=\"" + cls + "\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) +
         "\" height=\"" + Num(h) + '"' + extra + "><title>" + HtmlText(title) + "</title></rect>\n";
}

std::string Legend() {
  std::string html = "<p class=\"note\">";
  for (const TResult r : kResults)
    html += "<span class=\"key " + Class(r) + "\"></span>" + ResultName(r);
  return html + "</p>\n";
}

// Each label step of `count` slots, so that at most `most` labels show.
std::size_t LabelStep(std::size_t count, std::size_t most) { return std::max<std::size_t>(1, (count + most - 1) / most); }

std::string HourChart(const TShiftSummary& s) {
  constexpr int kWidth = 900, kHeight = 260, kLeft = 40, kRight = 10, kTop = 12, kBottom = 30;
  // With these margins the plot is 850 by 218 pixels.
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  // Starting at 1 keeps unit finite when every hour counts zero boxes.
  std::int64_t most = 1;
  for (const THourTally& h : s.Hours) most = std::max(most, h.Tally.Boxes);
  // A few hours keep bars of a bar's width, not the chart's.
  const double slot = std::min(plotW / static_cast<double>(s.Hours.size()), 60.0);
  // Pixels per box, so the busiest hour reaches the top grid line that is labelled with `most`.
  const double unit = plotH / static_cast<double>(most);
  const double base = kTop + plotH;
  std::string svg = SvgOpen(kWidth, kHeight, "Boxes per hour, by result");
  svg += Line(kLeft, kTop, kLeft + plotW, kTop, "grid");
  svg += Text(kLeft - 6, kTop + 4, std::to_string(most), "end");
  svg += Text(kLeft - 6, base + 4, "0", "end");
  // With 40 hours, step is (40+15)/16 = 3, so hours 0, 3, ..., 39 are labelled: 14 labels.
  const std::size_t step = LabelStep(s.Hours.size(), 16);
  for (std::size_t i = 0; i < s.Hours.size(); ++i) {
    const THourTally& h = s.Hours[i];
    const std::string hour = FormatTime(h.Hour, false);
    // Each bar takes the middle 80% of its slot, starting 10% in.
    const double x = kLeft + slot * static_cast<double>(i) + slot * 0.1;
    double top = base;
    // Stacks the results bottom-up in kResults order; each segment sits on the top of the one
    // before. Results with no boxes draw nothing.
    for (const TResult r : kResults) {
      const std::int64_t n = h.Tally.Of(r);
      if (n == 0) continue;
      const double height = unit * static_cast<double>(n);
      top -= height;
      svg += Rect(Class(r), x, top, slot * 0.8, height,
                  hour + " UTC, " + ResultName(r) + ": " + std::to_string(n),
                  " data-hour=\"" + hour + "\" data-result=\"" + ResultName(r) + "\" data-count=\"" +
                      std::to_string(n) + '"');
    }
    // substr(11) keeps "HH:MM" from FormatTime's "YYYY-MM-DD HH:MM".
    if (i % step == 0) svg += Text(x + slot * 0.4, base + 16, hour.substr(11), "middle");
  }
  svg += Line(kLeft, base, kLeft + plotW, base, "axis");
  return svg + "</svg>\n";
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` into at most about `most` bins.
double NiceStep(double range, int most) {
  // A tenth of a second at the finest: finer says nothing of a box that takes seconds.
  const double rough = std::max(range / most, 0.1);
  // For a range of 37 s cut into at most 20 bins: rough is 1.85 and power is 1, so the first of 1,
  // 2 and 5 that reaches 1.85 is 2, giving bins of 2 s.
  const double power = std::pow(10, std::floor(std::log10(rough)));
  for (const double m : {1.0, 2.0, 5.0})
    if (m * power >= rough) return m * power;
  return 10 * power;
}

std::string TimeHistogram(const TShiftSummary& s) {
  constexpr int kWidth = 900, kHeight = 240, kLeft = 40, kRight = 10, kTop = 12, kBottom = 36;
  const std::vector<double>& times = s.UpgradedSeconds;
  // Treats front and back as the least and greatest time, and needs at least one. ShiftPage calls
  // this only when UpgradedSeconds is not empty.
  const double step = NiceStep(times.back() - times.front(), 20);
  // from snaps down to a multiple of step. Times from 3.4 to 40.2 with step 2 give from 2 and
  // floor(38.2/2)+1 = 20 bins.
  const double from = std::floor(times.front() / step) * step;
  const auto bins = static_cast<std::size_t>(std::floor((times.back() - from) / step)) + 1;
  std::vector<std::int64_t> counts(bins, 0);
  for (const double t : times)
    ++counts[std::min(bins - 1, static_cast<std::size_t>(std::floor((t - from) / step)))];
  const std::int64_t most = *std::max_element(counts.begin(), counts.end());
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  const double slot = plotW / static_cast<double>(bins), base = kTop + plotH;
  // Steps below a second, such as 0.5, need one decimal; whole steps need none.
  const int decimals = step < 1 ? 1 : 0;
  std::string svg = SvgOpen(kWidth, kHeight, "Time per upgraded box");
  svg += Line(kLeft, kTop, kLeft + plotW, kTop, "grid");
  svg += Text(kLeft - 6, kTop + 4, std::to_string(most), "end");
  svg += Text(kLeft - 6, base + 4, "0", "end");
  // bins+1 edge labels are spread so that about 12 at most show.
  const std::size_t labelStep = LabelStep(bins + 1, 12);
  for (std::size_t i = 0; i < bins; ++i) {
    const double lo = from + step * static_cast<double>(i);
    const double x = kLeft + slot * static_cast<double>(i);
    if (counts[i] > 0) {
      const double h = plotH * static_cast<double>(counts[i]) / static_cast<double>(most);
      svg += Rect(Class(TResult::Upgraded), x + 1, base - h, slot - 2, h,
                  Fixed(lo, decimals) + " to " + Fixed(lo + step, decimals) + " s: " +
                      std::to_string(counts[i]) + (counts[i] == 1 ? " box" : " boxes"),
                  " data-count=\"" + std::to_string(counts[i]) + '"');
    }
  }
  for (std::size_t i = 0; i <= bins; i += labelStep)
    svg += Text(kLeft + slot * static_cast<double>(i), base + 16,
                Fixed(from + step * static_cast<double>(i), decimals), "middle");
  svg += Text(kLeft + plotW, base + 32, "seconds", "end");
  svg += Line(kLeft, base, kLeft + plotW, base, "axis");
  return svg + "</svg>\n";
}

std::string ReasonBars(const TShiftSummary& s) {
  constexpr int kWidth = 900, kRow = 36, kLeft = 10, kRight = 60;
  // The chart grows with the reasons, 36 pixels a row plus 8.
  const int height = kRow * static_cast<int>(s.Reasons.size()) + 8;
  std::int64_t most = 1;
  for (const TReasonCount& r : s.Reasons) most = std::max(most, r.Count);
  const double plotW = kWidth - kLeft - kRight;
  std::string svg = SvgOpen(kWidth, height, "Boxes not upgraded, by reason");
  for (std::size_t i = 0; i < s.Reasons.size(); ++i) {
    const TReasonCount& r = s.Reasons[i];
    const double y = kRow * static_cast<double>(i);
    const std::string reason = r.Reason.empty() ? "(none given)" : r.Reason;
    // Long reasons are cut on the chart; the table and the tooltip have them whole.
    const std::string label = Cut(std::string(ResultName(r.Result)) + ": " + reason, 110);
    // At least 2 pixels wide, so a count far below the largest still shows.
    const double w = std::max(2.0, plotW * static_cast<double>(r.Count) / static_cast<double>(most));
    svg += Text(kLeft, y + 13, label);
    svg += Rect(Class(r.Result), kLeft, y + 17, w, 14,
                std::string(ResultName(r.Result)) + ", " + reason + ": " + std::to_string(r.Count),
                " data-count=\"" + std::to_string(r.Count) + '"');
    svg += Text(kLeft + w + 6, y + 28, std::to_string(r.Count));
  }
  return svg + "</svg>\n";
}

std::string Timeline(const TShift& shift, const TShiftSummary& s) {
  constexpr int kWidth = 900, kRow = 22, kLeft = 170, kRight = 10, kTop = 6, kBottom = 24;
  const int height = kTop + kRow * static_cast<int>(s.Ports.size()) + kBottom;
  const double plotW = kWidth - kLeft - kRight;
  // At least 1 ms, so a shift whose first and last times coincide does not divide by zero.
  const double span = static_cast<double>(std::max<TMillis>(1, s.Last - s.First));
  auto xOf = [&](TMillis t) { return kLeft + plotW * static_cast<double>(t - s.First) / span; };
  // Maps each host and port pair to its row, in the order of s.Ports.
  std::map<std::pair<std::string, std::string>, std::size_t> lanes;
  std::string svg = SvgOpen(kWidth, height, "Each box on its port over time");
  for (std::size_t i = 0; i < s.Ports.size(); ++i) {
    lanes[{s.Ports[i].Host, s.Ports[i].Port}] = i;
    const double y = kTop + kRow * static_cast<double>(i);
    svg += Text(kLeft - 8, y + 15, Cut(s.Ports[i].Host + ' ' + s.Ports[i].Port, 26), "end");
    svg += Line(kLeft, y + kRow, kLeft + plotW, y + kRow, "grid");
  }
  const double base = kTop + kRow * static_cast<double>(s.Ports.size());
  // The first start and the last end at the ends; between them whole hours, as many hours
  // apart as keep them at most about ten, each clear of the ends' labels.
  svg += Text(kLeft, base + 17, FormatTime(s.First).substr(11));
  svg += Text(kLeft + plotW, base + 17, FormatTime(s.Last).substr(11), "end");
  // A 25-hour span gives 26 hours, and (26+9)/10 = 3, so a line falls every 3 hours from the first
  // whole hour after First.
  const TMillis hours = (s.Last - s.First) / kMillisPerHour + 1;
  const TMillis every = std::max<TMillis>(1, (hours + 9) / 10) * kMillisPerHour;
  for (TMillis t = HourOf(s.First) + kMillisPerHour; t <= s.Last; t += every) {
    const double x = xOf(t);
    svg += Line(x, kTop, x, base + 4, "grid");
    // Labels within 70 pixels of either end are left off, so they do not overlap the end labels.
    if (x - kLeft > 70 && kLeft + plotW - x > 70)
      svg += Text(x, base + 17, FormatTime(t, false).substr(11), "middle");
  }
  svg += Line(kLeft, base, kLeft + plotW, base, "axis");
  for (const TBox& box : shift.Boxes) {
    const double y = kTop + kRow * static_cast<double>(lanes[{box.Host, box.Port}]);
    const double x = xOf(box.Time);
    // At least 1.5 pixels wide, so a very short visit still shows.
    const double w = std::max(1.5, xOf(box.End) - x);
    std::string title = (box.Model.empty() ? "(not identified)" : box.Model) + ", " +
                        ResultName(box.Result);
    if (!box.Reason.empty()) title += " (" + box.Reason + ")";
    // The end keeps only its time of day; substr(11) drops the date.
    title += ", " + FormatTime(box.Time) + " to " + FormatTime(box.End).substr(11) + " UTC";
    svg += Rect("box " + Class(box.Result), x, y + 3, w, kRow - 6, title);
  }
  return svg + "</svg>\n";
}

std::string Table(const TTable& table) {
  // A table with no rows gives nothing, so its section holds only its title and note.
  if (table.Rows.empty()) return "";
  std::string html = "<table>\n";
  if (HasHead(table)) {
    html += "<tr>";
    // Align holds one letter per column; 'r' right-aligns both the header and the cells of that
    // column.
    for (std::size_t i = 0; i < table.Head.size(); ++i)
      html += std::string(table.Align[i] == 'r' ? "<th class=\"r\">" : "<th>") +
              HtmlText(table.Head[i]) + "</th>";
    html += "</tr>\n";
  }
  for (const TTableRow& row : table.Rows) {
    // Rows marked Part are indented by the tr.part rule in Style.
    html += row.Part ? "<tr class=\"part\">" : "<tr>";
    for (std::size_t i = 0; i < row.Cells.size(); ++i)
      html += std::string(table.Align[i] == 'r' ? "<td class=\"r\">" : "<td>") +
              HtmlText(row.Cells[i]) + "</td>";
    html += "</tr>\n";
  }
  return html + "</table>\n";
}

std::string Section(const std::string& title, const std::string& body) {
  return "<section>\n<h2>" + HtmlText(title) + "</h2>\n" + body + "</section>\n";
}

std::string Note(const std::string& text) { return "<p class=\"note\">" + HtmlText(text) + "</p>\n"; }

}  // namespace

std::string ShiftPage(const TShift& shift, const TShiftSummary& summary) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Shift report";
  // The title names the first box's time only when there is one.
  if (summary.All.Boxes > 0) html += ", " + HtmlText(FormatTime(summary.First, false)) + " UTC";
  html += "</title>\n<style>" + Style() + "</style>\n</head>\n<body>\n<h1>Shift report</h1>\n";
  if (summary.All.Boxes > 0)
    html += "<p>" + std::to_string(summary.All.Boxes) + " boxes, " + HtmlText(SpanLine(summary)) + "</p>\n";
  else
    html += std::string("<p>No records") + (FilterLine(shift).empty() ? "." : " in that span.") + "</p>\n";
  if (const std::string filter = FilterLine(shift); !filter.empty()) html += Note("Only " + filter + ".");
  std::string files = "<table>\n";
  for (const TRecordFileRead& f : shift.Files)
    files += "<tr><td>" + HtmlText(f.Name) + "</td><td>" + HtmlText(FileLine(f)) + "</td></tr>\n";
  html += Section("Files", files + "</table>\n");
  if (summary.All.Boxes > 0) {
    // The charts and the analysis tables appear only with at least one box, since the charts
    // divide by and index into the summary's counts.
    const TShiftTables t = ShiftTables(summary);
    // A table's section, with a chart above the table.
    auto section = [](const TTable& table, const std::string& chart = "") {
      return Section(table.Title, chart + Table(table) + (table.Note.empty() ? "" : Note(table.Note)));
    };
    html += section(t.Results);
    html += section(t.Hours, Legend() + HourChart(summary));
    html += Section("Timeline per port", Legend() + Timeline(shift, summary));
    // ReasonBars and TimeHistogram are called only when they have data: an empty histogram would
    // read front() and back() of an empty vector.
    html += section(t.Reasons, summary.Reasons.empty() ? "" : ReasonBars(summary));
    html += section(t.Times, summary.UpgradedSeconds.empty() ? "" : TimeHistogram(summary));
    html += section(t.Rates);
    html += section(t.Ports);
    html += section(t.Hosts);
    html += section(t.Images);
  }
  std::string skipped;
  // Each skipped line is escaped like any record text, so it shows as text and not as markup.
  for (const std::string& line : SkippedLines(shift)) skipped += "<li>" + HtmlText(line) + "</li>\n";
  if (!skipped.empty()) html += Section("Skipped lines", "<ul>\n" + skipped + "</ul>\n");
  return html + "</body>\n</html>\n";
}

}  // namespace stbup::report
