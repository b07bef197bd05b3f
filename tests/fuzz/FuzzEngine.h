// A port and a host for driving the engine from fuzz input. They check what the engine sends
// and how it uses the host as it goes, and abort on the first thing that is wrong, so that
// libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ImagePack.h"
#include "UpgradeEngine.h"

namespace stbup_fuzz {

// What a refusing port raises; the harness catches this and nothing else.
struct ERefused : std::runtime_error {
  ERefused() : std::runtime_error("Output buffer is full. Please check comm status.") {}
};

inline std::uint8_t Sum(const std::string& bytes) {
  std::uint8_t s = 0;
  for (char c : bytes) s = static_cast<std::uint8_t>(s + static_cast<std::uint8_t>(c));
  return s;
}

inline std::string Format4(std::int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4d", v);
  return text;
}

class FuzzPort : public stbup::TEnginePort {
 public:
  stbup::TUpgradeEngine* engine = nullptr;  // for the numbers and the running sum
  std::deque<std::string> chunks;           // one per ReadText; an empty one ends a read
  bool ended = false;                       // the application ended: nothing more comes
  bool modal = false;                       // a message box is up: nothing may be read
  int refuseEvery = 0;                      // every n-th write raises (0: never)
  std::size_t writes = 0;                   // accepted writes
  std::string lastWrite;
  std::string lastBlock;                // the last block sent
  std::vector<std::uint8_t> blockSums;  // checksum of every block sent, in order

  std::string ReadText() override {
    FUZZ_CHECK(!modal, "the engine read the port while a message box was up");
    if (ended || chunks.empty()) return {};
    std::string t = std::move(chunks.front());
    chunks.pop_front();
    return t;
  }
  bool WriteText(const std::string& text) override {
    Write(text);
    return true;
  }
  int WriteBuf(const void* buffer, int count) override {
    FUZZ_CHECK(count >= 0, "WriteBuf of %d bytes", count);
    Write(std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(count)));
    return count;
  }
  bool WriteChar(std::uint8_t c) override {
    Write(std::string(1, static_cast<char>(c)));
    return true;
  }

 private:
  std::size_t attempts_ = 0;

  void Write(const std::string& bytes) {
    ++attempts_;
    if (refuseEvery > 0 && attempts_ % static_cast<std::size_t>(refuseEvery) == 0)
      throw ERefused();
    Check(bytes);
    ++writes;
    lastWrite = bytes;
  }

  void Check(const std::string& bytes) {
    static const std::set<std::string> kReplies = {"ack",   "NONE",  "PC___", " =@ %",
                                                   "SUPER", "BL___", "BL128", "JIGLD",
                                                   "JIGCD", "UPZIP", "zpSPR"};
    // A block leaves with its checksum in one write.
    if (bytes.size() == static_cast<std::size_t>(stbup::kBlockSize) + 1) {
      std::string block = bytes.substr(0, static_cast<std::size_t>(stbup::kBlockSize));
      const auto c = static_cast<std::uint8_t>(bytes.back());
      FUZZ_CHECK(c == Sum(block), "checksum %02X after a block that sums to %02X", c, Sum(block));
      lastBlock.swap(block);
      blockSums.push_back(c);
      return;
    }
    if (bytes.size() == 1) {
      const auto c = static_cast<std::uint8_t>(bytes[0]);
      FUZZ_CHECK(c == engine->RunningSum(), "single byte %02X; the running sum is %02X", c,
                 engine->RunningSum());
      return;
    }
    if (kReplies.count(bytes)) return;
    FUZZ_CHECK(
        bytes == Format4(engine->Image.BlockCount) || bytes == Format4(engine->Image.StartBlock),
        "unexpected write of %zu bytes \"%s\"", bytes.size(), bytes.c_str());
  }
};

class FuzzHost : public stbup::TEngineHost {
 public:
  stbup::TUpgradeEngine* engine = nullptr;
  FuzzPort* port = nullptr;
  bool boxActive = false;
  bool reenter = false;  // message boxes deliver receive events (only under VaComm1RxChar)
  int messages = 0;
  int endApplications = 0;

  void Log(const std::string&) override {}
  void SetDownloadProgress(int p) override { FUZZ_CHECK(p >= 0 && p <= 100, "pb1 %d", p); }
  void SetFlashProgress(int p) override { FUZZ_CHECK(p >= 0 && p <= 100, "pb2 %d", p); }
  void SetFileSizeLabel(const std::string&) override {}
  void SetTargetSummary(const std::string&) override {}
  void Beep() override {}
  void ShowMessage(const std::string&) override {
    ++messages;
    if (!reenter) return;
    // The modal loop delivers receive events: the engine must leave the port alone.
    port->modal = true;
    engine->VaComm1RxChar();
    port->modal = false;
  }
  void StopWakeUpTimer() override {}
  void SetPortControlsEnabled(bool) override {}
  void StartUpgrade() override {
    engine->ResetTransfer();
    FUZZ_CHECK(engine->LoadImage(), "the image that loaded before is refused now");
  }
  void EndApplication() override {
    ++endApplications;
    port->ended = true;
  }
  void BoxBegan() override {
    FUZZ_CHECK(!boxActive, "a box began while another one was being served");
    FUZZ_CHECK(engine->BoxActive(), "BoxBegan with the engine's box inactive");
    boxActive = true;
  }
  void BoxEnded(stbup::TBoxResult, const std::string&) override {
    FUZZ_CHECK(boxActive, "a box ended that never began");
    FUZZ_CHECK(!engine->BoxActive(), "BoxEnded with the engine's box still active");
    boxActive = false;
  }
};

// The state that must hold between reads whatever the box sent.
inline void CheckInvariants(const stbup::TUpgradeEngine& engine, const FuzzHost& host) {
  FUZZ_CHECK(engine.BoxActive() == host.boxActive, "the engine and its host disagree on the box");
  const stbup::TBoxReport& b = engine.Box();
  FUZZ_CHECK(b.Bytes == (std::uint64_t{static_cast<std::uint32_t>(b.Blocks)} +
                         static_cast<std::uint32_t>(b.Retries)) *
                            (stbup::kBlockSize + 1),
             "report: %d blocks, %d retries, %llu bytes", b.Blocks, b.Retries,
             static_cast<unsigned long long>(b.Bytes));
}

// Valid images, packed once per kind: every type letter, each marker the loading knows, and
// two start blocks. 62 blocks, the last one short, so that a download passes the filler after
// block 55 and the scrambled last block.
inline const std::vector<std::uint8_t>& Image(std::uint8_t choice) {
  static const char kLetters[] = {'C', 'D', 'S', 'L', 'l', 'Z', 'J', 'B'};
  static const char* const kMarkers[] = {nullptr, "supermodel", "superhard",
                                         stbup::kDefaultMarkerReference};
  static std::map<int, std::vector<std::uint8_t>> cache;
  const int key = choice & 0x3F;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  stbup::TImagePackOptions o;
  o.TypeLetter = kLetters[key & 7];
  o.Model = "MDL-P410";
  o.Hardware = {0x1A, 0x80, 0x85};
  o.Software = {0x01, 0x00, 0x03};
  if (const char* m = kMarkers[(key >> 3) & 3]) o.Marker = m;
  o.StartBlock = key & 0x20 ? 2 : 0;
  return cache.emplace(key, stbup::PackUpgradeImage(o, stbup::SamplePayload(62 * 1024 - 100, 7)))
      .first->second;
}

inline stbup::TImageOpener OpenerOver(std::span<const std::uint8_t> bytes) {
  return [bytes]() { return std::make_unique<stbup::TResourceStream>(bytes); };
}

// An engine wired to a fuzz port and host.
struct Rig {
  FuzzPort port;
  FuzzHost host;
  stbup::TUpgradeEngine engine;

  explicit Rig(stbup::TImageOpener open) : engine(port, host, std::move(open)) {
    port.engine = &engine;
    host.engine = &engine;
    host.port = &port;
  }

  // One line as the receiver hands it over; a refused write ends it, as it ends a read.
  void Dispatch(const std::string& keyword, const std::string& value = {}) {
    try {
      engine.DispatchLine(keyword, value);
    } catch (const ERefused&) {
    }
    CheckInvariants(engine, host);
  }
};

}  // namespace stbup_fuzz
