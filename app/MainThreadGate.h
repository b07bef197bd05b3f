// The blocking hand-off the serial threads use to run their steps on the main thread.
#pragma once

#include <memory>

#include "VaTypes.h"

class QObject;

namespace stbup {

// Create and destroy on the main thread. A step handed over runs there on the next turn of
// the event loop (or of a modal box's loop) and the handing thread waits until it has run.
// Once the gate is destroyed, steps still waiting and steps handed over later are dropped
// and their threads released: the serial threads may outlive the window that owns them.
class TMainThreadGate {
 public:
  TMainThreadGate();
  ~TMainThreadGate();
  TMainThreadGate(const TMainThreadGate&) = delete;
  TMainThreadGate& operator=(const TMainThreadGate&) = delete;

  va::TVaSynchronizeProc Synchronizer() const;

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
  std::unique_ptr<QObject> target_;
};

}  // namespace stbup
