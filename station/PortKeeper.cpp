/*
 * Owns VaComm1, set up at 115200 with no flow control and DTR and RTS disabled, and passes its
 * serial-thread events through the loop gate to the hooks. Open and Switch open the port and, when
 * the system refuses, turn the error code into diagnosis lines. When the device goes, LetGo
 * records it in the watch and closes the port. Watch or WatchAbsent then start the reconnect
 * timer, whose ticks ask the watch whether the device is back, reopen it on the pinned path, and
 * call Back once it is open. Present and Tips are static and read the settings' [Ports] mappings.
 */
#include "PortKeeper.h"

#include <optional>

#include "Registry.h"
#include "VaClasses.h"
#include "VaPortMap.h"
#include "VaPorts.h"

namespace stbup {

namespace {

constexpr int kReconnectInterval = 200;  // how often a lost device's path is looked at

// Gives the system error code of an EVaCommError and 0 for any other failure, so 0 means there is
// no system refusal to diagnose.
int SystemCode(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const va::EVaCommError& e) {
    return e.Code;
  } catch (...) {
  }
  return 0;
}

// The settings' [Ports] lines: where they send a port name.
std::optional<std::string> PortFromSettings(const std::string& name) {
  TRegistry reg;
  // With no [Ports] key or no line for the name, there is no mapping.
  if (!reg.OpenKey("\\Ports", false) || !reg.ValueExists(name)) return std::nullopt;
  return reg.ReadString(name);
}

}  // namespace

TPortKeeper::TPortKeeper(TStationLoop& loop, THooks hooks)
    : hooks_(std::move(hooks)),
      gate_(loop),
      reconnect_(loop, [this] { ReconnectTimerTimer(); }),
      loop_(loop) {
  VaComm1.Name = "VaComm1";
  VaComm1.PortLookup = PortFromSettings;
  VaComm1.SetBaudrate(va::br115200);
  va::TVaFlowControl& flow = VaComm1.FlowControl();
  flow.SetOutCtsFlow(false);
  flow.SetOutDsrFlow(false);
  flow.SetControlDtr(va::dtrDisabled);
  flow.SetControlRts(va::rtsDisabled);
  flow.SetXonXoffOut(false);
  flow.SetXonXoffIn(false);
  VaComm1.SetDeviceName("COM%d");
  VaComm1.SetEventPriority(va::tpHighest);
  // Events raised on the serial threads run on the loop's thread through the gate.
  VaComm1.Synchronize = gate_.Synchronizer();
  VaComm1.OnError = [this](va::TVaCustomComm*, int errors) { hooks_.Error(errors); };
  VaComm1.OnRxChar = [this](va::TVaCustomComm*, int) { hooks_.RxChar(); };
  VaComm1.OnDeviceLost = [this](va::TVaCustomComm*) { hooks_.DeviceLost(); };
  VaComm1.OnException = [&loop](std::exception_ptr e) { loop.Fail(e); };
}

TPortKeeper::~TPortKeeper() {
  // The timer stops first, so no tick reopens the port while it is being closed.
  reconnect_.Stop();
  // The callbacks are cleared before Close, so no event that arrives while the port closes reaches
  // hooks_.
  VaComm1.OnRxChar = nullptr;
  VaComm1.OnError = nullptr;
  VaComm1.OnDeviceLost = nullptr;
  VaComm1.Close();
}

bool TPortKeeper::Open(std::vector<std::string>& diagnosis) {
  try {
    VaComm1.Open();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    Log(VaComm1.DeviceName() + " Disconnected !");
    diagnosis = Diagnose(failure);
    for (const std::string& line : diagnosis) Log(line);
    return false;
  }
  // The watch records the path it opened on, so a later loss is watched for on that device.
  watch_.Opened(VaComm1.DevicePath());
  if (hooks_.Opened) hooks_.Opened();
  return true;
}

bool TPortKeeper::Switch(const std::string& name, std::vector<std::string>& diagnosis) {
  StopWatching();  // the pick wins over a device that may come back
  VaComm1.Close();
  VaComm1.SetDeviceName(name);
  return Open(diagnosis);
}

std::vector<std::string> TPortKeeper::Diagnose(std::exception_ptr failure) const {
  const int code = SystemCode(failure);
  if (code == 0) return {};  // not the system's refusal: nothing to diagnose
  return va::VaDiagnoseOpenFailure(VaComm1.DevicePath(), code);
}

bool TPortKeeper::Present(const std::string& name) {
  return DevicePresent(va::VaMapDevicePath(name, PortFromSettings));
}

std::vector<std::string> TPortKeeper::Tips(const std::vector<std::string>& names) {
  return Tips(names, va::VaListPorts());
}

std::vector<std::string> TPortKeeper::Tips(const std::vector<std::string>& names,
                                           const std::vector<va::TVaPortInfo>& ports) {
  std::vector<std::string> tips;
  for (const std::string& name : names) {
    const std::string path = va::VaMapDevicePath(name, PortFromSettings);
    std::string tip = path;
    for (const va::TVaPortInfo& p : ports) {
      if (p.Path() != path && p.Node != path) continue;
      if (p.Path() != p.Node) tip += " (" + p.Node + ")";
      if (!p.Product.empty()) tip += "\n" + p.Product;
      break;
    }
    tips.push_back(tip);
  }
  return tips;
}

bool TPortKeeper::LetGo() {
  const bool watch = watch_.Lost(VaComm1.Handle);  // while the handle is still open
  VaComm1.Close();
  return watch;
}

void TPortKeeper::Watch() {
  // Reset, so the first failed reopen of this watch is always logged.
  lastReopenError_ = 0;
  reconnect_.Start(kReconnectInterval);
}

void TPortKeeper::WatchAbsent() {
  watch_.Missing(VaComm1.DevicePath());
  Watch();
}

void TPortKeeper::StopWatching() {
  reconnect_.Stop();
  watch_.Stop();
}

void TPortKeeper::ReconnectTimerTimer() {
  // Until the watch judges the device back, a tick does nothing.
  if (!watch_.Back(loop_.NowMs())) return;
  if (!VaComm1.IsOpen()) {
    // The device that went away, not whatever its name maps to now.
    VaComm1.PinDevicePath(watch_.Path());
    try {
      VaComm1.Open();
    } catch (...) {
      // Whatever the answer, the watch goes on: an unattended station has nobody to press
      // Enter. Each new reason is said once.
      const std::exception_ptr failure = std::current_exception();
      const int code = SystemCode(failure);
      // A repeated system code is logged once; code 0 is logged every time, as its message can
      // differ. For codes 2, 2, 5 only the first 2 and the 5 are logged.
      if (code != lastReopenError_ || code == 0) {
        lastReopenError_ = code;
        std::vector<std::string> lines = Diagnose(failure);
        // A failure with no diagnosis still logs the exception's message.
        if (lines.empty()) lines.push_back("  " + va::VaExceptionMessage(failure));
        for (const std::string& line : lines) Log(line);
      }
      return;
    }
    watch_.Opened(watch_.Path());
    if (hooks_.Opened) hooks_.Opened();
  }
  // The watch stops before Back, so Back's handler already sees Watching() false.
  StopWatching();
  hooks_.Back();
}

}  // namespace stbup
