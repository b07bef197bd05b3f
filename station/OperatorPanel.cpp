#include "OperatorPanel.h"

namespace stbup {

namespace {

// The engineer code's pieces, stored out of order; kEngineerOrder joins them.
constexpr const char kEngineerPieces[][3] = {"pw", "ja", "k"};
constexpr int kEngineerOrder[] = {1, 2, 0};

}  // namespace

void TOperatorPanel::Reset() {
  engineerCode_.clear();
  for (const int piece : kEngineerOrder) engineerCode_ += kEngineerPieces[piece];
  supervisorPos_ = 1;
  engineerPos_ = 1;
}

TOperatorPanel::TCompleted TOperatorPanel::Key(char key) {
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
  TCompleted done;
  done.Supervisor = match(supervisorCode_, supervisorPos_);
  done.Engineer = match(engineerCode_, engineerPos_);
  return done;
}

}  // namespace stbup
