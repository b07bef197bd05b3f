// What an unattended run keeps of each box: the line on standard error, the JSON record,
// and records appended by several stations at once.
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "BoxLedger.h"

using namespace stbup;

namespace {

// A report with every field set. Crc32 lies above 2^31 so the record's number is checked for sign,
// and Bytes is 1025 × 1154 = 1182850, from which the rate below is worked.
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

// Builds one record from fixed UTC times 2.5 s apart and a failed result, then parses it back. An
// empty object here means the line was not valid JSON.
TEST(BoxRecord, OneJsonObjectOnOneLineWithEveryKey) {
  TStation station{"bench-3", "COM2", "/dev/serial/by-id/usb-x", "USB Cable"};
  TImageFacts image{"CODE", "MDL-P410", "1A.80.85", "01.00.03", 0, 1152, 1182774, "ab12"};
  const QDateTime began = QDateTime::fromString("2026-12-12T10:00:00.000Z", Qt::ISODateWithMs);
  const std::string line = BoxRecordLine(began, began.addMSecs(2500), 2.5, station, image,
                                         Report(), TBoxResult::Failed, "flash CRC bad");
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
  ASSERT_FALSE(r.isEmpty()) << line;
  EXPECT_EQ(r["time"].toString(), "2026-12-12T10:00:00.000Z");
  EXPECT_EQ(r["end"].toString(), "2026-12-12T10:00:02.500Z");
  EXPECT_EQ(r["tool"]["name"].toString(), "stbup");
  EXPECT_EQ(r["tool"]["version"].toString(), STBUP_VERSION);
  EXPECT_EQ(r["station"]["host"].toString(), "bench-3");
  EXPECT_EQ(r["station"]["port"].toString(), "COM2");
  EXPECT_EQ(r["station"]["device"].toString(), "/dev/serial/by-id/usb-x");
  EXPECT_EQ(r["station"]["adapter"].toString(), "USB Cable");
  EXPECT_EQ(r["box"]["loader"].toString(), "L 1022");
  EXPECT_EQ(r["box"]["sw"].toString(), "01.00.02");
  EXPECT_EQ(r["box"]["ids"].toString(), "0,0,0,MDL-P410,01,00,02,1A,80,85");
  EXPECT_EQ(r["image"]["type"].toString(), "CODE");
  EXPECT_EQ(r["image"]["blocks"].toInt(), 1152);
  EXPECT_EQ(r["image"]["bytes"].toInteger(), 1182774);
  EXPECT_EQ(r["image"]["sha256"].toString(), "ab12");
  EXPECT_EQ(r["sent"]["blocks"].toInt(), 1152);
  EXPECT_EQ(r["sent"]["retries"].toInt(), 2);
  EXPECT_EQ(r["sent"]["bytes"].toInteger(), 1025 * 1154);
  EXPECT_EQ(r["sent"]["crc32"].toInteger(), 0xCBF43926LL);  // above 2^31: not negative
  EXPECT_EQ(r["result"].toString(), "failed");
  EXPECT_EQ(r["reason"].toString(), "flash CRC bad");
  EXPECT_DOUBLE_EQ(r["seconds"].toDouble(), 2.5);
  // The rate is sent bytes over seconds: 1182850 / 2.5 = 473140 B/s.
  EXPECT_DOUBLE_EQ(r["bytes_per_second"].toDouble(), 1025.0 * 1154 / 2.5);
}

// The ledger gets an empty file name and a string stream as its standard error. End returns the
// box's number, 1 and then 2, and AllUpgraded turns false once a box is refused.
TEST(BoxLedger, OneLinePerBoxOnStandardErrorAndTheTally) {
  std::ostringstream err;
  TBoxLedger ledger("", err);
  ledger.Begin({}, {});
  EXPECT_EQ(ledger.End(Report(), TBoxResult::Upgraded, ""), 1);
  EXPECT_TRUE(ledger.AllUpgraded());
  ledger.Begin({}, {});
  EXPECT_EQ(ledger.End(TBoxReport{}, TBoxResult::Refused, "model MDL-X999 is not served"), 2);
  EXPECT_FALSE(ledger.AllUpgraded());
  std::vector<std::string> lines;
  std::istringstream in(err.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << err.str();
  EXPECT_EQ(lines[0].rfind("box 1: upgraded MDL-P410 1A.80.85 01.00.02, 1152 blocks, 2 retries, ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find(" B/s"), std::string::npos) << lines[0];
  // With an empty reason, no parenthesised reason follows the rate.
  EXPECT_EQ(lines[0].find('('), std::string::npos) << lines[0];
  // An empty report shows its unknown model, hardware and software as '?' each.
  EXPECT_EQ(lines[1].rfind("box 2: refused ? ? ?, 0 blocks, 0 retries, ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" (model MDL-X999 is not served)"), std::string::npos) << lines[1];
}

// Stations on one PC share the record file: each line stays whole and none is lost. Each
// writer opens the file for itself, as another process would.
TEST(BoxLedger, StationsAppendingAtOnceNeverInterleave) {
  // Four threads stand for four stations, each appending 50 lines of 60000 copies of its own
  // letter. A line holding two letters, or one of another length, would show two appends mixed.
  stbup_test::TestHome home;
  const std::string file = home.Dir() + "/boxes.jsonl";
  constexpr int kStations = 4, kBoxes = 50;
  std::vector<std::thread> stations;
  std::atomic<int> failures{0};
  for (int s = 0; s < kStations; ++s) {
    stations.emplace_back([&, s] {
      // Long lines, so that a writer without the lock would split them.
      const std::string line(60000, static_cast<char>('a' + s));
      for (int b = 0; b < kBoxes; ++b)
        if (!AppendRecord(file, line).empty()) ++failures;
    });
  }
  for (std::thread& t : stations) t.join();
  EXPECT_EQ(failures, 0);
  std::ifstream in(file);
  int counts[kStations] = {};
  for (std::string l; std::getline(in, l);) {
    ASSERT_EQ(l.size(), 60000u);
    ASSERT_EQ(l.find_first_not_of(l[0]), std::string::npos) << "two records mixed";
    // The first letter maps back to its station, 'a' to 0 through 'd' to 3, so each count must
    // reach exactly 50.
    ++counts[l[0] - 'a'];
  }
  for (int s = 0; s < kStations; ++s) EXPECT_EQ(counts[s], kBoxes) << s;
}

}  // namespace
