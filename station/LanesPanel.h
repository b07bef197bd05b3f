// What a window shows of its lanes beside their rows, whichever window draws it: the log pane
// with its pick of one lane's log, the lanes menu, and which of Exit and Lanes the operator may
// press. Each window only draws these and forwards the operator's picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace stbup {

class TLanes;

// The log pane's lines: every lane's, each marked with its lane, or one lane's alone.
class TLaneLog {
 public:
  // `paneLines`: what the pane holds; as many are kept of each lane for when one is picked.
  explicit TLaneLog(std::size_t paneLines) : paneLines_(paneLines) {}

  // The lanes the window now has rows for (one lane: none). A lane picked that went shows
  // every lane's log again. True when the pane is to be drawn anew.
  bool SetLanes(std::vector<std::string> names);
  // The pick's entries: every lane's log, then each lane's.
  std::vector<std::string> Choices() const;
  int Picked() const;
  // True when the pane is to be drawn anew.
  bool Pick(int choice);
  // A line of `lane` (empty: a lane alone, unmarked): what the pane shows of it now, or
  // nothing while another lane's log is picked.
  std::optional<std::string> Add(const std::string& lane, const std::string& line);
  // What the pane shows, oldest first.
  std::vector<std::string> Pane() const;

 private:
  struct TLine {
    std::uint64_t seq;  // the order lines came in, across lanes
    std::string text;
  };
  // Each lane's newest, as many as the pane holds: a busy lane pushes no quiet one out.
  std::map<std::string, std::deque<TLine>> lines_;
  std::uint64_t seq_ = 0;
  std::vector<std::string> lanes_;
  std::string shown_;  // empty: every lane
  std::size_t paneLines_;
};

// The lanes menu: a free port to add a lane on (each with the device it opens, after a tab,
// which lines it up at the menu's right), the lanes after the first to remove.
struct TLanesMenu {
  static constexpr const char* kAdd = "Add a lane";
  struct TAdd {
    std::string Port, Text;
  };
  std::vector<TAdd> Add;
  std::vector<std::string> Remove;  // entry i removes lane i + 1
  // Off while a box is served: a stray click must not take its lane away.
  bool Enabled = false;
};
// None when the operator may not change the lanes (those of the command line).
std::optional<TLanesMenu> LanesMenuOf(const TLanes* lanes);

// Which of the tool bar's buttons the operator may press.
struct TLanesControls {
  bool ExitEnabled = true;  // no lane serves a box, nor is locked by one: Exit would stop it
  bool LanesShown = false;  // several lanes, and the operator set them up
  bool LanesEnabled = false;
  bool MenuEnabled = false;  // the lanes may change now
  // The image panel's choice: what it shows of the image chosen, its path as the tip, and
  // whether another may be chosen now (no box served: as the lanes, locked while one is).
  static constexpr const char* kOpenImage = "Open...";
  static constexpr const char* kBuiltinImage = "Built-in";
  std::string ImageText = "built-in image";
  std::string ImageTip;
  bool ImageEnabled = false;
};
// `rows`: the window shows a row per lane; `locked`: a row's port controls are locked (a box
// past its version check).
TLanesControls LanesControlsOf(const TLanes* lanes, bool rows, bool locked);
// The same, from a window's rows (each a TLaneRowView).
template <class TRows>
TLanesControls LanesControlsOf(const TLanes* lanes, const TRows& rows) {
  bool locked = false;
  for (const auto& row : rows) locked = locked || !row->ControlsEnabled();
  return LanesControlsOf(lanes, !rows.empty(), locked);
}

}  // namespace stbup
