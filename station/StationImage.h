// The image a lane sends: the built-in one, or a file read whole at every attempt, so that
// the file may change between boxes and each box gets it as it was when its attempt began.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UpgradeImage.h"

namespace stbup {

// The name of the file at `path`, without its folder (either separator).
std::string FileNameOf(const std::string& path);

class TStationImage {
 public:
  TStationImage(TImageOpener builtin, std::string builtinSha256)
      : builtin_(std::move(builtin)), builtinSha256_(std::move(builtinSha256)) {}

  // At each attempt: takes the image `file` names now (empty: the built-in one). Empty when
  // it may be loaded; else why the file cannot be read, and nothing is to be sent.
  std::string Take(const std::string& file);
  bool FromFile() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

  // A fresh stream over the image taken; null when there is none.
  std::unique_ptr<TResourceStream> Open() const;
  // What the record says of the image taken: the SHA-256 of its bytes, the file's name or
  // "builtin", its size.
  const std::string& Sha256() const { return FromFile() ? sha256_ : builtinSha256_; }
  std::string File() const;
  std::uint64_t Bytes() const;

 private:
  TImageOpener builtin_;
  std::string builtinSha256_;
  std::string path_;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;  // the file's, as taken
  std::string sha256_;
};

}  // namespace stbup
