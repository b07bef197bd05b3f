// The lanes an operator sets up from the window: kept in the settings, changed only while no
// box is served, and started anew with the run going on.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Lanes.h"
#include "StationTestSupport.h"

using namespace stbup_test;

namespace {

class LaneChanges : public StationTest {
 protected:
  std::string LanesSection(const std::string& values) const {
    return std::string("[") + kSection + "\\Lanes]\n" + values;
  }
  std::optional<std::string> LanesValue(const std::string& name) const {
    return stbup::ReadIniValue(home.IniPath(), std::string(kSection) + "\\Lanes", name);
  }
};

TEST_F(LaneChanges, TheStoredLanesAreTheStationsPortAndThoseAddedToIt) {
  struct Case {
    const char* what;
    std::string comPort;  // empty: none stored
    std::string lanes;    // the Lanes key's values; empty: no key
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no key", "COM2", "", {}},
      {"in order", "COM4", "Count=3\nLane2=COM2\nLane3=/dev/ttyUSB0\n", {"COM4", "COM2", "/dev/ttyUSB0"}},
      {"one lane", "COM1", "Count=1\nLane2=COM2\n", {}},
      {"no number", "COM1", "Count=two\nLane2=COM2\n", {}},
      {"missing and empty lanes left out", "COM1", "Count=4\nLane3=\nLane4=COM3\n", {"COM1", "COM3"}},
      {"a port named twice", "COM1", "Count=3\nLane2=COM1\nLane3=COM2\n", {"COM1", "COM2"}},
      {"only the station's port", "COM1", "Count=2\nLane2=COM1\n", {}},
      {"no stored port", "", "Count=2\nLane2=COM2\n", {"COM1", "COM2"}},
      {"a count far too large", "COM1", "Count=2000000000\nLane2=COM2\n", {"COM1", "COM2"}},
  };
  for (const Case& c : cases) {
    std::string ini = c.comPort.empty() ? KeySection("", std::nullopt, "0") : KeySection("", c.comPort, "0");
    if (!c.lanes.empty()) ini += LanesSection(c.lanes);
    home.WriteIni(ini);
    EXPECT_EQ(stbup::TStationSettings::LoadLanes(), c.expected) << c.what;
  }

  home.WriteIni(KeySection("", "COM1", "0") + LanesSection("Count=4\nLane2=A\nLane3=B\nLane4=C\n"));
  EXPECT_TRUE(stbup::TStationSettings::SaveLanes({"COM1", "COM3", "/dev/pts/9"}).empty());
  EXPECT_EQ(stbup::TStationSettings::LoadLanes(), (std::vector<std::string>{"COM1", "COM3", "/dev/pts/9"}));
  EXPECT_TRUE(stbup::TStationSettings::SaveLanes({"COM1"}).empty());
  EXPECT_EQ(stbup::TStationSettings::LoadLanes(), std::vector<std::string>{});
  EXPECT_EQ(home.Value("ComPort"), "COM1");  // the station's own values are left as they were
}

TEST_F(LaneChanges, LanesAreAddedAndRemovedBetweenBoxesAndKept) {
  home.WriteIni(Ports() + KeySection("", "COM1", "0"));
  std::deque<RecordingView> views(1);
  std::vector<std::vector<std::string>> shown;  // the lanes each rebuild of the views named
  stbup::TStationOptions options;
  options.OpenImage = &stbup::OpenData1;
  options.EchoLog = true;
  options.Echo = [this](const std::string& l) { echoed.push_back(l); };
  stbup::TLanes lanes(loop, {&views.front()}, options, {});
  int changes = 0;
  lanes.LetOperatorChange(
      [&](const std::vector<std::string>& names) {
        shown.push_back(names);
        views.clear();
        views.resize(std::max<std::size_t>(names.size(), 1));
        std::vector<stbup::TStationView*> v;
        for (RecordingView& view : views) v.push_back(&view);
        return v;
      },
      [&] { ++changes; });
  lanes.Start();
  ASSERT_EQ(Await(pty[0], 1).substr(0, 1), "\x07");
  ASSERT_TRUE(lanes.CanChange());

  // A lane added: the station's own port stays first, and each lane wakes its box.
  ASSERT_TRUE(lanes.AddLane("COM3"));
  ASSERT_TRUE(RunUntil([&] { return changes == 1; }));
  EXPECT_EQ(lanes.Ports(), (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_EQ(shown.back(), (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_EQ(Await(pty[2], 1).substr(0, 1), "\x07");
  EXPECT_EQ(stbup::TStationSettings::LoadLanes(), (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_EQ(CountOf(echoed, "COM3: > Good file."), 1);
  // Two changes asked for before the first is made: each is made to the lanes as they are.
  ASSERT_TRUE(lanes.AddLane("COM4"));
  ASSERT_TRUE(lanes.AddLane("COM2"));
  ASSERT_TRUE(RunUntil([&] { return changes == 3; }));
  EXPECT_EQ(lanes.Ports(), (std::vector<std::string>{"COM1", "COM3", "COM4", "COM2"}));
  ASSERT_TRUE(lanes.RemoveLane(3));
  ASSERT_TRUE(RunUntil([&] { return changes == 4; }));

  // Refused: a port already a lane's, the station's own lane, a lane that is not there.
  EXPECT_FALSE(lanes.AddLane("COM3"));
  EXPECT_FALSE(lanes.RemoveLane(0));
  EXPECT_FALSE(lanes.RemoveLane(3));
  std::vector<std::string> free;
  for (const auto& choice : lanes.FreePorts()) free.push_back(choice.Name);
  EXPECT_EQ(std::count(free.begin(), free.end(), "COM2"), 1);
  EXPECT_EQ(std::count(free.begin(), free.end(), "COM3"), 0);

  ASSERT_TRUE(lanes.RemoveLane(1));
  ASSERT_TRUE(RunUntil([&] { return changes == 5; }));
  EXPECT_EQ(lanes.Ports(), (std::vector<std::string>{"COM1", "COM4"}));
  EXPECT_EQ(LanesValue("Count"), "2");
  EXPECT_EQ(LanesValue("Lane2"), "COM4");

  // A box served on a lane: nothing changes until it has ended.
  pty[3].Send("REQUEST_L1022\n");
  ASSERT_TRUE(RunUntil([&] { return lanes.Lane(1).Serving(); }));
  EXPECT_FALSE(lanes.CanChange());
  EXPECT_FALSE(lanes.AddLane("COM2"));
  EXPECT_FALSE(lanes.RemoveLane(1));
  pty[3].Send("NO_ACKNOWLEDGE with PC.\n");
  ASSERT_TRUE(RunUntil([&] { return lanes.CanChange(); }));

  // Down to one lane: the station alone again, on its stored port and with its views.
  ASSERT_TRUE(lanes.RemoveLane(1));
  ASSERT_TRUE(RunUntil([&] { return changes == 6; }));
  EXPECT_EQ(shown.back(), std::vector<std::string>{});
  EXPECT_EQ(lanes.Ports(), std::vector<std::string>{"COM1"});
  EXPECT_EQ(LanesValue("Count"), "1");
  EXPECT_EQ(LanesValue("Lane2"), "");
  EXPECT_EQ(stbup::TStationSettings::LoadLanes(), std::vector<std::string>{});
  EXPECT_EQ(lanes.ExitStatus(), 0);
  lanes.Exit();
  EXPECT_EQ(home.Value("ComPort"), "COM1");
}

TEST_F(LaneChanges, LanesOfTheCommandLineStayAsTheyAre) {
  home.WriteIni(Ports());
  stbup::TStationOptions options;
  options.OpenImage = &stbup::OpenData1;
  stbup::TLanes lanes(loop, {}, options, {"COM1", "COM2"});
  lanes.Start();
  EXPECT_FALSE(lanes.CanChange());
  EXPECT_FALSE(lanes.AddLane("COM3"));
  EXPECT_FALSE(lanes.RemoveLane(1));
  lanes.Exit();
}

}  // namespace
