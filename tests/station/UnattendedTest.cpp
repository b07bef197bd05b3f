// A station on a production line: what it does when nobody is there to press Enter. A box of
// a foreign model, an image it cannot send, and a device that went away and comes back, or
// seems to.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "StationTestSupport.h"
#include "UpgradeImage.h"

using namespace stbup_test;

namespace {

constexpr int kReconnectInterval = 200;  // how often the station looks for a lost device

class Unattended : public StationTest {
 protected:
  static stbup::TStationOptions Line(int boxes) {
    stbup::TStationOptions o;
    o.Unattended = true;
    o.Boxes = boxes;
    o.BoxTimeoutSeconds = 60;
    o.FlashTimeoutSeconds = 600;
    return o;
  }
  bool Reported(const std::string& start) const {
    for (const std::string& r : reports)
      if (r.rfind(start, 0) == 0) return true;
    return false;
  }
  // A box of a model the image does not serve announces itself on `far` and reports.
  void RefuseAForeignModel(Pty& far) {
    ASSERT_EQ(Await(far, 1), "\x07");
    far.Send("REQUEST_L1022\n");
    ASSERT_TRUE(RunUntil([&] { return view.Count("-. Target loader version :L 1022") == 1; }));
    far.Drain(50);
    far.Send("REQUEST_VERSION:0,0,0,MDL-X999,01,00,03,1A,80,85\n");
    ASSERT_TRUE(RunUntil([&] { return Reported("box 1: refused MDL-X999"); }));
  }
  // The station's port is `link`, a symbolic link to `target`.
  void LinkTo(const std::string& link, const std::string& target) {
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(target, link);
  }
};

TEST_F(Unattended, AForeignModelIsRecordedAndTheNextBoxIsServed) {
  Start(Line(250));
  RefuseAForeignModel(pty[0]);
  EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{"Invalid model.... Please Check Model"});
  // The refused box still waits for an answer: woken now, it would be refused again.
  EXPECT_EQ(DrainWhileRunning(pty[0], 300), "");
  // Its restart is the next box's turn.
  pty[0].Send("NO_ACKNOWLEDGE with PC.\n");
  EXPECT_EQ(Await(pty[0], 2), "\x07\x1F");
  EXPECT_FALSE(station->Ended());
  EXPECT_FALSE(Reported("box 2:"));
}

// A box swapped as soon as it beeps, or one that failed its flash write, never says that it
// restarted: the next one is woken all the same, after a while.
TEST_F(Unattended, TheNextBoxIsWokenWhenTheLastOneSaysNothingMore) {
  stbup::TStationOptions o = Line(250);
  o.NextBoxWaitMs = 400;
  Start(std::move(o));
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  pty[0].Send("REQUEST_L1022\n");
  ASSERT_TRUE(RunUntil([&] { return view.Count("-. Target loader version :L 1022") == 1; }));
  pty[0].Drain(50);
  pty[0].Send("BAD CRC : Flash image !!\n");
  ASSERT_TRUE(RunUntil([&] { return Reported("box 1: failed"); }));
  EXPECT_EQ(Await(pty[0], 2), "\x07\x1F");
  EXPECT_FALSE(station->Ended());
}

// A lost box that never came back was not upgraded. (One served again counts as what became
// of it then: the end-to-end runs with pulled cables.)
TEST_F(Unattended, ALostBoxNeverServedAgainIsNotUpgraded) {
  const std::string link = home.Dir() + "/box";
  auto first = std::make_unique<Pty>();
  LinkTo(link, first->Path());
  home.WriteIni(KeySection(std::nullopt, link, "0"));
  Start(Line(0));
  ASSERT_EQ(Await(*first, 1), "\x07");
  first->Send("REQUEST_L1022\n");
  ASSERT_TRUE(RunUntil([&] { return station->Engine().BoxActive(); }));
  first.reset();
  ASSERT_TRUE(RunUntil([&] { return Reported("box 1: lost"); }));
  station->Exit1Click();
  EXPECT_EQ(station->ExitStatus(), 1);

}

// The last box asked for ends in the same batch of bytes in which the next one announces
// itself: the run is over, and the next box is neither served for it nor recorded stopped.
TEST_F(Unattended, NoBoxIsServedAfterTheLastOne) {
  Start(Line(1));
  ASSERT_EQ(Await(pty[0], 1), "\x07");
  pty[0].Send("REQUEST_L1022\n");
  ASSERT_TRUE(RunUntil([&] { return station->Engine().BoxActive(); }));
  pty[0].Send("REQUEST_VERSION:0,0,0,MDL-X999,01,00,03,1A,80,85\nREQUEST_L1022\n");
  ASSERT_TRUE(RunUntil([&] { return station->Ended(); }));
  EXPECT_EQ(reports.size(), 1u) << reports.back();
  EXPECT_TRUE(Reported("box 1: refused"));
}

// Settings that cannot be read or made, and an image that raises: an unattended run ends at
// its start with status 3 and the reason, instead of waiting for nobody.
TEST_F(Unattended, AStartThatFailsEndsTheRunWithTheReason) {
  struct Case {
    std::string name, ini;  // ini: empty for a file where the settings folder belongs
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"folder", "", "stbup: cannot start: Failed to create key "},
      {"no index", KeySection("", kNoDevice, std::nullopt), "stbup: cannot start: "},
      {"index abc", KeySection("", kNoDevice, "abc"), "stbup: cannot start: "},
  };
  for (const Case& c : cases) {
    TestHome caseHome;
    if (c.ini.empty())
      std::ofstream(caseHome.Dir() + "/stbup") << "a file where the settings folder belongs";
    else
      caseHome.WriteIni(c.ini);
    Start(Line(1));
    ASSERT_TRUE(RunUntil([&] { return station->Ended(); })) << c.name;
    EXPECT_EQ(station->ExitStatus(), 3) << c.name;
    EXPECT_TRUE(Reported(c.reason)) << c.name << ": " << testing::PrintToString(reports);
  }
  // A record file the run made is not left behind empty.
  const std::string record = home.Dir() + "/boxes.jsonl";
  stbup::TStationOptions o = Line(1);
  o.Record = record;
  o.OpenImage = []() -> std::unique_ptr<stbup::TResourceStream> { throw std::runtime_error("unreadable"); };
  Start(std::move(o));
  ASSERT_TRUE(RunUntil([&] { return station->Ended(); }));
  EXPECT_EQ(station->ExitStatus(), 3);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), "stbup: cannot start: unreadable");
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(Unattended, AnImageThatCannotBeSentEndsTheStartWithStatusThree) {
  stbup::TStationOptions o = Line(1);
  static const std::vector<std::uint8_t> junk(4096, 0x55);
  o.OpenImage = [] { return std::make_unique<stbup::TResourceStream>(std::span(junk)); };
  Start(std::move(o));
  ASSERT_TRUE(RunUntil([&] { return station->Ended(); }));
  EXPECT_EQ(station->ExitStatus(), 3);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("stbup: the built-in image cannot be sent (", 0), 0u) << reports[0];
  EXPECT_FALSE(station->Port().IsOpen());
  EXPECT_EQ(pty[0].Drain(50), "");
}

// The link still leads to its terminal's number when that terminal has gone; the next
// terminal opened anywhere may get the number. Only a link made anew is the box back.
TEST_F(Unattended, ATerminalThatTookTheLostOnesNumberIsNotTaken) {
  const std::string link = home.Dir() + "/box";
  auto first = std::make_unique<Pty>();
  const std::string number = first->Path();
  LinkTo(link, number);
  home.WriteIni(KeySection(std::nullopt, link, "0"));
  Start();
  ASSERT_EQ(Await(*first, 1), "\x07");
  first.reset();
  ASSERT_TRUE(RunUntil([&] { return view.Count(link + " Disconnected !") == 1; }));
  ASSERT_TRUE(RunUntil([&] { return !station->Port().IsOpen(); }));
  // Terminals are numbered from the lowest one free: ours, until the number is taken again,
  // by one of them or by another program's.
  std::vector<std::unique_ptr<Pty>> others;
  while (!std::filesystem::exists(number) && others.size() < 512)
    others.push_back(std::make_unique<Pty>());
  ASSERT_TRUE(std::filesystem::exists(number)) << "no terminal took the number again";
  const int looks = loop.Ticks(kReconnectInterval);
  ASSERT_TRUE(RunUntil([&] { return loop.Ticks(kReconnectInterval) >= looks + 5; }));
  EXPECT_FALSE(station->Port().IsOpen());
  if (others.back()->Path() == number) {
    EXPECT_EQ(others.back()->Drain(20), "") << "another program's terminal got wake-up bytes";
  }
  EXPECT_TRUE(station->Port().Watching());

  Pty replugged;
  LinkTo(link, replugged.Path());
  EXPECT_EQ(Await(replugged, 1), "\x07");
  EXPECT_FALSE(station->Port().Watching());
}

// The port names a link to a link to the terminal (a name of the technician's for the
// adapter's own): either made anew is the box back.
TEST_F(Unattended, ALinkMadeAnewOnTheWayToTheTerminalIsTheBoxBack) {
  const std::string link = home.Dir() + "/box", adapter = home.Dir() + "/adapter";
  for (const bool remadeFirst : {true, false}) {
    SCOPED_TRACE(remadeFirst ? "the first made anew" : "the one it leads to made anew");
    auto first = std::make_unique<Pty>();
    LinkTo(adapter, first->Path());
    LinkTo(link, adapter);
    home.WriteIni(KeySection(std::nullopt, link, "0"));
    Start(Line(1));
    ASSERT_EQ(Await(*first, 1).substr(0, 1), "\x07");  // a wake-up may follow
    first.reset();
    ASSERT_TRUE(RunUntil([&] { return view.Count(link + " Disconnected !") == 1; }));
    ASSERT_TRUE(RunUntil([&] { return !station->Port().IsOpen(); }));
    Pty replugged;
    if (remadeFirst) {
      LinkTo(adapter + "-2", replugged.Path());
      LinkTo(link, adapter + "-2");
    } else {
      LinkTo(adapter, replugged.Path());
    }
    EXPECT_EQ(Await(replugged, 1).substr(0, 1), "\x07");
    EXPECT_FALSE(station->Port().Watching());
  }
}

// The adapter has left the system, so COM1 may map to another port by now (the default map
// follows the ports present): the station watches for and reopens what it had open.
TEST_F(Unattended, TheDeviceThatWentAwayIsReopenedNotTheNameMappedAgain) {
  const std::string link = home.Dir() + "/serial-by-id-adapter";
  auto first = std::make_unique<Pty>();
  LinkTo(link, first->Path());
  home.WriteIni(PortsSection({link, pty[1].Path(), pty[2].Path(), pty[3].Path()}));
  Start(Line(1));
  ASSERT_EQ(Await(*first, 1), "\x07");
  first.reset();
  ASSERT_TRUE(RunUntil([&] { return view.Count("COM1 Disconnected !") == 1; }));
  home.WriteIni(PortsSection({pty[1].Path(), pty[2].Path(), pty[3].Path(), kNoDevice}));
  Pty replugged;
  LinkTo(link, replugged.Path());
  EXPECT_EQ(Await(replugged, 1), "\x07");
  EXPECT_EQ(pty[1].Drain(20), "") << "another station's port got wake-up bytes";
  // Its messages still name the port as the technician knows it.
  EXPECT_EQ(station->Port().DeviceName(), "COM1");
}

// Whatever a reopen answers, the watch goes on (an unattended station has nobody to press
// Enter), and a reason is logged once, not at every look.
TEST_F(Unattended, TheWatchOutlastsAFailedReopen) {
  const std::string link = home.Dir() + "/box", notATerminal = home.Dir() + "/plain";
  std::ofstream(notATerminal) << "not a terminal\n";
  auto first = std::make_unique<Pty>();
  LinkTo(link, first->Path());
  home.WriteIni(KeySection(std::nullopt, link, "0"));
  Start(Line(1));
  ASSERT_EQ(Await(*first, 1), "\x07");
  first.reset();
  ASSERT_TRUE(RunUntil([&] { return view.Count(link + " Disconnected !") == 1; }));
  LinkTo(link, notATerminal);
  const int looks = loop.Ticks(kReconnectInterval);
  ASSERT_TRUE(RunUntil([&] { return loop.Ticks(kReconnectInterval) >= looks + 3; }));
  const std::size_t lines = view.log.size();
  ASSERT_TRUE(RunUntil([&] { return loop.Ticks(kReconnectInterval) >= looks + 8; }));
  EXPECT_EQ(view.log.size(), lines) << view.log.back();
  EXPECT_TRUE(station->Port().Watching());
  EXPECT_FALSE(station->Ended());

  Pty replugged;
  LinkTo(link, replugged.Path());
  EXPECT_EQ(Await(replugged, 1), "\x07");
  EXPECT_FALSE(station->Port().Watching());
}

}  // namespace
