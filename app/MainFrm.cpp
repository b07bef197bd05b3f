#include "MainFrm.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QSysInfo>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>

#include "Convert.h"
#include "Data1.h"
#include "Registry.h"
#include "VaClasses.h"
#include "VaPortMap.h"
#include "posix/VaPortList.h"

extern char** environ;

namespace stbup {

namespace {

// The working path's variable, each character code raised by 5 so that the name does not
// stand in the program as it is.
constexpr const char* kShiftedVariable = "XYGINW";

// The engineer code's pieces, stored out of order; kEngineerOrder joins them.
constexpr const char kEngineerPieces[][3] = {"pw", "ja", "k"};
constexpr int kEngineerOrder[] = {1, 2, 0};

constexpr int kWakeUpInterval = 100;  // milliseconds
constexpr int kLogLines = 2000;       // what the log pane keeps
// How often a lost device's path is looked at, and how long after it is back a refused
// permission is taken for udev still setting the node's group.
constexpr int kReconnectInterval = 200;
constexpr qint64 kPermissionGrace = 1000;
constexpr unsigned kPtySlaveMajor = 136;  // the kernel's pseudo-terminal slaves: 136 to 143
constexpr std::uint8_t kStartByte = 0x07;
constexpr std::uint8_t kWakeUpByte = 0x1F;
constexpr char kEnter = 13;

// Leading and trailing blanks and control characters removed.
std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Everything up to and including the last "\" or ":", and on this system also "/": the
// working path is written with "\" but a folder typed into the settings file uses "/".
std::string FolderPart(const std::string& path) {
  const auto at = path.find_last_of("\\:/");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

void ChangeToFolderOf(const std::string& path) {
  std::string folder = FolderPart(path);
  if (folder.empty()) return;
  // The working path ends its folder with "\", which names no separator here.
  if (folder.back() == '\\') folder.back() = '/';
  (void)::chdir(folder.c_str());  // a folder that cannot be entered is ignored
}

QString Latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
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

QFrame* NewPanel(const char* name, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setObjectName(QString::fromLatin1(name));
  f->setFrameStyle(QFrame::Panel | QFrame::Raised);
  return f;
}

}  // namespace

TMainFrm::TMainFrm(TMainFrmOptions options, QWidget* parent)
    : QWidget(parent),
      Engine(*this, *this, options.OpenImage ? options.OpenImage : TImageOpener(&OpenData1)),
      options_(std::move(options)) {
  if (options_.Headless) options_.EchoLog = true;
  if (options_.EchoLog && !options_.Out) echo_ = std::make_unique<TLogEcho>(STDOUT_FILENO);
  if (options_.Line.Production())
    ledger_ = std::make_unique<TBoxLedger>(options_.Line.Record, Err());
  BoxTimer.setInterval(options_.Line.BoxTimeoutSeconds() * 1000);
  va::VaSetApplicationExceptionHandler([this](std::exception_ptr e) { HandleException(e); });
  CreateWidgets();
  ConfigurePort();
  try {
    FormCreate();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

TMainFrm::~TMainFrm() {
  Timer1.stop();
  ReconnectTimer.stop();
  VaComm1.OnRxChar = nullptr;
  VaComm1.OnError = nullptr;
  VaComm1.OnDeviceLost = nullptr;
  VaComm1.Close();
  va::VaSetApplicationExceptionHandler(nullptr);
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
  setFixedSize(344, 340);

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
  row1->addStretch();
  auto* row2 = new QHBoxLayout;
  cbPort = new QComboBox(ToolBar1);
  cbPort->setObjectName(QStringLiteral("cbPort"));
  cbPort->setEditable(false);
  cbPort->addItems({"COM1", "COM2", "COM3", "COM4"});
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

  auto guard = [this](std::function<void()> step) {
    return [this, step = std::move(step)] {
      try {
        step();
      } catch (...) {
        HandleException(std::current_exception());
      }
    };
  };
  connect(bbExit, &QPushButton::clicked, this, guard([this] { Exit1Click(); }));
  connect(bbConnect, &QPushButton::clicked, this, guard([this] { bbConnectClick(); }));
  // `activated` comes only from the operator, so selecting from the program never switches.
  connect(cbPort, &QComboBox::activated, this, guard([this] { cbPortChange(); }));
  connect(&Timer1, &QTimer::timeout, this, guard([this] { Timer1Timer(); }));
  connect(&ReconnectTimer, &QTimer::timeout, this, guard([this] { ReconnectTimerTimer(); }));
  BoxTimer.setSingleShot(true);
  connect(&BoxTimer, &QTimer::timeout, this, guard([this] { BoxTimerTimer(); }));
  clock_.start();
}

void TMainFrm::ConfigurePort() {
  VaComm1.Name = "VaComm1";
  VaComm1.SetBaudrate(va::br115200);
  va::TVaFlowControl& flow = VaComm1.FlowControl();
  flow.SetOutCtsFlow(false);
  flow.SetOutDsrFlow(false);
  flow.SetControlDtr(va::dtrDisabled);
  flow.SetControlRts(va::rtsDisabled);
  flow.SetXonXoffOut(false);
  flow.SetXonXoffIn(false);
  VaComm1.SetDeviceName("COM%d");
  VaComm1.SetEventPriority(va::tpHighest);
  VaComm1.Synchronize = Gate.Synchronizer();
  VaComm1.OnError = [this](va::TVaCustomComm* sender, int errors) { VaComm1Error(sender, errors); };
  VaComm1.OnRxChar = [this](va::TVaCustomComm*, int) {
    Engine.VaComm1RxChar();
    // Silence is counted from the box's last byte.
    if (BoxTimer.interval() > 0 && Engine.BoxActive()) BoxTimer.start();
  };
  VaComm1.OnDeviceLost = [this](va::TVaCustomComm* sender) { VaComm1DeviceLost(sender); };
}

// --- start-up and shut-down --------------------------------------------------------------

void TMainFrm::FormCreate() {
  Engine.SupervisorMode = false;
  engineerCode_.clear();
  for (const int piece : kEngineerOrder) engineerCode_ += kEngineerPieces[piece];
  supervisorPos_ = 1;
  engineerPos_ = 1;
  cbPort->setCurrentIndex(0);
  VaComm1.SetPortNum(1);
  VaComm1.SetDeviceName("COM1");
  Engine.ResetTransfer();  // empty line buffer, running sum and block counter 0
  InitDefaults();
  ApplySettings();
  if (!options_.Line.Port.empty()) VaComm1.SetDeviceName(options_.Line.Port);
  workingPath_ = ReadEnvironmentValue(WorkingPathVariable()) + "\\" + "c.__b";
  edFileName->setText(Latin1(workingPath_));
  StartUpgrade();
  if (ledger_ && openFailed_) {
    // Unattended, nobody is there to press Enter: end, with the status that says why.
    portFailedAtStart_ = true;
    QTimer::singleShot(0, this, [this] { EndApplication(); });
  }
}

void TMainFrm::InitDefaults() {
  Engine.Image.HeaderMagic = "XXXX";
  setWindowTitle(QStringLiteral("UP ") + QStringLiteral("~0_0~"));
  registryKeyPath_ = "\\SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL";
  Engine.Image.ScrambleMode = 0;
  supervisorCode_ = "19990715";
  setWindowIcon(QIcon());
  Engine.Image.MarkerReference = supervisorCode_;
}

void TMainFrm::ApplySettings() {
  TRegistry reg;  // closes the key on every way out
  if (reg.OpenKey(registryKeyPath_, false)) {
    workingPath_ = reg.ReadString("FileName");
    ChangeToFolderOf(workingPath_);
    storedPort_ = reg.ReadString("ComPort");
    VaComm1.SetDeviceName(storedPort_);
    const std::int32_t index = StrToInt(reg.ReadString("PortIndex"));
    cbPort->setCurrentIndex(index >= 0 && index < cbPort->count() ? index : -1);
  } else {
    reg.CreateKey(registryKeyPath_);
    reg.OpenKey(registryKeyPath_, false);
    const std::vector<std::string> failed = reg.WriteStrings(
        {{"FileName", ""}, {"ComPort", VaComm1.DeviceName()}, {"PortIndex", "0"}});
    if (!failed.empty()) throw ERegistryException(failed.front());
    storedPort_ = VaComm1.DeviceName();
    workingPath_.clear();
  }
  reg.CloseKey();
}

void TMainFrm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TMainFrm::FormClose() {
  ending_ = true;
  BoxTimer.stop();
  TRegistry reg;
  reg.OpenKey(registryKeyPath_, false);
  // A stored port that the selector has no entry for (a device path) stays until the
  // operator picks one: saving the selector's text would point the next start elsewhere.
  std::string port = Trim(cbPort->currentText().toLatin1().toStdString());
  if (!portPicked_ && !storedPort_.empty() && cbPort->findText(Latin1(storedPort_)) < 0)
    port = storedPort_;
  std::vector<std::pair<std::string, std::string>> values = {
      {"FileName", Trim(edFileName->text().toLatin1().toStdString())},
      {"ComPort", port},
      {"PortIndex", std::to_string(cbPort->currentIndex())},
  };
  // A station given its port on the command line leaves the stored port to the others that
  // share the file.
  if (!options_.Line.Port.empty()) values.resize(1);
  // One replacement of the file for all of them. A refused write must not keep the window
  // open: say so and go on.
  for (const std::string& failure : reg.WriteStrings(values)) Err() << failure << std::endl;
  reg.CloseKey();
}

void TMainFrm::Exit1Click() {
  close();
  QCoreApplication::quit();
}

std::string TMainFrm::UnshiftText(const std::string& text) {
  std::string plain = text;
  for (char& c : plain) c = static_cast<char>(static_cast<unsigned char>(c) - 5);
  return plain;
}

std::string TMainFrm::WorkingPathVariable() { return UnshiftText(kShiftedVariable); }

std::string TMainFrm::ReadEnvironmentValue(const std::string& name) {
  const std::string prefix = UpperAscii(name + "=");
  std::string value;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string e = *entry;
    if (e.size() >= prefix.size() && UpperAscii(e.substr(0, prefix.size())) == prefix)
      value = e.substr(prefix.size());  // a later entry replaces an earlier one
  }
  return value;
}

// --- connection control ------------------------------------------------------------------

void TMainFrm::ArmTimer1() { Timer1.start(kWakeUpInterval); }

void TMainFrm::StopWakeUpTimer() { Timer1.stop(); }

void TMainFrm::ShowConnectButton(const char* caption) {
  bbConnect->setText(QString::fromLatin1(caption));
  bbConnect->show();
}

void TMainFrm::ShowImagePanel() {
  edModelName->setText(Latin1(Engine.Panel.edModelName));
  edHV->setText(Latin1(Engine.Panel.edHV));
  edSV->setText(Latin1(Engine.Panel.edSV));
  edType->setText(Latin1(Engine.Panel.edType));
  edStartBlock->setText(Latin1(Engine.Panel.edStartBlock));
}

void TMainFrm::StartUpgrade() {
  Engine.ResetTransfer();
  ArmTimer1();
  if (Engine.EngineerMode) Log("Engineer Mode");
  if (Engine.SupervisorMode) Log("Supervisor Mode");
  pb1->setValue(0);
  pb2->setValue(0);
  labelFileSize->setText(QStringLiteral("(  /  )"));
  bool canSend = false;
  try {
    canSend = Engine.LoadImage();
  } catch (...) {
    ShowImagePanel();  // what the loading wrote before it failed
    throw;
  }
  ShowImagePanel();
  if (!canSend) {
    workingPath_.clear();
    edFileName->clear();
  }
  openFailed_ = false;
  if (canSend && !VaComm1.IsOpen()) {
    ShowPortTips();
    try {
      VaComm1.Open();
      StopWatching();
      bbConnect->hide();
      bbConnect->setText(QStringLiteral("Connected"));
    } catch (...) {
      openFailed_ = true;
      StopWatching();
      Timer1.stop();
      Log(VaComm1.DeviceName() + " Disconnected !");
      LogOpenFailure(std::current_exception());
      ShowMessage("Serial Port Open Error");
      ShowConnectButton("Disconnected");
    }
  }
  VaComm1.WriteChar(kStartByte);
}

void TMainFrm::bbConnectClick() {
  if (!VaComm1.IsOpen()) StartUpgrade();
}

void TMainFrm::Timer1Timer() { VaComm1.WriteChar(kWakeUpByte); }

void TMainFrm::ResetTransfer() { Engine.ResetTransfer(); }

void TMainFrm::SetPortControlsEnabled(bool enabled) {
  cbPort->setEnabled(enabled);
  bbExit->setEnabled(enabled);
}

void TMainFrm::cbPortChange() {
  portPicked_ = true;
  Timer1.stop();
  StopWatching();  // the operator's pick wins over a device that may come back
  if (VaComm1.IsOpen()) VaComm1.Close();
  VaComm1.SetDeviceName(cbPort->currentText().toLatin1().toStdString());
  ShowPortTips();
  try {
    VaComm1.Open();
    bbConnect->hide();
    bbConnect->setText(QStringLiteral("Connected"));
    Log(VaComm1.DeviceName() + " Connected !");
    ArmTimer1();
  } catch (...) {
    Log(VaComm1.DeviceName() + " Disconnected !");
    LogOpenFailure(std::current_exception());
    ShowMessage(VaComm1.DeviceName() + " is not Available !!");
    ShowConnectButton("Disconnected");
  }
}

void TMainFrm::LogOpenFailure(std::exception_ptr failure) {
  int code = 0;
  try {
    std::rethrow_exception(failure);
  } catch (const va::EVaCommError& e) {
    code = e.Code;
  } catch (...) {
  }
  if (code == 0) return;  // not the system's refusal: nothing to diagnose
  for (const std::string& line : va::VaDiagnoseOpenFailure(
           VaComm1.DevicePath(), code, va::VaListPorts(), va::TVaIdentity::OfThisProcess()))
    Log(line);
}

void TMainFrm::ShowPortTips() {
  const std::string settings = va::VaSettingsFilePath();
  const std::vector<va::TVaPortInfo> ports = va::VaListPorts();
  for (int i = 0; i < cbPort->count(); ++i) {
    const std::string path =
        va::VaMapDevicePath(cbPort->itemText(i).toLatin1().toStdString(), settings);
    std::string tip = path;
    for (const va::TVaPortInfo& p : ports) {
      if (p.Path() != path && p.Node != path) continue;
      if (p.Path() != p.Node) tip += " (" + p.Node + ")";
      if (!p.Product.empty()) tip += "\n" + p.Product;
      break;
    }
    cbPort->setItemData(i, Latin1(tip), Qt::ToolTipRole);
  }
}

void TMainFrm::VaComm1Error(va::TVaCustomComm* /*sender*/, int /*errors*/) {
  // Line errors are ignored: the box's own checksums catch what they damage.
}

void TMainFrm::VaComm1DeviceLost(va::TVaCustomComm* /*sender*/) {
  // What was open, before it is closed: its path may already lead elsewhere.
  struct stat opened {};
  const bool known = ::fstat(VaComm1.Handle, &opened) == 0;
  Log(VaComm1.DeviceName() + " Disconnected !");
  Timer1.stop();
  VaComm1.Close();
  ShowConnectButton("Disconnected");
  Engine.EndBox(TBoxResult::Lost, "the device went away");
  if (!ending_) WatchForReturn(known ? &opened : nullptr);
}

// The device that went away is known by its path (with the default map, its stable name,
// which a replugged adapter gets back even when the kernel numbers it anew) and by the file
// it was: it is back when the path leads to a file again after it was gone, or to another
// one (a node made anew) -- also when that happened before the loss was handled.
void TMainFrm::WatchForReturn(const struct stat* opened) {
  watch_ = TWatch{};
  watch_.Path = VaComm1.DevicePath();
  // A pseudo-terminal's number goes to the next one opened anywhere on the machine: a new
  // node there is never ours come back. One behind a link of its own is (boxsim --link).
  // (The link may already be gone when the loss is handled: a path that is not a node of
  // its own there counts as a link.)
  struct stat node {};
  const bool ownNode = ::lstat(watch_.Path.c_str(), &node) == 0 && !S_ISLNK(node.st_mode);
  const bool openedPty = opened && S_ISCHR(opened->st_mode) &&
                         major(opened->st_rdev) >= kPtySlaveMajor &&
                         major(opened->st_rdev) < kPtySlaveMajor + 8;
  if (watch_.Path.rfind("/dev/pts/", 0) == 0 || (ownNode && openedPty)) return;
  struct stat st {};
  const bool there = ::stat(watch_.Path.c_str(), &st) == 0;
  if (opened) {
    watch_.Device = opened->st_dev;
    watch_.Inode = opened->st_ino;
  } else if (there) {
    watch_.Device = st.st_dev;
    watch_.Inode = st.st_ino;
  }
  watch_.Gone = !there;
  ReconnectTimer.start(kReconnectInterval);
}

void TMainFrm::StopWatching() {
  ReconnectTimer.stop();
  watch_ = TWatch{};
}

void TMainFrm::ReconnectTimerTimer() {
  struct stat st {};
  if (::stat(watch_.Path.c_str(), &st) != 0) {
    watch_.Gone = true;
    watch_.SeenAt = -1;
    return;
  }
  if (!watch_.Gone && st.st_dev == watch_.Device && st.st_ino == watch_.Inode) return;
  if (watch_.SeenAt < 0) watch_.SeenAt = clock_.elapsed();
  // udev gives a new node its group a moment after creating it.
  if (::access(watch_.Path.c_str(), R_OK | W_OK) != 0 && errno == EACCES &&
      clock_.elapsed() - watch_.SeenAt < kPermissionGrace)
    return;
  StopWatching();
  if (!VaComm1.IsOpen()) StartUpgrade();
}

// --- operator modes ----------------------------------------------------------------------

void TMainFrm::FormKeyPress(char& key) {
  // The next expected position of a code, or a restart at the key; a whole code typed
  // leaves the position one past its end.
  auto match = [key](const std::string& code, std::int32_t& p) {
    const auto length = static_cast<std::int32_t>(code.size());
    if (p >= 1 && p <= length && key == code[static_cast<std::size_t>(p - 1)])
      ++p;
    else if (!code.empty() && key == code[0])
      p = 2;
    else
      p = 1;
  };
  match(supervisorCode_, supervisorPos_);
  match(engineerCode_, engineerPos_);
  if (!VaComm1.IsOpen() && key == kEnter) StartUpgrade();
  if (supervisorPos_ == static_cast<std::int32_t>(supervisorCode_.size()) + 1) {
    Engine.SupervisorMode = true;
    Log("Supervisor Mode");
  }
  if (engineerPos_ == static_cast<std::int32_t>(engineerCode_.size()) + 1) {
    Engine.EngineerMode = true;
    Log("Engineer Mode");
  }
}

void TMainFrm::TypeKey(char key) {
  try {
    FormKeyPress(key);
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TMainFrm::KeysOf(const QKeyEvent* event) {
  for (const QChar c : event->text())
    if (c.unicode() <= 0xFF) TypeKey(static_cast<char>(c.unicode()));
}

void TMainFrm::keyPressEvent(QKeyEvent* event) {
  // Keys reach the handler only while the window itself has the focus; a key that a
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
  return QWidget::eventFilter(watched, event);
}

// --- the port, for the engine ------------------------------------------------------------

std::string TMainFrm::ReadText() { return VaComm1.ReadText(); }

bool TMainFrm::WriteText(const std::string& text) { return VaComm1.WriteText(text); }

int TMainFrm::WriteBuf(const void* buffer, int count) { return VaComm1.WriteBuf(buffer, count); }

bool TMainFrm::WriteChar(std::uint8_t c) { return VaComm1.WriteChar(c); }

// --- the host, for the engine ------------------------------------------------------------

void TMainFrm::Echo(const std::string& line) {
  if (echo_)
    echo_->Write(line);
  else if (options_.Out)
    *options_.Out << line << std::endl;
}

std::ostream& TMainFrm::Err() const { return options_.Err ? *options_.Err : std::cerr; }

void TMainFrm::Log(const std::string& line) {
  Memo2->appendPlainText(Latin1(line));
  if (options_.EchoLog) Echo(line);
}

void TMainFrm::SetDownloadProgress(int percent) { pb1->setValue(std::clamp(percent, 0, 100)); }

void TMainFrm::SetFlashProgress(int percent) { pb2->setValue(std::clamp(percent, 0, 100)); }

void TMainFrm::SetFileSizeLabel(const std::string& text) { labelFileSize->setText(Latin1(text)); }

void TMainFrm::SetTargetSummary(const std::string& text) { Label3->setText(Latin1(text)); }

void TMainFrm::Beep() { QApplication::beep(); }

void TMainFrm::ShowMessage(const std::string& text) {
  if (options_.EchoLog) Echo("[box] " + text);
  if (options_.Headless) return;
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), Latin1(text), QMessageBox::Ok, this);
  box.exec();
}

void TMainFrm::EndApplication() {
  close();
  QCoreApplication::quit();
}

// --- unattended runs ---------------------------------------------------------------------

TImageFacts TMainFrm::ImageFacts() {
  TImageFacts f;
  const TUpgradeImage& image = Engine.Image;
  f.Type = image.ImageType;
  f.Model = image.ImageModelName;
  f.Hw = Engine.Panel.edHV;
  f.Sw = Engine.Panel.edSV;
  f.StartBlock = image.StartBlock;
  f.Blocks = image.BlockCount;
  const TImageOpener& open = options_.OpenImage ? options_.OpenImage : TImageOpener(&OpenData1);
  if (auto stream = open()) {
    f.Bytes = static_cast<std::uint64_t>(stream->Size());
    if (imageDigest_.empty()) {
      QCryptographicHash hash(QCryptographicHash::Sha256);
      char chunk[65536];
      for (int n; (n = stream->Read(chunk, sizeof chunk)) > 0;) hash.addData(QByteArrayView(chunk, n));
      imageDigest_ = hash.result().toHex().toStdString();
    }
  }
  f.Sha256 = imageDigest_;
  return f;
}

void TMainFrm::BoxBegan() {
  if (!ledger_) return;
  TStation station;
  station.Host = QSysInfo::machineHostName().toStdString();
  station.Port = VaComm1.DeviceName();
  station.Device = VaComm1.DevicePath();
  for (const va::TVaPortInfo& p : va::VaListPorts())
    if (p.Path() == station.Device || p.Node == station.Device) station.Adapter = p.Product;
  ledger_->Begin(station, ImageFacts());
  if (BoxTimer.interval() > 0) BoxTimer.start();
}

void TMainFrm::BoxEnded(TBoxResult result, const std::string& reason) {
  BoxTimer.stop();
  if (!ledger_) return;
  const int ended = ledger_->End(Engine.Box(), result, reason);
  if (options_.Line.Boxes > 0 && ended >= options_.Line.Boxes && !ending_) EndApplication();
}

void TMainFrm::BoxTimerTimer() {
  if (!Engine.BoxActive()) return;
  Engine.EndBox(TBoxResult::Failed,
                "nothing from the box for " + std::to_string(BoxTimer.interval() / 1000) + " s");
  if (!ending_ && VaComm1.IsOpen()) StartUpgrade();
}

int TMainFrm::ExitStatus() const {
  if (!ledger_) return 0;
  if (portFailedAtStart_) return 3;
  if (!ledger_->AllUpgraded()) return 1;
  if (options_.Line.Boxes > 0 && ledger_->Ended() < options_.Line.Boxes) return 1;
  return 0;
}

void TMainFrm::HandleException(std::exception_ptr e) {
  const std::string message = va::VaExceptionMessage(e);
  if (QThread::currentThread() != thread()) {
    Err() << message << std::endl;  // only the main thread may show a box
    return;
  }
  ShowMessage(message);
}

}  // namespace stbup
