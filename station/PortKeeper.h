// The station's serial port: set up as the boxes need it, opened with the reasons of a
// refusal, and watched for while its device is gone until it is back. It is also the port
// the engine reads and writes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "LoopGate.h"
#include "StationLoop.h"
#include "StationSystem.h"
#include "UpgradeEngine.h"
#include "VaComm.h"
#include "VaPorts.h"

namespace stbup {

class TPortKeeper : public TEnginePort {
 public:
  struct THooks {
    std::function<void()> RxChar;
    std::function<void(int errors)> Error;
    std::function<void()> DeviceLost;
    // The device that was watched for is open again.
    std::function<void()> Back;
    std::function<void()> Opened;
    std::function<void(const std::string&)> Log;
  };
  TPortKeeper(TStationLoop& loop, THooks hooks);
  ~TPortKeeper() override;
  TPortKeeper(const TPortKeeper&) = delete;
  TPortKeeper& operator=(const TPortKeeper&) = delete;

  // Opens the port; on failure logs "<port> Disconnected !" and the diagnosis, and returns
  // the diagnosis lines for the message box.
  bool Open(std::vector<std::string>& diagnosis);
  // The operator's pick: lets go of the port and of a device watched for, and opens `name`.
  bool Switch(const std::string& name, std::vector<std::string>& diagnosis);
  bool IsOpen() const { return VaComm1.IsOpen(); }
  const std::string& DeviceName() const { return VaComm1.DeviceName(); }
  std::string DevicePath() const { return VaComm1.DevicePath(); }
  void SetDeviceName(const std::string& name) { VaComm1.SetDeviceName(name); }
  void SetPortNum(int number) { VaComm1.SetPortNum(number); }
  // The device the port `name` leads to is there.
  static bool Present(const std::string& name);
  // Each of `names` as the device it leads to, with the adapter's product where known.
  static std::vector<std::string> Tips(const std::vector<std::string>& names);
  // The same, from the list of ports present that the caller has already read.
  static std::vector<std::string> Tips(const std::vector<std::string>& names,
                                       const std::vector<va::TVaPortInfo>& present);

  // The device went away: lets go of it. True when it is one to watch for.
  bool LetGo();
  // Looks for it until it is back (then Back), whatever a reopen answers.
  void Watch();
  // The port did not open: looks for its device as for a lost one.
  void WatchAbsent();
  void StopWatching();
  bool Watching() const { return reconnect_.IsActive() && watch_.Watching(); }

  // The port, as the engine uses it.
  std::string ReadText() override { return VaComm1.ReadText(); }
  bool WriteText(const std::string& text) override { return VaComm1.WriteText(text); }
  int WriteBuf(const void* buffer, int count) override { return VaComm1.WriteBuf(buffer, count); }
  bool WriteChar(std::uint8_t c) override { return VaComm1.WriteChar(c); }

 private:
  void ReconnectTimerTimer();
  std::vector<std::string> Diagnose(std::exception_ptr failure) const;
  void Log(const std::string& line) { hooks_.Log(line); }

  THooks hooks_;
  // Declared before VaComm1: the serial threads' hand-offs must be released only after the
  // port has been closed.
  TLoopGate gate_;
  va::TVaComm VaComm1;
  TLoopTimer reconnect_;  // runs only while a lost device is watched for
  TDeviceWatch watch_;
  int lastReopenError_ = 0;  // the reason last logged for a failed reopen
  TStationLoop& loop_;
};

}  // namespace stbup
