// The engine's state and its steps, private to protocol/: each of the engine's source files
// works on it, and no layer above sees it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "UpgradeEngine.h"

namespace stbup {

// A real line is far shorter; a line that never ends must not grow without bound.
inline constexpr std::size_t kMaxLine = 4096;

// value / count x 100, rounded to the nearest whole number with ties to even, as a bar shows
// it (out-of-range values at the nearer end). A count of 0 shows 0.
inline int Percent(double done, std::int32_t count) {
  if (count == 0) return 0;
  const double p = std::nearbyint(done / count * 100.0);
  return static_cast<int>(std::clamp(p, 0.0, 100.0));
}

struct TUpgradeEngine::TState {
  TState(TUpgradeEngine& e, TEnginePort& p, TEngineHost& h, TImageOpener o, TEngineClock c)
      : engine(e), image(e.Image), port(p), host(h), open(std::move(o)), clock(std::move(c)) {}
  TUpgradeEngine& engine;
  TUpgradeImage& image;
  TEnginePort& port;
  TEngineHost& host;
  TImageOpener open;
  TEngineClock clock;

  // Receiver.
  std::string line;
  bool capture = false;
  std::int32_t captureCount = 0;
  bool receiving = false;  // a read is being handled
  void Receive(const std::string& text);

  // The line being dispatched, after the loader-digit re-split.
  std::string keyword, value, longValue;

  // Dialogue.
  std::int32_t loaderWord = 0;
  std::int32_t loaderGeneration = 0;
  std::uint8_t flashSizeCode = 0;
  std::string summary = "???";
  std::uint8_t checkResult = 0;
  std::array<std::uint32_t, 3> targetHV{}, targetSV{};

  // Transfer. The flash information block shares the first 33 bytes of the block buffer.
  std::array<std::uint8_t, kBlockSize> block{};
  std::int32_t bytesRead = 0;
  double blockCounter = 0;
  std::uint8_t runningSum = 0;
  std::unique_ptr<TResourceStream> source;

  // The box's visit. The CRC of a block is taken as it goes out and kept only once the box
  // accepts it, so a later read into the buffer cannot change what was counted.
  TBoxReport box;
  bool boxActive = false;
  bool blockPending = false;  // sent and not yet accepted
  double pendingIndex = 0;
  std::uint32_t pendingCrc = 0;
  TBoxPhase phase = TBoxPhase::Waiting;
  std::int64_t lastProgress = 0;
  std::uint64_t rowsSeen = 0;  // the dialogue's steps this visit has reached, one bit a row
  bool advanced = false;       // set by a step that moved the visit on
  double flashHigh = 0;        // how far the flash write has got
  std::int64_t boxLimitMs = 0, flashLimitMs = 0;

  // The visit (UpgradeEngine.cpp).
  void BeginBox(const std::string& loader);
  // Blocks past the image's end are no transfer a box needs, however many it asks for.
  bool InImage() const { return blockCounter < image.StartBlock + image.BlockCount; }
  void EndBox(TBoxResult result, const std::string& reason);

  // The dispatcher (EngineDispatch.cpp, with Receive) runs a step per row of its keyword
  // table; below, the steps and their helpers by the file that holds them.
  void Dispatch();

  // EngineIdentification.cpp
  void SetSummary(const std::string& text);
  void WarnFlashSize();
  void Announce(int generation);
  void SendModeReply(bool supervisorColumn);
  void Banner();
  void RequestMode();
  void RequestV();
  void RequestL();
  void BlFlashInfo();
  void ReadFlashInfo();
  void BlFlashEnd();
  void BlInfoEnd();

  // EngineVersionCheck.cpp
  void AcceptTarget();
  void RefusalTest();
  void CheckHardware();
  void CheckSoftware();
  void RequestVersion();
  void Ack();

  // EngineDownload.cpp
  void AddBlockKey(int q);
  std::uint8_t BlockSum() const;
  void RequestBlock();
  void RequestStartBlock();
  void ReqdataStartBlock();
  void ReqdataBlock();
  void RequestDownload();
  void SendBlock();
  void BlockRetry();
  void AcceptBlock();
  void RequestTotalCrc();
  void DownSuccess();
  void RamCrcSuccess();

  // EngineFlash.cpp
  void SendDecodeSize();
  void FlashCrcSuccess();
  void BadFlashCrc();
  void FlashWrite();
  void FlashProgress();
  void UpgradeSuccess();
  void DownloadFailed();
  void NoAcknowledge();
  void FlashWriteError();
  void LogKeywordAndValue();
};

}  // namespace stbup
