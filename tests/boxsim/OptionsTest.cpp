// boxsim's command line, pacing and statistics.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoxsimHarness.h"

namespace boxsim_test {
namespace {

class BoxsimUsage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BoxsimUsage, RefusedWithOneLineAndStatus2) {
  // readSlave is false, because a refused command line must never print a slave path.
  BoxsimProcess box(GetParam(), false);
  EXPECT_EQ(box.Wait(), 2);
  EXPECT_EQ(box.Out(), "") << "no slave may be offered";
  const auto err = box.ErrLines();
  ASSERT_EQ(err.size(), 1u) << ::testing::PrintToString(err);
  EXPECT_EQ(err[0].rfind("boxsim: ", 0), 0u) << err[0];
}

// Each command line is invalid on its own: bad values, an option outside its family, a dependent
// option without the one it needs, or an extra argument.
INSTANTIATE_TEST_SUITE_P(
    , BoxsimUsage,
    ::testing::Values(
        std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--family", "X"},
        std::vector<std::string>{"--family"},
        std::vector<std::string>{"--loader", "102"},  // L wants four digits
        std::vector<std::string>{"--family", "V", "--loader", "1022"},
        std::vector<std::string>{"--loader", "10G2"},
        std::vector<std::string>{"--family", "MODE", "--loader", "1022"},
        std::vector<std::string>{"--flash", "2M"},  // V only
        std::vector<std::string>{"--family", "V", "--flash", "4M"},
        std::vector<std::string>{"--banner"},  // MODE only
        std::vector<std::string>{"--family", "V", "--refuse"},
        std::vector<std::string>{"--hw", "1A.80"}, std::vector<std::string>{"--sw", "01.00.0G"},
        std::vector<std::string>{"--model", "A,B"}, std::vector<std::string>{"--type", "code"},
        std::vector<std::string>{"--pc-mode", "root"}, std::vector<std::string>{"--boxes", "0"},
        std::vector<std::string>{"--corrupt-every", "x"}, std::vector<std::string>{"--pace", "0"},
        std::vector<std::string>{"--pace-scope", "blocks"}, std::vector<std::string>{"--fast=yes"},
        std::vector<std::string>{"extra"}, std::vector<std::string>{"--noise", "0"},
        std::vector<std::string>{"--noise", "8", "--noise-at", "wake,middle"},
        std::vector<std::string>{"--noise-at", "id"},        // without --noise
        std::vector<std::string>{"--silent-for-ms", "100"},  // without --silent-after
        std::vector<std::string>{"--pull-after", "5"},       // without --link
        std::vector<std::string>{"--pulls", "2"},            // without --pull-after
        std::vector<std::string>{"--pull-for-ms", "10"},     // without --pull-after
        std::vector<std::string>{"--hold-after", "0"}, std::vector<std::string>{"--run-on", "-1"}));

TEST(BoxsimOptions, HelpGoesToStandardOutput) {
  // No slave is read, since --help only prints usage.
  BoxsimProcess box({"--help"}, false);
  EXPECT_EQ(box.Wait(), 0);
  EXPECT_EQ(box.Out().rfind("usage: boxsim", 0), 0u);
  EXPECT_TRUE(box.ErrLines().empty());
}

TEST(BoxsimOptions, UnwokenBoxGivesUp) {
  BoxsimProcess box({"--wake-timeout-ms", "200"});
  Port port(box.Slave());
  // Sends 0x07 and plain text; neither is the wake-up byte, so the box times out after 200 ms with
  // status 1.
  port.Send("\x07 noise");  // neither counts as the wake-up byte
  EXPECT_EQ(box.Wait(), 1);
  const auto err = box.ErrLines();
  ASSERT_EQ(err.size(), 1u) << ::testing::PrintToString(err);
  EXPECT_EQ(err[0], "boxsim: box 1: no wake-up byte 0x1F within 200 ms");
}

// Finds the first line matching the statistics format and checks that group 6, the request count,
// equals `requests`. Returns p50, p90, p99, max and total in that order. With no such line it
// records a failure and returns an empty vector.
std::vector<long long> StatsOf(const std::vector<std::string>& err, int requests) {
  static const std::regex kStats(
      R"(boxsim: block round trip in us: p50 (\d+), p90 (\d+), p99 (\d+), max (\d+), )"
      R"(total (\d+) over (\d+) requests)");
  std::smatch m;
  for (const auto& line : err) {
    // regex_match needs the whole line to match, not a part of it.
    if (!std::regex_match(line, m, kStats)) continue;
    EXPECT_EQ(std::stoi(m[6]), requests);
    std::vector<long long> v;
    for (int i = 1; i <= 5; ++i) v.push_back(std::stoll(m[i]));
    return v;
  }
  ADD_FAILURE() << "no statistics in " << ::testing::PrintToString(err);
  return {};
}

TEST(BoxsimOptions, PacedBlocksCostTheirLineTimeAndStatsShowTheRoundTrips) {
  PcScript pc;
  pc.idReply = " =@ %";
  pc.blocks = 4;
  const Outcome o = Play({"--pace", "57600", "--stats"}, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  // Four blocks of 1025 bytes at 10 bits a byte: pacing can only make it slower than this.
  EXPECT_GE(o.seconds, 4 * 1025 * 10 / 57600.0);
  const auto s = StatsOf(o.err, 4);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_LE(s[0], s[1]);
  EXPECT_LE(s[1], s[2]);
  EXPECT_LE(s[2], s[3]);
  // 1025 × 10 × 1000000 / 57600 = 177951 µs with integer division, the line time of one block.
  const long long lineTimeUs = 1025 * 10 * 1000000LL / 57600;
  EXPECT_GE(s[0], lineTimeUs) << "a block's round trip includes its line time";
  EXPECT_GE(s[4], 4 * lineTimeUs);
  // The total of 4 requests can be at most 4 times the largest one.
  EXPECT_LE(s[4], 4 * s[3]);
}

TEST(BoxsimOptions, PaceScopeFirstIdLeavesTheBlocksUnpaced) {
  PcScript pc;
  pc.idReply = " =@ %";
  pc.blocks = 4;
  pc.boxes = 2;
  const Outcome o =
      Play({"--pace", "2400", "--pace-scope", "first-id", "--stats", "--boxes", "2"}, pc);
  ASSERT_EQ(o.exit, 0) << ::testing::PrintToString(o.err);
  // 2 boxes × 4 blocks give 8 round trips.
  const auto s = StatsOf(o.err, 8);
  ASSERT_EQ(s.size(), 5u);
  // A paced block would take 1025 * 10 / 2400 s, over four seconds.
  EXPECT_LT(s[3], 1025 * 10 * 1000000LL / 2400);
}

}  // namespace
}  // namespace boxsim_test
