/*
 * Passes the station's events to the row's TLaneStatus and redraws. BoxBegan and BoxEnded update
 * the status with the steady clock's time. Show then draws the state, counts and time, and
 * LanesChanged tells the window that serving may have changed. Messages carry the lane's name, and
 * only lane 0 hands the image panel to the window.
 */
#include "LaneRow.h"

#include <chrono>

namespace stbup {

namespace {

TLaneStatus::TTime Now() { return std::chrono::steady_clock::now(); }

}  // namespace

void TLaneRowView::SetTargetSummary(const std::string& text) {
  lastBox_ = text;
  DrawBox(text);
}

void TLaneRowView::ShowImagePanel(const TImagePanel& panel) {
  if (index_ == 0) window_.ShowImagePanel(panel);  // one image for all lanes
}

void TLaneRowView::ShowConnectButton(bool shown, const std::string& /*caption*/) {
  // The connect button is shown only while there is no port, so connected is its opposite.
  status_.SetConnected(!shown);
  Show();
}

void TLaneRowView::SetPortControlsEnabled(bool enabled) {
  status_.SetControlsEnabled(enabled);
  LanesChanged();
}

void TLaneRowView::ShowMessage(const std::string& text, const std::vector<std::string>& details) {
  window_.ShowMessage(name_ + ": " + text, details);
}

void TLaneRowView::BoxBegan() {
  status_.BoxBegan(Now());
  SetTargetSummary("");
  Show();
  LanesChanged();  // the lanes cannot change while it is served
}

void TLaneRowView::BoxEnded(const TBoxReport& box, TBoxResult result) {
  status_.BoxEnded(result, Now());
  // The summary was cleared when the box began, so a box that never named itself leaves it blank.
  if (const std::string summary = LaneBoxSummary(box); !summary.empty()) SetTargetSummary(summary);
  Show();
  LanesChanged();
}

void TLaneRowView::Tick() { DrawTime(status_.Time(Now())); }

void TLaneRowView::Keep(const TLaneStatus& status, const std::string& lastBox) {
  status_ = status;
  SetTargetSummary(lastBox);
  Show();
}

void TLaneRowView::Show() {
  DrawStatus(status_.State(), status_.Counts());
  Tick();
}

}  // namespace stbup
