#include "BoxLedger.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace stbup {

namespace {

// The box's texts are bytes, not UTF-8: each byte is taken as the Latin-1 character it is.
std::string Text(const std::string& s) {
  std::string utf8;
  utf8.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return utf8;
}

// The station's own names come from the system as UTF-8 and go in as they are. One that is not
// valid UTF-8 (a Linux path may hold any bytes) is taken as Latin-1 rather than refused by the
// JSON writer, so the record is still written.
std::string StationText(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();  // the writer's own test of UTF-8
    return s;
  } catch (const nlohmann::json::type_error&) {
    return Text(s);
  }
}

// A box's text on the operator's terminal: its bytes are not the terminal's, and a control
// byte (an escape sequence in a model name) could drive it. Printable ASCII stays; every
// other byte, and the backslash that would make the escapes ambiguous, is written \xNN.
std::string Shown(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 0xF];
    }
  }
  return shown;
}

std::string OrUnknown(const std::string& s) { return s.empty() ? "?" : Shown(s); }

// What the per-box line says of the box: its model, hardware and software, or that it never
// said who it was.
std::string BoxShown(const TBoxReport& box) {
  if (box.Model.empty() && box.Hw.empty() && box.Sw.empty()) return "(not identified)";
  return OrUnknown(box.Model) + ' ' + OrUnknown(box.Hw) + ' ' + OrUnknown(box.Sw);
}

}  // namespace

std::string IsoTime(TWallTime t) {
  using namespace std::chrono;
  // The calendar, not gmtime: records are made on a thread of their own, and gmtime's result
  // is one buffer for every thread.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

std::string BoxRecordLine(TWallTime began, TWallTime ended, double seconds,
                          const TStationFacts& station, const TImageFacts& image,
                          const TBoxReport& box, TBoxResult result, const std::string& reason) {
  // A whole number, written as one (a reader's tools compare it as text too).
  const auto rate = static_cast<std::int64_t>(
      seconds > 0 ? std::round(static_cast<double>(box.Bytes) / seconds) : 0);
  const nlohmann::ordered_json record = {
      {"time", IsoTime(began)},
      {"end", IsoTime(ended)},
      {"tool", {{"name", "stbup"}, {"version", STBUP_VERSION}}},
      {"station",
       {{"host", StationText(station.Host)},
        {"port", StationText(station.Port)},
        {"device", StationText(station.Device)},
        {"adapter", StationText(station.Adapter)}}},
      {"box",
       {{"loader", Text(box.Loader)},
        {"model", Text(box.Model)},
        {"hw", Text(box.Hw)},
        {"sw", Text(box.Sw)},
        {"ids", Text(box.Ids)}}},
      {"image",
       {{"file", image.File.empty() ? std::string(kBuiltinImageFile) : StationText(image.File)},
        {"type", Text(image.Type)},
        {"model", Text(image.Model)},
        {"hw", Text(image.Hw)},
        {"sw", Text(image.Sw)},
        {"start_block", image.StartBlock},
        {"blocks", image.Blocks},
        {"bytes", image.Bytes},
        {"sha256", image.Sha256}}},
      {"sent",
       {{"blocks", box.Blocks},
        {"retries", box.Retries},
        {"bytes", box.Bytes},
        {"crc32", box.Crc32}}},
      {"result", BoxResultName(result)},
      {"reason", Text(reason)},
      {"seconds", std::round(seconds * 1000) / 1000},
      {"bytes_per_second", rate},
  };
  return record.dump();
}

TBoxLedger::TBoxLedger(TRecordWriter* record, std::string recordName, TLineSink report,
                       std::string lane, std::function<int()> number)
    : record_(record),
      recordName_(std::move(recordName)),
      report_(std::move(report)),
      lane_(std::move(lane)),
      number_(std::move(number)) {}

void TBoxLedger::Begin(const TStationFacts& station, const TImageFacts& image,
                       std::shared_future<std::string> adapter) {
  station_ = station;
  adapter_ = std::move(adapter);
  image_ = image;
  began_ = std::chrono::system_clock::now();
  start_ = std::chrono::steady_clock::now();
  open_ = true;
}

void TBoxLedger::End(const TBoxReport& box, TBoxResult result, const std::string& reason) {
  const double seconds =
      open_ ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() : 0;
  open_ = false;
  char figures[160];
  std::snprintf(figures, sizeof figures, ", %d blocks, %d retries, %.1f s, %.0f B/s", box.Blocks,
                box.Retries, seconds, seconds > 0 ? static_cast<double>(box.Bytes) / seconds : 0.0);
  // The reason may quote the box (a model not served).
  std::string line = "box " + std::to_string(number_()) + (lane_.empty() ? "" : " on " + lane_) +
                     ": " + BoxResultName(result) + ' ' +
                     BoxShown(box) + figures + (reason.empty() ? "" : " (" + Shown(reason) + ")");
  if (!record_ || !record_->IsOpen()) {
    if (report_) report_(line);
    return;
  }
  // Made and said later, when this ledger's lane may be gone: copies only.
  record_->Append(
      [began = began_, ended = std::chrono::system_clock::now(), seconds, station = station_,
       adapter = adapter_, image = image_, box, result, reason]() mutable {
        if (adapter.valid()) station.Adapter = adapter.get();
        return BoxRecordLine(began, ended, seconds, station, image, box, result, reason);
      },
      [report = report_, line = std::move(line), name = recordName_](const std::string& error) {
        if (report) report(error.empty() ? line : line + "; not recorded in " + name + ": " + error);
      });
}

}  // namespace stbup
