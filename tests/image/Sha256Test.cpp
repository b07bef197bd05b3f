#include "Sha256.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Data1.h"

namespace {

std::string Hash(const std::string& text) {
  return stbup::Sha256Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The published test vectors, and lengths at the padding's edges: 55 bytes leave room for
// the length in the last chunk, 56 do not, 64 fill one.
TEST(Sha256, GivesThePublishedDigests) {
  const struct {
    std::string message, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hash(c.message), c.digest) << c.message.size() << " bytes";
}

// The station hashes a file at run time, the build the built-in image: one image, one name.
TEST(Sha256, OfTheBuiltInImageIsTheBuildsDigest) {
  EXPECT_EQ(stbup::Sha256Hex(stbup::Data1Bytes()), stbup::Data1Sha256());
}

}  // namespace
