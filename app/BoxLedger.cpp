/*
 * Records what became of each box. Begin stores the station, the image facts and the start time,
 * and starts the clock. End then writes a human-readable line to the error stream and, when a
 * record file is named, appends one compact JSON object for the box through AppendRecord. The
 * ledger keeps a running count of ended boxes and whether every one was upgraded.
 */
#include "BoxLedger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace stbup {

namespace {

QString Text(const std::string& s) {
  // Each byte becomes one character, so a box's non-ASCII bytes never fail to convert.
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

QString Iso(const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// Empty fields print as "?" so the error-stream line keeps its word positions.
std::string OrUnknown(const std::string& s) { return s.empty() ? "?" : s; }

}  // namespace

std::string BoxRecordLine(const QDateTime& began, const QDateTime& ended, double seconds,
                          const TStation& station, const TImageFacts& image,
                          const TBoxReport& box, TBoxResult result, const std::string& reason) {
  // Rounded to whole bytes per second: 1000000 bytes over 2.5 s gives 400000. Zero seconds gives 0
  // instead of dividing by zero.
  const double rate = seconds > 0 ? std::round(static_cast<double>(box.Bytes) / seconds) : 0;
  // "seconds" is kept to milliseconds, so 2.34567 becomes 2.346.
  const QJsonObject record{
      {"time", Iso(began)},
      {"end", Iso(ended)},
      {"tool", QJsonObject{{"name", "stbup"}, {"version", STBUP_VERSION}}},
      {"station", QJsonObject{{"host", Text(station.Host)},
                              {"port", Text(station.Port)},
                              {"device", Text(station.Device)},
                              {"adapter", Text(station.Adapter)}}},
      {"box", QJsonObject{{"loader", Text(box.Loader)},
                          {"model", Text(box.Model)},
                          {"hw", Text(box.Hw)},
                          {"sw", Text(box.Sw)},
                          {"ids", Text(box.Ids)}}},
      {"image", QJsonObject{{"type", Text(image.Type)},
                            {"model", Text(image.Model)},
                            {"hw", Text(image.Hw)},
                            {"sw", Text(image.Sw)},
                            {"start_block", image.StartBlock},
                            {"blocks", image.Blocks},
                            {"bytes", static_cast<qint64>(image.Bytes)},
                            {"sha256", Text(image.Sha256)}}},
      {"sent", QJsonObject{{"blocks", box.Blocks},
                           {"retries", box.Retries},
                           {"bytes", static_cast<qint64>(box.Bytes)},
                           {"crc32", static_cast<qint64>(box.Crc32)}}},
      {"result", BoxResultName(result)},
      {"reason", Text(reason)},
      {"seconds", std::round(seconds * 1000) / 1000},
      {"bytes_per_second", rate},
  };
  // Compact output carries no line end; AppendRecord adds it.
  return QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString();
}

std::string AppendRecord(const std::string& file, const std::string& line) {
  // The 0644 mode applies only when the file is created.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // The result is the failure text, and an empty string means success.
  if (fd < 0) return std::strerror(errno);
  std::string error;
  // A failed lock skips the write, but the descriptor is still closed below.
  if (::flock(fd, LOCK_EX) != 0) error = std::strerror(errno);
  const std::string whole = line + "\n";
  // One write: O_APPEND puts it at the end as a whole; the lock keeps a writer that must
  // split a long line from being interleaved.
  std::size_t done = 0;
  while (error.empty() && done < whole.size()) {
    const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
    // An interrupted write retries the same remaining bytes, and a partial write advances `done`
    // until the whole line is out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = std::strerror(errno);
    else done += static_cast<std::size_t>(n);
  }
  // The data is synced only after the whole line was written, so a returned success means it
  // reached the disk.
  if (error.empty() && ::fdatasync(fd) != 0) error = std::strerror(errno);
  ::close(fd);  // drops the lock
  return error;
}

TBoxLedger::TBoxLedger(std::string recordFile, std::ostream& err)
    : recordFile_(std::move(recordFile)), err_(err) {}

void TBoxLedger::Begin(const TStation& station, const TImageFacts& image) {
  station_ = station;
  image_ = image;
  began_ = QDateTime::currentDateTimeUtc();
  clock_.start();
}

int TBoxLedger::End(const TBoxReport& box, TBoxResult result, const std::string& reason) {
  // If Begin was not called since the last End, the clock is invalid and the box reports 0 seconds
  // and 0 B/s.
  const double seconds = clock_.isValid() ? static_cast<double>(clock_.nsecsElapsed()) / 1e9 : 0;
  ++ended_;
  // Once any box fails, AllUpgraded stays false for the rest of the run.
  if (result != TBoxResult::Upgraded) allUpgraded_ = false;
  char figures[160];
  std::snprintf(figures, sizeof figures, ", %d blocks, %d retries, %.1f s, %.0f B/s", box.Blocks,
                box.Retries, seconds, seconds > 0 ? static_cast<double>(box.Bytes) / seconds : 0.0);
  err_ << "box " << ended_ << ": " << BoxResultName(result) << ' ' << OrUnknown(box.Model) << ' '
       << OrUnknown(box.Hw) << ' ' << OrUnknown(box.Sw) << figures
       << (reason.empty() ? "" : " (" + reason + ")") << std::endl;
  // With no record file named, only the error-stream line is written.
  if (!recordFile_.empty()) {
    const std::string line = BoxRecordLine(began_, QDateTime::currentDateTimeUtc(), seconds,
                                           station_, image_, box, result, reason);
    const std::string error = AppendRecord(recordFile_, line);
    // A failed append is reported but does not change the returned count.
    if (!error.empty())
      err_ << "stbup: cannot add box " << ended_ << " to " << recordFile_ << ": " << error
           << std::endl;
  }
  // Invalidated so that a second End without a fresh Begin cannot reuse this box's start.
  clock_.invalidate();
  return ended_;
}

}  // namespace stbup
