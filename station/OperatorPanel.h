// The operator's codes: typed anywhere in the window, they switch the station into its
// supervisor or engineer mode. What a mode then changes is the engine's business.
#pragma once

#include <cstdint>
#include <string>

namespace stbup {

class TOperatorPanel {
 public:
  // The window's start: the engineer code put together, both codes from their first key.
  void Reset();
  void SetSupervisorCode(std::string code) { supervisorCode_ = std::move(code); }

  // What one key completed; a key may complete both codes, or neither.
  struct TCompleted {
    bool Supervisor = false;
    bool Engineer = false;
  };
  TCompleted Key(char key);

  const std::string& SupervisorCode() const { return supervisorCode_; }
  const std::string& EngineerCode() const { return engineerCode_; }

 private:
  std::string supervisorCode_;
  std::string engineerCode_;
  std::int32_t supervisorPos_ = 0;
  std::int32_t engineerPos_ = 0;
};

}  // namespace stbup
