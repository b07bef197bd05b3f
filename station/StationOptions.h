// How a station is run: where its output goes, the image, and the options of unattended runs.
#pragma once

#include <functional>
#include <string>

#include "UpgradeImage.h"

namespace stbup {

using TLineSink = std::function<void(const std::string&)>;

struct TStationOptions {
  // Every log line, and every message box's text as "[box] " + text, also goes to Echo.
  bool EchoLog = false;
  TLineSink Echo;
  // Per-box lines and the reasons of a failed start (standard error).
  TLineSink Report;
  TImageOpener OpenImage;    // the built-in image
  std::string ImageSha256;  // of the built-in image, for the record
  // An absolute path: the image file sent instead, read anew at every attempt.
  std::string ImageFile;
  // Unattended runs. Paths are absolute here: the start changes the current folder.
  std::string Port;         // opened instead of the stored port
  // The lane's name on its per-box lines, in a run of several lanes; empty alone.
  std::string Lane;
  // The settings are written at the end: a lane after the first leaves them to the first,
  // so that the shared file is replaced once, not once per lane.
  bool WritesSettings = true;
  int Boxes = 0;            // end after that many boxes; 0: serve for ever
  std::string Record;       // the per-box record file
  int BoxTimeoutSeconds = 0;    // 0: off
  int FlashTimeoutSeconds = 0;  // 0: off
  // How long a box that ended is given to say that it restarted before the next box is woken
  // anyway: one swapped as soon as it beeps, or refused and left on the line, says nothing.
  int NextBoxWaitMs = 20000;
  // Exit statuses, the ledger and the per-box lines: any of the options above.
  bool Unattended = false;
};

}  // namespace stbup
