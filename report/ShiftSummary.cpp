/*
 * Folds a shift's boxes into the counts and figures the report shows. Summarize walks the boxes
 * once, adding each to an overall tally and to per-port, per-host, per-hour and per-image tallies
 * kept in maps, and collects time and rate figures from upgraded boxes only. It then copies the
 * maps into the summary's vectors, orders the reasons and images, and takes nearest-rank
 * percentiles over the sorted lists.
 */
#include "ShiftSummary.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace stbup::report {

void TTally::Add(const TBox& box) {
  ++Boxes;
  // The enum's declared order is the index (Upgraded 0, Failed 1, Refused 2, Lost 3), which fits
  // ByResult's four slots.
  ++ByResult[static_cast<int>(box.Result)];
  if (box.Stopped()) ++Stopped;
}

double NearestRank(const std::vector<double>& sorted, int percent) {
  const auto n = static_cast<std::int64_t>(sorted.size());
  // The rank is percent of n rounded up, at least 1: with 10 values, 95 gives (950 + 99) / 100 =
  // 10, the largest, and 50 gives 5, the fifth.
  const std::int64_t rank = std::max<std::int64_t>(1, (percent * n + 99) / 100);
  return sorted[static_cast<std::size_t>(rank - 1)];
}

TShiftSummary Summarize(const TShift& shift) {
  TShiftSummary s;
  std::map<std::pair<TResult, std::string>, std::int64_t> reasons;
  std::map<std::pair<std::string, std::string>, TTally> ports;
  std::map<std::string, TTally> hosts;
  std::map<TMillis, TTally> hours;
  struct TImageSeen {
    TMillis First = 0;
    TImageTally Tally;
    std::set<std::string> Files;
  };
  std::map<std::string, TImageSeen> images;
  std::vector<double> rates;
  for (const TBox& box : shift.Boxes) {
    // Seeds First and Last from the first box so the zero defaults never win the min and max.
    if (s.All.Boxes == 0) {
      s.First = box.Time;
      s.Last = box.End;
    }
    s.First = std::min(s.First, box.Time);
    s.Last = std::max(s.Last, box.End);
    s.All.Add(box);
    ports[{box.Host, box.Port}].Add(box);
    hosts[box.Host].Add(box);
    hours[HourOf(box.Time)].Add(box);
    TImageSeen& image = images[box.Image.Sha256];
    // The image's description comes from its earliest box; on equal times the one read first
    // stays.
    if (image.Tally.Tally.Boxes == 0 || box.Time < image.First) {
      image.First = box.Time;
      image.Tally.Image = box.Image;
    }
    image.Tally.Tally.Add(box);
    image.Files.insert(box.Image.File);
    // Only boxes that were not upgraded feed the reasons, and they add nothing to times or rates.
    if (box.Result != TResult::Upgraded) {
      ++reasons[{box.Result, box.Reason}];
      continue;
    }
    s.UpgradedSeconds.push_back(box.Seconds);
    if (box.BytesPerSecond) rates.push_back(*box.BytesPerSecond);
    // Seconds are summed only alongside bytes, so the overall rate divides bytes by the time of
    // those same boxes.
    if (box.SentBytes) {
      s.UpgradedBytes += *box.SentBytes;
      s.UpgradedBytesSeconds += box.Seconds;
    }
  }
  for (const auto& [key, count] : reasons) s.Reasons.push_back({key.first, key.second, count});
  // Ties keep the results' order, then the reasons' text: the same records, the same report.
  std::stable_sort(s.Reasons.begin(), s.Reasons.end(),
                   [](const TReasonCount& a, const TReasonCount& b) { return a.Count > b.Count; });
  for (const auto& [key, tally] : ports) s.Ports.push_back({key.first, key.second, tally});
  for (const auto& [host, tally] : hosts) s.Hosts.push_back({host, tally});
  std::vector<const TImageSeen*> used;
  for (auto& [sha256, image] : images) {
    image.Tally.Files.assign(image.Files.begin(), image.Files.end());
    used.push_back(&image);
  }
  // Ties keep the SHA-256's order, whatever order the files were named in.
  std::stable_sort(used.begin(), used.end(),
                   [](const TImageSeen* a, const TImageSeen* b) { return a->First < b->First; });
  for (const TImageSeen* image : used) s.Images.push_back(image->Tally);
  if (!hours.empty()) {
    const TMillis first = hours.begin()->first, last = hours.rbegin()->first;
    if ((last - first) / kMillisPerHour < kMaxHourRows) {
      // operator[] adds an empty tally for an hour without boxes: a first hour of 08:00 and a last
      // of 10:00 give rows 08, 09 and 10, with 09 all zero.
      for (TMillis h = first; h <= last; h += kMillisPerHour) s.Hours.push_back({h, hours[h]});
    } else {
      for (const auto& [hour, tally] : hours) s.Hours.push_back({hour, tally});
    }
  }
  std::sort(s.UpgradedSeconds.begin(), s.UpgradedSeconds.end());
  if (!s.UpgradedSeconds.empty()) {
    s.MedianSeconds = NearestRank(s.UpgradedSeconds, 50);
    s.P95Seconds = NearestRank(s.UpgradedSeconds, 95);
  }
  std::sort(rates.begin(), rates.end());
  if (!rates.empty()) s.MedianBytesPerSecond = NearestRank(rates, 50);
  if (s.UpgradedBytesSeconds > 0) s.OverallBytesPerSecond = s.UpgradedBytes / s.UpgradedBytesSeconds;
  return s;
}

}  // namespace stbup::report
