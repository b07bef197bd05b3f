// The run's policy across its lanes, as one pure part: the lanes' events in, the run's
// decisions out (may a lane wake a box, has the run ended, its exit status). No I/O, no timer,
// no loop: TStationRun feeds it and carries the decisions out, so that what one lane does acts
// on the run only through the rules here, and a fault that needs two lanes to show is a row in
// a table of events.
#pragma once

#include <map>

#include "UpgradeEngine.h"

namespace stbup {

class TRunPolicy {
 public:
  struct TRules {
    int Boxes = 0;            // the run ends once that many boxes have ended; 0: never
    bool Unattended = false;  // exit statuses are judged; else the status is 0
  };
  explicit TRunPolicy(TRules rules) : rules_(rules) {}

  // --- events ---
  // A lane joins the run: before Started(), a lane of its start; after, one added to it.
  int Join();
  // Every lane of the start has tried its port: from now on a lane that cannot open its port
  // is that lane's fault, never the run's.
  void Started() { started_ = true; }
  // The lane's port did not open. At the start of an unattended run nobody would ever see
  // the station wait, so the run cannot start.
  void OpenFailed(int lane);
  // The run cannot start (the record file, the settings, the image).
  void StartFailed();
  // Taken out by a change: its boxes' results stay the run's.
  void Leave(int lane);
  void BoxBegan(int lane);
  // Lost visits do not count towards the boxes: the box plugged in again is a new visit.
  void BoxEnded(int lane, TBoxResult result);
  // In a run with no one to answer for boxes (a window's, not unattended), a box of a model
  // the image does not serve ends its lane, as it ends a station alone; the others go on.
  void LaneRefused(int lane);
  // The image file cannot be sent on `lane` after the start. Unattended, nobody would choose
  // again: the lane ends, and the run has failed its box. Attended, the operator does.
  void ImageFailed(int lane);
  void RecordFailed() { recordFailed_ = true; }
  // Exit, a termination signal: the run ends now, its boxes being served stopped.
  void StopAsked() { stopAsked_ = true; }
  // The close box, a session's end: no box is woken from now on, and the run ends once no
  // lane serves one.
  void ExitAsked() { exitAsked_ = true; }

  // --- decisions ---
  // A box may be woken on `lane`: the run goes on, the lane has not ended, and fewer boxes
  // than asked for have ended or are being served. Waking holds no place: a lane with no box
  // never keeps the others from the boxes left.
  bool MayWake(int lane) const;
  // The run is over: stop asked, a failed start, its last box ended, exit asked, or every
  // lane ended. Never while a lane serves a box, unless stop was asked.
  bool Ended() const;
  bool LaneEnded(int lane) const;
  bool Serving(int lane) const;
  bool Starting() const { return !started_; }
  int BoxesEnded() const { return ended_; }
  // For the whole run, from every lane's boxes, those of lanes taken out included: 3 the run
  // could not start; 4 a record could not be written; 1 a box refused, failed or stopped, a
  // lost box never served again on its lane, an image file a lane could not send, or fewer
  // boxes than asked; else 0.
  int ExitStatus() const;

 private:
  struct TLane {
    bool serving = false;
    bool ended = false;
    bool lostUnserved = false;  // its last visit was cut by a loss, and none has begun since
    bool left = false;
  };
  int ServingCount() const;
  const TLane* Find(int lane) const;

  TRules rules_;
  std::map<int, TLane> lanes_;
  int nextLane_ = 0;
  int ended_ = 0;
  bool started_ = false;
  bool startFailed_ = false;
  bool recordFailed_ = false;
  bool notUpgraded_ = false;
  bool stopAsked_ = false;
  bool exitAsked_ = false;
};

}  // namespace stbup
