// The main window on Windows: a view of the station over user32 and the common controls,
// with the controls, captions, keys and message boxes of the Qt window. It shows what the
// station tells it and forwards the operator's keys, clicks and picks; it decides nothing.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LanesPanel.h"
#include "StationView.h"

namespace stbup {

class TLanes;
class TStation;

class TWinMainFrm : public TStationView {
 public:
  // `showMessages` false: message boxes are not shown and count as dismissed at once (the
  // station has printed their text).
  explicit TWinMainFrm(bool showMessages = true);
  ~TWinMainFrm() override;
  TWinMainFrm(const TWinMainFrm&) = delete;
  TWinMainFrm& operator=(const TWinMainFrm&) = delete;

  // The views of the lanes named: the window itself for one lane (it looks as it always
  // has), else a row each in a table of lanes that takes the place of the bars and the port
  // selector, with the log's lines marked by lane and a pick of one lane's alone. Again
  // whenever the operator changes the lanes, once the old ones are gone: a lane still there
  // keeps its row's state and counts, and the log pane its text.
  std::vector<TStationView*> LaneViews(const std::vector<std::string>& names);
  // The station the tool bar's port controls drive, and the lanes that Exit and the keys
  // go to (none: the station alone); before the station starts, and after the lanes change.
  void Attach(TStation* station, TLanes* lanes = nullptr);
  // Draws anew what the lanes let the operator do (Exit, Lanes, the image's choice).
  void LanesChanged();
  // The operator's menu of lanes, as bbLanes and the window's context menu drop it: add one
  // on a free port, remove one after the first. Its items are off while the lanes cannot
  // change (a box being served), at once when a box begins while it is open. None when the
  // lanes are the command line's. The window owns it until the next one is made.
  HMENU LanesMenu();
  // What the item `command` of the last LanesMenu asks for, done.
  void LanesCommand(int command);
  void Show();
  HWND Handle() const { return hwnd_; }
  // What the window is laid out for; a change of monitor or scale lays it out anew.
  int Dpi() const { return dpi_; }
  void ApplyDpi(int dpi);
  // Tab and Shift-Tab move the focus among the controls, as in a dialog; true when `msg`
  // was such a key.
  bool PreTranslate(MSG& msg);

  // The view.
  void Log(const std::string& line) override;
  void SetDownloadProgress(int percent) override;
  void SetFlashProgress(int percent) override;
  void SetFileSizeLabel(const std::string& text) override;
  void SetTargetSummary(const std::string& text) override;
  void ShowImagePanel(const TImagePanel& panel) override;
  void SetFileName(const std::string& text) override;
  void ShowConnectButton(bool shown, const std::string& caption) override;
  void SetPortControlsEnabled(bool enabled) override;
  void SelectPort(int index) override;
  void SetPortTips(const std::vector<std::string>& tips) override;
  void Beep() override;
  void ShowMessage(const std::string& text, const std::vector<std::string>& details) override;
  void Closing() override;
  void BoxBegan() override;
  void BoxEnded(const TBoxReport& box, TBoxResult result) override;

  // Controls, named as the technician's documentation names them.
  HWND ToolBar1 = nullptr;
  HWND bbExit = nullptr;
  HWND bbLanes = nullptr;  // drops the lanes menu
  HWND cbPort = nullptr;
  HWND bbConnect = nullptr;
  HWND Panel4 = nullptr;
  HWND edHV = nullptr;
  HWND edSV = nullptr;
  HWND edType = nullptr;
  HWND edModelName = nullptr;
  HWND edStartBlock = nullptr;
  HWND edFileName = nullptr;
  HWND edImage = nullptr;         // the image chosen: built-in, or a file's name (its path the tip)
  HWND bbOpenImage = nullptr;     // chooses an image file
  HWND bbBuiltinImage = nullptr;  // back to the built-in image
  HWND Panel1 = nullptr;
  HWND lableDownLoad = nullptr;
  HWND pb1 = nullptr;
  HWND lableFlashWrite = nullptr;
  HWND pb2 = nullptr;
  HWND labelFileSize = nullptr;
  HWND Panel2 = nullptr;
  HWND Memo2 = nullptr;
  HWND Label3 = nullptr;
  HWND PortTip = nullptr;  // the port selector's tool tip: the device behind each entry
  // With lanes only; each row's controls are found by LaneControlId (ControlIds.h).
  HWND PanelLanes = nullptr;
  HWND cbLane = nullptr;   // the log of all lanes, or of one
  HWND LaneTip = nullptr;  // the rows' tool tips: a box's whole summary, what counts mean

  // The image panel's captions, in their order on the panel.
  std::vector<HWND> Captions;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK LogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                  DWORD_PTR self);
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
  void CreateControls();
  HWND Child(DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id);
  void OnCommand(int id, int code);
  void Forward(const std::function<void()>& step);
  void KeyOf(WPARAM ch);
  void FreeFonts();
  void Append(const std::wstring& line);  // one line at the end of the log pane

  class TLaneRow;
  void TakeDownLanes();
  void LaneLog(const std::string& lane, const std::string& line);
  // The pane drawn anew from the log, as its pick shows it.
  void ShowLaneLog();
  void EnableLanesMenu(bool enabled);
  void DropLanesMenu(POINT at, const RECT* button);
  // `control`'s tip in `tip` (none: the lanes' tips).
  void SetTip(HWND control, const std::wstring& text, HWND tip = nullptr);
  void OpenImage();

  HWND hwnd_ = nullptr;
  TStation* station_ = nullptr;
  bool showMessages_ = true;
  int dpi_ = 96;
  HFONT font_ = nullptr;
  HFONT logFont_ = nullptr;
  HFONT boldFont_ = nullptr;
  HBRUSH logBrush_ = nullptr;
  int logLines_ = 0;
  std::wstring portTipText_;
  TLanes* lanes_ = nullptr;
  std::vector<std::unique_ptr<TLaneRow>> rows_;
  TLaneLog log_;  // every lane's lines, for the pick of one lane
  bool blocksShutdown_ = false;  // the shut-down screen is told why stbup holds it up
  HMENU lanesMenu_ = nullptr;
  std::vector<std::string> menuPorts_;  // the free ports lanesMenu_ offers, in its order
};

}  // namespace stbup
