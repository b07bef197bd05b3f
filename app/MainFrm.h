// The main window: a view of the station. It shows what the station tells it and forwards
// the operator's keys, clicks and picks; it decides nothing.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LanesPanel.h"
#include "StationView.h"

class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace stbup {

class TLanes;
class TStation;

class TMainFrm : public QWidget, public TStationView {
  Q_OBJECT

 public:
  // `showMessages` false: message boxes are not shown and count as dismissed at once (the
  // station has printed their text).
  explicit TMainFrm(bool showMessages = true, QWidget* parent = nullptr);
  ~TMainFrm() override;

  // The views of the lanes named: the window itself for one lane (it looks as it always
  // has), else a row each in a table of lanes that takes the place of the bars and the port
  // selector, with the log's lines marked by lane and a pick of one lane's alone.
  std::vector<TStationView*> LaneViews(const std::vector<std::string>& names);
  // The station the tool bar's port controls drive, and the lanes that Exit and the keys
  // go to (none: the station alone); before the station starts, and after the lanes change.
  void Attach(TStation* station, TLanes* lanes = nullptr);
  // The operator's menu of lanes: add one on a free port, remove one after the first. Its
  // items are off while the lanes cannot change (a box being served). None when the lanes
  // are the command line's.
  QMenu* LanesMenu(QWidget* parent);
  // Draws anew what the lanes let the operator do (Exit, Lanes, the image's choice).
  void LanesChanged();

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

  // Widgets, named as the technician's documentation names them.
  QFrame* ToolBar1;
  QPushButton* bbExit;
  QComboBox* cbPort;
  QPushButton* bbConnect;
  QFrame* Panel4;
  QLineEdit* edHV;
  QLineEdit* edSV;
  QLineEdit* edType;
  QLineEdit* edModelName;
  QLineEdit* edStartBlock;
  QLineEdit* edFileName;
  QLineEdit* edImage;             // the image chosen: built-in, or a file's name (its path the tip)
  QPushButton* bbOpenImage;       // chooses an image file
  QPushButton* bbBuiltinImage;    // back to the built-in image
  QFrame* Panel1;
  QLabel* lableDownLoad;
  QProgressBar* pb1;
  QLabel* lableFlashWrite;
  QProgressBar* pb2;
  QLabel* labelFileSize;
  QFrame* Panel2;
  QPlainTextEdit* Memo2;
  QLabel* Label3;
  // With lanes only.
  QFrame* PanelLanes = nullptr;
  QComboBox* cbLane = nullptr;  // the log of all lanes, or of one
  QPushButton* bbLanes = nullptr;  // drops the lanes menu

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateWidgets();
  // The window's size as drawn, wider when its texts need more in the font in use.
  void FixSize(int width, int height);
  void KeysOf(const QKeyEvent* event);
  // An operator's action, with an escaping error shown as the station shows it.
  void Forward(const std::function<void()>& step);

  class TLaneRow;
  void LaneLog(const std::string& lane, const std::string& line);
  // The pane drawn anew from the log, as its pick shows it.
  void ShowLaneLog();
  void OpenImage();
  void TakeDownLanes();

  TStation* station_ = nullptr;
  TLanes* lanes_ = nullptr;
  bool showMessages_ = true;
  bool closing_ = false;
  std::vector<QMessageBox*> boxes_;  // the message boxes open, the innermost last
  std::vector<std::unique_ptr<TLaneRow>> rows_;
  TLaneLog log_;                // every lane's lines, for the pick of one lane
  QTimer* clock_ = nullptr;     // the rows' times
  QPointer<QMenu> lanesMenu_;   // the lanes menu while it is open
};

}  // namespace stbup
