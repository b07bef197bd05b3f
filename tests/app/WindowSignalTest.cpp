// The real program with its window: a termination signal ends it while a message box waits
// for the operator, as it does everywhere else.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "StbupProcess.h"

namespace {

using namespace std::chrono_literals;
using test_support::StbupProcess;
using test_support::TempDir;

// The port does not open, so the start's box comes up; with one lane and with two (each
// lane's port missing), the second lane is not started once the run was stopped.
TEST(WindowSignal, ATerminationSignalEndsTheRunWhileAMessageBoxIsOpen) {
  struct Case {
    const char* what;
    std::string lanes, boxLine;
  } cases[] = {
      {"one lane", "", "[box] Serial Port Open Error"},
      {"two lanes", "[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL\\Lanes]\nCount=2\nLane2=COM2\n",
       "COM1: [box] Serial Port Open Error"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/stbup");
    std::ofstream(dir.Path() + "/stbup/registry.ini")
        << "[SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL]\nFileName=\nComPort=COM1\nPortIndex=0\n"
        << "[Ports]\nCOM1=" << dir.Path() << "/none1\nCOM2=" << dir.Path() << "/none2\n"
        << c.lanes;
    StbupProcess tool({.exe = STBUP_EXE,
                       .args = {"--echo-log"},
                       .env = {"XDG_CONFIG_HOME=" + dir.Path(), "QT_QPA_PLATFORM=offscreen"}});
    ASSERT_TRUE(tool.WaitForLine(c.boxLine, 1, 30s)) << c.what << "\n" << tool.Out() << tool.Err();
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.WaitExit(30s), 0) << c.what << ": " << tool.Ended() << "\n" << tool.Out() << tool.Err();
    // Stopped, not a start that failed; and no box of a lane after the stop.
    EXPECT_EQ(tool.Err().find("cannot open"), std::string::npos) << c.what << ": " << tool.Err();
    EXPECT_EQ(tool.Out().find("COM2: [box]"), std::string::npos) << c.what << ": " << tool.Out();
  }
}

}  // namespace
