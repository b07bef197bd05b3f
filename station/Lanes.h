// Several stations on one loop, one per port: the lanes of a gang run. Each lane has its own
// port, engine, timers and ledger, and serves its line exactly as a station alone would; the
// lanes share the run (its policy, the visits' numbers, the record file) and end together. A
// fault on one lane is that lane's. The operator's keys and Exit act on all of them. One lane
// is a station alone.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Station.h"
#include "StationRun.h"

namespace stbup {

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

  // Starts every lane; one that cannot start an unattended run ends it for all (exit status 3).
  // A lane added later is not a start: its port that does not open is watched for.
  void Start();
  // The operator's Exit, or a termination signal: every lane ends, and the loop with them.
  void Exit();
  // The close box, Alt-F4, a session's end: as Exit when no lane serves a box; else no box is
  // woken any more and the lanes end once the boxes being served have. True when they ended.
  bool AskExit();
  // A lane serves a box.
  bool Serving() const;
  // A key typed: to every lane, as the operator's codes act on the station as a whole.
  void TypeKey(char key);
  bool Ended() const { return ended_; }
  // The run's, judged over every lane's boxes, those of lanes taken out included, once their
  // records are written (at the run's end, with the loop stopped).
  int ExitStatus();

  std::size_t Count() const { return lanes_.size(); }
  TStation& Lane(std::size_t i) { return *lanes_[i]; }

  // Lanes the operator adds and removes from the window, kept in the settings. `views` makes
  // the views of the lanes named, once the lanes before them are gone; `changed` follows each
  // change. Without it the lanes are the command line's, and stay as they are.
  using TViewMaker = std::function<std::vector<TStationView*>(const std::vector<std::string>&)>;
  void LetOperatorChange(TViewMaker views, std::function<void()> changed);
  // The operator may add and remove lanes (not those of the command line).
  bool OperatorChanges() const { return static_cast<bool>(views_); }
  // The lanes may change now: the operator may change them, the run goes on and no lane
  // serves a box (a box is never cut off for it).
  bool CanChange() const;
  // The image every lane sends (empty: the built-in one). The operator's choice is kept in the
  // settings, and the lanes waiting for a box take it at once; only while no lane serves a box
  // (as the lanes change). False when it cannot change now.
  const std::string& ImageFile() const { return run_.ImageFile(); }
  bool CanChooseImage() const;
  bool ChooseImage(const std::string& file);
  // Each lane's port; the first is the station's own.
  std::vector<std::string> Ports() const;
  // The ports a lane could be added on: those present (the selector's whose device is there,
  // and those the system lists), less the lanes'. Each with the device it opens.
  struct TPortChoice {
    std::string Name, Device;
  };
  std::vector<TPortChoice> FreePorts() const;
  // On the loop, when it can change then: every lane ends as Exit ends it (its settings
  // written), the lanes are kept in the settings, and lanes on the new ports start in their
  // place with the run going on. The first lane (the station's own port) stays. False when
  // the lanes cannot change now.
  bool AddLane(const std::string& port);
  bool RemoveLane(std::size_t index);

 private:
  void Build(const std::vector<std::string>& ports, const std::vector<TStationView*>& views);
  // `edit` changes the lanes' ports as they are when the change is made; false: no change.
  bool Change(std::function<bool(std::vector<std::string>&)> edit);

  TStationLoop& loop_;
  TStationOptions options_;
  TStationRun run_;
  std::vector<std::unique_ptr<TStationView>> blankViews_;
  std::vector<std::unique_ptr<TStation>> lanes_;
  TViewMaker views_;
  std::function<void()> changed_;
  bool ended_ = false;
  bool changing_ = false;
};

}  // namespace stbup
