// What became of each box on an unattended run: one line per box on standard error, one JSON
// object per box in the record file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "RecordWriter.h"
#include "StationOptions.h"
#include "UpgradeEngine.h"

namespace stbup {

using TWallTime = std::chrono::system_clock::time_point;

struct TStationFacts {
  std::string Host;     // this machine's name
  std::string Port;     // as stbup names it: "COM1", or the --port name
  std::string Device;   // the path opened
  std::string Adapter;  // the adapter's product name, where the port list knows it
};

// The file name a record gives the built-in image.
inline constexpr const char* kBuiltinImageFile = "builtin";

// The image as the box got it: the built-in one or a file's.
struct TImageFacts {
  std::string Type, Model, Hw, Sw;
  std::int32_t StartBlock = 0;
  std::int32_t Blocks = 0;
  std::uint64_t Bytes = 0;  // of the whole image
  std::string Sha256;       // of the whole image, lower-case hexadecimal
  // The image file's name without its folder (UTF-8), or kBuiltinImageFile; empty is taken
  // as the built-in image, so the facts of a caller that knows no file keep their meaning.
  std::string File;
};

// "2026-12-12T10:00:02.500Z"
std::string IsoTime(TWallTime t);

// One box's record: a JSON object on one line, without the line end. Texts from the box are
// taken byte for byte as Latin-1; the station's names are UTF-8 already.
std::string BoxRecordLine(TWallTime began, TWallTime ended, double seconds,
                          const TStationFacts& station, const TImageFacts& image,
                          const TBoxReport& box, TBoxResult result, const std::string& reason);

class TBoxLedger {
 public:
  // `report` takes the per-box lines and the record's failures (standard error); `record`
  // is the run's, open already, or none or not open when the run keeps no record. With
  // lanes, each box's line names its `lane`; `number` gives the visits their numbers across
  // the run's lanes.
  TBoxLedger(TRecordWriter* record, std::string recordName, TLineSink report, std::string lane,
             std::function<int()> number);

  // `adapter`, when given, is the station's adapter, fetched by the record's writer.
  void Begin(const TStationFacts& station, const TImageFacts& image,
             std::shared_future<std::string> adapter = {});
  // The record, handed to its writer; the per-box line once it is written (or when there is
  // no record).
  void End(const TBoxReport& box, TBoxResult result, const std::string& reason);

 private:
  TRecordWriter* record_;
  std::string recordName_;
  TLineSink report_;
  std::string lane_;
  std::function<int()> number_;
  TStationFacts station_;
  std::shared_future<std::string> adapter_;
  TImageFacts image_;
  TWallTime began_{};
  std::chrono::steady_clock::time_point start_{};
  bool open_ = false;
};

}  // namespace stbup
