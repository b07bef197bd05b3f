// The station: everything a bench or a line station does around the upgrade engine. The
// start routine, the wake-up timer, the port and its switch, the operator's codes and modes,
// the watch for a lost device, the box visits and their time-outs, the ledger and its
// record, the settings and the exit status. It knows no Qt: it runs on a TStationLoop and
// shows itself through a TStationView.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BoxLedger.h"
#include "LoopGate.h"
#include "StationLoop.h"
#include "StationSystem.h"
#include "StationView.h"
#include "UpgradeEngine.h"
#include "VaComm.h"

namespace stbup {

using TLineSink = std::function<void(const std::string&)>;

struct TStationOptions {
  // Every log line, and every message box's text as "[box] " + text, also goes to Echo.
  bool EchoLog = false;
  TLineSink Echo;
  // Per-box lines and the reasons of a failed start (standard error).
  TLineSink Report;
  TImageOpener OpenImage;
  std::string ImageSha256;  // of the built-in image, for the record
  // Unattended runs. Paths are absolute here: the start changes the current folder.
  std::string Port;         // opened instead of the stored port
  int Boxes = 0;            // end after that many boxes; 0: serve for ever
  std::string Record;       // the per-box record file
  int BoxTimeoutSeconds = 0;    // 0: off
  int FlashTimeoutSeconds = 0;  // 0: off
  // How long a box that ended is given to say that it restarted before the next box is woken
  // anyway: one swapped as soon as it beeps, or refused and left on the line, says nothing.
  int NextBoxWaitMs = 20000;
  // Exit statuses, the ledger and the per-box lines: any of the options above.
  bool Unattended = false;
};

class TStation : public TEnginePort, public TEngineHost {
 public:
  TStation(TStationLoop& loop, TStationView& view, TStationOptions options);
  ~TStation() override;
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  // FormCreate, and in an unattended run the checks of its start: a record file that cannot
  // be written, an image that cannot be sent or a port that does not open end the run.
  void Start();

  // Start-up and shut-down.
  void FormCreate();
  void InitDefaults();
  void FormClose();
  // The operator's Exit, the close box or a termination signal: a box being served is
  // recorded as stopped, the settings are written and the loop ends. Once only.
  void Exit1Click();
  bool Ended() const { return ended_; }
  static std::string UnshiftText(const std::string& text);
  static std::string ReadEnvironmentValue(const std::string& name);
  static std::string WorkingPathVariable();
  static std::string Caption();  // the window's
  static const std::vector<std::string>& PortNames();  // the selector's entries

  // Connection control and operator modes.
  void StartUpgrade() override;
  void bbConnectClick();
  void Timer1Timer();
  void ResetTransfer();
  void SetPortControlsEnabled(bool enabled) override;
  // The operator picked entry `index` of the port selector.
  void cbPortChange(int index);
  void FormKeyPress(char& key);
  // One key typed: FormKeyPress, with an escaping error shown in a message box.
  void TypeKey(char key);
  void VaComm1Error(va::TVaCustomComm* sender, int errors);
  void VaComm1DeviceLost(va::TVaCustomComm* sender);
  // While a lost device is watched for: one look at its path, and an open once it is back.
  void ReconnectTimerTimer();
  // A box being served that has made no progress for its phase's limit fails.
  void BoxTimerTimer();
  // A box ended and none has restarted since: the next one is woken.
  void NextBoxTimerTimer();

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

  // 0 unless an unattended run says otherwise: 1 a box not upgraded (refused, failed,
  // stopped) or fewer boxes than asked; 3 the station could not start; 4 a record could not
  // be written.
  int ExitStatus() const;
  void HandleException(std::exception_ptr e);

  const std::string& EngineerCode() const { return engineerCode_; }
  const std::string& SupervisorCode() const { return supervisorCode_; }
  const std::string& WorkingPath() const { return workingPath_; }
  const std::string& RegistryKeyPath() const { return registryKeyPath_; }
  int PortIndex() const { return portIndex_; }
  bool Watching() const { return watch_.Watching(); }

  // Declared before VaComm1: the serial threads' hand-offs must be released only after the
  // port has been closed.
  TLoopGate Gate;
  va::TVaComm VaComm1;
  TLoopTimer Timer1;
  // Runs only while a lost device is watched for.
  TLoopTimer ReconnectTimer;
  // Runs while a box is served in an unattended run: looks at its progress.
  TLoopTimer BoxTimer;
  // Runs from a box's end until the start routine runs again, in an unattended run.
  TLoopTimer NextBoxTimer;
  TUpgradeEngine Engine;

 private:
  void ConfigurePort();
  void ApplySettings();
  void ShowImagePanel();
  void ArmTimer1();
  // Opens the port; on failure logs "<port> Disconnected !" and the diagnosis, and returns
  // the diagnosis lines for the message box.
  bool OpenPort(std::vector<std::string>& diagnosis);
  // The port just opened: what the record says of the station from now on.
  void Opened();
  std::vector<std::string> Diagnose(std::exception_ptr failure);
  void ShowPortTips();
  void StopWatching();
  TImageFacts ImageFacts() const;
  void Echo(const std::string& line);
  void Report(const std::string& line);
  void Message(const std::string& text, const std::vector<std::string>& details);
  // The run cannot start: say why, end with status 3.
  void FailStart(const std::string& why);
  // Guards a step that runs from the loop: an escaping error is shown as a handler's would be.
  std::function<void()> Guard(std::function<void()> step);

  TStationLoop& loop_;
  TStationView& view_;
  TStationOptions options_;

  std::string supervisorCode_;
  std::string engineerCode_;
  std::int32_t supervisorPos_ = 0;
  std::int32_t engineerPos_ = 0;
  std::string registryKeyPath_;
  std::string workingPath_;  // also what edFileName shows
  int portIndex_ = 0;        // the selector's entry, -1 for none
  std::string storedPort_;   // ComPort as the settings file had it
  bool portPicked_ = false;  // the operator has picked a port in the selector

  TDeviceWatch watch_;
  int lastReopenError_ = 0;  // the reason last logged for a failed reopen
  std::string lastLogLine_;

  TRecordFile record_;
  std::unique_ptr<TBoxLedger> ledger_;  // unattended runs only
  TStationFacts facts_;       // of the port as it was opened
  bool visitOpen_ = false;    // the ledger has begun the box being served
  bool lostUnserved_ = false;  // the last visit was cut by a loss and none has begun since
  bool startFailed_ = false;
  bool finishing_ = false;  // the last box asked for has ended: no other is served
  bool ended_ = false;
};

}  // namespace stbup
