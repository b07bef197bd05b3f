// The operator's codes and modes: a code typed anywhere in the window switches the station
// into its supervisor or engineer mode, and the log says so. What a mode then changes is the
// engine's business; the modes live there, as the box's own "REQUEST_V" line sets one too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "UpgradeEngine.h"

namespace stbup {

class TOperatorPanel {
 public:
  TOperatorPanel(TUpgradeEngine& engine, std::function<void(const std::string&)> log)
      : engine_(engine), log_(std::move(log)) {}

  // The window's start: supervisor mode off, the engineer code put together, both codes
  // from their first key.
  void Reset();
  void SetSupervisorCode(std::string code) { supervisorCode_ = std::move(code); }

  // One key typed: a code it completes switches its mode on.
  void Key(char key);
  // The start routine's: the log says which modes are on.
  void SayModes();

  const std::string& SupervisorCode() const { return supervisorCode_; }
  const std::string& EngineerCode() const { return engineerCode_; }

 private:
  TUpgradeEngine& engine_;
  std::function<void(const std::string&)> log_;
  std::string supervisorCode_;
  std::string engineerCode_;
  std::int32_t supervisorPos_ = 0;
  std::int32_t engineerPos_ = 0;
};

}  // namespace stbup
