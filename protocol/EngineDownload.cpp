// The block download: the counts and start block the box asks for, the image opened and read
// block by block (with the fillers skipped and the block keys added), each block sent with its
// checksum, the running sum and the total CRC, and what a visit counts of it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <zlib.h>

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

}  // namespace stbup
