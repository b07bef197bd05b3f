// The settings store: keys as sections, values as raw text, and its refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "Registry.h"

using stbup::ERegistryException;
using stbup::TRegistry;
using namespace stbup_test;

namespace {

std::string Refusal(const std::function<void()>& step) {
  try {
    step();
  } catch (const ERegistryException& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Registry, KeysAreSectionsAndValuesRoundTripRaw) {
  TestHome home;
  home.WriteIni("[Ports]\nCOM1=/dev/ttyUSB0\n");
  TRegistry reg;
  EXPECT_EQ(reg.FileName(), home.IniPath());
  EXPECT_FALSE(reg.OpenKey(kKeyPath, false));
  EXPECT_TRUE(reg.CreateKey(kKeyPath));
  ASSERT_TRUE(reg.OpenKey(kKeyPath, false));
  EXPECT_EQ(reg.ReadString("FileName"), "");
  EXPECT_FALSE(reg.ValueExists("FileName"));

  reg.WriteString("FileName", " C:\\a=b\\c.__b ");
  reg.WriteString("ComPort", "COM3");
  reg.WriteString("comport", "COM2");  // names are compared without regard to case
  EXPECT_EQ(reg.ReadString("FILENAME"), " C:\\a=b\\c.__b ");
  EXPECT_EQ(reg.ReadString("ComPort"), "COM2");
  EXPECT_TRUE(reg.ValueExists("FileName"));

  // The port map in the same file survives, and the reader of the port map sees the key.
  EXPECT_EQ(va::VaReadIniValue(home.IniPath(), "Ports", "COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(home.Value("FileName"), " C:\\a=b\\c.__b ");
  TRegistry other;
  EXPECT_TRUE(other.OpenKey("\\software\\xxxx\\softwareupgrade_quill", false));
  EXPECT_EQ(other.ReadString("ComPort"), "COM2");
}

TEST(Registry, WritesKeepTheRestOfTheFile) {
  TestHome home;
  home.WriteIni(std::string("; kept\r\n[") + kSection + "]\r\nComPort=COM1\r\nPortIndex=0\r\n\r\n" +
                "[Ports]\r\nCOM1=/dev/pts/9\r\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKeyPath, false));
  reg.WriteString("PortIndex", "3");
  reg.WriteString("FileName", "x");
  EXPECT_EQ(home.ReadIni(), std::string("; kept\r\n[") + kSection +
                                "]\r\nComPort=COM1\r\nPortIndex=3\nFileName=x\n\r\n" +
                                "[Ports]\r\nCOM1=/dev/pts/9\r\n");
}

TEST(Registry, RefusalsCarryTheirMessages) {
  TestHome home;
  TRegistry reg;
  EXPECT_EQ(Refusal([&] { reg.WriteString("FileName", "x"); }),
            "Failed to set data for 'FileName'");  // no key open

  ASSERT_TRUE(reg.OpenKey(kKeyPath, true));
  // A line break would let a value write lines of its own, such as a port map entry.
  for (const char* value : {"a\nCOM1=/dev/sda", "a\rb", "\n"})
    EXPECT_EQ(Refusal([&] { reg.WriteString("ComPort", value); }),
              "Failed to set data for 'ComPort'")
        << value;
  EXPECT_EQ(reg.ReadString("ComPort"), "");

  // The key removed behind the store's back.
  home.WriteIni("[Ports]\n");
  EXPECT_EQ(Refusal([&] { reg.WriteString("PortIndex", "0"); }),
            "Failed to set data for 'PortIndex'");
  EXPECT_EQ(home.ReadIni(), "[Ports]\n");

  // The settings folder cannot be made.
  std::filesystem::remove_all(home.Dir() + "/stbup");
  std::ofstream(home.Dir() + "/stbup") << "not a folder";
  EXPECT_EQ(Refusal([&] { reg.CreateKey(kKeyPath); }),
            std::string("Failed to create key ") + kKeyPath);
  EXPECT_FALSE(reg.OpenKey(kKeyPath, true));
}

}  // namespace
