// Several stations on one loop, one per port: the lanes of a gang run. Each lane has its own
// port, engine, timers and ledger, and serves its line exactly as a station alone would; the
// lanes share the run (the boxes asked for, the visits' numbers, the record file) and end
// together. The operator's keys and Exit act on all of them. One lane is a station alone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Station.h"
#include "StationRun.h"

namespace stbup {

// The run's exit status from its lanes': the worst, 3, then 4, then 1, then 0.
int WorstExitStatus(const std::vector<int>& statuses);

class TLanes {
 public:
  // One lane per entry of `ports` (none: the stored port, one lane). `views[i]` shows lane i;
  // a lane past the end of `views` shows nothing. With several lanes, each lane's log copy
  // and message lines are marked with its port, and its per-box lines name it.
  TLanes(TStationLoop& loop, const std::vector<TStationView*>& views, const TStationOptions& options,
         const std::vector<std::string>& ports);
  ~TLanes();
  TLanes(const TLanes&) = delete;
  TLanes& operator=(const TLanes&) = delete;

  // Starts every lane; one that cannot start ends the run for all (exit status 3).
  void Start();
  // The operator's Exit, or a termination signal: every lane ends, and the loop with them.
  void Exit();
  // A key typed: to every lane, as the operator's codes act on the station as a whole.
  void TypeKey(char key);
  bool Ended() const { return ended_; }
  // The worst lane's: 3, then 4, then 1, then 0.
  int ExitStatus() const;

  std::size_t Count() const { return lanes_.size(); }
  TStation& Lane(std::size_t i) { return *lanes_[i]; }

 private:
  TStationLoop& loop_;
  TStationRun run_;
  std::vector<std::unique_ptr<TStationView>> blankViews_;
  std::vector<std::unique_ptr<TStation>> lanes_;
  bool ended_ = false;
};

}  // namespace stbup
