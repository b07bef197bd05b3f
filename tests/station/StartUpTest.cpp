// Start-up and shut-down: the settings, the working path, the port and the selector.
#include <filesystem>
#include <fstream>

#include "StationTestSupport.h"

using namespace stbup_test;
using stbup::TStation;
using stbup::TStationSettings;

namespace {

constexpr const char* kVariable = "STBDIR";

class StartUp : public StationTest {
 protected:
  void SetUp() override {
    for (const char* name : {"STBDIR", "stbdir", "StbDir", "STBDIRX"}) home.UnsetEnv(name);
  }
};

TEST_F(StartUp, SettingsChooseThePortAndTheSelectorIndependently) {
  struct Case {
    const char* name;
    std::optional<std::string> key;  // the settings key, none for a first start
    const char* box;                 // the message box, "" for none
    int opened;                      // 0-based port that opens, -1 for none
    int shown;                       // selector index
    const char* savedPort;
    const char* savedIndex;
  };
  const Case cases[] = {
      {"first start", std::nullopt, "", 0, 0, "COM1", "0"},
      {"COM2 at 1", KeySection("", "COM2", "1"), "", 1, 1, "COM2", "1"},
      {"COM3 at 0", KeySection("", "COM3", "0"), "", 2, 0, "COM1", "0"},
      {"index past the list", KeySection("", "COM2", "4"), "", 1, -1, "", "-1"},
      {"index below the list", KeySection("", "COM4", "-2"), "", 3, -1, "", "-1"},
      {"index not a number", KeySection("", "COM2", "1x"), "'1x' is not a valid integer value",
       -1, 0, "COM1", "0"},
      {"index missing", KeySection("", "COM2", std::nullopt), "'' is not a valid integer value",
       -1, 0, "COM1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome caseHome;  // each case starts on a machine of its own
    caseHome.WriteIni(c.key.value_or("") + Ports());
    Start();
    if (!c.key) {
      EXPECT_EQ(caseHome.Value("FileName"), "");
      EXPECT_EQ(caseHome.Value("ComPort"), "COM1");
      EXPECT_EQ(caseHome.Value("PortIndex"), "0");
    }
    EXPECT_EQ(view.selectedPort, c.shown);
    EXPECT_EQ(station->Settings().PortIndex(), c.shown);
    EXPECT_EQ(station->Port().IsOpen(), c.opened >= 0);
    if (c.opened >= 0) {
      EXPECT_EQ(Await(pty[c.opened], 1), "\x07");
      EXPECT_EQ(view.fileName, "\\c.__b");
      EXPECT_TRUE(view.messages.empty());
    } else {
      // Start-up stopped: no working path and no start routine.
      EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{c.box});
      EXPECT_TRUE(view.log.empty());
      EXPECT_TRUE(view.fileName.empty());
      EXPECT_FALSE(station->WakeUpTimer().IsActive());
    }
    station->Exit1Click();
    EXPECT_TRUE(station->Ended());
    EXPECT_EQ(view.closings, 1);
    station.reset();
    EXPECT_EQ(caseHome.Value("FileName"), c.opened >= 0 ? "\\c.__b" : "");
    EXPECT_EQ(caseHome.Value("ComPort"), c.savedPort);
    EXPECT_EQ(caseHome.Value("PortIndex"), c.savedIndex);
    EXPECT_EQ(reports, std::vector<std::string>{});
  }
}

// The start stopped at the index, yet the port is the stored one (or the one given to the
// station): Enter must not wake a box on the machine's first port.
TEST_F(StartUp, AnIndexThatStopsTheStartLeavesThePortNamedForEnter) {
  struct Case {
    const char* name;
    std::optional<std::string> index;
    std::string givenPort;  // --port, or a lane's
    int opened;             // 0-based port Enter opens
  };
  const Case cases[] = {
      {"index not a number", "1x", "", 1},
      {"index missing", std::nullopt, "", 1},
      {"a port given", "1x", "COM4", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome caseHome;
    caseHome.WriteIni(KeySection("", "COM2", c.index) + Ports());
    stbup::TStationOptions options;
    options.Port = c.givenPort;
    Start(options);
    ASSERT_FALSE(station->Port().IsOpen());
    ASSERT_EQ(view.messages.size(), 1u);
    station->TypeKey('\r');
    ASSERT_TRUE(station->Port().IsOpen());
    EXPECT_EQ(Await(pty[c.opened], 1), "\x07");
    station.reset();
  }
}

TEST_F(StartUp, KeyThatCannotBeCreatedStopsStartUp) {
  std::ofstream(home.Dir() + "/stbup") << "a file where the settings folder belongs";
  Start();
  EXPECT_EQ(view.MessageTexts(),
            std::vector<std::string>{std::string("Failed to create key ") + kKeyPath});
  EXPECT_TRUE(view.log.empty());
  EXPECT_FALSE(station->Port().IsOpen());
  EXPECT_FALSE(station->WakeUpTimer().IsActive());
  EXPECT_EQ(station->Engine().Image.HeaderMagic, "XXXX");  // the defaults came before
}

TEST_F(StartUp, WorkingPathComesFromTheVariableInAnyLetterCase) {
  EXPECT_EQ(TStationSettings::WorkingPathVariable(), kVariable);
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // set in this order
    const char* value;                                     // of the variable
  };
  const Case cases[] = {
      {"unset", {}, ""},
      {"as named", {{"STBDIR", "/srv/a"}}, "/srv/a"},
      {"lower case", {{"stbdir", "/srv/B"}}, "/srv/B"},
      {"the later entry wins", {{"StbDir", "/one"}, {"STBDIR", "/two"}}, "/two"},
      {"a longer name", {{"STBDIRX", "/no"}}, ""},
      {"empty", {{"STBDIR", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome caseHome;
    for (const auto& [name, value] : c.env) caseHome.SetEnv(name, value);
    EXPECT_EQ(TStationSettings::ReadEnvironmentValue("stbDIR"), c.value);
    caseHome.WriteIni(Ports());
    Start();
    EXPECT_EQ(station->Settings().WorkingPath(), std::string(c.value) + "\\c.__b");
    EXPECT_EQ(view.fileName, station->Settings().WorkingPath());
    station.reset();
  }
  EXPECT_EQ(TStationSettings::UnshiftText(std::string("\x03XYGINW", 7)), std::string("\xFESTBDIR", 7));
}

TEST_F(StartUp, SavedFileNameMakesItsFolderCurrent) {
  const std::filesystem::path before = std::filesystem::current_path();
  const std::string folder = home.Dir() + "/work";
  std::filesystem::create_directories(folder);

  // The working path saved at close names the variable's folder for the next start.
  home.SetEnv(kVariable, folder);
  Start();
  station->Exit1Click();
  station.reset();
  EXPECT_EQ(home.Value("FileName"), folder + "\\c.__b");
  EXPECT_EQ(std::filesystem::current_path(), before);
  Start();
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder));
  station.reset();

  struct Case {
    std::string fileName;
    std::string current;  // the current folder afterwards
  };
  const Case cases[] = {
      {"c.__b", folder},                       // no folder part: unchanged
      {home.Dir() + "/c.__b", home.Dir()},     // a folder typed with "/"
      {home.Dir() + "\\c.__b", home.Dir()},    // as the tool writes it
      {"/no/such/folder\\c.__b", folder},      // a folder that cannot be entered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    std::filesystem::current_path(folder);
    home.WriteIni(KeySection(c.fileName, "COM1", "0") + Ports());
    Start();
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(c.current));
    station.reset();
  }
}

TEST_F(StartUp, RefusedWriteAtCloseStillClosesAndIsReported) {
  Start();
  home.WriteIni(Ports());  // the key is gone
  station->Exit1Click();
  EXPECT_TRUE(station->Ended());
  EXPECT_EQ(view.closings, 1);
  EXPECT_EQ(reports, (std::vector<std::string>{"Failed to set data for 'FileName'",
                                               "Failed to set data for 'ComPort'",
                                               "Failed to set data for 'PortIndex'"}));
  EXPECT_EQ(home.ReadIni(), Ports());
}

TEST_F(StartUp, ExitSavesTrimmedValuesOnce) {
  home.SetEnv(kVariable, " \t/x");
  Start();
  ASSERT_EQ(station->Settings().WorkingPath(), " \t/x\\c.__b");
  station->cbPortChange(3);
  ASSERT_TRUE(station->Port().IsOpen());
  station->Exit1Click();
  EXPECT_EQ(home.Value("FileName"), "/x\\c.__b");
  EXPECT_EQ(home.Value("ComPort"), "COM4");
  EXPECT_EQ(home.Value("PortIndex"), "3");
  // Exit, the close box and a signal may all come: the station ends once.
  home.WriteIni(Ports());
  station->Exit1Click();
  EXPECT_EQ(view.closings, 1);
  EXPECT_EQ(home.ReadIni(), Ports());
}

// A device path as the stored port (as the port map invites) is not among the selector's
// entries: it is saved back as it was until the operator picks a port in the selector.
TEST_F(StartUp, AStoredDevicePathIsKeptUntilTheOperatorPicksAPort) {
  for (const bool picked : {false, true}) {
    SCOPED_TRACE(picked ? "picked" : "not picked");
    TestHome caseHome;
    caseHome.WriteIni(KeySection("", pty[1].Path(), "0") + Ports());
    Start();
    EXPECT_EQ(station->Port().DeviceName(), pty[1].Path());
    ASSERT_TRUE(station->Port().IsOpen());
    if (picked) station->cbPortChange(2);
    station->Exit1Click();
    EXPECT_EQ(caseHome.Value("ComPort"), picked ? "COM3" : pty[1].Path());
    EXPECT_EQ(caseHome.Value("PortIndex"), picked ? "2" : "0");
    station.reset();
  }
}

}  // namespace
