// The boxes of a shift, read from record files as stbup writes them: one JSON object per line.
// Lines that are not a box's record are counted and told, never fatal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ReportTime.h"

namespace stbup::report {

// In the order the report shows them.
enum class TResult { Upgraded, Failed, Refused, Lost };
constexpr TResult kResults[] = {TResult::Upgraded, TResult::Failed, TResult::Refused,
                                TResult::Lost};
const char* ResultName(TResult r);  // "upgraded", ... as the record writes it

// The reason a box being served when the run was stopped is recorded with.
inline constexpr const char* kStoppedReason = "stopped";
// The file name a record gives the built-in image.
inline constexpr const char* kBuiltinImageFile = "builtin";

// The image a box got, as its record names it.
struct TBoxImage {
  std::string Sha256;  // what tells images apart: the same bytes under two names are one image
  std::string File;    // "builtin" for the built-in image; empty when the record names no image
  std::string Type, Model, Sw;
};

struct TBox {
  TMillis Time = 0;  // the box's start
  TMillis End = 0;
  TResult Result = TResult::Failed;
  std::string Reason;
  std::string Host, Port;
  std::string Model;
  TBoxImage Image;
  double Seconds = 0;  // the record's own, else End - Time
  std::optional<double> BytesPerSecond;
  std::optional<double> SentBytes;

  bool Stopped() const { return Result == TResult::Failed && Reason == kStoppedReason; }
};

struct TSkippedLine {
  std::int64_t Line = 0;  // from 1
  std::string Why;
};

struct TRecordFileRead {
  std::string Name;  // as given
  std::int64_t Records = 0;
  std::int64_t OutsideSpan = 0;  // records left out by --since and --until
  std::int64_t SkippedCount = 0;
  std::vector<TSkippedLine> Skipped;  // the first kMaxSkippedListed
};

struct TShift {
  std::vector<TRecordFileRead> Files;
  std::vector<TBox> Boxes;  // in the order read
  std::optional<TMillis> Since, Until;
};

// A line longer than this is not read on: a file without line ends cannot fill the memory.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
constexpr std::size_t kMaxSkippedListed = 10;
// A record's `seconds` further than this from its end - time is not stbup's own.
constexpr double kMaxSecondsFromTimes = 60;

// One line's box, or why it is none.
struct TLineRead {
  std::optional<TBox> Box;
  std::string Why;
};
TLineRead ReadRecordLine(const std::string& line);

// Reads `name` (UTF-8) into `shift`, keeping the boxes whose time lies in [Since, Until).
// Returns the reason the file could not be read, or "".
std::string ReadRecordFile(const std::string& name, TShift& shift);

// A name given as UTF-8, as the system's own path: on Windows a non-ASCII name too.
std::filesystem::path Utf8Path(const std::string& name);

}  // namespace stbup::report
