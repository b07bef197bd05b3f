// The engine as its owner sees it: construction, what it shows, the box's visit begun and
// ended, the time-outs, and the window's operations. The dialogue's steps are in the files by
// concern (EngineDispatch, EngineIdentification, EngineVersionCheck, EngineDownload, EngineFlash).
#include "UpgradeEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "EngineState.h"

namespace stbup {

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
