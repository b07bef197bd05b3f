// The command line, read before anything needs a display: a usage error or --help must not
// depend on one.
#pragma once

#include <string>
#include <vector>

namespace stbup {

struct TCommandLine {
  bool Headless = false;
  bool EchoLog = false;
  bool ListPorts = false;
  bool Version = false;
  bool Help = false;
  // --port, once per lane: opened instead of the stored port.
  std::vector<std::string> Ports;
  int Boxes = 0;          // --boxes: end after that many boxes; 0: serve for ever
  std::string Record;     // --record: the per-box record file
  std::string Image;      // --image: the image file sent instead of the built-in one
  int BoxTimeout = -1;    // --box-timeout in seconds; -1: the default, 0: off
  int FlashTimeout = -1;  // --flash-timeout in seconds; -1: the default, 0: off
  std::string Error;      // set: the line that says what is wrong with the command line

  // Any option of unattended runs: they bring exit statuses and per-box reports.
  bool Unattended() const {
    return !Ports.empty() || Boxes > 0 || !Record.empty() || BoxTimeout >= 0 || FlashTimeout >= 0;
  }
  // A box that sends nothing for this long fails; 0: never.
  int BoxTimeoutSeconds() const;
  // A box whose flashing takes longer than this fails; 0: never.
  int FlashTimeoutSeconds() const;
};

// The longest either time-out may be; a day in milliseconds still fits an int.
constexpr int kMaxTimeoutSeconds = 86400;

// Every argument is checked: one the tool does not know is an error. Qt's own options
// (-platform offscreen, -style=fusion, ...) are passed over, for Qt to take.
TCommandLine ParseCommandLine(int argc, const char* const* argv);
std::string Usage();

}  // namespace stbup
