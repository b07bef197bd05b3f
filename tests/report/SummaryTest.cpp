// The shift's figures from records whose figures are known: results, reasons, ports and hosts,
// hours, times and rates, and the span --since and --until cut.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ReportFixture.h"
#include "ShiftRecords.h"
#include "Report.h"
#include "ShiftSummary.h"

using namespace report_test;
using stbup::report::TResult;
using stbup::report::TShift;
using stbup::report::TShiftSummary;
using stbup::report::TTally;

namespace {

TShift Read(const TFolder& folder, const std::vector<TRecord>& records) {
  TShift shift;
  const std::string why = stbup::report::ReadRecordFile(folder.Write("boxes.jsonl", Lines(records)), shift);
  if (!why.empty()) ADD_FAILURE() << why;
  return shift;
}

// boxes, upgraded, failed, refused, lost, stopped
using TCounts = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
TCounts Counts(const TTally& t) {
  return {t.Boxes, t.Of(TResult::Upgraded), t.Of(TResult::Failed), t.Of(TResult::Refused),
          t.Of(TResult::Lost), t.Stopped};
}

TRecord Box(const char* time, const char* result = "upgraded", const char* reason = "",
            const char* host = "line-pc-1", const char* port = "COM1") {
  TRecord r;
  r.time = time;
  r.result = result;
  r.reason = reason;
  r.host = host;
  r.port = port;
  return r;
}

// Two PCs each with a COM1: four ports, not three.
TEST(ShiftSummary, ResultsReasonsPortsAndHosts) {
  TFolder folder;
  const std::vector<TRecord> records = {
      Box("2026-12-12T10:00:00Z"),
      Box("2026-12-12T10:01:00Z", "failed", "stopped"),
      Box("2026-12-12T10:02:00Z", "failed", "flash write error", "line-pc-2", "COM1"),
      Box("2026-12-12T10:03:00Z", "failed", "flash write error", "line-pc-2", "COM2"),
      Box("2026-12-12T10:04:00Z", "refused", "flash write error"),
      Box("2026-12-12T10:05:00Z", "refused", "hardware 1A.81.85, image 1A.80.85", "line-pc-2", "COM1"),
      Box("2026-12-12T10:06:00Z", "lost", "", "line-pc-1", "COM2"),
      Box("2026-12-12T10:07:00Z", "upgraded", "", "line-pc-2", "COM1"),
      Box("2026-12-12T10:08:00Z", "upgraded", "", "line-pc-2", "COM1"),
      Box("2026-12-12T10:09:00Z", "failed", "Flash write error", "line-pc-2", "COM1"),
  };
  const TShiftSummary s = stbup::report::Summarize(Read(folder, records));
  EXPECT_EQ(Counts(s.All), TCounts(10, 3, 4, 2, 1, 1));

  // Grouped by result and exact text, the most frequent first; ties in the results' order.
  std::vector<std::tuple<TResult, std::string, std::int64_t>> reasons;
  for (const auto& r : s.Reasons) reasons.emplace_back(r.Result, r.Reason, r.Count);
  const std::vector<std::tuple<TResult, std::string, std::int64_t>> wantReasons = {
      {TResult::Failed, "flash write error", 2},
      {TResult::Failed, "Flash write error", 1},
      {TResult::Failed, "stopped", 1},
      {TResult::Refused, "flash write error", 1},
      {TResult::Refused, "hardware 1A.81.85, image 1A.80.85", 1},
      {TResult::Lost, "", 1},
  };
  EXPECT_EQ(reasons, wantReasons);

  std::vector<std::tuple<std::string, std::string, TCounts>> ports;
  for (const auto& p : s.Ports) ports.emplace_back(p.Host, p.Port, Counts(p.Tally));
  const std::vector<std::tuple<std::string, std::string, TCounts>> wantPorts = {
      {"line-pc-1", "COM1", {3, 1, 1, 1, 0, 1}},
      {"line-pc-1", "COM2", {1, 0, 0, 0, 1, 0}},
      {"line-pc-2", "COM1", {5, 2, 2, 1, 0, 0}},
      {"line-pc-2", "COM2", {1, 0, 1, 0, 0, 0}},
  };
  EXPECT_EQ(ports, wantPorts);
  ASSERT_EQ(s.Hosts.size(), 2u);
  EXPECT_EQ(Counts(s.Hosts[0].Tally), TCounts(4, 1, 1, 1, 1, 1));
  EXPECT_EQ(Counts(s.Hosts[1].Tally), TCounts(6, 2, 3, 1, 0, 0));
}

// An image is its SHA-256: a record made before stbup named the image file was the built-in
// image's, and the same bytes under another name are the same image. The images come in the
// order they were first used, whatever order their records were read in.
TEST(ShiftSummary, PerImage) {
  TFolder folder;
  const std::string builtin = TRecord{}.sha256;
  TRecord named = Box("2026-12-12T10:05:00Z");
  TRecord old = Box("2026-12-12T10:06:00Z", "failed", "stopped");
  old.file.reset();
  TRecord file = Box("2026-12-12T10:00:00Z");
  file.file = "p410-2.bin";
  file.sha256 = "c0ffee" + std::string(58, '1');
  file.sw = "01.00.04";
  TRecord copy = Box("2026-12-12T10:07:00Z", "refused", "hardware 1A.81.85, image 1A.80.85");
  copy.file = "p410-2 copy.bin";
  copy.sha256 = file.sha256;
  copy.sw = "01.00.04";
  const std::string records = folder.Write("boxes.jsonl", Lines({named, old, copy, file}));
  TShift shift;
  ASSERT_EQ(stbup::report::ReadRecordFile(records, shift), "");
  const TShiftSummary s = stbup::report::Summarize(shift);

  // sha256, files, sw, counts
  using TImageRow = std::tuple<std::string, std::vector<std::string>, std::string, TCounts>;
  std::vector<TImageRow> images;
  for (const auto& i : s.Images)
    images.emplace_back(i.Image.Sha256, i.Files, i.Image.Sw, Counts(i.Tally));
  const std::vector<TImageRow> want = {
      {file.sha256, {"p410-2 copy.bin", "p410-2.bin"}, "01.00.04", {2, 1, 0, 1, 0, 0}},
      {builtin, {"builtin"}, "01.00.03", {2, 1, 1, 0, 0, 1}},
  };
  EXPECT_EQ(images, want);

  const TRun run = Report({records});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string table = R"(
Per image
  file                         type  model     sw        sha256        boxes  upgraded  failed  refused  lost
  p410-2 copy.bin, p410-2.bin  CODE  MDL-P410  01.00.04  c0ffee111111      2         1       0        1     0
  builtin                      CODE  MDL-P410  01.00.03  bae519771af5      2         1       1        0     0
)";
  EXPECT_NE(run.out.find(table), std::string::npos) << run.out;
}

// The UTC hour of each box's start, across midnight, the empty hour between shown as such.
TEST(ShiftSummary, HoursAcrossMidnight) {
  TFolder folder;
  const TShiftSummary s = stbup::report::Summarize(Read(
      folder, {Box("2026-12-12T23:10:00Z"), Box("2026-12-12T23:59:59.999Z", "failed", "x"),
               Box("2026-12-13T00:00:00Z", "refused", "y"), Box("2026-12-13T02:30:00Z", "lost")}));
  std::vector<std::pair<std::string, TCounts>> hours;
  for (const auto& h : s.Hours) hours.emplace_back(stbup::report::FormatTime(h.Hour, false), Counts(h.Tally));
  const std::vector<std::pair<std::string, TCounts>> want = {
      {"2026-12-12 23:00", {2, 1, 1, 0, 0, 0}},
      {"2026-12-13 00:00", {1, 0, 0, 1, 0, 0}},
      {"2026-12-13 01:00", {0, 0, 0, 0, 0, 0}},
      {"2026-12-13 02:00", {1, 0, 0, 0, 1, 0}},
  };
  EXPECT_EQ(hours, want);

  // Over a week apart, only the hours with boxes are rows.
  const TShiftSummary apart = stbup::report::Summarize(
      Read(folder, {Box("2026-12-01T08:00:00Z"), Box("2026-12-12T09:00:00Z")}));
  EXPECT_EQ(apart.Hours.size(), 2u);
}

TEST(ShiftSummary, NearestRankPercentiles) {
  struct Case {
    std::vector<double> sorted;
    double median, p95;
  };
  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(i);
  std::vector<double> hundredOne;
  for (int i = 1; i <= 101; ++i) hundredOne.push_back(i);
  const Case cases[] = {
      {{7}, 7, 7},
      {{1, 2}, 1, 2},
      {{1, 2, 3, 4, 5}, 3, 5},
      {twenty, 10, 19},
      {hundredOne, 51, 96},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stbup::report::NearestRank(c.sorted, 50), c.median) << c.sorted.size();
    EXPECT_EQ(stbup::report::NearestRank(c.sorted, 95), c.p95) << c.sorted.size();
  }
}

// Times and rates are the upgraded boxes' alone; a box without sent.bytes is left out of
// the overall rate, on both sides of the division.
TEST(ShiftSummary, TimesAndRatesOfUpgradedBoxes) {
  TFolder folder;
  std::vector<TRecord> records;
  const double seconds[] = {6, 2, 5, 3, 4};
  const std::int64_t bytes[] = {600000, 400000, 500000, 300000, 400000};  // 100k, 200k, 100k, 100k, 100k B/s
  for (int i = 0; i < 5; ++i) {
    TRecord r = Box("2026-12-12T10:00:00Z");
    r.seconds = seconds[i];
    r.bytes = bytes[i];
    records.push_back(r);
  }
  TRecord noBytes = Box("2026-12-12T10:10:00Z");
  noBytes.seconds = 100;
  noBytes.bytes.reset();
  records.push_back(noBytes);
  TRecord failed = Box("2026-12-12T10:20:00Z", "failed", "x");
  failed.seconds = 1;
  failed.bytes = 9000000;
  records.push_back(failed);

  const TShiftSummary s = stbup::report::Summarize(Read(folder, records));
  EXPECT_EQ(s.UpgradedSeconds, (std::vector<double>{2, 3, 4, 5, 6, 100}));
  EXPECT_EQ(s.MedianSeconds, 4);
  EXPECT_EQ(s.P95Seconds, 100);
  EXPECT_EQ(s.MedianBytesPerSecond, 100000);
  EXPECT_EQ(s.UpgradedBytes, 2200000);
  EXPECT_EQ(s.UpgradedBytesSeconds, 20);
  EXPECT_EQ(s.OverallBytesPerSecond, 110000);
}

// --since takes a box that began at its time, --until one that began just before its time.
TEST(ShiftSummary, SinceAndUntilAtTheirEdges) {
  TFolder folder;
  const std::string file = folder.Write(
      "boxes.jsonl", Lines({Box("2026-12-12T09:59:59.999Z"), Box("2026-12-12T10:00:00.000Z"),
                            Box("2026-12-12T11:59:59.999Z"), Box("2026-12-12T12:00:00.000Z")}));
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> times;
  };
  const Case cases[] = {
      {{"--since", "2026-12-12T10:00", "--until", "2026-12-12T12:00Z"},
       {"2026-12-12 10:00:00", "2026-12-12 11:59:59"}},
      {{"--since=2026-12-12T10:00:00"}, {"2026-12-12 10:00:00", "2026-12-12 11:59:59", "2026-12-12 12:00:00"}},
      {{"--until=2026-12-12"}, {}},
      {{"--since=2026-12-13"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(file);
    const auto line = stbup::report::ParseReportCommandLine(args);
    ASSERT_EQ(line.Error, "");
    TShift shift;
    shift.Since = line.Since;
    shift.Until = line.Until;
    ASSERT_EQ(stbup::report::ReadRecordFile(file, shift), "");
    std::vector<std::string> times;
    for (const auto& box : shift.Boxes) times.push_back(stbup::report::FormatTime(box.Time));
    EXPECT_EQ(times, c.times) << c.options.front();
    EXPECT_EQ(shift.Files[0].Records, 4);
    EXPECT_EQ(shift.Files[0].OutsideSpan, 4 - static_cast<std::int64_t>(c.times.size()));
  }
}

}  // namespace
