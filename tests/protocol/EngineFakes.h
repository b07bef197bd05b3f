// A port and a host that record what the engine does, for tests without a device or window.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ImagePack.h"
#include "UpgradeEngine.h"

namespace stbup_test {

class FakePort : public stbup::TEnginePort {
 public:
  std::string incoming;             // what the next ReadText returns
  std::string sent;                 // every byte written, in order
  std::vector<std::string> writes;  // one entry per write call
  bool refuse = false;              // writes raise, as a full output buffer does

  std::string ReadText() override {
    std::string t;
    t.swap(incoming);
    return t;
  }
  bool WriteText(const std::string& text) override {
    Write(text);
    return true;
  }
  int WriteBuf(const void* buffer, int count) override {
    Write(std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(count)));
    return count;
  }
  bool WriteChar(std::uint8_t c) override {
    Write(std::string(1, static_cast<char>(c)));
    return true;
  }
  // What was sent since the last call.
  std::string Take() {
    std::string t;
    t.swap(sent);
    writes.clear();
    return t;
  }

 private:
  void Write(const std::string& bytes) {
    if (refuse) throw std::runtime_error("Output buffer is full. Please check comm status.");
    sent += bytes;
    writes.push_back(bytes);
  }
};

// Records every host call as one text: "log:<line>", "pb1:<n>", "pb2:<n>", "label:<text>",
// "summary:<text>", "beep", "box:<text>", "stop-timer", "controls:<0|1>", "start", "end",
// "began", "ended:<result>:<reason>".
class FakeHost : public stbup::TEngineHost {
 public:
  std::vector<std::string> events;
  stbup::TUpgradeEngine* engine = nullptr;  // for the start routine

  void Log(const std::string& line) override { events.push_back("log:" + line); }
  void SetDownloadProgress(int p) override { events.push_back("pb1:" + std::to_string(p)); }
  void SetFlashProgress(int p) override { events.push_back("pb2:" + std::to_string(p)); }
  void SetFileSizeLabel(const std::string& t) override { events.push_back("label:" + t); }
  void SetTargetSummary(const std::string& t) override { events.push_back("summary:" + t); }
  void Beep() override { events.push_back("beep"); }
  void ShowMessage(const std::string& t) override {
    events.push_back("box:" + t);
    if (whileBoxShown) whileBoxShown();
  }
  // Runs while a message box is up, as the events its modal loop delivers would.
  std::function<void()> whileBoxShown;
  void StopWakeUpTimer() override { events.push_back("stop-timer"); }
  void SetPortControlsEnabled(bool e) override { events.push_back(e ? "controls:1" : "controls:0"); }
  void EndApplication() override { events.push_back("end"); }
  void BoxBegan() override {
    events.push_back("began");
    if (engine) loaderAtBegin = engine->Box().Loader;
  }
  void BoxEnded(stbup::TBoxResult result, const std::string& reason) override {
    events.push_back(std::string("ended:") + stbup::BoxResultName(result) + ":" + reason);
  }
  std::string loaderAtBegin;  // the report's loader as the host saw it at BoxBegan
  // As the window's start routine does it, less the port and the timer.
  void StartUpgrade() override {
    events.push_back("start");
    if (!engine) return;
    engine->ResetTransfer();
    engine->LoadImage();
  }

  // The log lines alone, and the last value of a kind ("pb1:", "label:" ...).
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind("log:", 0) == 0) out.push_back(e.substr(4));
    return out;
  }
  std::string Last(const std::string& kind) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->rfind(kind, 0) == 0) return it->substr(kind.size());
    return "(none)";
  }
  // Events that start with `prefix`, in order.
  std::vector<std::string> All(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  bool Has(const std::string& event) const {
    for (const auto& e : events)
      if (e == event) return true;
    return false;
  }
};

// An engine with a fake port and host and an image resource the test chooses.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { host.engine = &engine; }

  void Feed(const std::string& text) {
    port.incoming = text;
    engine.VaComm1RxChar();
  }
  // Feeds one line and returns what the engine sent for it.
  std::string Line(const std::string& line) {
    port.Take();
    Feed(line + "\n");
    return port.Take();
  }
  void UseImage(std::vector<std::uint8_t> bytes) {
    *resource = std::move(bytes);
    ASSERT_TRUE(engine.LoadImage());
    host.events.clear();
  }
  static std::vector<std::uint8_t> Packed(char type, std::size_t payloadBytes,
                                          std::optional<std::string> marker = std::nullopt,
                                          std::int32_t startBlock = 0) {
    stbup::TImagePackOptions o;
    o.TypeLetter = type;
    o.Model = "MDL-P410";
    o.Hardware = {0x1A, 0x80, 0x85};
    o.Software = {0x01, 0x00, 0x03};
    o.StartBlock = startBlock;
    o.Marker = std::move(marker);
    return stbup::PackUpgradeImage(o, stbup::SamplePayload(payloadBytes, 11));
  }

  FakePort port;
  FakeHost host;
  std::int64_t now = 0;  // the engine's clock, in milliseconds
  std::shared_ptr<std::vector<std::uint8_t>> resource =
      std::make_shared<std::vector<std::uint8_t>>();
  stbup::TUpgradeEngine engine{port, host, [r = resource]() -> std::unique_ptr<stbup::TResourceStream> {
                                 if (r->empty()) return nullptr;
                                 return std::make_unique<stbup::TResourceStream>(
                                     std::span<const std::uint8_t>(*r));
                               },
                               [this] { return now; }};
};

}  // namespace stbup_test
