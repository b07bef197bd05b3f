// The version report of REQUEST_L loaders: parsing, the target summary, the model, blank,
// hardware and software checks, acceptance and refusal.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "EngineFakes.h"

using stbup_test::EngineTest;
using Lines = std::vector<std::string>;

namespace {

// Fixture whose image names model MDL-P410 with hardware 30.22.80 and software 01.00.03, so each
// test's report is judged against these values unless the test changes them.
class VersionReport : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine.Image.ImageModelName = "MDL-P410";
    engine.Image.ImageHV = {0x30, 0x22, 0x80};
    engine.Image.ImageSV = {0x01, 0x00, 0x03};
    // The loader announcement comes first; its summary "L 102, u-C[0]" is what a report then
    // extends. Clearing the events afterwards leaves each test only the report's own log and
    // reply.
    Line("REQUEST_L1022");
    host.events.clear();
  }
  // A report for model MDL-P410 with the given hardware and software fields.
  std::string Report(const std::string& hw, const std::string& sw, const std::string& first = "1") {
    // csv turns dotted notation into comma fields, "30.22.80" into "30,22,80". Software comes
    // before hardware, so Report("30.22.80", "01.00.03") yields
    // "REQUEST_VERSION:1,2,3,MDL-P410,01,00,03,30,22,80"; the blank case passes "ff" as the first
    // field.
    auto csv = [](const std::string& dotted) {
      std::string s = dotted;
      for (char& c : s)
        if (c == '.') c = ',';
      return s;
    };
    return "REQUEST_VERSION:" + first + ",2,3,MDL-P410," + csv(sw) + "," + csv(hw);
  }
  // The log after the three summary lines.
  Lines Verdict() const {
    // Skips the rule, target line and rule that open every report's log; a log of three lines or
    // fewer gives an empty verdict.
    Lines l = host.LogLines();
    return l.size() > 3 ? Lines(l.begin() + 3, l.end()) : Lines{};
  }
};

TEST_F(VersionReport, TheReportExtendsTheSummaryAndIsLoggedBetweenRules) {
  engine.Image.ImageHV = {0x01, 0x02, 0x03};
  // Blanks and a tab around fields are trimmed, so " 1 " and "\tMDL-P410 " still match. The
  // summary prints hardware from the last three fields and software from fields five to seven as
  // two-digit upper-case hex ("0a" becomes "0A"). The image hardware is set to 01.02.03 so the
  // report matches it and is acknowledged.
  EXPECT_EQ(Line("REQUEST_VERSION: 1 ,2,3,\tMDL-P410 ,00,10,0a,01,02,03"), "ack");
  EXPECT_EQ(engine.TargetSummary(), "L 102, u-C[0], MDL-P410, H/W(01.02.03), S/W(00.10.0A)");
  const Lines log = host.LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "//==================================================");
  EXPECT_EQ(log[1], "// Target: L 102, u-C[0], MDL-P410, H/W(01.02.03), S/W(00.10.0A)");
  EXPECT_EQ(log[2], log[0]);

  // Commas beyond the ninth stay in field 10, which then reads as 0.
  Line("REQUEST_VERSION:1,2,3,MDL-P410,0,0,0,1,2,3,4");
  EXPECT_NE(engine.TargetSummary().find("H/W(01.02.00)"), std::string::npos);
}

TEST_F(VersionReport, Verdicts) {
  struct Case {
    const char* what;
    std::string report;
    bool supervisor, engineer, override;
    Lines verdict;
    std::string sent;
  };
  // The identity lines printed when a report is taken; accepted cases with warnings end with them.
  const Lines accepted = {"> I am MDL-P410", "> H/W : 30.22.80", "> S/W : 01.00.03"};
  auto then = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Every field is hexadecimal: in "newer software", 01.02.10 prints as 1.2.16 because 0x10 is 16.
  // Supervisor or engineer mode accepts the "CI then HDD" mismatch after the same check lines, and
  // HardwareOverride accepts 99.99.99 with no check lines at all.
  const Case cases[] = {
      {"equal", Report("30.22.80", "01.00.03"), false, false, false, accepted, "ack"},
      {"blank", Report("00.00.00", "00.00.00", "ff"), false, false, false,
       {"> I am blank, let me go !"}, "ack"},
      {"near match",
       Report("31.22.40", "01.00.03"), false, false, false,
       {"> HW strange !", "> change back-IC to no-IC", "> change 16M to 8M", "> I am MDL-P410",
        "> H/W : 31.22.40", "> S/W : 01.00.03"},
       "ack"},
      {"no back-IC", Report("30.22.C0", "01.00.03"), false, false, false,
       {"> HW strange !", "> I have no back-IC", "> Upgrade Fail"}, ""},
      {"not near", Report("44.D1.80", "01.00.03"), false, false, false,
       {"> HW strange !", "> check DVB-S/T/C", "> check MICOM", "> check TUNER", "> check CI",
        "> check HDD !", "> I am CPU-D", "> Upgrade Fail"},
       ""},
      {"CI then HDD", Report("30.21.80", "01.00.03"), false, false, false,
       {"> HW strange !", "> check CI", "> check HDD !", "> Upgrade Fail"}, ""},
      {"not near, supervisor", Report("30.21.80", "01.00.03"), true, false, false,
       then({"> HW strange !", "> check CI", "> check HDD !"},
            {"> I am MDL-P410", "> H/W : 30.21.80", "> S/W : 01.00.03"}),
       "ack"},
      {"not near, engineer", Report("30.21.80", "01.00.03"), false, true, false,
       then({"> HW strange !", "> check CI", "> check HDD !"},
            {"> I am MDL-P410", "> H/W : 30.21.80", "> S/W : 01.00.03"}),
       "ack"},
      {"override", Report("99.99.99", "01.00.03"), false, false, true,
       {"> I am MDL-P410", "> H/W : 99.99.99", "> S/W : 01.00.03"}, "ack"},
      {"newer software", Report("30.22.80", "01.02.10"), false, false, false,
       {"1.2.16: Software Version is High", "> I am MDL-P410", "> H/W : 30.22.80",
        "> S/W : 01.02.10"},
       "ack"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // All three flags are assigned in every case, so no case inherits the previous case's mode.
    engine.SupervisorMode = k.supervisor;
    engine.EngineerMode = k.engineer;
    engine.Image.HardwareOverride = k.override;
    host.events.clear();
    EXPECT_EQ(Line(k.report), k.sent);
    EXPECT_EQ(Verdict(), k.verdict);
    EXPECT_EQ(host.Has("controls:1"), k.sent.empty());  // a refusal resets the transfer
  }
}

TEST_F(VersionReport, DiagnosticsAgainstOtherImages) {
  struct Case {
    std::array<std::uint32_t, 3> image;
    const char* target;
    Lines verdict;
  };
  const Case cases[] = {
      // Memory bit clear where the image's is set: too little memory.
      {{0x31, 0x22, 0x00}, "30.22.00", {"> HW strange !", "> I am 8M", "> Upgrade Fail"}},
      {{0x20, 0x22, 0x00}, "34.12.00",
       {"> HW strange !", "> check DVB-S/T/C", "> check TUNER", "> I am CPU-D", "> Upgrade Fail"}},
      {{0x30, 0x22, 0x40}, "30.22.80", {"> HW strange !", "> I have no back-IC", "> Upgrade Fail"}},
  };
  for (const Case& k : cases) {
    engine.Image.ImageHV = k.image;
    host.events.clear();
    // Every diagnostic case is a refusal, so no reply is sent.
    EXPECT_EQ(Line(Report(k.target, "01.00.03")), "") << k.target;
    EXPECT_EQ(Verdict(), k.verdict) << k.target;
  }
}

TEST_F(VersionReport, AnUnlistedModelEndsTheApplicationWithoutAReply) {
  // The model must match exactly: case matters ("mdl-p410") and a longer name ("MDL-P4100") fails,
  // as do "ff" and an empty field.
  for (const char* model : {"ff", "", "mdl-p410", "MDL-P4100"}) {
    host.events.clear();
    EXPECT_EQ(Line(std::string("REQUEST_VERSION:ff,ff,ff,") + model + ",0,0,0,0,0,0"), "");
    const auto box = std::find(host.events.begin(), host.events.end(),
                               "box:Invalid model.... Please Check Model");
    ASSERT_NE(box, host.events.end()) << model;
    // The event right after the message box is "end": nothing is logged or sent in between.
    EXPECT_EQ(*(box + 1), "end");
  }
}

TEST_F(VersionReport, OneBoxesRefusalDoesNotDecideTheNext) {
  // This report is refused with CheckResult 1, yet the next matching report is acknowledged, so
  // the result is not carried over to the next box.
  EXPECT_EQ(Line(Report("44.D1.80", "01.00.03")), "");
  EXPECT_EQ(engine.CheckResult(), 1);
  EXPECT_EQ(Line(Report("30.22.80", "01.00.03")), "ack");
}

TEST_F(VersionReport, AckLocksThePortControls) {
  // ACK gets no reply; its greeting is logged before the controls are locked, and nothing else
  // happens.
  EXPECT_EQ(Line("ACK"), "");
  EXPECT_EQ(host.events, (std::vector<std::string>{"log:> Hi ~~~", "controls:0"}));
}

}  // namespace
