/*
 * Passes the station's output to the view, and also echoes log lines and message box texts when an
 * echo sink was kept.
 */
#include "StationDisplay.h"

#include <algorithm>

namespace stbup {

void TStationDisplay::Log(const std::string& line) {
  lastLogLine_ = line;
  view_.Log(line);
  if (echo_) echo_(line);
}

void TStationDisplay::Message(const std::string& text, const std::vector<std::string>& details) {
  if (echo_) echo_("[box] " + text);
  ++messages_;
  // The guard lowers the count when the modal box returns or throws, so ShowingMessage holds only
  // while one is open.
  struct TClosed {
    int& open;
    ~TClosed() { --open; }
  } closed{messages_};
  view_.ShowMessage(text, details);
}

void TStationDisplay::Report(const std::string& line) {
  if (report_) report_(line);
}

void TStationDisplay::SetDownloadProgress(int percent) {
  view_.SetDownloadProgress(std::clamp(percent, 0, 100));
}

void TStationDisplay::SetFlashProgress(int percent) {
  view_.SetFlashProgress(std::clamp(percent, 0, 100));
}

}  // namespace stbup
