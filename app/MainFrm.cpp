#include "MainFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "LaneRow.h"
#include "Lanes.h"
#include "LanesPanel.h"
#include "Station.h"

namespace stbup {

namespace {

constexpr int kLogLines = 2000;  // what the log pane keeps

// What the station shows: the system's texts (an error's, an adapter's name) are UTF-8, a box's
// bytes are taken one a character.
QString ViewText(const std::string& s) {
  const QByteArrayView bytes(s.data(), static_cast<qsizetype>(s.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QLabel* NewLabel(const char* text, QWidget* parent) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

QLineEdit* NewField(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(true);
  e->setEnabled(false);
  return e;
}

QProgressBar* NewBar(const char* name, QWidget* parent) {
  auto* b = new QProgressBar(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setRange(0, 100);
  b->setValue(0);
  b->setTextVisible(false);
  return b;
}

// Every item of the menu and of its submenus; an empty submenu (no port free) stays off.
void EnableItems(QMenu* menu, bool enabled) {
  for (QAction* a : menu->actions()) {
    a->setEnabled(enabled && (!a->menu() || !a->menu()->isEmpty()));
    if (a->menu()) EnableItems(a->menu(), enabled);
  }
}

QFrame* NewPanel(const char* name, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setObjectName(QString::fromLatin1(name));
  f->setFrameStyle(QFrame::Panel | QFrame::Raised);
  return f;
}

}  // namespace

TMainFrm::TMainFrm(bool showMessages, QWidget* parent)
    : QWidget(parent), showMessages_(showMessages), log_(kLogLines) {
  CreateWidgets();
  setWindowTitle(ViewText(TStationView::Caption()));
  setWindowIcon(QIcon());
}

TMainFrm::~TMainFrm() = default;

void TMainFrm::Attach(TStation* station, TLanes* lanes) {
  station_ = station;
  lanes_ = lanes;
  LanesChanged();
}

// --- layout ------------------------------------------------------------------------------

void TMainFrm::CreateWidgets() {
  setObjectName(QStringLiteral("MainFrm"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QFont font = QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif"))
                   ? QFont(QStringLiteral("MS Sans Serif"))
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(8);
  setFont(font);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // The tool bar grows to show its second row, which holds the port controls.
  ToolBar1 = new QFrame(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  auto* bar = new QVBoxLayout(ToolBar1);
  bar->setContentsMargins(3, 3, 3, 3);
  bar->setSpacing(3);
  auto* row1 = new QHBoxLayout;
  bbExit = new QPushButton(QStringLiteral("Exit"), ToolBar1);
  bbExit->setObjectName(QStringLiteral("bbExit"));
  row1->addWidget(bbExit);
  bbLanes = new QPushButton(QStringLiteral("Lanes"), ToolBar1);
  bbLanes->setObjectName(QStringLiteral("bbLanes"));
  bbLanes->hide();  // with several lanes that the operator set up
  row1->addWidget(bbLanes);
  row1->addStretch();
  auto* row2 = new QHBoxLayout;
  cbPort = new QComboBox(ToolBar1);
  cbPort->setObjectName(QStringLiteral("cbPort"));
  cbPort->setEditable(false);
  for (const std::string& name : TStationView::PortNames()) cbPort->addItem(ViewText(name));
  bbConnect = new QPushButton(QStringLiteral("Connected"), ToolBar1);
  bbConnect->setObjectName(QStringLiteral("bbConnect"));
  row2->addWidget(cbPort);
  row2->addWidget(bbConnect);
  row2->addStretch();
  bar->addLayout(row1);
  bar->addLayout(row2);
  root->addWidget(ToolBar1);

  Panel4 = NewPanel("Panel4", this);
  auto* image = new QGridLayout(Panel4);
  image->setContentsMargins(4, 4, 4, 4);
  image->setHorizontalSpacing(4);
  image->setVerticalSpacing(3);
  edHV = NewField("edHV", Panel4);
  edSV = NewField("edSV", Panel4);
  edType = NewField("edType", Panel4);
  edModelName = NewField("edModelName", Panel4);
  edStartBlock = NewField("edStartBlock", Panel4);
  edFileName = NewField("edFileName", Panel4);
  edFileName->hide();
  image->addWidget(NewLabel("Hardware", Panel4), 0, 0);
  image->addWidget(edHV, 0, 1);
  image->addWidget(NewLabel("Software", Panel4), 0, 2);
  image->addWidget(edSV, 0, 3);
  image->addWidget(NewLabel("Type", Panel4), 1, 0);
  image->addWidget(edType, 1, 1);
  image->addWidget(NewLabel("Model", Panel4), 1, 2);
  image->addWidget(edModelName, 1, 3);
  image->addWidget(NewLabel("StartBlock", Panel4), 2, 0);
  image->addWidget(edStartBlock, 2, 1, 1, 3);
  edImage = NewField("edImage", Panel4);
  edImage->setEnabled(true);  // read-only, and enabled so that its tip, the path, shows
  edImage->setFocusPolicy(Qt::NoFocus);
  bbOpenImage = new QPushButton(QString::fromLatin1(TLanesControls::kOpenImage), Panel4);
  bbOpenImage->setObjectName(QStringLiteral("bbOpenImage"));
  bbBuiltinImage = new QPushButton(QString::fromLatin1(TLanesControls::kBuiltinImage), Panel4);
  bbBuiltinImage->setObjectName(QStringLiteral("bbBuiltinImage"));
  auto* chosen = new QHBoxLayout;
  chosen->setSpacing(4);
  chosen->addWidget(edImage, 1);
  chosen->addWidget(bbOpenImage);
  chosen->addWidget(bbBuiltinImage);
  image->addWidget(NewLabel("Image", Panel4), 3, 0);
  image->addLayout(chosen, 3, 1, 1, 3);
  image->setColumnStretch(1, 1);
  image->setColumnStretch(3, 1);
  // The fields are disabled, as the operator has nothing to type there, but must stay
  // readable: the technician checks model and versions against the box.
  QPalette readable = Panel4->palette();
  readable.setColor(QPalette::Disabled, QPalette::Text,
                    readable.color(QPalette::Active, QPalette::Text));
  Panel4->setPalette(readable);
  root->addWidget(Panel4);

  Panel1 = NewPanel("Panel1", this);
  auto* progress = new QGridLayout(Panel1);
  progress->setContentsMargins(4, 4, 4, 4);
  progress->setHorizontalSpacing(4);
  progress->setVerticalSpacing(3);
  lableDownLoad = NewLabel("DD", Panel1);
  lableDownLoad->setObjectName(QStringLiteral("lableDownLoad"));
  lableFlashWrite = NewLabel("WR", Panel1);
  lableFlashWrite->setObjectName(QStringLiteral("lableFlashWrite"));
  pb1 = NewBar("pb1", Panel1);
  pb2 = NewBar("pb2", Panel1);
  labelFileSize = new QLabel(QStringLiteral("(  /  )"), Panel1);
  labelFileSize->setObjectName(QStringLiteral("labelFileSize"));
  labelFileSize->setAlignment(Qt::AlignCenter);
  // The size label beside both bars leaves the log pane a row more.
  progress->addWidget(lableDownLoad, 0, 0);
  progress->addWidget(pb1, 0, 1);
  progress->addWidget(lableFlashWrite, 1, 0);
  progress->addWidget(pb2, 1, 1);
  progress->addWidget(labelFileSize, 0, 2, 2, 1);
  progress->setColumnStretch(1, 1);
  labelFileSize->setMinimumWidth(
      labelFileSize->fontMetrics().horizontalAdvance(QStringLiteral("(0000000 / 0000000)")) + 4);
  root->addWidget(Panel1);

  Panel2 = NewPanel("Panel2", this);
  auto* logBox = new QVBoxLayout(Panel2);
  logBox->setContentsMargins(2, 2, 2, 2);
  Memo2 = new QPlainTextEdit(Panel2);
  Memo2->setObjectName(QStringLiteral("Memo2"));
  Memo2->setReadOnly(true);
  // The newest lines only: a shift of thousands of boxes must not grow the tool for ever,
  // and this is some eighty boxes of history to scroll back through.
  Memo2->setMaximumBlockCount(kLogLines);
  Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Verdana where it is installed, else what the font system finds nearest to it.
  QFont logFont(QStringLiteral("Verdana"), 8);
  logFont.setStyleHint(QFont::SansSerif);
  Memo2->setFont(logFont);
  Memo2->installEventFilter(this);
  logBox->addWidget(Memo2);
  root->addWidget(Panel2, 1);

  Label3 = new QLabel(QStringLiteral("???"), this);
  Label3->setObjectName(QStringLiteral("Label3"));
  QFont bold = Label3->font();
  bold.setBold(true);
  Label3->setFont(bold);
  Label3->hide();

  Memo2->setFocus();
  FixSize(344, 340);

  // The operator's clicks and picks go to the station; `activated` comes only from the
  // operator, so selecting from the program never switches.
  connect(bbExit, &QPushButton::clicked, this, [this] {
    if (lanes_) lanes_->Exit();
    else if (station_) station_->Exit1Click();
  });
  connect(bbLanes, &QPushButton::clicked, this, [this] {
    if (QMenu* menu = LanesMenu(this)) {
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(bbLanes->mapToGlobal(QPoint(0, bbLanes->height())));
    }
  });
  connect(bbConnect, &QPushButton::clicked, this, [this] { Forward([this] { station_->bbConnectClick(); }); });
  connect(bbOpenImage, &QPushButton::clicked, this, [this] { OpenImage(); });
  connect(bbBuiltinImage, &QPushButton::clicked, this, [this] {
    Forward([this] { lanes_->ChooseImage(""); });
    LanesChanged();
  });
  connect(cbPort, &QComboBox::activated, this, [this](int i) { Forward([this, i] { station_->cbPortChange(i); }); });
}

void TMainFrm::FixSize(int width, int height) {
  // The layouts measure the texts, but a window held narrower than they need would cut them
  // off at its edge. Controls just shown or hidden tell their layouts so by posted events.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  setFixedSize(std::max(width, layout()->totalMinimumSize().width()), height);
}

void TMainFrm::Forward(const std::function<void()>& step) {
  if (!station_) return;
  try {
    step();
  } catch (...) {
    station_->HandleException(std::current_exception());
  }
}

// --- the operator ------------------------------------------------------------------------

void TMainFrm::closeEvent(QCloseEvent* event) {
  // As Exit, the close box waits for the boxes being served; the window closes when they end.
  if (lanes_ && !lanes_->AskExit()) return event->ignore();
  if (!lanes_ && station_) station_->Exit1Click();
  event->accept();
}

void TMainFrm::contextMenuEvent(QContextMenuEvent* event) {
  // The log pane keeps its own menu; the rest of the window offers the lanes.
  if (QMenu* menu = LanesMenu(this)) {
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }
}

void TMainFrm::KeysOf(const QKeyEvent* event) {
  for (const QChar c : event->text()) {
    if (c.unicode() > 0xFF) continue;
    const char key = static_cast<char>(c.unicode());
    if (lanes_) lanes_->TypeKey(key);
    else if (station_) station_->TypeKey(key);
  }
}

void TMainFrm::keyPressEvent(QKeyEvent* event) {
  // Keys reach the station only while the window itself has the focus; a key that a
  // button or the port selector passed on is not the operator typing on the window.
  QWidget* focus = focusWidget();
  if (focus == nullptr || focus == this) {
    KeysOf(event);
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TMainFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Memo2 && event->type() == QEvent::KeyPress)
    KeysOf(static_cast<QKeyEvent*>(event));
  // The pane changes its size only with the lanes: it shows the newest lines again, once it
  // has taken the new size.
  if (watched == Memo2 && event->type() == QEvent::Resize)
    QTimer::singleShot(0, Memo2, [this] { Memo2->verticalScrollBar()->setValue(Memo2->verticalScrollBar()->maximum()); });
  return QWidget::eventFilter(watched, event);
}

// --- the view ----------------------------------------------------------------------------

// Kept too: the log of every lane shows the station's alone once lanes come.
void TMainFrm::Log(const std::string& line) { LaneLog("", line); }

void TMainFrm::SetDownloadProgress(int percent) { pb1->setValue(percent); }

void TMainFrm::SetFlashProgress(int percent) { pb2->setValue(percent); }

void TMainFrm::SetFileSizeLabel(const std::string& text) { labelFileSize->setText(ViewText(text)); }

void TMainFrm::SetTargetSummary(const std::string& text) { Label3->setText(ViewText(text)); }

void TMainFrm::ShowImagePanel(const TImagePanel& panel) {
  edModelName->setText(ViewText(panel.edModelName));
  edHV->setText(ViewText(panel.edHV));
  edSV->setText(ViewText(panel.edSV));
  edType->setText(ViewText(panel.edType));
  edStartBlock->setText(ViewText(panel.edStartBlock));
}

void TMainFrm::SetFileName(const std::string& text) { edFileName->setText(ViewText(text)); }

void TMainFrm::ShowConnectButton(bool shown, const std::string& caption) {
  bbConnect->setText(ViewText(caption));
  bbConnect->setVisible(shown);
}

void TMainFrm::SetPortControlsEnabled(bool enabled) {
  cbPort->setEnabled(enabled);
  bbExit->setEnabled(enabled);
}

void TMainFrm::SelectPort(int index) { cbPort->setCurrentIndex(index); }

void TMainFrm::SetPortTips(const std::vector<std::string>& tips) {
  for (int i = 0; i < cbPort->count() && i < static_cast<int>(tips.size()); ++i)
    cbPort->setItemData(i, ViewText(tips[static_cast<std::size_t>(i)]), Qt::ToolTipRole);
}

void TMainFrm::Beep() { QApplication::beep(); }

void TMainFrm::ShowMessage(const std::string& text, const std::vector<std::string>& details) {
  // Once the station has ended nobody waits for an answer: a box would only hold the end up.
  if (!showMessages_ || closing_) return;
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), ViewText(text), QMessageBox::Ok, this);
  // The reason in front of the operator, not behind the box in the log.
  QStringList lines;
  // The log's two-space indent goes; deeper ones (the ports present) stay.
  for (const std::string& d : details) lines << ViewText(d.rfind("  ", 0) == 0 ? d.substr(2) : d);
  if (!lines.isEmpty()) box.setInformativeText(lines.join(QLatin1Char('\n')));
  boxes_.push_back(&box);
  box.exec();
  boxes_.pop_back();
}

// The lanes menu follows whether a box is served.
void TMainFrm::BoxBegan() { LanesChanged(); }

void TMainFrm::BoxEnded(const TBoxReport& /*box*/, TBoxResult /*result*/) { LanesChanged(); }

void TMainFrm::Closing() {
  closing_ = true;
  // A signal's Exit runs within the box's own loop: the box must not wait for the operator.
  for (QMessageBox* box : boxes_) box->reject();
  if (isVisible()) close();
}

// --- lanes -----------------------------------------------------------------------------

// One lane's row: what its station shows, in a line of the table, and its log lines marked.
class TMainFrm::TLaneRow : public TLaneRowView {
 public:
  TLaneRow(TMainFrm& window, int index, const std::string& name, QGridLayout* grid)
      : TLaneRowView(window, index, name), window_(window) {
    QWidget* parent = grid->parentWidget();
    auto* port = new QLabel(ViewText(name), parent);
    port->setToolTip(ViewText(name));
    state_ = new QLabel(parent);
    dd_ = NewBar("", parent);
    wr_ = NewBar("", parent);
    box_ = new QLabel(parent);
    time_ = new QLabel(parent);
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    counts_ = new QLabel(parent);
    counts_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    counts_->setToolTip(QStringLiteral("upgraded / failed"));
    // Named for the tests and for accessibility tools: "lane2State", "lane2Counts", ...
    const QString id = QStringLiteral("lane%1").arg(index + 1);
    state_->setObjectName(id + QStringLiteral("State"));
    box_->setObjectName(id + QStringLiteral("Box"));
    time_->setObjectName(id + QStringLiteral("Time"));
    counts_->setObjectName(id + QStringLiteral("Counts"));
    dd_->setObjectName(id + QStringLiteral("DD"));
    wr_->setObjectName(id + QStringLiteral("WR"));
    const int row = index + 1;
    int column = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{port, state_, dd_, wr_, box_, time_, counts_})
      grid->addWidget(w, row, column++);
    Show();
  }

  void SetDownloadProgress(int percent) override { dd_->setValue(percent); }
  void SetFlashProgress(int percent) override { wr_->setValue(percent); }

 private:
  void DrawStatus(const std::string& state, const std::string& counts) override {
    state_->setText(ViewText(state));
    counts_->setText(ViewText(counts));
  }
  void DrawTime(const std::string& time) override { time_->setText(ViewText(time)); }
  void DrawBox(const std::string& box) override {
    box_->setText(ViewText(box));
    box_->setToolTip(box_->text());  // wider than its column
  }
  void LaneLog(const std::string& line) override { window_.LaneLog(Name(), line); }
  void LanesChanged() override { window_.LanesChanged(); }

  TMainFrm& window_;
  QLabel* state_;
  QProgressBar* dd_;
  QProgressBar* wr_;
  QLabel* box_;
  QLabel* time_;
  QLabel* counts_;
};

std::vector<TStationView*> TMainFrm::LaneViews(const std::vector<std::string>& names) {
  // The operator changed the lanes: the rows go (their lanes have), each lane's counts stay.
  std::map<std::string, std::pair<TLaneStatus, std::string>> kept;
  for (const auto& row : rows_) kept[row->Name()] = {row->Status(), row->LastBox()};
  // The lanes these views were made for are gone, their station with them: nothing the
  // operator does reaches it until the new lanes are attached.
  station_ = nullptr;
  TakeDownLanes();
  if (names.size() < 2) {
    Panel1->show();
    cbPort->show();
    bbConnect->show();
    FixSize(344, 340);
    if (log_.SetLanes({})) ShowLaneLog();  // the log of every lane, as the window now shows
    LanesChanged();
    return {this};
  }
  // The lanes take the place of the bars; each lane's port is its own, so the selector and
  // the connect button go.
  Panel1->hide();
  cbPort->hide();
  bbConnect->hide();
  PanelLanes = NewPanel("PanelLanes", this);
  auto* grid = new QGridLayout(PanelLanes);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(3);
  int column = 0;
  for (const char* head : {"Port", "State", "DD", "WR", "Box", "Time", "Done / failed"}) {
    auto* label = new QLabel(QString::fromLatin1(head), PanelLanes);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    grid->addWidget(label, 0, column++);
  }
  grid->setColumnStretch(2, 1);
  grid->setColumnStretch(3, 1);
  grid->setColumnStretch(4, 2);
  std::vector<TStationView*> views;
  for (std::size_t i = 0; i < names.size(); ++i) {
    rows_.push_back(std::make_unique<TLaneRow>(*this, static_cast<int>(i), names[i], grid));
    if (const auto k = kept.find(names[i]); k != kept.end()) rows_.back()->Keep(k->second.first, k->second.second);
    views.push_back(rows_.back().get());
  }
  static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->indexOf(Panel1), PanelLanes);

  cbLane = new QComboBox(ToolBar1);
  cbLane->setObjectName(QStringLiteral("cbLane"));
  const bool pickWent = log_.SetLanes(names);
  for (const std::string& choice : log_.Choices()) cbLane->addItem(ViewText(choice));
  cbLane->setCurrentIndex(log_.Picked());
  if (pickWent) ShowLaneLog();
  static_cast<QHBoxLayout*>(ToolBar1->layout()->itemAt(1)->layout())->insertWidget(0, cbLane);
  connect(cbLane, &QComboBox::activated, this, [this](int i) {
    if (log_.Pick(i)) ShowLaneLog();
  });

  clock_ = new QTimer(this);
  connect(clock_, &QTimer::timeout, this, [this] {
    for (auto& row : rows_) row->Tick();
  });
  clock_->start(1000);
  // Shown now, not when the layouts would show them, so that the window's size counts them.
  PanelLanes->show();
  cbLane->show();
  FixSize(640, 340 + 22 * static_cast<int>(names.size()));
  LanesChanged();
  return views;
}

void TMainFrm::TakeDownLanes() {
  rows_.clear();
  // Their widgets are the panel's.
  delete PanelLanes;
  PanelLanes = nullptr;
  delete cbLane;
  cbLane = nullptr;
  delete clock_;
  clock_ = nullptr;
}

void TMainFrm::LaneLog(const std::string& lane, const std::string& line) {
  if (const auto text = log_.Add(lane, line)) Memo2->appendPlainText(ViewText(*text));
}

void TMainFrm::ShowLaneLog() {
  QStringList lines;
  for (const std::string& line : log_.Pane()) lines << ViewText(line);
  Memo2->setPlainText(lines.join(QLatin1Char('\n')));
  Memo2->moveCursor(QTextCursor::End);
}

QMenu* TMainFrm::LanesMenu(QWidget* parent) {
  const std::optional<TLanesMenu> lanes = LanesMenuOf(lanes_);
  if (!lanes) return nullptr;
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("LanesMenu"));
  lanesMenu_ = menu;
  QMenu* add = menu->addMenu(QString::fromLatin1(TLanesMenu::kAdd));
  for (const TLanesMenu::TAdd& item : lanes->Add) {
    QAction* a = add->addAction(ViewText(item.Text));
    connect(a, &QAction::triggered, this, [this, port = item.Port] { Forward([this, port] { lanes_->AddLane(port); }); });
  }
  if (!lanes->Remove.empty()) menu->addSeparator();
  for (std::size_t i = 0; i < lanes->Remove.size(); ++i) {
    QAction* a = menu->addAction(ViewText(lanes->Remove[i]));
    connect(a, &QAction::triggered, this, [this, i] { Forward([this, i] { lanes_->RemoveLane(i + 1); }); });
  }
  EnableItems(menu, lanes->Enabled);
  return menu;
}

void TMainFrm::OpenImage() {
  if (!lanes_) return;
  const QString now = QString::fromStdString(lanes_->ImageFile());
  const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open an image file"),
                                                    now.isEmpty() ? QString() : QFileInfo(now).absolutePath(),
                                                    QStringLiteral("Images (*.bin *.img);;All files (*)"));
  // The lanes may have begun a box while the dialog was open: then nothing changes.
  if (!file.isEmpty()) Forward([this, &file] { lanes_->ChooseImage(QDir::toNativeSeparators(file).toStdString()); });
  LanesChanged();
}

void TMainFrm::LanesChanged() {
  const TLanesControls c = LanesControlsOf(lanes_, rows_);
  edImage->setText(ViewText(c.ImageText));
  edImage->setCursorPosition(0);  // a name wider than the field shows its start
  edImage->setToolTip(ViewText(c.ImageTip));
  bbOpenImage->setEnabled(c.ImageEnabled);
  bbBuiltinImage->setEnabled(c.ImageEnabled && !c.ImageTip.empty());
  // With one lane Exit follows the station's lock of the port controls.
  if (!rows_.empty()) bbExit->setEnabled(c.ExitEnabled);
  bbLanes->setVisible(c.LanesShown);
  bbLanes->setEnabled(c.LanesEnabled);
  // A box that began while the menu is open locks its items at once.
  if (lanesMenu_) EnableItems(lanesMenu_, c.MenuEnabled);
}

}  // namespace stbup
