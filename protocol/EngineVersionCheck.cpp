// Version checks: the box's version report read into model, hardware and software, the model
// served, the hardware against the image's (with what an operator mode lets through), the
// software's age, the refusal, and the box's answer to an accepted report.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>

#include "Convert.h"
#include "EngineState.h"

namespace stbup {

namespace {

const char* const kRule = "//==================================================";
const char* const kModels[] = {"MDL-P410Z", "MDL-P410", "MDL-PH410", "MDL-PH410Z"};

// Leading and trailing blanks and control characters (everything up to 0x20) removed.
std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 0x20) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20) --b;
  return s.substr(a, b - a);
}

}  // namespace

void TUpgradeEngine::TState::RequestVersion() {
  // One box's outcome must never decide the next box's.
  checkResult = 0;
  std::array<std::string, 10> f;
  std::string rest = value;
  for (std::size_t k = 0; k < 9; ++k) {
    const std::size_t p = rest.find(',');
    if (p == std::string::npos) {
      rest.resize(std::min<std::size_t>(rest.size(), 200));
    } else {
      f[k] = Trim(rest.substr(0, p));
      rest = rest.substr(p + 1, 200);
    }
  }
  f[9] = Trim(rest);
  auto byte = [](const std::string& text) { return text.size() <= 8 ? HexFieldValue(text) : 0u; };
  targetHV = {byte(f[7]), byte(f[8]), byte(f[9])};
  targetSV = {byte(f[4]), byte(f[5]), byte(f[6])};
  if (boxActive) {
    box.Model = f[3];
    box.Hw = FormatVersion(targetHV);
    box.Sw = FormatVersion(targetSV);
    box.Ids = value;
  }

  SetSummary(summary + ", " + f[3] + ", H/W(" + FormatVersion(targetHV) + "), S/W(" +
             FormatVersion(targetSV) + ")");
  host.Log(kRule);
  host.Log("// Target: " + summary);
  host.Log(kRule);

  if (std::find(std::begin(kModels), std::end(kModels), f[3]) == std::end(kModels)) {
    EndBox(TBoxResult::Refused, "model " + f[3] + " is not served");
    host.ShowMessage("Invalid model.... Please Check Model");
    host.EndApplication();
    return;
  }
  // The check-result code was cleared above, so only this line's hardware check decides.
  for (std::size_t k : {0, 1, 2, 4, 5, 6, 7, 8, 9}) {
    if (f[k] == "ff") {
      host.Log("> I am blank, let me go !");
      port.WriteText("ack");
      return;
    }
  }
  CheckHardware();
  if (checkResult == 2) return AcceptTarget();
  if (checkResult == 1) return RefusalTest();
  CheckSoftware();
  AcceptTarget();
}

void TUpgradeEngine::TState::AcceptTarget() {
  host.Log("> I am " + image.ImageModelName);
  host.Log("> H/W : " + FormatVersion(targetHV));
  host.Log("> S/W : " + FormatVersion(targetSV));
  port.WriteText("ack");
}

void TUpgradeEngine::TState::RefusalTest() {
  if (engine.SupervisorMode || engine.EngineerMode) return AcceptTarget();
  host.Log("> Upgrade Fail");
  EndBox(TBoxResult::Refused,
         "hardware " + FormatVersion(targetHV) + ", image " + FormatVersion(image.ImageHV));
  engine.ResetTransfer();
}

void TUpgradeEngine::TState::CheckHardware() {
  const auto& t = targetHV;
  const auto& i = image.ImageHV;
  checkResult = 0;
  if (image.HardwareOverride) {
    checkResult = 2;
    return;
  }
  if (t == i) return;
  host.Log("> HW strange !");
  if ((t[0] & 0xFE) == (i[0] & 0xFE) && t[1] == i[1] && (t[2] & 0x08) == (i[2] & 0x08)) {
    if ((t[2] & 0xC0) < (i[2] & 0xC0)) host.Log("> change back-IC to no-IC");
    if ((t[2] & 0xC0) > (i[2] & 0xC0)) {
      host.Log("> I have no back-IC");
      checkResult = 1;
    } else if ((t[0] & 0x01) < (i[0] & 0x01)) {
      host.Log("> I am 8M");
      checkResult = 1;
    } else if ((t[0] & 0x01) > (i[0] & 0x01)) {
      host.Log("> change 16M to 8M");
    }
    return;
  }
  if ((t[0] & 0xF0) != (i[0] & 0xF0)) host.Log("> check DVB-S/T/C");
  if ((t[1] & 0xC0) != (i[1] & 0xC0)) host.Log("> check MICOM");
  if ((t[1] & 0x30) != (i[1] & 0x30)) host.Log("> check TUNER");
  if ((t[1] & 0x0F) != (i[1] & 0x0F)) {
    host.Log("> check CI");
    host.Log("> check HDD !");
  }
  if ((t[0] & 0x04) != (i[0] & 0x04)) host.Log(t[0] & 0x04 ? "> I am CPU-D" : "> I am CPU-B");
  checkResult = 1;
}

void TUpgradeEngine::TState::CheckSoftware() {
  const auto& t = targetSV;
  const auto& j = image.ImageSV;
  const std::int64_t target = std::int64_t{t[0]} * 65536 + std::int64_t{t[1]} * 256 + t[2];
  const std::int64_t mine = std::int64_t{j[0]} * 65536 + std::int64_t{j[1]} * 256 + j[2];
  if (mine < target)
    host.Log(std::to_string(t[0]) + "." + std::to_string(t[1]) + "." + std::to_string(t[2]) +
             ": Software Version is High");
}

void TUpgradeEngine::TState::Ack() {
  host.Log("> Hi ~~~");
  host.SetPortControlsEnabled(false);
}

}  // namespace stbup
