// The main window: the whole user interface and the owner of the port, the wake-up timer
// and the upgrade engine.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "BoxLedger.h"
#include "CommandLine.h"
#include "LogEcho.h"
#include "MainThreadGate.h"
#include "UpgradeEngine.h"
#include "VaComm.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace stbup {

struct TMainFrmOptions {
  // Every log line, and every message box's text as "[box] " + text, also goes to `Out`.
  bool EchoLog = false;
  // Message boxes are not shown: their text is printed as with EchoLog and they count as
  // dismissed at once. Implies EchoLog.
  bool Headless = false;
  // Standard output, through a writer that never blocks the window, when null.
  std::ostream* Out = nullptr;
  std::ostream* Err = nullptr;  // standard error when null
  TImageOpener OpenImage;       // the built-in image when empty
  // The options of unattended runs (--port, --boxes, --record, --box-timeout).
  TCommandLine Line;
};

class TMainFrm : public QWidget, public TEnginePort, public TEngineHost {
  Q_OBJECT

 public:
  // Runs FormCreate, so the settings are applied and the first attempt has started when
  // the constructor returns.
  explicit TMainFrm(TMainFrmOptions options = {}, QWidget* parent = nullptr);
  ~TMainFrm() override;

  // Start-up and shut-down.
  void FormCreate();
  void InitDefaults();
  void FormClose();
  void Exit1Click();
  static std::string UnshiftText(const std::string& text);
  static std::string ReadEnvironmentValue(const std::string& name);
  // The name of the variable that gives the working path's folder.
  static std::string WorkingPathVariable();

  // Connection control and operator modes.
  void StartUpgrade() override;
  void bbConnectClick();
  void Timer1Timer();
  void ResetTransfer();
  void SetPortControlsEnabled(bool enabled) override;
  void cbPortChange();
  void FormKeyPress(char& key);
  // One key typed on the window: FormKeyPress, with an escaping error shown in a box.
  void TypeKey(char key);
  void VaComm1Error(va::TVaCustomComm* sender, int errors);
  void VaComm1DeviceLost(va::TVaCustomComm* sender);
  // While a lost device is watched for: one look at its path; when it has come back, the
  // start routine runs as Enter would run it.
  void ReconnectTimerTimer();

  // The port, as the engine uses it.
  std::string ReadText() override;
  bool WriteText(const std::string& text) override;
  int WriteBuf(const void* buffer, int count) override;
  bool WriteChar(std::uint8_t c) override;

  // The host, as the engine uses it.
  void Log(const std::string& line) override;
  void SetDownloadProgress(int percent) override;
  void SetFlashProgress(int percent) override;
  void SetFileSizeLabel(const std::string& text) override;
  void SetTargetSummary(const std::string& text) override;
  void Beep() override;
  void ShowMessage(const std::string& text) override;
  void StopWakeUpTimer() override;
  void EndApplication() override;
  void BoxBegan() override;
  void BoxEnded(TBoxResult result, const std::string& reason) override;
  // A box that went silent fails, and the tool starts over for the next one.
  void BoxTimerTimer();

  // What the process ends with: 0 unless an unattended run says otherwise (1: a box not
  // upgraded, or fewer boxes than asked; 3: the port did not open at start).
  int ExitStatus() const;

  // Shows the message of an exception that escaped a handler.
  void HandleException(std::exception_ptr e);

  const std::string& EngineerCode() const { return engineerCode_; }
  const std::string& SupervisorCode() const { return supervisorCode_; }
  const std::string& WorkingPath() const { return workingPath_; }
  const std::string& RegistryKeyPath() const { return registryKeyPath_; }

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
  QFrame* Panel1;
  QLabel* lableDownLoad;
  QProgressBar* pb1;
  QLabel* lableFlashWrite;
  QProgressBar* pb2;
  QLabel* labelFileSize;
  QFrame* Panel2;
  QPlainTextEdit* Memo2;
  QLabel* Label3;

  // Declared before VaComm1: the serial threads' hand-offs must be released only after the
  // port has been closed.
  TMainThreadGate Gate;
  va::TVaComm VaComm1;
  QTimer Timer1;
  // Runs only while a lost device is watched for.
  QTimer ReconnectTimer;
  // Unattended runs: runs while a box is served, restarted by every byte from it.
  QTimer BoxTimer;
  TUpgradeEngine Engine;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateWidgets();
  void ConfigurePort();
  void ApplySettings();
  void ShowImagePanel();
  void ArmTimer1();
  void ShowConnectButton(const char* caption);
  // After "<port> Disconnected !" of a failed open: why, and what to do about it.
  void LogOpenFailure(std::exception_ptr failure);
  // Each selector entry's tool tip names the device it opens.
  void ShowPortTips();
  // `opened`: what the lost port had open, when known.
  void WatchForReturn(const struct stat* opened);
  void StopWatching();
  TImageFacts ImageFacts();
  void KeysOf(const QKeyEvent* event);
  std::ostream& Err() const;
  // One line of the log's copy (--echo-log, --headless).
  void Echo(const std::string& line);

  TMainFrmOptions options_;

  // Window state.
  std::string supervisorCode_;
  std::string engineerCode_;
  std::int32_t supervisorPos_ = 0;
  std::int32_t engineerPos_ = 0;
  std::string registryKeyPath_;
  std::string workingPath_;
  std::string storedPort_;    // ComPort as the settings file had it
  bool portPicked_ = false;   // the operator has picked a port in the selector

  // The lost device being watched for: its path, and the file it was when it went away.
  struct TWatch {
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Gone = false;   // its path has been seen missing since
    qint64 SeenAt = -1;  // when it came back, on clock_; -1 while it is not back
  } watch_;
  QElapsedTimer clock_;

  std::unique_ptr<TLogEcho> echo_;      // the copy on standard output, when not to Out
  std::unique_ptr<TBoxLedger> ledger_;  // unattended runs only
  std::string imageDigest_;             // the built-in image's SHA-256, once needed
  bool openFailed_ = false;             // the last attempt could not open the port
  bool portFailedAtStart_ = false;
  bool ending_ = false;
};

}  // namespace stbup
