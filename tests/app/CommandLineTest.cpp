// The command line: options of the window, of unattended runs, and Qt's own, read before
// anything needs a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

using stbup::ParseCommandLine;
using stbup::TCommandLine;

namespace {

TCommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "stbup");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, OptionsAndTheirValues) {
  const TCommandLine c = Parse({"--headless", "--port", "/dev/ttyUSB1", "--boxes=3",
                                "--record", "boxes.jsonl", "--box-timeout", "20"});
  EXPECT_EQ(c.Error, "");
  EXPECT_TRUE(c.Headless);
  EXPECT_FALSE(c.EchoLog);
  EXPECT_EQ(c.Port, "/dev/ttyUSB1");
  EXPECT_EQ(c.Boxes, 3);
  EXPECT_EQ(c.Record, "boxes.jsonl");
  EXPECT_EQ(c.BoxTimeoutSeconds(), 20);
  EXPECT_TRUE(c.Production());

  // The box time-out defaults to a minute on unattended runs, and is off otherwise.
  EXPECT_EQ(Parse({"--boxes", "2"}).BoxTimeoutSeconds(), 60);
  EXPECT_EQ(Parse({"--record", "f"}).BoxTimeoutSeconds(), 60);
  EXPECT_EQ(Parse({"--port", "COM2"}).BoxTimeoutSeconds(), 0);
  EXPECT_EQ(Parse({"--boxes", "2", "--box-timeout", "0"}).BoxTimeoutSeconds(), 0);
  EXPECT_FALSE(Parse({"--headless", "--echo-log"}).Production());
}

TEST(CommandLine, QtsOwnOptionsArePassedOver) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-platform", "offscreen", "--headless"},
                                             {"--platform=offscreen"},
                                             {"-style=fusion", "-reverse", "--echo-log"}}) {
    const TCommandLine c = Parse(args);
    EXPECT_EQ(c.Error, "") << args.front();
    EXPECT_FALSE(c.Production()) << args.front();
  }
  EXPECT_TRUE(Parse({"-platform", "offscreen", "--headless"}).Headless);
}

TEST(CommandLine, MistakesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--verbose"}, "stbup: unknown option '--verbose'"},
      {{"offscreen"}, "stbup: unknown option 'offscreen'"},
      {{"--boxes"}, "stbup: option '--boxes' needs a value"},
      {{"--boxes", "0"}, "stbup: --boxes needs a whole number of boxes, 1 or more, not '0'"},
      {{"--boxes", "two"}, "stbup: --boxes needs a whole number of boxes, 1 or more, not 'two'"},
      {{"--box-timeout", "-1"}, "stbup: --box-timeout needs a whole number of seconds, not '-1'"},
      {{"--port="}, "stbup: --port needs a port name"},
      {{"--headless=yes"}, "stbup: option '--headless' takes no value"},
      {{"--version", "--headless"}, "stbup: --list-ports, --version and --help stand alone"},
  };
  for (const Case& k : cases) EXPECT_EQ(Parse(k.args).Error, k.error) << k.args.front();
  EXPECT_TRUE(Parse({"--help"}).Help);
  EXPECT_TRUE(Parse({"--version"}).Version);
  EXPECT_TRUE(Parse({"--list-ports"}).ListPorts);
}

}  // namespace
