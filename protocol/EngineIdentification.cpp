// Identification: the loader's announcements (which start a box's visit), the mode reply that
// tells it what the image is, and the flash information block with its size warnings.
#include <cstdint>
#include <cstdio>
#include <string>

#include "Convert.h"
#include "EngineState.h"

namespace stbup {

namespace {

std::string Hex(const char* format, std::int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(v));
  return text;
}

}  // namespace

void TUpgradeEngine::TState::SetSummary(const std::string& text) {
  // Each version report adds to it: a box that repeats its report must not grow it for ever.
  summary = text.substr(0, kMaxLine);
  host.SetTargetSummary(summary);
}

void TUpgradeEngine::TState::WarnFlashSize() {
  if (loaderGeneration == 1 || engine.SupervisorMode || engine.EngineerMode) return;
  const std::int32_t size = image.ImageSize;
  if ((flashSizeCode == 0 && size == 0xC0000) || (flashSizeCode == 1 && size == 0x100000)) return;
  if (image.ImageType != "CODE") return;
  const char* target = ">> Target : 2M byte FLASH. ";
  const char* wrong = nullptr;
  const char* advice = ">> Please use S/W for 2M FLASH, and newest PC upgrade tool !!!";
  if (flashSizeCode == 0) {
    if (size <= 0xF0000 && size >= 0xC0000) return;
    target = ">> Target : 1M byte FLASH. ";
    wrong = ">> You are trying to upgrade S/W for 2M FLASH.";
    advice = ">> Please use S/W for 1M FLASH and newest PC upgrade tool !!!";
  } else if (size < 0x100000) {
    wrong = ">> You are trying to upgrade S/W for 1M FLASH.";
  } else if (size > 0x1F0000) {
    // More than a 2M flash holds beside its boot loader.
    wrong = ">> This S/W is too large for 2M FLASH.";
  } else {
    return;
  }
  const char* rule = ">> ========================================== ";
  const char* warning = ">> !!!!!!!!!!!!! W A R N I N G !!!!!!!!!!!!!! ";
  for (const char* l : {rule, warning, rule, target, wrong, advice,
                        ">> If not, your \"SET-TOP-BOX\" will be crashed.", rule, warning, rule})
    host.Log(l);
}

void TUpgradeEngine::TState::Announce(int generation) {
  host.Beep();
  loaderGeneration = generation;
  SetSummary("L " + value);
  host.StopWakeUpTimer();
  loaderWord = static_cast<std::int32_t>(longValue.size() <= 8 ? HexFieldValue(longValue) : 0);
}

void TUpgradeEngine::TState::Banner() { loaderWord = 0x202; }

void TUpgradeEngine::TState::RequestMode() {
  host.Beep();
  host.StopWakeUpTimer();
  if (loaderWord == 0x202) {
    SetSummary("L 202, u-C[0], FLS[1M]");
    host.Log("> Loader : 2.02");
  } else {
    loaderWord = 0x106;
    SetSummary("L 106, u-C[1], FLS[1M]");
    host.Log("> Loader : 1.06");
  }
  BeginBox(loaderWord == 0x202 ? "L 202" : "L 106");
  flashSizeCode = 0;
  host.Log("> I am 1M");
  WarnFlashSize();
  port.WriteText(image.ImageType == "LOADER" ? "BL___" : engine.SupervisorMode ? "SUPER" : "PC___");
}

void TUpgradeEngine::TState::RequestV() {
  Announce(0);
  const std::string loader = Hex("L %3.3X", loaderWord);
  BeginBox(loader);
  host.Log("> Loader :" + loader);
  if (loaderWord & 0x100) {
    SetSummary(summary + ", u-C[1]");
    host.Log("-----------> Front :: MICOM used (connector: 11pin)");
  } else {
    SetSummary(summary + ", u-C[0]");
    host.Log("-----------> Front :: 74HC164 used (connector: 14pin)");
  }
  engine.SupervisorMode = value == "291";
}

void TUpgradeEngine::TState::RequestL() {
  Announce(1);
  const std::string loader = Hex("L %4.4X", loaderWord);
  BeginBox(loader);
  host.Log("-. Target loader version :" + loader);
  SetSummary(summary + (loaderWord & 0x100 ? ", u-C[1]" : ", u-C[0]"));
}

void TUpgradeEngine::TState::BlFlashInfo() {
  capture = true;
  captureCount = 0;
}

void TUpgradeEngine::TState::ReadFlashInfo() {
  const std::uint8_t size = block[4];
  if (size == 0x21) {
    SetSummary(summary + " , FLS[2M]");
    if (image.ImageType == "JLOADER" || image.ImageType == "JCODE") {
      flashSizeCode = 0;
      host.Log("-----------> Target is JIG");
    } else {
      flashSizeCode = 1;
      host.Log("> I am 2M.");
    }
    return;
  }
  if (size == 0x11) SetSummary(summary + " , FLS[1M]");
  flashSizeCode = 0;
  host.Log("> I am 1M.");
}

void TUpgradeEngine::TState::SendModeReply(bool supervisorColumn) {
  const std::string& t = image.ImageType;
  port.WriteText(t == "LOADER"       ? "BL___"
                 : t == "LOADER128K" ? "BL128"
                 : t == "JLOADER"    ? "JIGLD"
                 : t == "JCODE"      ? "JIGCD"
                 : t == "ZCODE"      ? (supervisorColumn ? "zpSPR" : "UPZIP")
                                     : (supervisorColumn ? "SUPER" : "PC___"));
}

void TUpgradeEngine::TState::BlFlashEnd() {
  WarnFlashSize();
  host.StopWakeUpTimer();
  SendModeReply(engine.SupervisorMode || loaderWord == 0x290);
}

void TUpgradeEngine::TState::BlInfoEnd() {
  if (loaderGeneration != 1) {
    // Ended before the modal box, which may run the window's own end of the visit.
    EndBox(TBoxResult::Refused, "the loader needs a newer tool");
    return host.ShowMessage("Need higher up tool !");
  }
  if (image.ImageType != "CODE")
    port.WriteText("NONE");
  else
    port.WriteText(loaderWord == 0x1022 ? " =@ %" : "PC___");
}

}  // namespace stbup
