/*
 * Keeps one lane's counts and times, changed by BoxBegan and BoxEnded and read as text by State,
 * Time and Counts.
 */
#include "LaneStatus.h"

namespace stbup {

void TLaneStatus::BoxBegan(TTime now) {
  serving_ = true;
  anyBox_ = true;
  began_ = now;
}

void TLaneStatus::BoxEnded(TBoxResult result, TTime now) {
  serving_ = false;
  ended_ = now;
  // A lost visit counts as neither upgraded nor failed, yet it still becomes the last result
  // shown.
  if (result == TBoxResult::Upgraded)
    ++upgraded_;
  else if (result != TBoxResult::Lost)
    ++failed_;
  last_ = BoxResultName(result);
}

std::string TLaneStatus::State() const {
  if (!connected_) return "no port";
  if (serving_) return "serving";
  return last_ ? last_ : "waiting";
}

std::string TLaneStatus::Time(TTime now) const {
  if (!anyBox_) return {};
  // While serving, the time runs to now; afterwards it stays at the box's end. For example, 125
  // seconds gives "2:05".
  const long long s =
      std::chrono::duration_cast<std::chrono::seconds>((serving_ ? now : ended_) - began_).count();
  const long long seconds = s % 60;
  return std::to_string(s / 60) + (seconds < 10 ? ":0" : ":") + std::to_string(seconds);
}

std::string TLaneStatus::Counts() const {
  return std::to_string(upgraded_) + " / " + std::to_string(failed_);
}

std::string LaneBoxSummary(const TBoxReport& box) {
  return box.Model.empty() ? std::string() : box.Model + ' ' + box.Hw + ' ' + box.Sw;
}

}  // namespace stbup
