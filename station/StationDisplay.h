// What the station says, and where it goes: the view, the log's copy and the message boxes'
// text as "[box] " lines (standard output), and the reports (standard error).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "StationOptions.h"
#include "StationView.h"

namespace stbup {

class TStationDisplay {
 public:
  // `echo` is used only when `echoLog`.
  TStationDisplay(TStationView& view, bool echoLog, TLineSink echo, TLineSink report)
      : view_(view), echo_(echoLog ? std::move(echo) : nullptr), report_(std::move(report)) {}

  void Log(const std::string& line);
  // Modal; `details`: why, when the station knows.
  void Message(const std::string& text, const std::vector<std::string>& details = {});
  void Report(const std::string& line);
  void SetDownloadProgress(int percent);  // out of range shows at the nearer end
  void SetFlashProgress(int percent);

  const std::string& LastLogLine() const { return lastLogLine_; }
  // A message box is open: the loop turns within it.
  bool ShowingMessage() const { return messages_ > 0; }

 private:
  TStationView& view_;
  TLineSink echo_;
  TLineSink report_;
  std::string lastLogLine_;
  int messages_ = 0;
};

}  // namespace stbup
