#include "OperatorPanel.h"

namespace stbup {

namespace {

// The engineer code's pieces, stored out of order; kEngineerOrder joins them.
constexpr const char kEngineerPieces[][3] = {"pw", "ja", "k"};
constexpr int kEngineerOrder[] = {1, 2, 0};

}  // namespace

void TOperatorPanel::Reset() {
  engine_.SupervisorMode = false;
  engineerCode_.clear();
  for (const int piece : kEngineerOrder) engineerCode_ += kEngineerPieces[piece];
  supervisorPos_ = 1;
  engineerPos_ = 1;
}

void TOperatorPanel::Key(char key) {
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
    return p == length + 1;
  };
  const bool supervisor = match(supervisorCode_, supervisorPos_);
  const bool engineer = match(engineerCode_, engineerPos_);
  if (supervisor) {
    engine_.SupervisorMode = true;
    log_("Supervisor Mode");
  }
  if (engineer) {
    engine_.EngineerMode = true;
    log_("Engineer Mode");
  }
}

void TOperatorPanel::SayModes() {
  if (engine_.EngineerMode) log_("Engineer Mode");
  if (engine_.SupervisorMode) log_("Supervisor Mode");
}

}  // namespace stbup
