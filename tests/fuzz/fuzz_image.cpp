// Loading any resource as the image, and downloading what it says can be sent.
//
// Input: a byte whose bit 0 turns engineer mode on, then the resource.
#include <algorithm>

#include "Convert.h"
#include "FuzzEngine.h"

using namespace stbup_fuzz;

namespace {

// Block k of the download read straight from the resource: the fillers after the blocks
// before it skipped, past the end zero.
std::string Expected(std::span<const std::uint8_t> r, std::int64_t base, int k) {
  std::int64_t at = base + std::int64_t{k} * stbup::kBlockSize;
  for (int f : stbup::kFillerAfterBlocks)
    if (f < k) at += stbup::kBlockSize;
  std::string block(stbup::kBlockSize, '\0');
  for (int i = 0; i < stbup::kBlockSize && at + i < static_cast<std::int64_t>(r.size()); ++i)
    block[static_cast<std::size_t>(i)] = static_cast<char>(r[static_cast<std::size_t>(at + i)]);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> resource(data + 1, size - 1);
  Rig rig(OpenerOver(resource));
  rig.engine.EngineerMode = data[0] & 0x01;
  bool sendable = false;
  try {
    sendable = rig.engine.LoadImage();
  } catch (const stbup::EConvertError&) {
    return 0;  // a start block that is not a number: the caller's to report
  }
  const stbup::TUpgradeImage& image = rig.engine.Image;
  if (!sendable) {
    FUZZ_CHECK(image.ImageType == "NONE", "refused, yet typed %s", image.ImageType.c_str());
    return 0;
  }
  FUZZ_CHECK(image.ImageSize >= 0 && image.BlockCount >= 0 && image.BlockCount % 4 == 0,
             "image size %d, %d blocks", image.ImageSize, image.BlockCount);
  FUZZ_CHECK(std::int64_t{image.BlockCount} * stbup::kBlockSize >= image.ImageSize,
             "%d blocks cannot hold %d bytes", image.BlockCount, image.ImageSize);

  rig.Dispatch("REQUEST_BLOCK");
  rig.Dispatch("REQUEST_START_BLOCK");
  rig.engine.ResetTransfer();
  rig.Dispatch("REQUEST_DOWNLOAD");
  FUZZ_CHECK(rig.engine.ImageSourceOpen(), "the image does not open for the download");
  // Keyed blocks differ from the resource on purpose; the others must match it.
  const bool plain = image.ScrambleMode != 1 && image.ImageType != "ZCODE";
  const std::int64_t base =
      (image.HeaderPresent ? image.PayloadOffset : 0) + std::int64_t{stbup::kLeadInSize};
  const int blocks = std::min(image.BlockCount, 64);
  std::uint8_t total = 0;
  for (int k = 0; k < blocks; ++k) {
    const std::size_t sums = rig.port.blockSums.size();
    rig.Dispatch("REQUEST_1024DOWN");
    FUZZ_CHECK(rig.port.blockSums.size() == sums + 1, "no block for REQUEST_1024DOWN %d", k);
    if (plain)
      FUZZ_CHECK(rig.port.lastBlock == Expected(resource, base, k),
                 "block %d is not the resource's", k);
    total = static_cast<std::uint8_t>(total + rig.port.blockSums.back());
    rig.Dispatch("1024DOWN_SUCCESS");
  }
  rig.Dispatch("REQUEST_TOTALCRC");
  FUZZ_CHECK(rig.port.lastWrite == std::string(1, static_cast<char>(total)),
             "the total checksum is not the sum of the blocks sent");
  rig.Dispatch("DOWN_SUCCESS");
  rig.Dispatch("RAMCRC_SUCCESS");
  FUZZ_CHECK(!rig.engine.ImageSourceOpen(), "the image stays open after the download");
  return 0;
}
