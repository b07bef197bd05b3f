#include "ShiftRecords.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "ReportText.h"

namespace stbup::report {

namespace {

using nlohmann::json;

const json* Member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const std::string* StringMember(const json& object, const char* name) {
  const json* v = Member(object, name);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// A number the report can use: present, finite and not negative; anything else counts as absent.
std::optional<double> NumberMember(const json& object, const char* name) {
  const json* v = Member(object, name);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d;
}

// The line's time field, or why there is none.
std::optional<TMillis> TimeMember(const json& object, const char* name, std::string& why) {
  const std::string* text = StringMember(object, name);
  if (!text) {
    why = std::string("no ") + name;
    return std::nullopt;
  }
  const auto t = ParseRecordTime(*text);
  if (!t) why = std::string(name) + " is not a UTC time";
  return t;
}

std::optional<TResult> ResultOf(const std::string& name) {
  for (const TResult r : kResults)
    if (name == ResultName(r)) return r;
  return std::nullopt;
}

// Reads lines of at most kMaxLineBytes; the rest of a longer one is passed over unkept.
class TLineReader {
 public:
  explicit TLineReader(std::streambuf& in) : in_(in) {}

  // False at the end of the input. `ended`: the line had its line end.
  bool Next(std::string& line, bool& tooLong, bool& ended) {
    line.clear();
    tooLong = ended = false;
    bool any = false;
    for (;;) {
      const int c = in_.sbumpc();
      if (c == std::char_traits<char>::eof()) break;
      any = true;
      if (c == '\n') {
        ended = true;
        break;
      }
      if (tooLong) continue;
      if (line.size() == kMaxLineBytes) {
        tooLong = true;
        std::string().swap(line);
        continue;
      }
      line.push_back(static_cast<char>(c));
    }
    if (!tooLong && ended && !line.empty() && line.back() == '\r') line.pop_back();
    return any;
  }

 private:
  std::streambuf& in_;
};

}  // namespace

const char* ResultName(TResult r) {
  switch (r) {
    case TResult::Upgraded: return "upgraded";
    case TResult::Refused: return "refused";
    case TResult::Failed: return "failed";
    case TResult::Lost: return "lost";
  }
  return "?";
}

std::filesystem::path Utf8Path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

TLineRead ReadRecordLine(const std::string& line) {
  TLineRead read;
  if (!IsUtf8(line)) {
    read.Why = "not UTF-8";
    return read;
  }
  const json record = json::parse(line, nullptr, false);
  if (record.is_discarded()) {
    read.Why = "not JSON";
    return read;
  }
  if (!record.is_object()) {
    read.Why = "not a JSON object";
    return read;
  }
  TBox box;
  const auto time = TimeMember(record, "time", read.Why);
  if (!time) return read;
  const auto end = TimeMember(record, "end", read.Why);
  if (!end) return read;
  if (*end < *time) {
    read.Why = "end before time";
    return read;
  }
  box.Time = *time;
  box.End = *end;
  const std::string* result = StringMember(record, "result");
  if (!result) {
    read.Why = "no result";
    return read;
  }
  const auto r = ResultOf(*result);
  if (!r) {
    read.Why = "unknown result";
    return read;
  }
  box.Result = *r;
  const json* station = Member(record, "station");
  if (!station || !station->is_object()) {
    read.Why = "no station";
    return read;
  }
  const std::string* host = StringMember(*station, "host");
  const std::string* port = StringMember(*station, "port");
  if (!host || !port) {
    read.Why = host ? "no station port" : "no station host";
    return read;
  }
  box.Host = *host;
  box.Port = *port;
  if (const std::string* reason = StringMember(record, "reason")) box.Reason = *reason;
  if (const json* b = Member(record, "box"); b && b->is_object())
    if (const std::string* model = StringMember(*b, "model")) box.Model = *model;
  if (const json* image = Member(record, "image"); image && image->is_object()) {
    // Records made before stbup took an image file name none: theirs was the built-in one.
    box.Image.File = kBuiltinImageFile;
    if (const std::string* file = StringMember(*image, "file")) box.Image.File = *file;
    if (const std::string* sha256 = StringMember(*image, "sha256")) box.Image.Sha256 = *sha256;
    if (const std::string* type = StringMember(*image, "type")) box.Image.Type = *type;
    if (const std::string* model = StringMember(*image, "model")) box.Image.Model = *model;
    if (const std::string* sw = StringMember(*image, "sw")) box.Image.Sw = *sw;
  }
  // A `seconds` far from the record's own times was not written with them (a torn or foreign
  // line), and one such box would make every time figure absurd. The minute allowed is for a
  // wall clock set during the visit: `seconds` is the steady clock's.
  const double span = static_cast<double>(box.End - box.Time) / 1000;
  box.Seconds = span;
  if (const json* seconds = Member(record, "seconds"); seconds && seconds->is_number()) {
    const double s = seconds->get<double>();
    if (!(s >= 0)) {
      read.Why = "seconds below zero";
      return read;
    }
    if (!(std::abs(s - span) <= kMaxSecondsFromTimes)) {
      read.Why = "seconds disagrees with time and end";
      return read;
    }
    box.Seconds = s;
  }
  if (const json* sent = Member(record, "sent"); sent && sent->is_object())
    box.SentBytes = NumberMember(*sent, "bytes");
  box.BytesPerSecond = NumberMember(record, "bytes_per_second");
  if (!box.BytesPerSecond && box.SentBytes && box.Seconds > 0)
    box.BytesPerSecond = *box.SentBytes / box.Seconds;
  read.Box = std::move(box);
  return read;
}

std::string ReadRecordFile(const std::string& name, TShift& shift) {
  const std::filesystem::path path = Utf8Path(name);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return name + ": is a folder";
  std::ifstream in(path, std::ios::binary);
  if (!in) return name + (std::filesystem::exists(path, ec) ? ": cannot be opened" : ": no such file");
  TRecordFileRead file;
  file.Name = name;
  TLineReader lines(*in.rdbuf());
  std::string line;
  bool tooLong = false, ended = false;
  try {
    for (std::int64_t number = 1; lines.Next(line, tooLong, ended); ++number) {
      if (!tooLong && line.empty()) continue;
      TLineRead read;
      if (tooLong)
        read.Why = "longer than 64 KiB";
      else
        read = ReadRecordLine(line);
      if (!read.Box) {
        // A line cut short at the end of a file is most often one still being written.
        if (!ended && read.Why == "not JSON") read.Why = "not JSON, cut short at the end of the file";
        if (file.Skipped.size() < kMaxSkippedListed) file.Skipped.push_back({number, read.Why});
        ++file.SkippedCount;
        continue;
      }
      ++file.Records;
      if ((shift.Since && read.Box->Time < *shift.Since) ||
          (shift.Until && read.Box->Time >= *shift.Until)) {
        ++file.OutsideSpan;
        continue;
      }
      shift.Boxes.push_back(std::move(*read.Box));
    }
  } catch (const std::exception& e) {
    // The stream's buffer throws when the system fails a read.
    return name + ": cannot be read (" + e.what() + ")";
  }
  shift.Files.push_back(std::move(file));
  return "";
}

}  // namespace stbup::report
