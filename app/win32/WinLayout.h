// The Windows window's layout: where each control lies at 96 dots per inch, for one lane or a
// table of lanes, each width what its text measures in the fonts of the window's scale when
// that is more than the window was drawn with.
#pragma once

#include <windows.h>

#include <vector>

#include "ControlIds.h"

namespace stbup {

class TWinMainFrm;

constexpr int kWidth = 344, kHeight = 340;  // the client area at 96 dots per inch, one lane

struct TPlace {
  int id;
  RECT r;  // left, top, width, height
};

// What the texts need, in pixels at 96 dots per inch, measured in the fonts of the scale
// being laid out: a caption's own text, a column's widest head or content. A font wider than
// the one a width was drawn for must not cut a word off.
struct TTextNeeds {
  int leftCaptions = 0, rightCaptions = 0;  // the image panel's two columns of captions
  int exit = 0, lanes = 0, port = 0, connect = 0, laneLog = 0;  // the tool bar's controls
  int openImage = 0, builtinImage = 0;  // the image panel's buttons
  int barLabels = 0, fileSize = 0;
  int columns[kLaneColumns] = {};  // the lanes' table
};

struct TLayout {
  int width;  // the client area's
  std::vector<TPlace> places;
};

// The lanes' table's column heads.
extern const wchar_t* const kLaneHeads[kLaneColumns];

// The client area's height at 96 dots per inch.
int HeightFor(int lanes);
// Each width is the one the window was drawn with, or what its text needs when that is more;
// the window grows when a row needs more than it has, and the fields, the bars, Box and the
// log take up what a row does not need.
TLayout Layout(int lanes, const TTextNeeds& need);
// What the window's texts need in the fonts it has at its scale.
TTextNeeds MeasureTexts(const TWinMainFrm& w, HFONT font, HFONT bold);

}  // namespace stbup
