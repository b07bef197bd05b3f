// boxsim's command line.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace boxsim {

enum class Family { kL, kV, kMode };
enum class PcMode { kNormal, kSupervisor, kEngineer };
enum class PaceScope { kAll, kId, kFirstId };
// Where bursts of line noise go (--noise-at), as bits.
enum NoiseAt : unsigned { kNoiseWake = 1, kNoiseId = 2, kNoiseRestart = 4 };

// A three-byte version as the box reports it (HH.HH.HH on the command line).
using Version = std::array<int, 3>;

struct Options {
  Family family = Family::kL;
  std::string loader;  // hexadecimal digits as sent after REQUEST_L / REQUEST_V
  bool flash2M = true;
  bool banner = false;
  std::string model = "MDL-P410";
  Version hw{0x1A, 0x80, 0x85};
  Version sw{0x01, 0x00, 0x03};
  std::string type = "CODE";  // the image type the PC holds
  PcMode pcMode = PcMode::kNormal;
  int boxes = 1;
  std::string save;
  std::string link;
  int corruptEvery = 0;
  int silentAfter = 0;  // the first box falls silent after that many accepted blocks
  int silentForMs = 0;  // 0: for good; else the silent box restarts after that long
  int pullAfter = 0;    // the cable is pulled after that many accepted blocks
  int pulls = 1;        // of that many boxes in a row
  int pullForMs = 500;  // how long the cable stays out
  int holdAfter = 0;    // the first box waits for SIGUSR1 after that many accepted blocks
  int noise = 0;        // bytes in each burst of noise
  unsigned noiseAt = kNoiseWake | kNoiseId | kNoiseRestart;
  int runOn = 0;  // bytes in the first box's overlong line
  bool refuse = false;
  bool garbage = false;
  bool crlf = false;
  int pace = 0;
  PaceScope paceScope = PaceScope::kAll;
  bool fast = false;
  bool stats = false;
  int timeoutMs = 5000;
  int wakeTimeoutMs = 0;  // 0: a box waits for ever to be woken
  bool help = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws UsageError with a one-line message.
Options ParseOptions(const std::vector<std::string>& args);

// The help text, under the name the program was run as (installed, it is stbup-boxsim).
std::string Usage(const std::string& program);

std::string FormatVersion(const Version& v, char sep);

}  // namespace boxsim
