// The shift's figures, as both the text and the page show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ShiftRecords.h"

namespace stbup::report {

struct TTally {
  std::int64_t Boxes = 0;
  std::int64_t ByResult[4] = {};
  std::int64_t Stopped = 0;  // of the failed

  void Add(const TBox& box);
  std::int64_t Of(TResult r) const { return ByResult[static_cast<int>(r)]; }
};

struct TReasonCount {
  TResult Result;
  std::string Reason;
  std::int64_t Count = 0;
};

// A port is a host's: two PCs may both have a COM1.
struct TPortTally {
  std::string Host, Port;
  TTally Tally;
};

struct THostTally {
  std::string Host;
  TTally Tally;
};

// An image is its bytes: the same SHA-256 under two file names is one image.
struct TImageTally {
  TBoxImage Image;                 // as the first box that got it names it
  std::vector<std::string> Files;  // every name it came under, sorted
  TTally Tally;
};

struct THourTally {
  TMillis Hour = 0;  // start of the UTC hour
  TTally Tally;
};

struct TShiftSummary {
  TTally All;
  TMillis First = 0, Last = 0;  // the earliest time, the latest end; with boxes only
  std::vector<TReasonCount> Reasons;  // every box not upgraded; most frequent first
  std::vector<TPortTally> Ports;      // by host, then port
  std::vector<THostTally> Hosts;
  std::vector<TImageTally> Images;  // in the order they were first used
  // From the first box's hour to the last's, empty hours included, unless that spans more
  // than kMaxHourRows hours: then the hours with boxes only.
  std::vector<THourTally> Hours;
  std::vector<double> UpgradedSeconds;  // ascending
  std::optional<double> MedianSeconds, P95Seconds;
  std::optional<double> MedianBytesPerSecond;
  // Bytes sent to the upgraded boxes over the time they took, those without sent.bytes left out.
  std::optional<double> OverallBytesPerSecond;
  double UpgradedBytes = 0, UpgradedBytesSeconds = 0;
};

constexpr std::int64_t kMaxHourRows = 7 * 24;

// The nearest-rank percentile: the smallest value with at least `percent` of them at or below
// it, always one of the values. `sorted` is ascending and not empty.
double NearestRank(const std::vector<double>& sorted, int percent);

TShiftSummary Summarize(const TShift& shift);

}  // namespace stbup::report
