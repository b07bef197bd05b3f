// The blocking hand-off the serial threads use to run their steps on the station's loop.
#pragma once

#include <memory>

#include "StationLoop.h"
#include "VaTypes.h"

namespace stbup {

// Create and destroy on the loop's thread. A step handed over runs there on a later turn of
// the loop (or of a modal box's loop) and the handing thread waits until it has run. Once
// the gate is destroyed, steps still waiting and steps handed over later are dropped and
// their threads released: the serial threads may outlive the station that owns them.
class TLoopGate {
 public:
  explicit TLoopGate(TStationLoop& loop);
  ~TLoopGate();
  TLoopGate(const TLoopGate&) = delete;
  TLoopGate& operator=(const TLoopGate&) = delete;

  va::TVaSynchronizeProc Synchronizer() const;

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
};

}  // namespace stbup
