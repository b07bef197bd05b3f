// The page: self-contained, a record's texts kept as text, and charts that show the counts.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ReportFixture.h"

using namespace report_test;

namespace {

std::string Page(const TFolder& folder, const std::vector<TRecord>& records) {
  const std::string page = folder.Name("page.html");
  const TRun run = Report({folder.Write("boxes.jsonl", Lines(records)), "--html", page});
  EXPECT_EQ(run.status, 0) << run.err;
  return ReadFile(page);
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Texts a record may hold that markup must not take: they come out as text, in the tables, the
// charts' labels and their tooltips alike.
TEST(ShiftPage, RecordTextsStayText) {
  TFolder folder;
  TRecord evil;
  evil.result = "failed";
  evil.reason = "<script>alert(\"x\")</script>";
  evil.host = "pc\"1' onload='x";
  evil.port = "<b>COM1</b>";
  evil.model = "</title><script>";
  evil.file = "<b>p410.bin";
  TRecord link = evil;
  link.reason = "see https://example.org/";
  const std::string page = Page(folder, {evil, link, TRecord{}});
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("://"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("' onload"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("pc&quot;1&#39; onload=&#39;x"), std::string::npos);
  EXPECT_NE(page.find("<td>&lt;b&gt;p410.bin, builtin</td>"), std::string::npos);
}

// Nothing outside the page: no script, no link, no style or image fetched from elsewhere.
TEST(ShiftPage, SelfContained) {
  TFolder folder;
  TRecord failed;
  failed.result = "failed";
  failed.reason = "flash write error";
  const std::string page = Page(folder, {TRecord{}, failed});
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* absent : {"<script", "://", "<link", "<img", "url(", "@import", "src=", "href="})
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  EXPECT_NE(page.find("<style>"), std::string::npos);
  EXPECT_GE(CountOf(page, "<svg "), 4u);  // hours, timeline, reasons, times
}

// One rectangle per box on the timeline, in its result's colour, on its own port's lane.
TEST(ShiftPage, TimelineHasEachBox) {
  TFolder folder;
  std::vector<TRecord> records;
  const char* results[] = {"upgraded", "failed", "refused", "lost", "upgraded", "upgraded", "failed"};
  for (int i = 0; i < 7; ++i) {
    TRecord r;
    r.time = "2026-12-12T1" + std::to_string(i) + ":00:00.000Z";
    r.result = results[i];
    r.host = i % 2 ? "pc-a" : "pc-b";
    records.push_back(r);
  }
  const std::string page = Page(folder, records);
  EXPECT_EQ(CountOf(page, "<rect class=\"box "), 7u);
  EXPECT_EQ(CountOf(page, "<rect class=\"box r-upgraded\""), 3u);
  EXPECT_EQ(CountOf(page, "<rect class=\"box r-failed\""), 2u);
  // Two lanes: pc-a's boxes on one row, pc-b's on the other.
  const std::regex box(R"re(<rect class="box [^"]*" x="[^"]*" y="([^"]*)")re");
  std::map<std::string, int> rows;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), box); it != std::sregex_iterator(); ++it)
    ++rows[(*it)[1]];
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_NE(page.find("<title>MDL-P410, lost, 2026-12-12 13:00:00 to 13:00:04 UTC</title>"), std::string::npos);
}

// Each hour's bar is stacked from one rectangle per result, each as tall as its count.
TEST(ShiftPage, HourBarsMatchTheCounts) {
  TFolder folder;
  std::vector<TRecord> records;
  auto add = [&records](const char* time, const char* result, int n) {
    for (int i = 0; i < n; ++i) {
      TRecord r;
      r.time = time;
      r.result = result;
      records.push_back(r);
    }
  };
  add("2026-12-12T22:10:00Z", "upgraded", 4);
  add("2026-12-12T22:40:00Z", "failed", 2);
  add("2026-12-12T23:05:00Z", "upgraded", 1);
  add("2026-12-13T00:59:59Z", "lost", 3);
  const std::string page = Page(folder, records);
  const std::regex bar(
      R"re(<rect class="r-([a-z]+)" x="[^"]*" y="[^"]*" width="[^"]*" height="([^"]*)" data-hour="([^"]*)" data-result="([a-z]+)" data-count="([0-9]+)")re");
  std::map<std::string, int> counts;
  std::vector<double> perBox;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), bar); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    EXPECT_EQ(m[1], m[4]);
    counts[m[3].str() + " " + m[4].str()] += std::stoi(m[5]);
    perBox.push_back(std::stod(m[2]) / std::stoi(m[5]));
  }
  const std::map<std::string, int> want = {{"2026-12-12 22:00 upgraded", 4},
                                           {"2026-12-12 22:00 failed", 2},
                                           {"2026-12-12 23:00 upgraded", 1},
                                           {"2026-12-13 00:00 lost", 3}};
  EXPECT_EQ(counts, want);
  ASSERT_FALSE(perBox.empty());
  for (const double h : perBox) EXPECT_NEAR(h, perBox.front(), 0.1);
}

}  // namespace
