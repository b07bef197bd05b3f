// The boxes a station serves, one visit each, from the box's first announcement to its end:
// the visit's time-outs, the wait for the next box, the ledger with the record file of an
// unattended run, and the exit status that follows from them all.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "BoxLedger.h"
#include "StationLoop.h"
#include "StationOptions.h"
#include "StationRun.h"
#include "StationImage.h"
#include "StationSystem.h"
#include "UpgradeEngine.h"

namespace stbup {

// The image as the engine loaded it for the box, for the record.
TImageFacts ImageFactsOf(const TUpgradeEngine& engine, const TStationImage& taken);

class TBoxVisits {
 public:
  struct THooks {
    // Why the box being served is given up (the engine ends its visit), or empty.
    std::function<std::string()> CheckTimeouts;
    // The next box is to be woken: the last one was given up for `reason`, or ended and
    // said nothing more (empty).
    std::function<void(const std::string& reason)> StartOver;
  };
  // Per-box lines and the reasons of a failed start go to `options.Report`. The boxes are
  // counted, numbered and recorded in `run`, as those of its `lane`.
  TBoxVisits(TStationLoop& loop, const TStationOptions& options, THooks hooks, TStationRun& run,
             int lane);
  TBoxVisits(const TBoxVisits&) = delete;
  TBoxVisits& operator=(const TBoxVisits&) = delete;

  // First at the start of an unattended run: the record file. Empty when it worked.
  std::string OpenRecord();
  // The run cannot start: says why, and takes back the record file if it made it and nothing
  // is in it; the exit status is 3.
  void StartFailed(const std::string& why);
  // The port just opened: what the records say of the station from now on. Its adapter is
  // looked up by the record's writer: listing the ports can take the system a while.
  void PortOpened(const std::string& port, const std::string& device);

  // The engine's: a box announced itself, and its visit ended.
  void Began(const TImageFacts& image);
  void Ended(const TBoxReport& box, TBoxResult result, const std::string& reason);
  // The start routine ran: no wait for the next box any more.
  void Waking() { nextBox_.Stop(); }
  // A box's visit has begun and not ended.
  bool Serving() const { return open_; }
  // The lane ends: no box begins from now on, and none is waited for.
  void Stop();

  // No box may be served any more: the run is over, or the lane has ended.
  bool Closed() const { return run_.Ended() || stopped_; }

 private:
  const TStationOptions& options_;
  THooks hooks_;
  TStationRun& run_;
  const int lane_;
  std::unique_ptr<TBoxLedger> ledger_;  // unattended runs only
  TStationFacts facts_;                 // of the port as it was opened
  std::shared_future<std::string> adapter_;  // of that port, once the writer has it
  // Runs while a box is served with time-outs: looks at its progress.
  TLoopTimer boxTimer_;
  // Runs from a box's end until the start routine runs again, in an unattended run.
  TLoopTimer nextBox_;
  bool open_ = false;  // a visit has begun and not ended
  bool stopped_ = false;
};

}  // namespace stbup
