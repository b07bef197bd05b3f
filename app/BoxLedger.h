// What became of each box on an unattended run: one line per box on standard error, one JSON
// object per box in the record file, and the tally behind the exit status.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>

#include <cstdint>
#include <iosfwd>
#include <string>

#include "UpgradeEngine.h"

namespace stbup {

struct TStation {
  std::string Host;     // this machine's name
  std::string Port;     // as stbup names it: "COM1", or the --port name
  std::string Device;   // the path opened
  std::string Adapter;  // the adapter's product name, where the port list knows it
};

// The built-in image as the box got it.
struct TImageFacts {
  std::string Type, Model, Hw, Sw;
  std::int32_t StartBlock = 0;
  std::int32_t Blocks = 0;
  std::uint64_t Bytes = 0;  // of the whole built-in image
  std::string Sha256;       // of the whole built-in image, lower-case hexadecimal
};

// One box's record: a JSON object on one line, without the line end.
std::string BoxRecordLine(const QDateTime& began, const QDateTime& ended, double seconds,
                          const TStation& station, const TImageFacts& image,
                          const TBoxReport& box, TBoxResult result, const std::string& reason);

// Appends `line` and a line end with a single write under an advisory lock, so stations that
// share the file never interleave, and flushes it to the disk. Empty when it worked, else why.
std::string AppendRecord(const std::string& file, const std::string& line);

class TBoxLedger {
 public:
  TBoxLedger(std::string recordFile, std::ostream& err);

  void Begin(const TStation& station, const TImageFacts& image);
  // The per-box line, then the record. Returns the number of boxes ended so far.
  int End(const TBoxReport& box, TBoxResult result, const std::string& reason);

  int Ended() const { return ended_; }
  bool AllUpgraded() const { return allUpgraded_; }

 private:
  std::string recordFile_;
  std::ostream& err_;
  TStation station_;
  TImageFacts image_;
  QDateTime began_;
  QElapsedTimer clock_;
  int ended_ = 0;
  bool allUpgraded_ = true;
};

}  // namespace stbup
