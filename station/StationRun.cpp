#include "StationRun.h"

#include <algorithm>

namespace stbup {

TStationRun::TStationRun(TStationLoop& loop, TRunPolicy::TRules rules)
    : loop_(loop), policy_(rules), record_(loop, [this] { RecordFailed(); }) {}

TStationRun::~TStationRun() {
  *alive_ = false;
  record_.Finish();  // while what the records' results tell is still here
}

int TStationRun::Join(TRunLane& lane) {
  const int id = policy_.Join();
  lanes_.emplace_back(id, &lane);
  return id;
}

void TStationRun::Leave(int lane) {
  lanes_.erase(std::remove_if(lanes_.begin(), lanes_.end(), [lane](const auto& l) { return l.first == lane; }),
               lanes_.end());
  Apply([&] { policy_.Leave(lane); });
}

void TStationRun::Started() { Apply([&] { policy_.Started(); }); }

std::string TStationRun::OpenRecord(const std::string& path) {
  if (!recordOpened_) {
    recordOpened_ = true;
    recordError_ = record_.Open(path);
  }
  return recordError_;
}

void TStationRun::Apply(const std::function<void()>& event) {
  event();
  for (auto& [id, lane] : std::vector(lanes_)) lane->HoldIfBarred();
  if (lookPosted_) return;
  lookPosted_ = true;
  // Not within the lane's step: what a lane does next (wake, end, the run's end) may act on
  // the lane whose step this is.
  loop_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    lookPosted_ = false;
    if (policy_.Ended()) {
      if (!endSaid_ && OnEnd) {
        endSaid_ = true;
        OnEnd();
      }
      return;
    }
    for (auto& [id, lane] : std::vector(lanes_)) lane->FollowRun();
  });
}

}  // namespace stbup
