// What a station shows: the window, or nothing at all when headless (the log's copy on
// standard output is the station's own). Every call comes on the loop's thread; a view
// decides nothing and forwards the operator's keys, clicks and picks to the station.
#pragma once

#include <string>
#include <vector>

#include "UpgradeEngine.h"
#include "UpgradeImage.h"

namespace stbup {

class TStationView {
 public:
  virtual ~TStationView() = default;
  // The window's caption, and the port selector's entries (the station's port names).
  static std::string Caption() { return std::string("UP ") + "~0_0~"; }
  static const std::vector<std::string>& PortNames() {
    static const std::vector<std::string> names{"COM1", "COM2", "COM3", "COM4"};
    return names;
  }

  virtual void Log(const std::string& /*line*/) {}                  // one line at the end of Memo2
  virtual void SetDownloadProgress(int /*percent*/) {}              // pb1
  virtual void SetFlashProgress(int /*percent*/) {}                 // pb2
  virtual void SetFileSizeLabel(const std::string& /*text*/) {}     // labelFileSize
  virtual void SetTargetSummary(const std::string& /*text*/) {}     // Label3's caption
  virtual void ShowImagePanel(const TImagePanel& /*panel*/) {}      // Panel4's fields
  virtual void SetFileName(const std::string& /*text*/) {}          // edFileName
  virtual void ShowConnectButton(bool /*shown*/, const std::string& /*caption*/) {}
  virtual void SetPortControlsEnabled(bool /*enabled*/) {}          // cbPort and bbExit
  virtual void SelectPort(int /*index*/) {}                         // -1: no entry selected
  // Each selector entry's tool tip: the device it opens.
  virtual void SetPortTips(const std::vector<std::string>& /*tips*/) {}
  virtual void Beep() {}
  // Modal: returns once dismissed. `details`: why, when the station knows (the diagnosis of
  // a failed open).
  virtual void ShowMessage(const std::string& /*text*/, const std::vector<std::string>& /*details*/) {}
  // The station has ended: the window closes.
  virtual void Closing() {}
  // A box's visit began, and ended (`box`: what the box said of itself and what it was sent).
  virtual void BoxBegan() {}
  virtual void BoxEnded(const TBoxReport& /*box*/, TBoxResult /*result*/) {}
};

}  // namespace stbup
