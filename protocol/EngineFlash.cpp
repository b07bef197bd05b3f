// The flash phase: the decode size, the flash write and how far it has got, success, and the
// ends of a visit that fails (a bad flash CRC, a refused download, a write error, a box that
// restarted on its own).
#include <cstdint>
#include <string>

#include "Convert.h"
#include "EngineState.h"

namespace stbup {

void TUpgradeEngine::TState::SendDecodeSize() {
  host.Log("D.Cod block size :" + value);
  std::int32_t size = 0;
  image.BlockCount = TryStrToInt(value, size, /*allowHex=*/false) ? size : 0;
}

void TUpgradeEngine::TState::FlashCrcSuccess() { host.Log("Flash CRC Check OK"); }

void TUpgradeEngine::TState::BadFlashCrc() {
  host.Log("Flash CRC Check BAD !!!");
  host.Log("Please check target.");
  EndBox(TBoxResult::Failed, "flash CRC bad");
}

void TUpgradeEngine::TState::FlashWrite() {
  blockCounter = 0;
  host.Log("Flash Write Start");
}

void TUpgradeEngine::TState::FlashProgress() {
  host.SetFlashProgress(Percent(blockCounter - image.StartBlock, image.BlockCount));
  // The write goes further only up to the image's end, and not again after a restart of it.
  if (InImage() && blockCounter + 4 > flashHigh) {
    flashHigh = blockCounter + 4;
    advanced = true;
  }
  blockCounter += 4;
}

void TUpgradeEngine::TState::UpgradeSuccess() {
  host.SetFlashProgress(100);
  host.Log("Upgrade End");
  host.Beep();
  EndBox(TBoxResult::Upgraded, "");
}

void TUpgradeEngine::TState::DownloadFailed() {
  host.Log("DownLoad Failed");
  EndBox(TBoxResult::Failed, "download failed");
}

void TUpgradeEngine::TState::NoAcknowledge() {
  host.Log("STB normal start.");
  // The box restarted on its own: whatever it was doing is over before the next one starts.
  EndBox(TBoxResult::Failed, "box restarted before the end");
  host.StartUpgrade();
}

void TUpgradeEngine::TState::FlashWriteError() {
  LogKeywordAndValue();
  EndBox(TBoxResult::Failed, value.empty() ? "flash write error" : "flash write error " + value);
}

void TUpgradeEngine::TState::LogKeywordAndValue() { host.Log(keyword + value); }

}  // namespace stbup
