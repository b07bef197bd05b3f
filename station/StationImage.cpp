/*
 * Keeps the image a lane sends. Take reads the named file whole and keeps its bytes and hash, Open
 * streams them or the built-in image, and File and Bytes describe it for the record.
 */
#include "StationImage.h"

#include "BoxLedger.h"
#include "Sha256.h"
#include "StationSystem.h"

namespace stbup {

std::string TStationImage::Take(const std::string& file) {
  path_ = file;
  if (file.empty()) {
    bytes_.reset();
    return {};
  }
  TImageFileRead read = ReadImageFile(file);
  if (!read.Error.empty()) {
    // A failed read drops the previous bytes, so Open returns null and no earlier image is sent.
    bytes_.reset();
    return read.Error;
  }
  // The same bytes as the last attempt's, as on most attempts of a shift: the hash stands.
  if (!bytes_ || *bytes_ != read.Bytes) {
    sha256_ = Sha256Hex(read.Bytes);
    bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(read.Bytes));
  }
  return {};
}

std::unique_ptr<TResourceStream> TStationImage::Open() const {
  if (!FromFile()) return builtin_ ? builtin_() : nullptr;
  return bytes_ ? std::make_unique<TResourceStream>(bytes_) : nullptr;
}

std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TStationImage::File() const { return FromFile() ? FileNameOf(path_) : kBuiltinImageFile; }

std::uint64_t TStationImage::Bytes() const {
  if (FromFile()) return bytes_ ? bytes_->size() : 0;
  // The built-in image's size is learned by opening a stream over it.
  const auto stream = Open();
  return stream ? static_cast<std::uint64_t>(stream->Size()) : 0;
}

}  // namespace stbup
