// The station: everything a bench or a line station does around the upgrade engine. It owns
// the start routine, the wake-up timer and the port switch, and composes the parts that do
// the rest: the port and its watch (TPortKeeper), the box visits with their time-outs, ledger
// and exit status (TBoxVisits), the operator's codes (TOperatorPanel) and the settings
// (TStationSettings). It knows no Qt: it runs on a TStationLoop and shows itself through a
// TStationView.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BoxVisits.h"
#include "OperatorPanel.h"
#include "PortKeeper.h"
#include "StationLoop.h"
#include "StationOptions.h"
#include "StationRun.h"
#include "StationDisplay.h"
#include "StationImage.h"
#include "StationSettings.h"
#include "StationView.h"
#include "UpgradeEngine.h"

namespace stbup {

class TStation : public TEngineHost, public TRunLane {
 public:
  // Alone, the station has a run of its own and owns the loop's error channel; as one lane
  // of several it joins `run`, and whoever composes the lanes owns both.
  TStation(TStationLoop& loop, TStationView& view, TStationOptions options,
           TStationRun* run = nullptr);
  ~TStation() override;
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  // FormCreate, and in an unattended run the checks of its start: a record file that cannot
  // be written, settings that cannot be read, an image that cannot be sent or a port that
  // does not open end the run.
  void Start();

  // Start-up and shut-down.
  void FormCreate();
  void InitDefaults();
  void FormClose();
  // The operator's Exit, the close box or a termination signal: a box being served is
  // recorded as stopped, the settings are written and the loop ends. Once only.
  void Exit1Click();
  // The lane is taken out of a run that goes on: as Exit, but the loop and the window stay.
  void Close();
  bool Ended() const { return ended_; }
  // A box's visit has begun and not ended.
  bool Serving() const { return visits_.Serving(); }
  // A message box of the station's is open, and the loop turns within it.
  bool ShowingMessage() const { return display_.ShowingMessage(); }

  // Connection control and operator modes.
  void StartUpgrade() override;
  void bbConnectClick();
  // The run changed: stop waking a box the lane may not wake; later wake the one it held
  // back, or end the lane.
  void HoldIfBarred() override;
  void FollowRun() override;
  void Timer1Timer();
  void ResetTransfer();
  void SetPortControlsEnabled(bool enabled) override;
  // The operator picked entry `index` of the port selector.
  void cbPortChange(int index);
  void FormKeyPress(char& key);
  // One key typed: FormKeyPress, with an escaping error shown in a message box.
  void TypeKey(char key);
  // The run's image was chosen anew: a lane waiting for a box takes it now.
  void ImageChosen();
  void VaComm1Error(int errors);
  void VaComm1DeviceLost();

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

  // The run's: a lane's is its run's.
  int ExitStatus() { return run_.ExitStatus(); }
  // The loop's error channel, and a view's for what it calls: shown in a message box on the
  // loop's thread, reported anywhere else.
  void HandleException(std::exception_ptr e);

  // The parts, for the views and the tests.
  const TPortKeeper& Port() const { return port_; }
  const TUpgradeEngine& Engine() const { return engine_; }
  const TOperatorPanel& Operator() const { return operator_; }
  const TStationSettings& Settings() const { return settings_; }
  const TLoopTimer& WakeUpTimer() const { return Timer1; }

 private:
  void ApplySettings();
  void ShowImagePanel();
  void ArmTimer1();
  void ShowPortTips();
  // The run cannot start: say why, end with status 3.
  void FailStart(const std::string& why);
  // The lane's port did not open at its start: the run's start fails, or the lane watches
  // for its port.
  void OpenFailedAtStart();
  // A box given up for `reason` (empty: one that ended and said nothing more): the next one.
  void StartOver(const std::string& reason);
  // The image file named cannot be read (`why`): nothing is sent until it can.
  void ImageNotRead(const std::string& why);

  TStationLoop& loop_;
  TStationView& view_;
  TStationOptions options_;
  std::unique_ptr<TStationRun> ownRun_;  // alone only
  TStationRun& run_;
  int lane_;  // in the run
  bool holdsBack_ = false;  // the run let the lane wake no box, and it waits to

  TStationDisplay display_;
  TStationSettings settings_;
  TPortKeeper port_;
  TLoopTimer Timer1;  // the wake-up bytes
  TBoxVisits visits_;
  TStationImage image_;
  // The attempt's image file could not be sent: Enter tries again with the port open.
  bool imageHeld_ = false;
  TUpgradeEngine engine_;
  TOperatorPanel operator_;
  bool ended_ = false;
};

}  // namespace stbup
