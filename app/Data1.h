// The built-in upgrade image, embedded byte for byte at build time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "UpgradeImage.h"

namespace stbup {

std::span<const std::uint8_t> Data1Bytes();
// A fresh stream over the built-in image (the resource DATA1).
std::unique_ptr<TResourceStream> OpenData1();

}  // namespace stbup
