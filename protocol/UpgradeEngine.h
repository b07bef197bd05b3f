// The upgrade engine: turns the box's lines into replies, blocks and progress.
//
// It owns the receiver, dialogue, mode, transfer and image state and talks to its owner
// through two narrow interfaces: the port it reads and writes, and the host (the window,
// or standard output when headless). It knows no widgets and no device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "UpgradeImage.h"

namespace stbup {

// The serial port as the engine uses it. Writes on a closed port send nothing and raise
// nothing; a write the port refuses raises, which ends the handling of the current read.
class TEnginePort {
 public:
  virtual ~TEnginePort() = default;
  virtual std::string ReadText() = 0;  // everything waiting, possibly nothing
  virtual bool WriteText(const std::string& text) = 0;
  virtual int WriteBuf(const void* buffer, int count) = 0;
  virtual bool WriteChar(std::uint8_t c) = 0;
};

// How one box's visit ended.
enum class TBoxResult { Upgraded, Refused, Failed, Lost };
const char* BoxResultName(TBoxResult result);  // "upgraded", "refused", "failed", "lost"

// Where the box being served stands. Observed from the lines it sends, never enforced: the
// engine answers every line in any order; the phase tells the time-outs and the ledger.
enum class TBoxPhase { Waiting, Identifying, Downloading, Flashing, Ended };
const char* BoxPhaseName(TBoxPhase phase);

// Milliseconds on a clock that never goes back.
using TEngineClock = std::function<std::int64_t()>;

// What is known of the box being served, from its first announcement to its end.
struct TBoxReport {
  std::string Loader;             // as logged: "L 1022", "L 290", "L 202"
  std::string Model, Hw, Sw;      // from its version report ("MDL-P410", "1A.80.85", ...)
  std::string Ids;                // the version report's value as the box sent it
  std::int32_t Blocks = 0;        // blocks sent, each counted once
  std::int32_t Retries = 0;       // blocks sent again
  std::uint64_t Bytes = 0;        // bytes of blocks and their checksums written
  std::uint32_t Crc32 = 0;        // zlib's CRC-32 of the accepted blocks, in block order
};

// What the engine asks of the window.
class TEngineHost {
 public:
  virtual ~TEngineHost() = default;
  virtual void Log(const std::string& line) = 0;                 // one line at the end of Memo2
  virtual void SetDownloadProgress(int percent) = 0;             // pb1, 0 to 100
  virtual void SetFlashProgress(int percent) = 0;                // pb2, 0 to 100
  virtual void SetFileSizeLabel(const std::string& text) = 0;    // labelFileSize
  virtual void SetTargetSummary(const std::string& text) = 0;    // Label3's caption
  virtual void Beep() = 0;
  virtual void ShowMessage(const std::string& text) = 0;         // modal; returns once dismissed
  virtual void StopWakeUpTimer() = 0;                            // Timer1 interval 0
  virtual void SetPortControlsEnabled(bool enabled) = 0;         // cbPort and bbExit together
  virtual void StartUpgrade() = 0;                               // the start routine
  virtual void EndApplication() = 0;
  // A box announced itself (its first line of a visit), and its visit ended; the report is
  // TUpgradeEngine::Box(). Nothing is sent to the box for either.
  virtual void BoxBegan() {}
  virtual void BoxEnded(TBoxResult /*result*/, const std::string& /*reason*/) {}
};

class TUpgradeEngine {
 public:
  // `clock` defaults to the system's steady clock.
  TUpgradeEngine(TEnginePort& port, TEngineHost& host, TImageOpener openImage,
                 TEngineClock clock = {});
  ~TUpgradeEngine();
  TUpgradeEngine(const TUpgradeEngine&) = delete;
  TUpgradeEngine& operator=(const TUpgradeEngine&) = delete;

  // The receive handler: reads all waiting text and dispatches every complete line.
  void VaComm1RxChar();
  void DispatchLine(const std::string& keyword, const std::string& value);

  // The transfer reset: port controls enabled, receiver back to text with an empty line,
  // running sum and block counter 0. Also steps 1 and 2 of the start routine.
  void ResetTransfer();
  // Loads the built-in image into Image and Panel, logging through the host. True when it
  // can be sent. A start block that is not a number raises EConvertError.
  bool LoadImage();

  // The box being served, or the last one; BoxActive from its announcement to its end.
  const TBoxReport& Box() const;
  bool BoxActive() const;
  // Ends the box's visit from outside the dialogue (it went silent, its device went away);
  // nothing happens when no box is being served.
  void EndBox(TBoxResult result, const std::string& reason);

  TBoxPhase Phase() const;
  // Limits on a box's silence, in seconds (0: none): the flash write, where a box may write
  // and un-compress for minutes without a word, has its own. Only what moves the visit on is
  // progress: a step of the dialogue the box had not reached, a new block sent or accepted,
  // the flash write going further. Noise, a repeated line and a retry are not.
  void SetTimeouts(int boxSeconds, int flashSeconds);
  // Ends the box being served as failed when its phase's limit has passed since its last
  // progress, and returns why; empty when it goes on.
  std::string CheckTimeouts();

  // Operator modes: set by the window's key matchers; the box's "REQUEST_V" line sets or
  // clears supervisor mode itself.
  bool SupervisorMode = false;
  bool EngineerMode = false;

  TUpgradeImage Image;
  TImagePanel Panel;

  // Dialogue and transfer state, readable for display and tests.
  std::int32_t LoaderWord() const;
  std::int32_t LoaderGeneration() const;
  std::uint8_t FlashSizeCode() const;
  const std::string& TargetSummary() const;
  std::uint8_t CheckResult() const;
  double BlockCounter() const;
  std::uint8_t RunningSum() const;
  bool ImageSourceOpen() const;

  struct TState;  // the steps and their state

 private:
  std::unique_ptr<TState> s_;
};

}  // namespace stbup
