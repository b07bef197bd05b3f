#include "UpgradeEngine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <zlib.h>

#include "Convert.h"
#include "EngineState.h"

namespace stbup {

namespace {

constexpr int kKeySize = 28;
constexpr int kLastKeyAt = kBlockSize - kKeySize;  // 996

std::string Format4(std::int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4d", v);
  return text;
}

}  // namespace

TUpgradeEngine::TUpgradeEngine(TEnginePort& port, TEngineHost& host, TImageOpener openImage,
                               TEngineClock clock) {
  if (!clock)
    clock = [] {
      using namespace std::chrono;
      return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
  s_ = std::make_unique<TState>(*this, port, host, std::move(openImage), std::move(clock));
}

TUpgradeEngine::~TUpgradeEngine() = default;

std::int32_t TUpgradeEngine::LoaderWord() const { return s_->loaderWord; }
std::int32_t TUpgradeEngine::LoaderGeneration() const { return s_->loaderGeneration; }
std::uint8_t TUpgradeEngine::FlashSizeCode() const { return s_->flashSizeCode; }
const std::string& TUpgradeEngine::TargetSummary() const { return s_->summary; }
std::uint8_t TUpgradeEngine::CheckResult() const { return s_->checkResult; }
double TUpgradeEngine::BlockCounter() const { return s_->blockCounter; }
std::uint8_t TUpgradeEngine::RunningSum() const { return s_->runningSum; }
bool TUpgradeEngine::ImageSourceOpen() const { return s_->source != nullptr; }
const TBoxReport& TUpgradeEngine::Box() const { return s_->box; }
bool TUpgradeEngine::BoxActive() const { return s_->boxActive; }

const char* BoxResultName(TBoxResult result) {
  switch (result) {
    case TBoxResult::Upgraded: return "upgraded";
    case TBoxResult::Refused: return "refused";
    case TBoxResult::Failed: return "failed";
    case TBoxResult::Lost: return "lost";
  }
  return "?";
}

const char* BoxPhaseName(TBoxPhase phase) {
  switch (phase) {
    case TBoxPhase::Waiting: return "waiting";
    case TBoxPhase::Identifying: return "identifying";
    case TBoxPhase::Downloading: return "downloading";
    case TBoxPhase::Flashing: return "flashing";
    case TBoxPhase::Ended: return "ended";
  }
  return "?";
}

TBoxPhase TUpgradeEngine::Phase() const { return s_->phase; }

void TUpgradeEngine::SetTimeouts(int boxSeconds, int flashSeconds) {
  s_->boxLimitMs = std::int64_t{std::max(boxSeconds, 0)} * 1000;
  s_->flashLimitMs = std::int64_t{std::max(flashSeconds, 0)} * 1000;
}

std::string TUpgradeEngine::CheckTimeouts() {
  TState& s = *s_;
  if (!s.boxActive) return {};
  const bool flashing = s.phase == TBoxPhase::Flashing;
  const std::int64_t limit = flashing ? s.flashLimitMs : s.boxLimitMs;
  if (limit <= 0 || s.clock() - s.lastProgress < limit) return {};
  const std::string seconds = std::to_string(limit / 1000) + " s";
  const std::string reason = flashing ? "no progress in the flash write for " + seconds
                                      : "no progress from the box for " + seconds;
  s.EndBox(TBoxResult::Failed, reason);
  return reason;
}

// --- the box's visit -----------------------------------------------------------------------

void TUpgradeEngine::TState::BeginBox(const std::string& loader) {
  // A loader repeats its announcement while it waits; only the first one starts a visit.
  if (boxActive) return;
  box = TBoxReport{};
  box.Loader = loader;
  boxActive = true;
  phase = TBoxPhase::Identifying;
  lastProgress = clock();
  rowsSeen = 0;
  flashHigh = 0;
  host.BoxBegan();
}

void TUpgradeEngine::TState::EndBox(TBoxResult result, const std::string& reason) {
  if (!boxActive) return;
  // Inactive before the host hears of it, so an end it triggers itself changes nothing.
  boxActive = false;
  blockPending = false;
  phase = TBoxPhase::Ended;
  host.BoxEnded(result, reason);
}

void TUpgradeEngine::EndBox(TBoxResult result, const std::string& reason) {
  s_->EndBox(result, reason);
}

// --- block download ------------------------------------------------------------------------

void TUpgradeEngine::TState::RequestBlock() {
  image.HardwareOverride = false;
  port.WriteText(Format4(image.BlockCount));
}

void TUpgradeEngine::TState::RequestStartBlock() { port.WriteText(Format4(image.StartBlock)); }

void TUpgradeEngine::TState::ReqdataStartBlock() {
  port.WriteText(Format4(image.StartBlock));
  host.Log(image.ScrambleMode == 1 ? "scramble mode = 1" : "scramble mode = 0000");
}

void TUpgradeEngine::TState::ReqdataBlock() {
  host.Log("REQDATA_BLOCK");
  port.WriteText(Format4(image.BlockCount));
}

void TUpgradeEngine::TState::AddBlockKey(int q) {
  // Built afresh on every use from the magic, the model as shown and header offsets 4 to 24.
  std::string key = image.HeaderMagic.substr(0, 4) + engine.Panel.edModelName;
  key.append(reinterpret_cast<const char*>(image.HeaderCopy.data()) + 4, 21);
  key.resize(std::max<std::size_t>(key.size(), kKeySize), '\0');
  for (std::size_t i = 0; i < kKeySize; ++i) {
    std::uint8_t& b = block[static_cast<std::size_t>(q) + i];
    b = static_cast<std::uint8_t>(b + static_cast<std::uint8_t>(key[i]));
  }
}

std::uint8_t TUpgradeEngine::TState::BlockSum() const {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : block) sum = static_cast<std::uint8_t>(sum + b);
  return sum;
}

void TUpgradeEngine::TState::RequestDownload() {
  host.Log("DownLoad Start");
  source = open ? open() : nullptr;
  if (!source) {
    host.Log("> The upgrade image cannot be opened !");
    return;
  }
  source->Seek(engine.EngineerMode && !image.HeaderPresent ? 0 : image.PayloadOffset);
  std::uint8_t leadIn[kLeadInSize];
  source->Read(leadIn, kLeadInSize);
  bytesRead = source->Read(block.data(), kBlockSize);
  if (image.ImageType == "ZCODE" && blockCounter == image.StartBlock) AddBlockKey(0);
}

void TUpgradeEngine::TState::SendBlock() {
  // Padded in place, so a resent block and the running sum see the same bytes.
  std::fill(block.begin() + std::clamp(bytesRead, 0, kBlockSize), block.end(), 0);
  // One write: the block and its checksum go out together, with no second wake-up.
  std::array<std::uint8_t, kBlockSize + 1> sent;
  std::copy(block.begin(), block.end(), sent.begin());
  sent[kBlockSize] = BlockSum();
  port.WriteBuf(sent.data(), kBlockSize + 1);
  if (!boxActive) return;
  box.Bytes += kBlockSize + 1;
  // The index moves on only when the box accepts, so the same index again is a resend.
  if (blockPending && pendingIndex == blockCounter) {
    ++box.Retries;
  } else {
    ++box.Blocks;
    advanced = InImage();
  }
  blockPending = true;
  pendingIndex = blockCounter;
  pendingCrc =
      static_cast<std::uint32_t>(crc32(box.Crc32, block.data(), static_cast<uInt>(kBlockSize)));
}

void TUpgradeEngine::TState::BlockRetry() { host.Log(value + " Block Retry"); }

void TUpgradeEngine::TState::AcceptBlock() {
  runningSum = static_cast<std::uint8_t>(runningSum + BlockSum());
  if (blockPending) {
    box.Crc32 = pendingCrc;
    blockPending = false;
    advanced = InImage();
  }
  // Without an open image there is nothing to read: the buffer is sent as it stands.
  if (source) {
    if (std::find(kFillerAfterBlocks.begin(), kFillerAfterBlocks.end(), blockCounter) !=
        kFillerAfterBlocks.end()) {
      std::uint8_t filler[kBlockSize];
      source->Read(filler, kBlockSize);
    }
    bytesRead = source->Read(block.data(), kBlockSize);
    if (image.ScrambleMode == 1 && image.ImageType != "ZCODE" &&
        blockCounter - image.StartBlock + 2 == image.BlockCount)
      AddBlockKey(kLastKeyAt);
  }
  host.SetDownloadProgress(Percent(blockCounter - image.StartBlock, image.BlockCount));
  blockCounter += 1;
  host.SetFileSizeLabel("(" + std::to_string(static_cast<long long>(blockCounter * kBlockSize)) +
                        " / " +
                        std::to_string(static_cast<long long>(image.BlockCount) * kBlockSize) +
                        ")");
}

void TUpgradeEngine::TState::RequestTotalCrc() {
  port.WriteText(std::string(1, static_cast<char>(runningSum)));
}

void TUpgradeEngine::TState::DownSuccess() {
  host.SetDownloadProgress(100);
  host.Log("DownLoad Success");
}

void TUpgradeEngine::TState::RamCrcSuccess() {
  host.Log("DownLoad CRC Check OK");
  source.reset();
  if (image.ImageType == "ZCODE") host.Log(">> Wait a moment..., target un-compressing...");
}

// --- flash phase ---------------------------------------------------------------------------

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

// --- operations for the window ---------------------------------------------------------

void TUpgradeEngine::ResetTransfer() {
  TState& s = *s_;
  s.host.SetPortControlsEnabled(true);
  s.capture = false;
  s.line.clear();
  s.runningSum = 0;
  s.blockCounter = 0;
  if (!s.boxActive) s.phase = TBoxPhase::Waiting;
}

bool TUpgradeEngine::LoadImage() {
  return LoadUpgradeImage(s_->open, EngineerMode, Image, Panel,
                          [this](const std::string& line) { s_->host.Log(line); });
}

}  // namespace stbup
