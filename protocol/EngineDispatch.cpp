// The receiver and the dispatcher: the box's bytes cut into lines (or taken whole as the flash
// information block), each line re-split where a loader runs its version into the keyword,
// and the table of keywords with the step each runs and the phase it puts the box in.
#include <cstdint>
#include <iterator>
#include <string>

#include "EngineState.h"

namespace stbup {

namespace {

constexpr int kFlashInfoSize = 33;
constexpr std::size_t kMaxValue = 300;

const std::string kBanner = std::string("5518 DVB-T STB Boot-Loader SW") + '\t' + " Version 2.0.2(new)";

struct Row {
  const char* text;
  bool wholeLine;  // compared with keyword, ":" and value joined
  void (TUpgradeEngine::TState::*step)();
  TBoxPhase phase;  // where a box that sends it stands; Waiting: no change
};

}  // namespace

// --- receiving -----------------------------------------------------------------------------

void TUpgradeEngine::VaComm1RxChar() {
  TState& s = *s_;
  // A step may show a modal box whose event loop calls us again with newer bytes: those
  // stay in the port until the bytes already read have been handled, so lines keep their
  // order. Reading until nothing is left picks them up.
  if (s.receiving) return;
  s.receiving = true;
  struct TEnd {
    bool& receiving;
    ~TEnd() { receiving = false; }
  } end{s.receiving};
  for (std::string text = s.port.ReadText(); !text.empty(); text = s.port.ReadText())
    s.Receive(text);
}

void TUpgradeEngine::TState::Receive(const std::string& text) {
  for (const char c : text) {
    if (capture) {
      block[static_cast<std::size_t>(captureCount++)] = static_cast<std::uint8_t>(c);
      if (captureCount == kFlashInfoSize) {
        capture = false;
        line.clear();
        engine.DispatchLine("FLASH_INFO", "");
      }
    } else if (c == '\n') {
      // Taken out of the buffer before dispatching, so a step that fails on a refused
      // write cannot leave its line in front of the next one.
      std::string whole;
      whole.swap(line);
      const std::size_t colon = whole.find(':');
      if (colon == std::string::npos)
        engine.DispatchLine(whole, "");
      else
        engine.DispatchLine(whole.substr(0, colon), whole.substr(colon + 1, kMaxValue));
    } else if (c != '\r') {
      if (line.size() < kMaxLine) line += c;
    }
  }
}

// --- dispatching ---------------------------------------------------------------------------

void TUpgradeEngine::DispatchLine(const std::string& keyword, const std::string& value) {
  TState& s = *s_;
  s.keyword = keyword;
  s.value = value;
  s.longValue.clear();
  // The loader announces its version as digits right after the keyword, without a colon.
  auto resplit = [&](const char* tag) {
    if (s.keyword.find(tag) == std::string::npos || s.keyword == "REQUEST_VERSION") return;
    s.value = s.keyword.size() > 9 ? s.keyword.substr(9, 3) : std::string();
    s.longValue = s.keyword.size() > 9 ? s.keyword.substr(9, 4) : std::string();
    s.keyword.resize(9);
  };
  resplit("REQUEST_V");
  resplit("REQUEST_L");
  s.Dispatch();
}

void TUpgradeEngine::TState::Dispatch() {
  using S = TState;
  static const std::string banner = kBanner;
  // In protocol order; the first row that matches runs.
  static const Row table[] = {
      {banner.c_str(), true, &S::Banner, TBoxPhase::Identifying},
      {"REQUEST_MODE", false, &S::RequestMode, TBoxPhase::Identifying},
      {"REQUEST_V", false, &S::RequestV, TBoxPhase::Identifying},
      {"REQUEST_L", false, &S::RequestL, TBoxPhase::Identifying},
      {"BL_FLASH_INFO", false, &S::BlFlashInfo, TBoxPhase::Identifying},
      {"FLASH_INFO", false, &S::ReadFlashInfo, TBoxPhase::Identifying},
      {"BL_FLASH_END", false, &S::BlFlashEnd, TBoxPhase::Identifying},
      {"BL_INFO_END", false, &S::BlInfoEnd, TBoxPhase::Identifying},
      {"REQUEST_VERSION", false, &S::RequestVersion, TBoxPhase::Identifying},
      {"ACK", false, &S::Ack, TBoxPhase::Identifying},
      {"REQUEST_BLOCK", false, &S::RequestBlock, TBoxPhase::Identifying},
      {"REQUEST_START_BLOCK", false, &S::RequestStartBlock, TBoxPhase::Identifying},
      {"REQDATA_START_BLOCK", false, &S::ReqdataStartBlock, TBoxPhase::Identifying},
      {"REQDATA_BLOCK", false, &S::ReqdataBlock, TBoxPhase::Identifying},
      {"REQUEST_DOWNLOAD", false, &S::RequestDownload, TBoxPhase::Downloading},
      {"REQUEST_1024DOWN", false, &S::SendBlock, TBoxPhase::Downloading},
      {"1024DOWN_ERR", false, &S::BlockRetry, TBoxPhase::Downloading},
      {"1024DOWN_SUCCESS", false, &S::AcceptBlock, TBoxPhase::Downloading},
      {"REQUEST_TOTALCRC", false, &S::RequestTotalCrc, TBoxPhase::Downloading},
      {"DOWN_SUCCESS", false, &S::DownSuccess, TBoxPhase::Downloading},
      {"RAMCRC_SUCCESS", false, &S::RamCrcSuccess, TBoxPhase::Flashing},
      {"SEND_DECODE_SIZE", false, &S::SendDecodeSize, TBoxPhase::Flashing},
      {"FLASHCRC_SUCCESS", false, &S::FlashCrcSuccess, TBoxPhase::Flashing},
      {"BAD CRC : Flash image !!", true, &S::BadFlashCrc, TBoxPhase::Flashing},
      {"FLASH_WRITE", false, &S::FlashWrite, TBoxPhase::Flashing},
      {"4096FLASH_WRITE", false, &S::FlashProgress, TBoxPhase::Flashing},
      {"UPGRADE_SUCCESS", false, &S::UpgradeSuccess, TBoxPhase::Flashing},
      {"RESPONSE_DOWNLOAD_FAIL", false, &S::DownloadFailed, TBoxPhase::Downloading},
      {"NO_ACKNOWLEDGE with PC.", true, &S::NoAcknowledge, TBoxPhase::Waiting},
      {"FLASH_WRITE_ERROR", false, &S::FlashWriteError, TBoxPhase::Flashing},
      {"TargetInfo", false, &S::LogKeywordAndValue, TBoxPhase::Waiting},
  };
  static_assert(std::size(table) <= 64, "one bit a row in rowsSeen");
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const Row& row = table[i];
    const bool match = row.wholeLine && !value.empty() ? keyword + ":" + value == row.text
                                                       : keyword == row.text;
    if (!match) continue;
    if (boxActive && row.phase != TBoxPhase::Waiting) phase = row.phase;
    advanced = false;
    (this->*row.step)();
    // A box that repeats a line, or has one block refused for ever, must still time out:
    // only a step not reached before, or a step that moved the transfer on, is progress.
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (boxActive && (advanced || (rowsSeen & bit) == 0)) lastProgress = clock();
    rowsSeen |= bit;
    return;
  }
}

}  // namespace stbup
