// Reading record files: what counts as a box's record, what is skipped and how it is told,
// and the times the record holds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReportFixture.h"
#include "ReportTime.h"
#include "ShiftRecords.h"

using namespace report_test;
using stbup::report::ParseBoundTime;
using stbup::report::ParseRecordTime;
using stbup::report::ReadRecordFile;
using stbup::report::TShift;

namespace {

// Pairs each skipped line's number with its reason, from the first file read; at(0) throws if no
// file was read.
std::vector<std::pair<std::int64_t, std::string>> Skipped(const TShift& shift) {
  std::vector<std::pair<std::int64_t, std::string>> lines;
  for (const auto& s : shift.Files.at(0).Skipped) lines.emplace_back(s.Line, s.Why);
  return lines;
}

TEST(ShiftRecords, LinesThatAreNotRecordsAreCountedAndToldByLine) {
  TFolder folder;
  // Optional fields may be missing: no reason, box, sent or rate.
  const std::string bare =
      R"({"time":"2026-12-12T10:05:00Z","end":"2026-12-12T10:05:03.500Z","result":"failed",)"
      R"("station":{"host":"pc","port":"COM2"}})";
  // 60000 bytes is under the 64 KiB limit, so this nesting is judged by content and reported as
  // "not a JSON object", not as too long.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  TRecord unknown;
  unknown.result = "exploded";
  // The first 60 characters of a record with no line end after them: the final line gets the extra
  // "cut short at the end of the file".
  const std::string torn = TRecord{}.Line().substr(0, 60);
  const std::string content = TRecord{}.Line() + "\n" +  // 1
                              "\n" +                     // 2: empty, passed over
                              "garbage\n" +              // 3
                              R"({"name":"x","time":1})" "\n" +  // 4
                              "[1,2]\n" +                        // 5
                              "{\"time\":\"\xff\"}\n" +          // 6
                              unknown.Line() + "\r\n" +          // 7
                              std::string(100 * 1024, 'x') + "\n" +  // 8
                              bare + "\r\n" +                        // 9
                              deep + "\n" +                          // 10
                              R"({"time":"2026-12-12T10:00:00Z","end":"2026-12-12T09:00:00Z"})" "\n" +  // 11
                              torn;                                  // 12, no line end
  TShift shift;
  // An empty return means the file was read; bad lines are recorded in the shift, not returned as
  // an error.
  ASSERT_EQ(ReadRecordFile(folder.Write("boxes.jsonl", content), shift), "");
  ASSERT_EQ(shift.Files.size(), 1u);
  EXPECT_EQ(shift.Files[0].Records, 2);
  EXPECT_EQ(shift.Files[0].SkippedCount, 9);
  const std::vector<std::pair<std::int64_t, std::string>> want = {
      {3, "not JSON"},          {4, "no time"},
      {5, "not a JSON object"}, {6, "not UTF-8"},
      {7, "unknown result"},    {8, "longer than 64 KiB"},
      {10, "not a JSON object"}, {11, "end before time"},
      {12, "not JSON, cut short at the end of the file"}};
  EXPECT_EQ(Skipped(shift), want);
  ASSERT_EQ(shift.Boxes.size(), 2u);
  // The record without its optional fields: its time from its ends, no rate.
  EXPECT_EQ(shift.Boxes[1].Port, "COM2");
  // Taken from the two ends: 10:05:03.500 minus 10:05:00 is 3.5 s.
  EXPECT_DOUBLE_EQ(shift.Boxes[1].Seconds, 3.5);
  EXPECT_FALSE(shift.Boxes[1].BytesPerSecond.has_value());
  EXPECT_EQ(shift.Boxes[1].Model, "");
  EXPECT_EQ(shift.Boxes[1].Image.File, "");  // no image named is not the built-in one
}

// ReadRecordLine judges one line; each case expects a box exactly when the reason is empty. The
// times here are 1 s apart: seconds 61 passes, while 61.5 and 1e300 are refused, and a negative
// value has a reason of its own.
TEST(ShiftRecords, WhatARecordNeeds) {
  const std::string station = R"("station":{"host":"pc","port":"COM1"})";
  const std::string times = R"("time":"2026-12-12T10:00:00Z","end":"2026-12-12T10:00:01Z")";
  const std::pair<std::string, std::string> cases[] = {
      {"{" + times + R"(,"result":"lost",)" + station + "}", ""},
      {"{" + times + R"(,"result":"lost"})", "no station"},
      {"{" + times + R"(,"result":"lost","station":"pc"})", "no station"},
      {"{" + times + R"(,"result":"lost","station":{"port":"COM1"}})", "no station host"},
      {"{" + times + R"(,"result":"lost","station":{"host":"pc"}})", "no station port"},
      {"{" + times + "," + station + "}", "no result"},
      {"{" + times + R"(,"result":7,)" + station + "}", "no result"},
      {R"({"end":"2026-12-12T10:00:01Z","result":"lost",)" + station + "}", "no time"},
      {R"({"time":"2026-12-12T10:00:00Z","result":"lost",)" + station + "}", "no end"},
      {R"({"time":"2026-12-12 10:00:00","end":"2026-12-12T10:00:01Z","result":"lost",)" + station + "}",
       "time is not a UTC time"},
      // The times are the record's; a seconds far from them is not stbup's own.
      {"{" + times + R"(,"result":"lost",)" + station + R"(,"seconds":61})", ""},
      {"{" + times + R"(,"result":"lost",)" + station + R"(,"seconds":61.5})",
       "seconds disagrees with time and end"},
      {"{" + times + R"(,"result":"lost",)" + station + R"(,"seconds":1e300})",
       "seconds disagrees with time and end"},
      {"{" + times + R"(,"result":"lost",)" + station + R"(,"seconds":-1})", "seconds below zero"},
  };
  for (const auto& [line, why] : cases) {
    const auto read = stbup::report::ReadRecordLine(line);
    EXPECT_EQ(read.Box.has_value(), why.empty()) << line;
    EXPECT_EQ(read.Why, why) << line;
  }
  // Numbers of the wrong kind count as missing, not as a broken record.
  const auto odd = stbup::report::ReadRecordLine(
      "{" + times + R"(,"result":"upgraded",)" + station +
      R"(,"seconds":"four","bytes_per_second":-3,"sent":{"bytes":2000}})");
  ASSERT_TRUE(odd.Box);
  EXPECT_DOUBLE_EQ(odd.Box->Seconds, 1.0);
  EXPECT_EQ(odd.Box->BytesPerSecond, 2000.0);
}

// One record with a seconds beyond belief leaves the figures as the others make them.
TEST(ShiftRecords, ASecondsFarFromItsTimesIsSkipped) {
  TFolder folder;
  nlohmann::json torn = nlohmann::json::parse(TRecord{}.Line());
  torn["seconds"] = 1e300;
  TRecord slow;
  slow.seconds = 6;
  const std::string file =
      folder.Write("boxes.jsonl", Lines({TRecord{}, slow}) + torn.dump() + "\n");
  const TRun run = Report({file});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const std::string& part :
       {file + "  2 records, 1 line skipped\n", std::string("\n  95th percentile  6.0 s\n"),
        std::string("\n  overall  236570 B/s\n"),
        "Skipped lines (1)\n  " + file + ":3: seconds disagrees with time and end\n"})
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
}

// 64 KiB is read; one byte more is not, and reading goes on at the next line. A file without
// any line end is one line, skipped as a whole.
TEST(ShiftRecords, LineLimitAtItsEdge) {
  TFolder folder;
  std::string atLimit = TRecord{}.Line();
  atLimit += std::string(64 * 1024 - atLimit.size(), ' ');  // JSON allows trailing blanks
  ASSERT_EQ(atLimit.size(), stbup::report::kMaxLineBytes);
  TShift shift;
  ASSERT_EQ(ReadRecordFile(folder.Write("edge.jsonl", atLimit + "\n" + atLimit + " \n" + TRecord{}.Line() + "\n"),
                           shift),
            "");
  EXPECT_EQ(shift.Files[0].Records, 2);
  EXPECT_EQ(Skipped(shift), (std::vector<std::pair<std::int64_t, std::string>>{{2, "longer than 64 KiB"}}));

  TShift endless;
  ASSERT_EQ(ReadRecordFile(folder.Write("endless.jsonl", std::string(3 * 1024 * 1024, '{')), endless), "");
  EXPECT_EQ(endless.Files[0].Records, 0);
  EXPECT_EQ(Skipped(endless), (std::vector<std::pair<std::int64_t, std::string>>{{1, "longer than 64 KiB"}}));
}

// Ten are listed per file, then how many more; the line numbers count empty lines too.
TEST(ShiftRecords, SkippedLinesAreListedTenPerFile) {
  TFolder folder;
  std::string many;
  for (int i = 0; i < 13; ++i) many += "oops\n\n";
  const std::string a = folder.Write("a.jsonl", many);
  const std::string b = folder.Write("b.jsonl", "oops\n" + TRecord{}.Line() + "\n");
  const TRun run = Report({a, b});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string want = "Skipped lines (14)\n";
  for (int line = 1; line <= 19; line += 2) want += "  " + a + ":" + std::to_string(line) + ": not JSON\n";
  want += "  " + a + ": and 3 more\n";
  want += "  " + b + ":1: not JSON\n";
  EXPECT_NE(run.out.find(want), std::string::npos) << run.out;
  // The 13 empty lines of a are neither records nor skipped lines.
  EXPECT_NE(run.out.find("0 records, 13 lines skipped"), std::string::npos) << run.out;
}

// A record time needs a full date and time ending in Z. Fractions keep milliseconds and drop
// further digits: ".04" and ".040999" both give 40 ms. Times before 1970 are negative:
// 1969-12-31T23:00:00Z is -3600000. 29 February is valid in 2024 but not in 2026; hour 24, minute
// 60, month 13, an offset, an empty fraction, missing seconds and a trailing blank are all
// refused.
TEST(ReportTime, RecordTimes) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-12T10:00:00.040Z", 1797069600040},
      {"2026-12-12T10:00:00.04Z", 1797069600040},
      {"2026-12-12T10:00:00.040999Z", 1797069600040},
      {"2024-02-29T23:59:59.999Z", 1709251199999},
      {"1969-12-31T23:00:00Z", -3600000},
      {"2000-03-01T00:00:00Z", 951868800000},
      {"2026-02-29T10:00:00Z", std::nullopt},
      {"2026-12-12T24:00:00Z", std::nullopt},
      {"2026-12-12T10:60:00Z", std::nullopt},
      {"2026-13-01T10:00:00Z", std::nullopt},
      {"2026-12-12T10:00:00", std::nullopt},
      {"2026-12-12T10:00:00.Z", std::nullopt},
      {"2026-12-12T10:00:00+01:00", std::nullopt},
      {"2026-12-12T10:00Z", std::nullopt},
      {"2026-12-12T10:00:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(ParseRecordTime(text), ms) << text;

  // A bound time may be a bare date, with or without Z, or a date with hours and minutes. A bare
  // hour or fractional seconds are refused. 2026-12-12 is midnight, 1797033600000; adding 10:00
  // adds 36000000 ms.
  const std::pair<const char*, std::optional<std::int64_t>> bounds[] = {
      {"2026-12-12", 1797033600000},
      {"2026-12-12Z", 1797033600000},
      {"2026-12-12T10:00", 1797069600000},
      {"2026-12-12T10:00:07Z", 1797069607000},
      {"2026-12-12T10", std::nullopt},
      {"2026-12-12T10:00:07.5", std::nullopt},
      {"2026-12-12T", std::nullopt},
      {"12/12/2026", std::nullopt},
      {"2026-12-32", std::nullopt},
      {"Z", std::nullopt},
  };
  for (const auto& [text, ms] : bounds) EXPECT_EQ(ParseBoundTime(text), ms) << text;
}

// Walks every day from 1000-01-01 to 2999-12-31 with a running day count and checks both
// conversions against it. A day past the month's end breaks out without counting, so the next
// month starts from the same count.
TEST(ReportTime, DaysAndDatesAgreeEveryDayOfTwoThousandYears) {
  std::int64_t days = stbup::report::DaysFromCivil(1000, 1, 1);
  for (int year = 1000; year < 3000; ++year)
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= 31; ++day) {
        int y = 0, m = 0, d = 0;
        stbup::report::CivilFromDays(days, y, m, d);
        if (m != month) break;  // the month had fewer days
        ASSERT_EQ(std::make_tuple(y, m, d), std::make_tuple(year, month, day)) << days;
        ASSERT_EQ(stbup::report::DaysFromCivil(year, month, day), days);
        ++days;
      }
  // Formatting drops the milliseconds and rounds toward the earlier second: -1 ms shows as
  // 23:59:59 on the day before the epoch.
  EXPECT_EQ(stbup::report::DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(stbup::report::FormatTime(1797069600040), "2026-12-12 10:00:00");
  EXPECT_EQ(stbup::report::FormatTime(-1), "1969-12-31 23:59:59");
}

}  // namespace
