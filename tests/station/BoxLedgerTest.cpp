// What an unattended run keeps of each box: the line on standard error, the JSON record,
// and records appended by several stations at once.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BoxLedger.h"
#include "EventLoop.h"
#include "StationTestSupport.h"

using namespace stbup;

namespace {

TBoxReport Report() {
  TBoxReport b;
  b.Loader = "L 1022";
  b.Model = "MDL-P410";
  b.Hw = "1A.80.85";
  b.Sw = "01.00.02";
  b.Ids = "0,0,0,MDL-P410,01,00,02,1A,80,85";
  b.Blocks = 1152;
  b.Retries = 2;
  b.Bytes = 1025 * 1154;
  b.Crc32 = 0xCBF43926;
  return b;
}

// The run's numbers for a ledger's visits, as a run with this one lane gives them.
std::function<int()> Numbering() {
  return [n = 0]() mutable { return ++n; };
}

TEST(BoxRecord, OneJsonObjectOnOneLineWithEveryKey) {
  TStationFacts station{"bench-3", "COM2", "/dev/serial/by-id/usb-x", "USB Cable \xB5"};
  TImageFacts image{"CODE", "MDL-P410", "1A.80.85", "01.00.03", 0, 1152, 1182774, "ab12",
                    "p410-1.bin"};
  // 2026-12-12T10:00:00.000Z
  const TWallTime began{std::chrono::milliseconds(1797069600000LL)};
  const std::string line = BoxRecordLine(began, began + std::chrono::milliseconds(2500), 2.5,
                                         station, image, Report(), TBoxResult::Failed,
                                         "flash CRC bad");
  EXPECT_EQ(line.find('\n'), std::string::npos);
  nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
  ASSERT_TRUE(r.is_object()) << line;
  EXPECT_EQ(r["time"], "2026-12-12T10:00:00.000Z");
  EXPECT_EQ(r["end"], "2026-12-12T10:00:02.500Z");
  EXPECT_EQ(r["tool"]["name"], "stbup");
  EXPECT_EQ(r["tool"]["version"], STBUP_VERSION);
  EXPECT_EQ(r["station"]["host"], "bench-3");
  EXPECT_EQ(r["station"]["port"], "COM2");
  EXPECT_EQ(r["station"]["device"], "/dev/serial/by-id/usb-x");
  EXPECT_EQ(r["station"]["adapter"], "USB Cable \u00B5");  // a byte taken as Latin-1
  EXPECT_EQ(r["box"]["loader"], "L 1022");
  EXPECT_EQ(r["box"]["sw"], "01.00.02");
  EXPECT_EQ(r["box"]["ids"], "0,0,0,MDL-P410,01,00,02,1A,80,85");
  EXPECT_EQ(r["image"]["file"], "p410-1.bin");
  EXPECT_EQ(r["image"]["type"], "CODE");
  EXPECT_EQ(r["image"]["blocks"], 1152);
  EXPECT_EQ(r["image"]["bytes"], 1182774);
  EXPECT_EQ(r["image"]["sha256"], "ab12");
  EXPECT_EQ(r["sent"]["blocks"], 1152);
  EXPECT_EQ(r["sent"]["retries"], 2);
  EXPECT_EQ(r["sent"]["bytes"], 1025 * 1154);
  EXPECT_EQ(r["sent"]["crc32"], 0xCBF43926LL);  // above 2^31: not negative
  EXPECT_EQ(r["result"], "failed");
  EXPECT_EQ(r["reason"], "flash CRC bad");
  EXPECT_DOUBLE_EQ(r["seconds"].get<double>(), 2.5);
  EXPECT_DOUBLE_EQ(r["bytes_per_second"].get<double>(), 1025.0 * 1154 / 2.5);
  // Written as the whole number it is, as the records so far have it.
  EXPECT_NE(line.find("\"bytes_per_second\":473140}"), std::string::npos) << line;
}

// The station's names (and the image file's) come as UTF-8 and are written once-encoded; the
// box's texts are bytes, each a Latin-1 character. The same bytes in either place show the
// difference. Facts that name no image file are the built-in image's.
TEST(BoxRecord, StationNamesAreUtf8AndBoxTextsLatin1) {
  const std::string utf8 = "J\xC3\xBCrgen";              // "Jürgen"
  const std::string asLatin1 = "J\xC3\x83\xC2\xBCrgen";  // its two bytes as two characters
  struct Case {
    const char* section;
    const char* key;
    std::string TStationFacts::*station;
    std::string TBoxReport::*box;
    std::string TImageFacts::*image;
    std::string want;
  };
  const Case cases[] = {
      {"station", "host", &TStationFacts::Host, nullptr, nullptr, utf8},
      {"station", "port", &TStationFacts::Port, nullptr, nullptr, utf8},
      {"station", "device", &TStationFacts::Device, nullptr, nullptr, utf8},
      {"station", "adapter", &TStationFacts::Adapter, nullptr, nullptr, utf8},
      {"box", "model", nullptr, &TBoxReport::Model, nullptr, asLatin1},
      {"image", "file", nullptr, nullptr, &TImageFacts::File, utf8},
  };
  for (const Case& c : cases) {
    TStationFacts station;
    TBoxReport box = Report();
    TImageFacts image;
    if (c.station) station.*c.station = utf8;
    if (c.box) box.*c.box = utf8;
    if (c.image) image.*c.image = utf8;
    const std::string line =
        BoxRecordLine({}, {}, 1, station, image, box, TBoxResult::Upgraded, "");
    const nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(r.is_object()) << line;
    EXPECT_EQ(r[c.section][c.key], c.want) << c.key;
    if (!c.image) {
      EXPECT_EQ(r["image"]["file"], "builtin") << c.key;
    }
    // The characters themselves, not escapes.
    EXPECT_NE(line.find("\"" + c.want + "\""), std::string::npos) << c.key << ": " << line;
  }
}

TEST(BoxLedger, OneLinePerBoxOnStandardError) {
  std::vector<std::string> lines;
  TBoxLedger ledger(nullptr, "", [&](const std::string& l) { lines.push_back(l); }, "",
                    Numbering());  // no record
  ledger.Begin({}, {});
  ledger.End(Report(), TBoxResult::Upgraded, "");
  // A visit cut by a lost device has its line too.
  ledger.Begin({}, {});
  ledger.End(TBoxReport{}, TBoxResult::Lost, "the device went away");
  ledger.Begin({}, {});
  ledger.End(TBoxReport{}, TBoxResult::Refused, "model MDL-X999 is not served");
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& l : lines) EXPECT_EQ(l.find("not recorded"), std::string::npos) << l;
  EXPECT_EQ(lines[0].rfind("box 1: upgraded MDL-P410 1A.80.85 01.00.02, 1152 blocks, 2 retries, ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find(" B/s"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find('('), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("box 2: lost (not identified), 0 blocks, 0 retries, ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("box 3: refused (not identified), 0 blocks, 0 retries, ", 0), 0u)
      << lines[2];
  EXPECT_NE(lines[2].find(" (model MDL-X999 is not served)"), std::string::npos) << lines[2];
}

// The box's texts reach the operator's terminal: a control byte in them (an escape sequence,
// a line end that would fake another box's line) is shown, not sent; a field the box left
// out is a "?".
TEST(BoxLedger, TheBoxsTextsCannotDriveTheTerminal) {
  std::vector<std::string> lines;
  TBoxLedger ledger(nullptr, "", [&](const std::string& l) { lines.push_back(l); }, "",
                    Numbering());
  TBoxReport box = Report();
  box.Model = "MDL\x1B]0;pwned\x07\x9B" "2J";
  box.Hw = "";
  box.Sw = "01\r\nbox 9: upgraded\\";
  ledger.Begin({}, {});
  ledger.End(box, TBoxResult::Refused, "model " + box.Model + " is not served");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  for (const char c : line)
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(static_cast<unsigned char>(c)) << " in " << line;
  EXPECT_EQ(line.rfind("box 1: refused MDL\\x1B]0;pwned\\x07\\x9B2J ? "
                       "01\\x0D\\x0Abox 9: upgraded\\x5C, ", 0), 0u) << line;
  EXPECT_NE(line.find("(model MDL\\x1B]0;pwned\\x07\\x9B2J is not served)"), std::string::npos)
      << line;
}

// The record: one JSON line per box, appended to what the file held, with the adapter its
// writer fetched; only a regular file is taken, as a FIFO or a device could hold the station
// up or swallow the records.
TEST(BoxLedger, RecordsGoToARegularFileOnly) {
  stbup_test::TestHome home;
  const std::string file = home.Dir() + "/boxes.jsonl";
  std::ofstream(file) << "kept\n";
  {
    TEventLoop loop;
    int failures = 0;
    TRecordWriter record(loop, [&] { ++failures; });
    ASSERT_EQ(record.Open(file), "");
    std::vector<std::string> lines;
    TBoxLedger ledger(&record, file, [&](const std::string& l) { lines.push_back(l); }, "",
                      Numbering());
    ledger.Begin({}, {}, record.Ahead([] { return std::string("FT232R USB UART"); }));
    ledger.End(Report(), TBoxResult::Upgraded, "");
    record.Finish();
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("not recorded"), std::string::npos) << lines[0];
  }
  std::ifstream in(file);
  std::string first, second, more;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "kept");
  const nlohmann::json r = nlohmann::json::parse(second, nullptr, false);
  EXPECT_EQ(r["result"], "upgraded") << second;
  EXPECT_EQ(r["station"]["adapter"], "FT232R USB UART") << second;
  EXPECT_FALSE(std::getline(in, more));

  const std::string fifo = home.Dir() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), home.Dir()}) {
    TRecordFile refused;
    EXPECT_NE(refused.Open(path), "") << path;
    EXPECT_FALSE(refused.IsOpen()) << path;
  }
}

// Stations on one PC share the record file: each line stays whole and none is lost. Each
// writer opens the file for itself, as another process would.
TEST(BoxLedger, StationsAppendingAtOnceNeverInterleave) {
  stbup_test::TestHome home;
  const std::string file = home.Dir() + "/boxes.jsonl";
  constexpr int kStations = 4, kBoxes = 50;
  std::vector<std::thread> stations;
  std::atomic<int> failures{0};
  for (int s = 0; s < kStations; ++s) {
    stations.emplace_back([&, s] {
      // Long lines, so that a writer without the lock would split them.
      const std::string line(60000, static_cast<char>('a' + s));
      TRecordFile record;
      if (!record.Open(file).empty()) ++failures;
      for (int b = 0; b < kBoxes; ++b)
        if (!record.Append(line).empty()) ++failures;
    });
  }
  for (std::thread& t : stations) t.join();
  EXPECT_EQ(failures, 0);
  std::ifstream in(file);
  int counts[kStations] = {};
  for (std::string l; std::getline(in, l);) {
    ASSERT_EQ(l.size(), 60000u);
    ASSERT_EQ(l.find_first_not_of(l[0]), std::string::npos) << "two records mixed";
    ++counts[l[0] - 'a'];
  }
  for (int s = 0; s < kStations; ++s) EXPECT_EQ(counts[s], kBoxes) << s;
}

}  // namespace
