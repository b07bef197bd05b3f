// One set-top box's boot loader, from power-up to its restart notice.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Line.h"
#include "Options.h"
#include "Replies.h"

namespace boxsim {

struct BoxResult {
  bool upgraded = false;  // false: refused, as the PC had to
  bool silent = false;    // fell silent in mid-download, as asked
  bool pulled = false;    // its cable was pulled in mid-download, as asked; the line is to go
  int blocks = 0;
  int startBlock = 0;
  int retries = 0;
  std::uint8_t sum = 0;
  double seconds = 0;
};

class Box {
 public:
  Box(Line& line, const Options& options);

  // Waits for the wake-up byte, then plays the whole dialogue; throws Failure when the PC
  // answers wrongly.
  BoxResult Run(int number);

  // Every block request's round trip, in microseconds, across all boxes (for --stats).
  const std::vector<long long>& RoundTrips() const { return roundTrips_; }

 private:
  void WaitForWake();
  bool Identify();  // false: refused
  // Throws Silence or Pulled where the box is to fall silent or lose its cable.
  void Download(BoxResult& r, int number);
  void FlashAndRestart(const BoxResult& r);
  void Restart();  // the restart notice, after noise where asked

  void SendLine(std::string_view text);
  void ExpectReply(std::string_view after, std::string_view expected, bool skipWake);
  void ExpectSilence(std::string_view after);
  int ReadNumber(std::string_view after);
  void Pause(Ms realBox);
  void SendNoise();
  // A burst of `n` random bytes; with line ends, no line of it a keyword.
  std::string RandomBytes(std::size_t n, bool lineEnds);
  void Noise(NoiseAt where);
  void Hold(int number, int blocks);
  void SaveBlocks();
  Clock::time_point Deadline(std::size_t bytes) const;

  Line& line_;
  const Options& o_;
  const Expectations expect_;
  std::mt19937 rng_;
  std::string lastLine_;
  bool wakeMayFollow_ = false;  // stale wake-up bytes may still arrive
  std::string accepted_;        // the accepted blocks of this box, for --save
  std::vector<long long> roundTrips_;
};

}  // namespace boxsim
