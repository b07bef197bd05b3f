// A lane's row in a window's table of lanes, whichever window draws it: what the lane's station
// says becomes the row's status and the window's log marked with the lane, and what all lanes
// share (the image panel, beeps, message boxes named by their lane) goes to the window itself.
// A window derives its row from it and only draws.
#pragma once

#include <string>
#include <vector>

#include "LaneStatus.h"
#include "StationView.h"

namespace stbup {

class TLaneRowView : public TStationView {
 public:
  // `window`: the window the row lies in; `index`: the lane's place, from 0.
  TLaneRowView(TStationView& window, int index, std::string name)
      : window_(window), index_(index), name_(std::move(name)) {}

  void Log(const std::string& line) override { LaneLog(line); }
  void SetTargetSummary(const std::string& text) override;
  void ShowImagePanel(const TImagePanel& panel) override;
  void ShowConnectButton(bool shown, const std::string& caption) override;
  void SetPortControlsEnabled(bool enabled) override;
  void Beep() override { window_.Beep(); }
  void ShowMessage(const std::string& text, const std::vector<std::string>& details) override;
  void Closing() override { window_.Closing(); }
  void BoxBegan() override;
  void BoxEnded(const TBoxReport& box, TBoxResult result) override;

  // The time of its box, drawn anew (the window's clock, once a second).
  void Tick();
  // The lane's port controls: off while it serves a box.
  bool ControlsEnabled() const { return status_.ControlsEnabled(); }
  const std::string& Name() const { return name_; }
  int Index() const { return index_; }
  // What the row showed of its lane before the lanes changed, and a row of the same lane
  // showing it again.
  const TLaneStatus& Status() const { return status_; }
  const std::string& LastBox() const { return lastBox_; }
  void Keep(const TLaneStatus& status, const std::string& lastBox);

 protected:
  // Draws the whole row; the window's row calls it once its controls exist.
  void Show();
  virtual void DrawStatus(const std::string& state, const std::string& counts) = 0;
  virtual void DrawTime(const std::string& time) = 0;
  virtual void DrawBox(const std::string& box) = 0;
  // A line of the lane's, for the window's log, which marks it.
  virtual void LaneLog(const std::string& line) = 0;
  // Whether a lane serves a box may have changed: Exit and the lanes' own changes wait for it.
  virtual void LanesChanged() = 0;

 private:
  TStationView& window_;
  int index_;
  std::string name_;
  TLaneStatus status_;
  std::string lastBox_;  // the box's summary shown
};

}  // namespace stbup
