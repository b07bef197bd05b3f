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
// The built-in image's SHA-256 in lower-case hexadecimal, computed by the build.
const char* Data1Sha256();

}  // namespace stbup
