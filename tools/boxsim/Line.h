// The box's end of the serial line: the master of a pseudo-terminal pair.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace boxsim {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The PC did something a box cannot accept; the text is the one-line reason.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Printable form of line bytes for messages: "PC___", " =@ %", "\x1F..."
std::string Quote(std::string_view bytes);

class Line {
 public:
  // Opens a pseudo-terminal pair; the slave stays open here for the whole run, so that the
  // PC closing and reopening its end never looks like a hang-up on ours.
  Line();
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  // The cable pulled: both ends closed, so the PC's end hangs up. Plug() then opens a new
  // pair, with a slave path of its own.
  void Unplug();
  void Plug();

  // baud 0: no pacing. While paced, each byte costs 10 bit times, both ways.
  void SetPace(int baud) { baud_ = baud; }
  void SetPaced(bool on) { paced_ = on; }
  Clock::duration ByteTime(std::size_t n) const;

  // Sends everything, waiting while the PC's input queue is full; fails after `stall`.
  void Send(std::string_view bytes, Ms stall);

  // Up to `n` bytes that arrive before `deadline`. With a gap, a reply that has begun is taken
  // as complete once no byte came for that long. With skipWake, wake-up bytes ahead of the
  // first other byte are dropped.
  std::string Read(std::size_t n, Clock::time_point deadline, Ms gap = Ms(0),
                   bool skipWake = false);
  // Whatever arrives until the line has been quiet for `gap` (or the deadline passes).
  std::string ReadUntilQuiet(Ms gap, Clock::time_point deadline);
  // Whatever has arrived so far, without waiting.
  std::string TakePending();
  // Waits for `byte`, dropping everything before it. False at the deadline (none: for ever).
  bool WaitFor(unsigned char byte, const Clock::time_point* deadline);

  // Gives the PC up to `limit` to read what the box has sent.
  void WaitUntilPcHasRead(Ms limit);

  std::uint64_t bytesIn = 0, bytesOut = 0;

 private:
  // Appends what arrives before `until` to buf_; false when nothing came.
  bool Fill(Clock::time_point until);
  void Charge(Clock::time_point& lineFree, std::size_t n);

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string buf_;
  Clock::time_point lastArrival_{};
  int baud_ = 0;
  bool paced_ = false;
  Clock::time_point rxFree_{}, txFree_{};
};

}  // namespace boxsim
