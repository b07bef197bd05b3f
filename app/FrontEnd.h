// A front end: the window a run's lanes are shown in, on its own loop. Each build has one
// window front end or none, assembled from the front end's own file (the Qt window, the
// Windows API's window); the tool's main routine knows neither.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StationLoop.h"
#include "StationView.h"

namespace stbup {

class TLanes;
class TStation;

// What the main routine needs of a front end's window and loop while it serves the lanes.
struct TWindowParts {
  TStationLoop& Loop;
  // The views of the lanes named (the window itself for one lane).
  std::function<std::vector<TStationView*>(const std::vector<std::string>&)> LaneViews;
  // The station the window's port controls drive and the lanes its operator acts on (none:
  // detached); before the start, and after the lanes change.
  std::function<void(TStation*, TLanes*)> Attach;
  std::function<void()> Show;
};

class TFrontEnd {
 public:
  virtual ~TFrontEnd() = default;
  // Makes the loop and the window (`shown` false: never shown, the view of a headless run),
  // hands them to `serve` and returns its status; 3, with the reason on standard error, when
  // there is nothing to show a window on.
  virtual int Run(int argc, char** argv, bool shown,
                  const std::function<int(const TWindowParts&)>& serve) = 0;
};

// The build's window front end; null in a build without a window.
std::unique_ptr<TFrontEnd> WindowFrontEnd();

}  // namespace stbup
