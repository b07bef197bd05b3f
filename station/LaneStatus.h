// What a window's row shows of one lane, whichever window draws it: its state, the time of its
// box, and its count of boxes upgraded and failed.
#pragma once

#include <chrono>
#include <string>

#include "UpgradeEngine.h"

namespace stbup {

class TLaneStatus {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  void SetConnected(bool connected) { connected_ = connected; }
  // The lane's port controls: off while it serves a box.
  void SetControlsEnabled(bool enabled) { controlsEnabled_ = enabled; }
  bool ControlsEnabled() const { return controlsEnabled_; }
  void BoxBegan(TTime now);
  void BoxEnded(TBoxResult result, TTime now);

  // "no port", "serving", the last box's result ("upgraded", ...), or "waiting".
  std::string State() const;
  // The time of the box being served, or of the last one: "m:ss"; empty before the first.
  std::string Time(TTime now) const;
  // "upgraded / failed"; a lost visit is neither.
  std::string Counts() const;

 private:
  bool connected_ = false;
  bool controlsEnabled_ = true;
  bool serving_ = false;
  bool anyBox_ = false;
  const char* last_ = nullptr;
  int upgraded_ = 0, failed_ = 0;
  TTime began_{}, ended_{};
};

// A box as the row shows it once it has said who it is: "MDL-P410 1A.80.85 01.00.03"; empty
// for a box that never did.
std::string LaneBoxSummary(const TBoxReport& box);

}  // namespace stbup
