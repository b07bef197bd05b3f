/*
 * Keeps one flag set per lane, in a map keyed by the numbers Join hands out, beside run-wide
 * counters and flags. The events change these and the decisions read them. A lane that left stays
 * in the map, so its lostUnserved and its counted boxes still weigh in ExitStatus, while Find
 * hides it from the per-lane queries.
 */
#include "RunPolicy.h"

namespace stbup {

int TRunPolicy::Join() {
  const int lane = nextLane_++;
  // operator[] creates the lane with every flag false.
  lanes_[lane];
  return lane;
}

void TRunPolicy::OpenFailed(int /*lane*/) {
  // After Started, or in an attended run, a port that fails to open changes nothing here.
  if (!started_ && rules_.Unattended) startFailed_ = true;
}

void TRunPolicy::StartFailed() { startFailed_ = true; }

void TRunPolicy::Leave(int lane) {
  const auto at = lanes_.find(lane);
  if (at == lanes_.end()) return;
  at->second.left = true;
  at->second.serving = false;  // a box cut off by it has ended already, as stopped
}

void TRunPolicy::BoxBegan(int lane) {
  const auto at = lanes_.find(lane);
  // A box that speaks up once the run is over is not served for it.
  if (at == lanes_.end() || at->second.left || Ended()) return;
  at->second.serving = true;
  at->second.lostUnserved = false;
}

void TRunPolicy::BoxEnded(int lane, TBoxResult result) {
  const auto at = lanes_.find(lane);
  // An end with no counted begin, because the lane left or the run had ended, is ignored, so each
  // box counts at most once.
  if (at == lanes_.end() || !at->second.serving) return;
  at->second.serving = false;
  if (result == TBoxResult::Lost) {
    at->second.lostUnserved = true;
    return;
  }
  ++ended_;
  if (result != TBoxResult::Upgraded) notUpgraded_ = true;
}

void TRunPolicy::LaneRefused(int lane) {
  const auto at = lanes_.find(lane);
  if (at != lanes_.end() && !rules_.Unattended) at->second.ended = true;
}

void TRunPolicy::ImageFailed(int lane) {
  const auto at = lanes_.find(lane);
  if (at == lanes_.end() || !rules_.Unattended) return;
  at->second.ended = true;
  notUpgraded_ = true;
}

const TRunPolicy::TLane* TRunPolicy::Find(int lane) const {
  const auto at = lanes_.find(lane);
  return at == lanes_.end() || at->second.left ? nullptr : &at->second;
}

int TRunPolicy::ServingCount() const {
  int serving = 0;
  for (const auto& [id, lane] : lanes_) serving += lane.serving ? 1 : 0;
  return serving;
}

bool TRunPolicy::MayWake(int lane) const {
  const TLane* l = Find(lane);
  if (!l || l->ended || exitAsked_ || Ended()) return false;
  // Served boxes hold places: with Boxes 3, ended_ 2 and one lane serving, 2 + 1 < 3 fails, so no
  // other lane wakes a box.
  return rules_.Boxes <= 0 || ended_ + ServingCount() < rules_.Boxes;
}

bool TRunPolicy::Ended() const {
  if (stopAsked_ || startFailed_) return true;
  if (ServingCount() > 0) return false;
  if (exitAsked_ || (rules_.Boxes > 0 && ended_ >= rules_.Boxes)) return true;
  // With no lanes, or only lanes that left, any stays false and the run is not ended by this rule.
  bool any = false;
  for (const auto& [id, lane] : lanes_) {
    if (lane.left) continue;
    if (!lane.ended) return false;
    any = true;
  }
  return any;
}

bool TRunPolicy::LaneEnded(int lane) const {
  const TLane* l = Find(lane);
  return !l || l->ended;
}

bool TRunPolicy::Serving(int lane) const {
  const TLane* l = Find(lane);
  return l && l->serving;
}

int TRunPolicy::ExitStatus() const {
  // The first match wins: a failed start outranks a record failure, which outranks the boxes'
  // results.
  if (!rules_.Unattended) return 0;
  if (startFailed_) return 3;
  if (recordFailed_) return 4;
  if (notUpgraded_) return 1;
  for (const auto& [id, lane] : lanes_)
    if (lane.lostUnserved) return 1;
  if (rules_.Boxes > 0 && ended_ < rules_.Boxes) return 1;
  return 0;
}

}  // namespace stbup
