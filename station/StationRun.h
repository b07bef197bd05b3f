// What the lanes of one run share: the run's policy with its events, the visits' numbers and
// the record file. It carries the policy's decisions out: a lane that may not wake a box
// stops at once, the lanes look at the run again after each event, and the run's end is
// said once. A lone station has a run of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RecordWriter.h"
#include "RunPolicy.h"
#include "StationLoop.h"

namespace stbup {

// What the run asks of each of its lanes.
class TRunLane {
 public:
  virtual ~TRunLane() = default;
  // At once, within the step that changed the run: a lane that may not wake a box any more
  // sends no further wake-up byte.
  virtual void HoldIfBarred() = 0;
  // Later, on the loop: wake a box the lane held back, or end the lane.
  virtual void FollowRun() = 0;
};

class TStationRun {
 public:
  TStationRun(TStationLoop& loop, TRunPolicy::TRules rules);
  ~TStationRun();
  TStationRun(const TStationRun&) = delete;
  TStationRun& operator=(const TStationRun&) = delete;

  // Set once by whoever composes the lanes: the run has ended. Called on the loop, once.
  std::function<void()> OnEnd;

  int Join(TRunLane& lane);
  void Leave(int lane);
  // Every lane of the start has tried its port.
  void Started();

  // The record file is opened once for all lanes; later calls say what the first one said.
  std::string OpenRecord(const std::string& path);
  // Written on a thread of its own; a record that could not be written is the run's event.
  TRecordWriter& Record() { return record_; }
  // The image file every lane sends from its next attempt on; empty: the built-in image.
  const std::string& ImageFile() const { return imageFile_; }
  void ChooseImage(std::string file) { imageFile_ = std::move(file); }

  // The run-wide number of the next visit, from 1.
  int NextVisit() { return ++visits_; }

  // The lanes' events.
  void OpenFailed(int lane) { Apply([&] { policy_.OpenFailed(lane); }); }
  void StartFailed() { Apply([&] { policy_.StartFailed(); }); }
  void BoxBegan(int lane) { Apply([&] { policy_.BoxBegan(lane); }); }
  void BoxEnded(int lane, TBoxResult result) { Apply([&] { policy_.BoxEnded(lane, result); }); }
  void LaneRefused(int lane) { Apply([&] { policy_.LaneRefused(lane); }); }
  void ImageFailed(int lane) { Apply([&] { policy_.ImageFailed(lane); }); }
  void RecordFailed() { Apply([&] { policy_.RecordFailed(); }); }
  void StopAsked() { Apply([&] { policy_.StopAsked(); }); }
  void ExitAsked() { Apply([&] { policy_.ExitAsked(); }); }

  const TRunPolicy& Policy() const { return policy_; }
  bool MayWake(int lane) const { return policy_.MayWake(lane); }
  bool Ended() const { return policy_.Ended(); }
  bool Starting() const { return policy_.Starting(); }
  // Once every record handed over is written and said, here and now, as the run's end has
  // the loop turn no more: the last box's record that failed is the run's failure too.
  int ExitStatus() {
    record_.Finish();
    return policy_.ExitStatus();
  }

 private:
  void Apply(const std::function<void()>& event);

  TStationLoop& loop_;
  TRunPolicy policy_;
  std::vector<std::pair<int, TRunLane*>> lanes_;
  // A look posted and not yet taken; and whether this run is still there when it is.
  bool lookPosted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool endSaid_ = false;
  int visits_ = 0;
  std::string imageFile_;
  bool recordOpened_ = false;
  std::string recordError_;
  TRecordWriter record_;
};

}  // namespace stbup
