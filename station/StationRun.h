// What the lanes of one run share: the boxes asked for and how many have ended, the visits'
// numbers, the record file, and the run's end. A lone station has a run of its own.
#pragma once

#include <functional>
#include <string>

#include "StationSystem.h"

namespace stbup {

class TStationRun {
 public:
  // `boxes`: the run ends once that many boxes have ended, lost visits left out; 0: never.
  explicit TStationRun(int boxes) : boxes_(boxes) {}
  TStationRun(const TStationRun&) = delete;
  TStationRun& operator=(const TStationRun&) = delete;

  // Set once by whoever composes the lanes. OnEnd: the run is to end (its last box ended, or a
  // lane could not start); it may be called within a lane's step, so it posts what it does.
  // OnSlotFreed: a box's slot came free, for a lane that was refused one.
  std::function<void()> OnEnd;
  std::function<void()> OnSlotFreed;

  // The record file is opened once for all lanes; later calls say what the first one said.
  std::string OpenRecord(const std::string& path);
  TRecordFile& Record() { return record_; }

  // A box may be woken only while fewer than N have ended or are being woken or served: a
  // lane holds a slot from its wake-up until the box's visit ends or its port goes.
  bool TakeSlot();
  void GiveSlot();
  // A box's visit began without a slot (a box that spoke up unwoken): it is served, and
  // holds one from now on.
  void ForceSlot() { ++held_; }

  // The run-wide number of the next visit, from 1.
  int NextVisit() { return ++visits_; }
  // A box ended (not lost).
  void BoxEnded() { ++ended_; }
  int Boxes() const { return boxes_; }
  int Ended() const { return ended_; }
  // The run's last box has ended: no box is served any more.
  bool Done() const { return boxes_ > 0 && ended_ >= boxes_; }
  // Once: OnEnd.
  void End();

 private:
  int boxes_;
  int ended_ = 0;
  int held_ = 0;
  int visits_ = 0;
  bool endSaid_ = false;
  bool recordOpened_ = false;
  std::string recordError_;
  TRecordFile record_;
};

}  // namespace stbup
