/*
 * Keeps a window's log pane and works out its lanes menu and tool-bar states from a TLanes.
 * TLaneLog stores each lane's newest lines, each stamped with a running sequence number, so Pane
 * can merge the lanes back in arrival order. SetLanes and Pick change which lane is shown, and Add
 * says whether a new line belongs on the pane now. LanesMenuOf and LanesControlsOf only read the
 * lanes; with null lanes there is no menu, and only `locked` decides Exit.
 */
#include "LanesPanel.h"

#include <algorithm>

#include "Lanes.h"

namespace stbup {

bool TLaneLog::SetLanes(std::vector<std::string> names) {
  lanes_ = std::move(names);
  // With no lane picked, or the picked lane still present, the pane stays as it is; a picked lane
  // that went is cleared back to every lane.
  if (shown_.empty() || std::find(lanes_.begin(), lanes_.end(), shown_) != lanes_.end()) return false;
  shown_.clear();
  return true;
}

std::vector<std::string> TLaneLog::Choices() const {
  std::vector<std::string> choices{"The log of every lane"};
  for (const std::string& lane : lanes_) choices.push_back("The log of " + lane);
  return choices;
}

int TLaneLog::Picked() const {
  const auto at = std::find(lanes_.begin(), lanes_.end(), shown_);
  // Choice 0 is every lane, and lane i is choice i + 1, as in Choices: lanes {"A", "B"} with "B"
  // shown give 2.
  return shown_.empty() || at == lanes_.end() ? 0 : static_cast<int>(at - lanes_.begin()) + 1;
}

bool TLaneLog::Pick(int choice) {
  // A choice out of range, such as 0 or a negative one, picks every lane.
  const std::string shown =
      choice >= 1 && choice <= static_cast<int>(lanes_.size()) ? lanes_[static_cast<std::size_t>(choice - 1)] : "";
  if (shown == shown_) return false;
  shown_ = shown;
  return true;
}

std::optional<std::string> TLaneLog::Add(const std::string& lane, const std::string& line) {
  std::string text = lane.empty() ? line : lane + ": " + line;
  std::deque<TLine>& kept = lines_[lane];
  kept.push_back({seq_++, text});
  // Each lane is capped on its own, and lines are kept even while another lane is shown, so a
  // later pick finds a full pane.
  if (kept.size() > paneLines_) kept.pop_front();
  if (!shown_.empty() && shown_ != lane) return std::nullopt;
  return text;
}

std::vector<std::string> TLaneLog::Pane() const {
  std::vector<const TLine*> lines;
  for (const auto& [lane, kept] : lines_)
    if (shown_.empty() || shown_ == lane)
      for (const TLine& l : kept) lines.push_back(&l);
  // The map walks lanes by name, so sorting on seq restores the order the lines came in.
  std::sort(lines.begin(), lines.end(), [](const TLine* a, const TLine* b) { return a->seq < b->seq; });
  // Three lanes keeping 5 lines each with paneLines_ 5 give 15 lines; from is 10, leaving the
  // newest 5.
  const std::size_t from = lines.size() > paneLines_ ? lines.size() - paneLines_ : 0;
  std::vector<std::string> pane;
  for (std::size_t i = from; i < lines.size(); ++i) pane.push_back(lines[i]->text);
  return pane;
}

std::optional<TLanesMenu> LanesMenuOf(const TLanes* lanes) {
  if (!lanes || !lanes->OperatorChanges()) return std::nullopt;
  TLanesMenu menu;
  for (const TLanes::TPortChoice& choice : lanes->FreePorts())
    menu.Add.push_back({choice.Name, choice.Name + "\t" + choice.Device.substr(0, choice.Device.find_first_of("\r\n"))});
  const std::vector<std::string> ports = lanes->Ports();
  // Starting at 1 leaves the first lane out, so entry i - 1 removes lane i.
  for (std::size_t i = 1; i < ports.size(); ++i) menu.Remove.push_back("Remove the lane on " + ports[i]);
  menu.Enabled = lanes->CanChange();
  return menu;
}

TLanesControls LanesControlsOf(const TLanes* lanes, bool rows, bool locked) {
  TLanesControls c;
  c.ExitEnabled = !locked && !(lanes && lanes->Serving());
  if (!lanes) return c;
  c.MenuEnabled = lanes->CanChange();
  c.LanesShown = rows && lanes->OperatorChanges();
  // The Lanes button needs both Exit and the menu to be allowed.
  c.LanesEnabled = c.ExitEnabled && c.MenuEnabled;
  c.ImageEnabled = !locked && lanes->CanChooseImage();
  if (const std::string& file = lanes->ImageFile(); !file.empty()) {
    c.ImageText = FileNameOf(file);
    c.ImageTip = file;
  }
  return c;
}

}  // namespace stbup
