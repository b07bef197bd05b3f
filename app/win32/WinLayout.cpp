// Principles: positions are kept in pixels at 96 dots per inch; the window scales them. A
// width that holds text is what the text measures in the window's fonts at its scale when that
// is more than the window was drawn with, so that no font cuts a word off.
#include "LaneRow.h"
#include "VaWin32Text.h"
#include "WinMainFrm.h"
#include "WinLayout.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

namespace stbup {

// With lanes, the window is wider and its table of lanes, a row a lane, takes the place of
// the bars (Panel1, 50 high); the log pane keeps what room it had.
constexpr int kLanesWidth = 640, kRowHeight = 22, kTableHead = 28;
// The image panel's row of the image chosen, which the log pane gives up.
constexpr int kImageRow = 24;

int HeightFor(int lanes) { return lanes > 1 ? kHeight + kRowHeight * lanes : kHeight; }

// A lane row's columns as drawn for the usual fonts; Box takes what the others leave.
constexpr int kColumnWidths[kLaneColumns] = {62, 60, 100, 100, 176, 34, 74};
const wchar_t* const kLaneHeads[kLaneColumns] = {L"Port", L"State", L"DD", L"WR", L"Box", L"Time",
                                                 L"Done / failed"};

TLayout Layout(int lanes, const TTextNeeds& need) {
  const int exit = std::max(64, need.exit), lanesButton = std::max(64, need.lanes);
  const int port = std::max(84, need.port), connect = std::max(84, need.connect);
  const int laneLog = std::max(240, need.laneLog);
  const int left = std::max(58, need.leftCaptions), right = std::max(52, need.rightCaptions);
  const int label = std::max(20, need.barLabels), fileSize = std::max(122, need.fileSize);
  int columns[kLaneColumns];
  int table = 6 + 4 * (kLaneColumns - 1) + 4;  // the margins and the gaps
  for (int c = 0; c < kLaneColumns; ++c) {
    columns[c] = c == lcBox ? need.columns[c] : std::max(kColumnWidths[c], need.columns[c]);
    table += columns[c];
  }
  const int open = std::max(60, need.openImage), builtin = std::max(60, need.builtinImage);
  const int image = std::max(4 + left + 4 + 98 + 4 + right + 4 + 114 + 6,
                             4 + left + 4 + 100 + 4 + open + 4 + builtin + 6);
  const int bars = 4 + label + 4 + 186 + 4 + fileSize + 4;
  const int width = std::max({lanes > 1 ? kLanesWidth : kWidth, 4 + exit + 4 + lanesButton + 4,
                              image, lanes > 1 ? 4 + laneLog + 4 : 4 + port + 4 + connect + 4,
                              lanes > 1 ? table : bars});
  const int spare = width - image, half = spare / 2;
  const int hv = 98 + half, sv = 114 + spare - half;  // the fields' widths
  const int field = 4 + left + 4, rightCaption = field + hv + 4;
  const int rightField = rightCaption + right + 4;
  const int bar = 186 + width - bars, barLeft = 4 + label + 4;
  const int builtinLeft = width - 6 - builtin, openLeft = builtinLeft - 4 - open;

  std::vector<TPlace> places = {
      {idToolBar1, {0, 0, width, 58}},
      {idExit, {4, 4, exit, 22}},
      {idLanes, {4 + exit + 4, 4, lanesButton, 22}},
      {idPort, {4, 31, port, 160}},  // the list's dropped height
      {idConnect, {4 + port + 4, 31, connect, 22}},
      {idPanel4, {0, 58, width, 80 + kImageRow}},
      {idCaption + 0, {4, 66, left, 14}},
      {idHV, {field, 63, hv, 20}},
      {idCaption + 1, {rightCaption, 66, right, 14}},
      {idSV, {rightField, 63, sv, 20}},
      {idCaption + 2, {4, 90, left, 14}},
      {idType, {field, 87, hv, 20}},
      {idCaption + 3, {rightCaption, 90, right, 14}},
      {idModelName, {rightField, 87, sv, 20}},
      {idCaption + 4, {4, 114, left, 14}},
      {idStartBlock, {field, 111, width - field - 6, 20}},
      {idFileName, {field, 111, width - field - 6, 20}},
      {idCaption + 5, {4, 138, left, 14}},
      {idImage, {field, 135, openLeft - 4 - field, 20}},
      {idOpenImage, {openLeft, 134, open, 22}},
      {idBuiltinImage, {builtinLeft, 134, builtin, 22}},
      {idPanel1, {0, 162, width, 50}},
      {idDownLoad, {4, 169, label, 14}},
      {idPb1, {barLeft, 168, bar, 16}},
      {idFlashWrite, {4, 189, label, 14}},
      {idPb2, {barLeft, 188, bar, 16}},
      {idFileSize, {barLeft + bar + 4, 179, fileSize, 14}},
      {idPanel2, {0, 212, width, 128}},
      {idMemo2, {3, 215, width - 6, 122}},
      {idLabel3, {4, 4, 120, 14}},
  };
  if (lanes < 2) return {width, places};
  const int rows = kTableHead + kRowHeight * lanes;
  const int lower = rows - 50;  // what lies below the table moves down by
  for (TPlace& p : places)
    if (p.id == idPanel2 || p.id == idMemo2) {
      p.r.top += lower;
      p.r.bottom += kRowHeight * lanes - lower;
    }
  columns[lcBox] += width - table;
  places.push_back({idLane, {4, 31, laneLog, 200}});
  places.push_back({idPanelLanes, {0, 162, width, rows}});
  for (int c = 0, x = 6; c < kLaneColumns; x += columns[c] + 4, ++c)
    places.push_back({idLaneHead + c, {x, 167, columns[c], 14}});
  for (int lane = 0; lane < lanes; ++lane) {
    const int top = 162 + kTableHead - 4 + kRowHeight * lane;
    for (int c = 0, x = 6; c < kLaneColumns; x += columns[c] + 4, ++c) {
      const bool bar = c == lcDD || c == lcWR;
      places.push_back(
          {LaneControlId(lane, c), {x, top + (bar ? 3 : 4), columns[c], bar ? 16 : 14}});
    }
  }
  return {width, places};
}

namespace {

// The widest of some texts in a font, at a scale, in pixels at 96 dots per inch: rounded up,
// so that the width scaled back holds them.
class TTextMeasure {
 public:
  TTextMeasure(HWND window, int dpi) : window_(window), dc_(::GetDC(window)), dpi_(dpi) {}
  ~TTextMeasure() { ::ReleaseDC(window_, dc_); }
  TTextMeasure(const TTextMeasure&) = delete;
  TTextMeasure& operator=(const TTextMeasure&) = delete;

  int Widest(HFONT font, const std::vector<std::wstring>& texts) const {
    const HGDIOBJ old = ::SelectObject(dc_, font);
    int widest = 0;
    for (const std::wstring& t : texts) {
      SIZE size{};
      ::GetTextExtentPoint32W(dc_, t.c_str(), static_cast<int>(t.size()), &size);
      widest = std::max(widest, static_cast<int>(size.cx));
    }
    ::SelectObject(dc_, old);
    return Unscaled(widest);
  }
  int Unscaled(int pixels) const { return (pixels * 96 + dpi_ - 1) / dpi_; }

 private:
  HWND window_;
  HDC dc_;
  int dpi_;
};

std::wstring WindowText(HWND control) {
  std::wstring t(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  t.resize(static_cast<std::size_t>(::GetWindowTextW(control, t.data(), static_cast<int>(t.size()))));
  return t;
}

std::vector<std::wstring> ListItems(HWND combo) {
  std::vector<std::wstring> items;
  for (int i = 0; i < ::SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
    std::wstring item(static_cast<std::size_t>(::SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
    const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<std::size_t>(length));
    items.push_back(item);
  }
  return items;
}

}  // namespace

TTextNeeds MeasureTexts(const TWinMainFrm& w, HFONT font, HFONT bold) {
  const int dpi = w.Dpi();
  const TTextMeasure m(w.Handle(), dpi);
  const auto texts = [](std::initializer_list<HWND> controls) {
    std::vector<std::wstring> t;
    for (HWND c : controls) t.push_back(WindowText(c));
    return t;
  };
  // A push button's text keeps clear of its edges; a list's, of its arrow.
  const int button = 8, arrow = m.Unscaled(::GetSystemMetricsForDpi(SM_CXVSCROLL, dpi)) + 8;
  TTextNeeds need;
  need.leftCaptions = m.Widest(font, texts({w.Captions[0], w.Captions[2], w.Captions[4], w.Captions[5]}));
  need.openImage = m.Widest(font, texts({w.bbOpenImage})) + button;
  need.builtinImage = m.Widest(font, texts({w.bbBuiltinImage})) + button;
  need.rightCaptions = m.Widest(font, texts({w.Captions[1], w.Captions[3]}));
  need.exit = m.Widest(font, texts({w.bbExit})) + button;
  need.lanes = m.Widest(font, texts({w.bbLanes})) + button;
  need.port = m.Widest(font, ListItems(w.cbPort)) + arrow;
  // The station names the connect button as the port stands.
  need.connect = m.Widest(font, {L"Connected", L"Disconnected"}) + button;
  if (w.cbLane) need.laneLog = m.Widest(font, ListItems(w.cbLane)) + arrow;
  need.barLabels = m.Widest(font, texts({w.lableDownLoad, w.lableFlashWrite}));
  need.fileSize = m.Widest(font, {L"(0000000 / 0000000)"});  // bytes sent of the image's
  // Each column's head, and the widest that its cells are expected to show: a port's name
  // beyond that is shortened, a box's summary too (their tips hold them whole). Room beside
  // the text keeps two columns' texts apart (Time and Done / failed are both set to the
  // right); Box gets what the others leave.
  std::vector<std::wstring> states = {L"no port", L"serving", L"waiting"};
  for (const TBoxResult r :
       {TBoxResult::Upgraded, TBoxResult::Refused, TBoxResult::Failed, TBoxResult::Lost})
    states.push_back(va::VaUtf16Lenient(BoxResultName(r)));
  TBoxReport box;
  box.Model = "MDL-P410";
  box.Hw = "1A.80.85";
  box.Sw = "01.00.03";
  const std::vector<std::wstring> cells[kLaneColumns] = {
      {L"COM256"}, states, {}, {}, {va::VaUtf16Lenient(LaneBoxSummary(box))}, {L"99:59"}, {L"9999 / 9999"}};
  for (int c = 0; c < kLaneColumns; ++c)
    need.columns[c] =
        std::max(m.Widest(bold, {kLaneHeads[c]}), m.Widest(font, cells[c])) + (c == lcBox ? 0 : 4);
  return need;
}

}  // namespace stbup
