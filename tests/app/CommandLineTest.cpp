// The command line: options of the window, of unattended runs, and Qt's own, read before
// anything needs a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

using stbup::ParseCommandLine;
using stbup::TCommandLine;

namespace {

// Puts the program name in front as argv[0], as the system would, before parsing. The pointers
// stay valid because args lives until ParseCommandLine returns.
TCommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "stbup");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Options are given both as separate words and with '='. --port may repeat, once per lane, while
// the single-valued options are checked further down.
TEST(CommandLine, OptionsAndTheirValues) {
  const TCommandLine c = Parse({"--headless", "--port", "/dev/ttyUSB1", "--boxes=3", "--record",
                                "boxes.jsonl", "--box-timeout", "20", "--flash-timeout=900"});
  EXPECT_EQ(c.Error, "");
  EXPECT_TRUE(c.Headless);
  EXPECT_FALSE(c.EchoLog);
  EXPECT_EQ(c.Ports, std::vector<std::string>{"/dev/ttyUSB1"});
  EXPECT_EQ(c.Boxes, 3);
  EXPECT_EQ(c.Record, "boxes.jsonl");
  EXPECT_EQ(c.BoxTimeoutSeconds(), 20);
  EXPECT_EQ(c.FlashTimeoutSeconds(), 900);
  EXPECT_TRUE(c.Unattended());
  // One lane per port, in the order given.
  EXPECT_EQ(Parse({"--port=A", "--headless", "--port", "B", "--port", "C"}).Ports,
            (std::vector<std::string>{"A", "B", "C"}));

  // Both time-outs have defaults on unattended runs only; 0 turns either off.
  struct Case {
    std::vector<std::string> args;
    int box, flash;
  };
  // Defaults are 60 s per box and 600 s for flashing. --port alone or --headless alone gets
  // neither, so neither run counts as unattended.
  const Case cases[] = {
      {{"--boxes", "2"}, 60, 600},
      {{"--record", "f"}, 60, 600},
      {{"--port", "COM2"}, 0, 0},
      {{"--boxes", "2", "--box-timeout", "0"}, 0, 600},
      {{"--boxes", "2", "--flash-timeout", "0"}, 60, 0},
      {{"--headless"}, 0, 0},
  };
  // Each failure is tagged with the case's first argument, which tells the cases apart.
  for (const Case& k : cases) {
    const TCommandLine t = Parse(k.args);
    EXPECT_EQ(t.Error, "") << k.args.front();
    EXPECT_EQ(t.BoxTimeoutSeconds(), k.box) << k.args.front();
    EXPECT_EQ(t.FlashTimeoutSeconds(), k.flash) << k.args.front();
  }
  EXPECT_FALSE(Parse({"--headless", "--echo-log"}).Unattended());
  // A time-out of 0 still makes the run unattended: giving the option counts, even when it turns
  // the limit off.
  EXPECT_TRUE(Parse({"--box-timeout", "0"}).Unattended());
  EXPECT_TRUE(Parse({"--flash-timeout", "0"}).Unattended());
  // A value that starts with '-' is taken when written with '='.
  EXPECT_EQ(Parse({"--record=-boxes.jsonl"}).Record, "-boxes.jsonl");
}

// Accepted values are 0, or 1 to 86400 in decimal digits only, with leading zeros allowed ('0042'
// is 42). Signs, spaces, suffixes, hex, exponents, empty text and anything over a day all get the
// same message.
TEST(CommandLine, TimeoutsAreOffOrADayAtMost) {
  for (const char* option : {"--box-timeout", "--flash-timeout"}) {
    for (const auto& [text, seconds] : std::vector<std::pair<const char*, int>>{
             {"0", 0}, {"1", 1}, {"86400", 86400}, {"0042", 42}}) {
      const TCommandLine c = Parse({option, text});
      EXPECT_EQ(c.Error, "") << option << ' ' << text;
      EXPECT_EQ(
          std::string(option) == "--box-timeout" ? c.BoxTimeoutSeconds() : c.FlashTimeoutSeconds(),
          seconds)
          << option << ' ' << text;
    }
    // 3000000 s passed the old check and overflowed once made milliseconds.
    for (const char* text : {"86401", "3000000", "2147483648", "99999999999999999999", "-1", "+5",
                             " 5", "5s", "0x10", "1e3", ""}) {
      // The message quotes the text exactly as given, so an empty value shows as ''.
      EXPECT_EQ(Parse({option, text}).Error,
                std::string("stbup: ") + option +
                    " needs 0 (off) or a whole number of seconds from 1 to 86400, not '" + text +
                    "'")
          << option << ' ' << text;
    }
  }
}

// Qt's own options, with one or two dashes and with or without '=', are passed over together with
// their values, even a value that starts with '-'. Nothing here makes the run unattended, and
// --headless beside them is still read.
TEST(CommandLine, QtsOwnOptionsArePassedOver) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-platform", "offscreen", "--headless"},
                                             {"--platform=offscreen"},
                                             {"-style=fusion", "-reverse", "--echo-log"},
                                             {"--qwindowtitle", "-x-", "--sync"}}) {
    const TCommandLine c = Parse(args);
    EXPECT_EQ(c.Error, "") << args.front();
    EXPECT_FALSE(c.Unattended()) << args.front();
  }
  EXPECT_TRUE(Parse({"-platform", "offscreen", "--headless"}).Headless);
}

TEST(CommandLine, MistakesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // A word after --port or --record that starts with '-' is refused as its value, and the message
  // names the '=' form that accepts it. 99999999999 lies beyond the int range and is refused like
  // 0. A repeated option is refused even with equal values, and a repeated port is named.
  const Case cases[] = {
      {{"--verbose"}, "stbup: unknown option '--verbose'"},
      {{"offscreen"}, "stbup: unknown option 'offscreen'"},
      // These four once threw instead.
      {{"-"}, "stbup: unknown option '-'"},
      {{"--"}, "stbup: unknown option '--'"},
      {{"--=x"}, "stbup: unknown option '--=x'"},
      {{""}, "stbup: an argument is empty"},
      {{"--headless", "", "--echo-log"}, "stbup: an argument is empty"},
      {{"--echo-log", "-"}, "stbup: unknown option '-'"},
      {{"-=", "--headless"}, "stbup: unknown option '-='"},
      {{"---platform", "offscreen"}, "stbup: unknown option '---platform'"},
      {{"-headless"}, "stbup: unknown option '-headless'"},
      {{"--boxes"}, "stbup: option '--boxes' needs a value"},
      {{"--boxes", "0"}, "stbup: --boxes needs a whole number of boxes, 1 or more, not '0'"},
      {{"--boxes", "two"}, "stbup: --boxes needs a whole number of boxes, 1 or more, not 'two'"},
      {{"--boxes", "+3"}, "stbup: --boxes needs a whole number of boxes, 1 or more, not '+3'"},
      {{"--boxes", "99999999999"},
       "stbup: --boxes needs a whole number of boxes, 1 or more, not '99999999999'"},
      {{"--port="}, "stbup: --port needs a port name"},
      {{"--port", ""}, "stbup: --port needs a port name"},
      {{"--record="}, "stbup: --record needs a file name"},
      // The next option is no port name: --headless would be lost.
      {{"--port", "--headless"},
       "stbup: --port needs a port name, not '--headless' (--port=NAME takes one that starts "
       "with '-')"},
      {{"--record", "-"},
       "stbup: --record needs a file name, not '-' (--record=FILE takes one that starts with "
       "'-')"},
      {{"--headless=yes"}, "stbup: option '--headless' takes no value"},
      {{"--headless="}, "stbup: option '--headless' takes no value"},
      {{"-platform"}, "stbup: option '-platform' needs a value"},
      {{"--style="}, "stbup: option '--style' needs a value"},
      {{"-platform", ""}, "stbup: option '-platform' needs a value"},
      {{"-reverse=1"}, "stbup: option '-reverse' takes no value"},
      {{"--version", "--headless"}, "stbup: --list-ports, --version and --help stand alone"},
      // One value each: which of two was meant would be a guess.
      {{"--record", "a", "--record", "b"}, "stbup: --record is given more than once"},
      {{"--boxes=3", "--headless", "--boxes", "4"}, "stbup: --boxes is given more than once"},
      {{"--port", "COM1", "--port=COM1"}, "stbup: --port is given more than once with COM1: a port serves one lane"},
      {{"--box-timeout", "5", "--box-timeout", "5"}, "stbup: --box-timeout is given more than once"},
      {{"--flash-timeout=1", "--flash-timeout=2"}, "stbup: --flash-timeout is given more than once"},
  };
  // Arguments are bracketed in the failure text so that an empty one shows as [].
  for (const Case& k : cases) {
    std::string line;
    for (const std::string& a : k.args) line += "[" + a + "]";
    EXPECT_EQ(Parse(k.args).Error, k.error) << line;
  }
  // -h is the short form of --help. These four are checked only for the flag each one sets.
  EXPECT_TRUE(Parse({"--help"}).Help);
  EXPECT_TRUE(Parse({"-h"}).Help);
  EXPECT_TRUE(Parse({"--version"}).Version);
  EXPECT_TRUE(Parse({"--list-ports"}).ListPorts);
}

}  // namespace
