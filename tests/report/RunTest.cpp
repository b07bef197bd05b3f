// `stbup report` as a whole: its command line, its statuses, the text it prints, and the page
// it writes whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "Report.h"
#include "ReportFixture.h"

using namespace report_test;
namespace fs = std::filesystem;

namespace {

// Each case must be refused with status 2, with "stbup report: " and the error, then the usage, on
// stderr, and nothing on stdout.
TEST(ReportCommandLine, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The rejected value and its closing quote are appended to this shared tail in each case.
  const std::string timeError =
      " needs a UTC time, YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS, not '";
  // The cases cover a missing file even when an option is given, an empty argument, unknown
  // options including a bare "-" and "--", missing or malformed values, repeated options, --html
  // followed by an option-like word, equal --since and --until (the same instant is refused too),
  // and --help that is combined or given a value.
  const Case cases[] = {
      {{}, "no record file given"},
      {{"--since", "2026-12-12"}, "no record file given"},
      {{"a.jsonl", ""}, "an argument is empty"},
      {{"a.jsonl", "--boxes", "3"}, "unknown option '--boxes'"},
      {{"a.jsonl", "-"}, "unknown option '-'"},
      {{"a.jsonl", "--"}, "unknown option '--'"},
      {{"a.jsonl", "--since"}, "option '--since' needs a value"},
      {{"a.jsonl", "--since", "yesterday"}, "--since" + timeError + "yesterday'"},
      {{"a.jsonl", "--until=2026-12-12T25:00"}, "--until" + timeError + "2026-12-12T25:00'"},
      {{"a.jsonl", "--since", "2026-12-12", "--since=2026-12-13"}, "--since is given more than once"},
      {{"a.jsonl", "--html", "a.html", "--html", "b.html"}, "--html is given more than once"},
      {{"a.jsonl", "--html="}, "--html needs a file name"},
      {{"a.jsonl", "--html", "--since"},
       "--html needs a file name, not '--since' (--html=OUT takes one that starts with '-')"},
      {{"a.jsonl", "--since", "2026-12-12T10:00", "--until", "2026-12-12T10:00"},
       "--since must come before --until"},
      {{"a.jsonl", "--help"}, "--help stands alone"},
      {{"--help=yes"}, "option '--help' takes no value"},
  };
  for (const Case& c : cases) {
    const TRun run = Report(c.args);
    EXPECT_EQ(run.status, 2) << c.error;
    EXPECT_EQ(run.err, "stbup report: " + c.error + "\nUSAGE\n");
    EXPECT_EQ(run.out, "");
  }
  // The "=" form lets a page name start with '-', which the separate form refuses. Files may sit
  // on either side of options and keep their order.
  const auto line = stbup::report::ParseReportCommandLine(
      {"a.jsonl", "--html=-page.html", "b.jsonl", "--until", "2026-12-13"});
  EXPECT_EQ(line.Error, "");
  EXPECT_EQ(line.Files, (std::vector<std::string>{"a.jsonl", "b.jsonl"}));
  EXPECT_EQ(line.Html, "-page.html");
  // --help on its own succeeds, and the usage goes to stdout rather than stderr.
  const TRun help = Report({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "USAGE\n");
}

// A report without one of its files would pass for the whole shift: nothing is printed.
TEST(ReportRun, AFileThatCannotBeReadGivesThree) {
  TFolder folder;
  const std::string good = folder.Write("good.jsonl", Lines({TRecord{}}));
  // The two unreadable names are a file that does not exist and the test's folder itself.
  for (const std::string& bad : {folder.Name("missing.jsonl"), Utf8(folder.Path())}) {
    const TRun run = Report({good, bad});
    EXPECT_EQ(run.status, 3) << bad;
    EXPECT_EQ(run.out, "");
    // rfind at 0 is a prefix test: the system's reason after the name varies, so only the start is
    // checked.
    EXPECT_EQ(run.err.rfind("stbup report: " + bad + ": ", 0), 0u) << run.err;
  }
}

// Two kinds of emptiness, a file with no lines and records that all fall before --since, both give
// status 0 but print different lines.
TEST(ReportRun, NoRecordsIsAReportToo) {
  TFolder folder;
  const TRun empty = Report({folder.Write("empty.jsonl", "")});
  EXPECT_EQ(empty.status, 0);
  EXPECT_NE(empty.out.find("\nNo records.\n"), std::string::npos) << empty.out;
  const TRun outside = Report({folder.Write("one.jsonl", Lines({TRecord{}})), "--since", "2027-01-01"});
  EXPECT_EQ(outside.status, 0);
  EXPECT_NE(outside.out.find("\nNo records in that span.\n"), std::string::npos) << outside.out;
}

// The whole text for a small shift: columns line up, the stopped show within the failed, a
// box's control characters cannot reach the terminal.
TEST(ReportRun, TheText) {
  TFolder folder;
  TRecord a;
  a.time = "2026-12-12T10:00:00.000Z";
  TRecord b = a;
  b.time = "2026-12-12T10:30:00.000Z";
  b.seconds = 6;
  b.host = "line-pc-10";
  TRecord c = a;
  c.time = "2026-12-12T11:15:00.000Z";
  c.result = "failed";
  c.reason = "stopped";
  c.seconds = 2;
  TRecord d = c;
  d.time = "2026-12-12T11:20:00.000Z";
  d.result = "refused";
  d.reason = "model \x1b[2JMDL-X";
  const std::string file = folder.Write("boxes.jsonl", Lines({a, b, c, d}));
  const TRun run = Report({file});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The span ends at d's start, 11:20:00, plus its 2 s, which gives 1 h 20 min. The upgraded boxes
  // are a (4 s) and b (6 s). By nearest rank the median of two is the first, 4.0 s, and the 95th
  // percentile is the second, 6.0 s. Their rates are 1182850/4 = 295713 and 1182850/6 = 197142
  // B/s, so the median is 197142, and overall is 2365700 bytes over 10 s = 236570. The escape byte
  // in d's reason must come out as the visible text \x1B.
  const std::string want = "Shift report\nFiles:\n  " + file + "  4 records\n" + R"(Boxes: 4, 2026-12-12 10:00:00 to 2026-12-12 11:20:02 UTC (1 h 20 min)

Results
  result     boxes   share
  upgraded       2   50.0%
  failed         1   25.0%
    stopped      1   25.0%
  refused        1   25.0%
  lost           0    0.0%
  all            4  100.0%

Failures by reason
  result   boxes  reason
  failed       1  stopped
  refused      1  model \x1B[2JMDL-X

Per port
  host        port  boxes  upgraded  failed  refused  lost
  line-pc-1   COM1      3         1       1        1     0
  line-pc-10  COM1      1         1       0        0     0

Per host
  host        boxes  upgraded  failed  refused  lost
  line-pc-1       3         1       1        1     0
  line-pc-10      1         1       0        0     0

Per image
  file     type  model     sw        sha256        boxes  upgraded  failed  refused  lost
  builtin  CODE  MDL-P410  01.00.03  bae519771af5      4         2       1        1     0

Boxes per hour (UTC)
  hour              boxes  upgraded  failed  refused  lost
  2026-12-12 10:00      2         2       0        0     0
  2026-12-12 11:00      2         0       1        1     0

Time per upgraded box
  median           4.0 s
  95th percentile  6.0 s
  Of 2 boxes; nearest rank: a time one of the boxes took.

Bytes per second, upgraded boxes
  median   197142 B/s
  overall  236570 B/s
  Overall: 2365700 bytes sent in 10.0 s.
)";
  EXPECT_EQ(run.out, want);
}

TEST(ReportRun, NamesBeyondAsciiAreOpened) {
  TFolder folder;
  // The file and page names carry a non-ASCII letter as UTF-8 bytes, so the report must open them
  // by those bytes. A single record is counted as "1 record", singular.
  const std::string file = folder.Write("J\xc3\xbcrgen-boxes.jsonl", Lines({TRecord{}}));
  const std::string page = folder.Name("Schicht-\xc3\xbc.html");
  const TRun run = Report({file, "--html", page});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(file + "  1 record\n"), std::string::npos) << run.out;
  EXPECT_NE(ReadFile(page).find("<h1>Shift report</h1>"), std::string::npos);
}

// A page that cannot be written gives 3 and leaves nothing behind; one that can replaces the
// old page whole.
TEST(ReportRun, ThePageIsWrittenWholeOrNotAtAll) {
  TFolder folder;
  const std::string records = folder.Write("boxes.jsonl", Lines({TRecord{}}));
  folder.Write("page.html", "old page");
  const TRun replaced = Report({records, "--html", folder.Name("page.html")});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  // A prefix match at 0 shows that the new page starts the file, so nothing of "old page" is left
  // in front of it.
  EXPECT_EQ(ReadFile(folder.Name("page.html")).rfind("<!DOCTYPE html>", 0), 0u);

  // A folder named taken.html makes the page unwritable in a second way, besides a parent folder
  // that does not exist.
  std::filesystem::create_directory(folder.Path() / "taken.html");
  const std::vector<std::string> before = folder.Listing();
  for (const std::string& out : {folder.Name("no-such-folder/page.html"), folder.Name("taken.html")}) {
    const TRun run = Report({records, "--html", out});
    EXPECT_EQ(run.status, 3) << out;
    EXPECT_EQ(run.err.rfind("stbup report: " + out + ": cannot be written", 0), 0u) << run.err;
    // An unchanged listing means no partly written or temporary file was left behind, and
    // taken.html stays empty.
    EXPECT_EQ(folder.Listing(), before) << out;
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path() / "taken.html"));
  }
}

// The page never takes the place of a record file it reports on (by any name), nor of anything
// but a file: refused before anything is printed or written.
TEST(ReportRun, ThePageIsNeverARecordFileNorAnythingButAFile) {
  TFolder folder;
  const std::string records = folder.Write("boxes.jsonl", Lines({TRecord{}}));
  const std::string other = folder.Write("other.jsonl", Lines({TRecord{}}));
  fs::create_hard_link(FromUtf8(records), folder.Path() / "linked.jsonl");
  // Each refused OUT is paired with the reason that must appear in parentheses. The record file is
  // refused under its own name, through "/./", and through a hard link.
  const std::string isRecords = "it is the record file " + records;
  // OUT, and why it is refused.
  std::vector<std::pair<std::string, std::string>> refused = {
      {records, isRecords},
      {Utf8(folder.Path() / "." / "boxes.jsonl"), isRecords},
      {folder.Name("linked.jsonl"), isRecords},
  };
#ifndef _WIN32
  // The link target is relative, so it resolves from the folder that holds the link, which is the
  // record file.
  fs::create_symlink("boxes.jsonl", folder.Path() / "to-records.html");
  fs::create_symlink(folder.Path(), folder.Path() / "to-folder.html");
  // ASSERT stops the test if the fifo cannot be made, before any case depends on it.
  ASSERT_EQ(::mkfifo(folder.Name("fifo.html").c_str(), 0600), 0);
  refused.push_back({folder.Name("to-records.html"), isRecords});
  refused.push_back({folder.Name("to-folder.html"), "a folder"});
  refused.push_back({folder.Name("fifo.html"), "not a regular file"});
#endif
  const std::vector<std::string> before = folder.Listing();
  const std::string content = ReadFile(records);
  for (const auto& [out, why] : refused) {
    // A second record file is also given, so the refusal is checked with more than one file on the
    // line.
    const TRun run = Report({records, other, "--html", out});
    EXPECT_EQ(run.status, 3) << out;
    EXPECT_EQ(run.out, "") << out;
    EXPECT_EQ(run.err, "stbup report: " + out + ": cannot be written (" + why + ")\n");
    // After each refusal, the record file is unchanged, the folder holds the same names, and the
    // link and the fifo are still a link and a fifo.
    EXPECT_EQ(ReadFile(records), content) << out;
    EXPECT_EQ(folder.Listing(), before) << out;
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(folder.Path() / "to-records.html")) << out;
    EXPECT_TRUE(fs::is_fifo(folder.Path() / "fifo.html")) << out;
#endif
  }
}

#ifndef _WIN32
// A link named as the page stays a link: the page goes to the file it leads to, through a
// chain of links, relative ones from their own folder, and to one not made yet.
TEST(ReportRun, ThePageIsWrittenWhereALinkLeads) {
  TFolder folder;
  const std::string records = folder.Write("boxes.jsonl", Lines({TRecord{}}));
  fs::create_directory(folder.Path() / "pages");
  fs::create_directory(folder.Path() / "archive");
  folder.Write("archive/shift-1.html", "old page");
  // latest.html leads to pages/shift.html, which leads to ../archive/shift-1.html, resolved from
  // pages/. next.html leads to archive/shift-2.html, which does not exist yet and must be created.
  fs::create_symlink("../archive/shift-1.html", folder.Path() / "pages" / "shift.html");
  fs::create_symlink("pages/shift.html", folder.Path() / "latest.html");
  fs::create_symlink("archive/shift-2.html", folder.Path() / "next.html");
  const std::pair<const char*, const char*> cases[] = {{"latest.html", "archive/shift-1.html"},
                                                       {"next.html", "archive/shift-2.html"}};
  for (const auto& [link, target] : cases) {
    const TRun run = Report({records, "--html", folder.Name(link)});
    EXPECT_EQ(run.status, 0) << link << ": " << run.err;
    EXPECT_EQ(ReadFile(folder.Name(target)).rfind("<!DOCTYPE html>", 0), 0u) << link;
  }
  EXPECT_TRUE(fs::is_symlink(folder.Path() / "latest.html"));
  EXPECT_TRUE(fs::is_symlink(folder.Path() / "pages" / "shift.html"));
  EXPECT_TRUE(fs::is_symlink(folder.Path() / "next.html"));
  // The top-level listing shows that no file was put in place of a link and none was left beside
  // one.
  EXPECT_EQ(folder.Listing(), (std::vector<std::string>{"archive", "boxes.jsonl", "latest.html",
                                                        "next.html", "pages"}));
}
#endif

// A file named twice, by another spelling or through a hard link is one file: its boxes count
// once, and the repeat is told.
TEST(ReportRun, AFileNamedTwiceIsReadOnce) {
  TFolder folder;
  const std::string a = folder.Write("a.jsonl", Lines({TRecord{}, TRecord{}}));
  const std::string b = folder.Write("b.jsonl", Lines({TRecord{}}));
  fs::create_hard_link(FromUtf8(a), folder.Path() / "hard.jsonl");
  // The repeats are the same name, a spelling through "/./", a hard link and, on Windows, a name
  // in other case.
  const std::vector<std::string> repeats = {
      a,
      Utf8(folder.Path() / "." / "a.jsonl"),
      folder.Name("hard.jsonl"),
#ifdef _WIN32
      folder.Name("A.JSONL"),
#endif
  };
  std::vector<std::string> args = {a, b};
  args.insert(args.end(), repeats.begin(), repeats.end());
  const TRun run = Report(args);
  EXPECT_EQ(run.status, 0);
  // a is named four times but counted once, under its first spelling, so the boxes total 2 + 1 =
  // 3.
  EXPECT_NE(run.out.find("Files:\n  " + a + "  2 records\n  " + b + "  1 record\nBoxes: 3, "),
            std::string::npos)
      << run.out;
  std::string said;
  for (const std::string& r : repeats)
    said += "stbup report: " + r + ": the same file as " + a + ", read once\n";
  EXPECT_EQ(run.err, said);
}

// Output lost at the flush, as on a full disc.
class TLostOutput : public std::streambuf {
 protected:
  // Every character is accepted, and overflow returns a non-eof value even for eof, so writing
  // never fails. Only sync fails, which means only the flush reports the loss.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int sync() override { return -1; }
};

TEST(ReportRun, OutputThatIsLostGivesThree) {
  TFolder folder;
  const std::string records = folder.Write("boxes.jsonl", Lines({TRecord{}}));
  // Both the report's own path and the --help path must notice the failed flush and give 3.
  for (const std::vector<std::string>& args : {std::vector<std::string>{records}, {"--help"}}) {
    TLostOutput lost;
    std::ostream out(&lost);
    std::ostringstream err;
    EXPECT_EQ(stbup::report::RunReport(args, "USAGE", out, err), 3) << args[0];
    EXPECT_EQ(err.str(), "stbup report: standard output cannot be written\n");
  }
}

}  // namespace
