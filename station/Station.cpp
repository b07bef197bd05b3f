#include "Station.h"

#include <algorithm>
#include <optional>

#include "Convert.h"
#include "Registry.h"
#include "VaClasses.h"
#include "VaPortMap.h"
#include "VaPorts.h"

namespace stbup {

namespace {

// The working path's variable, each character code raised by 5 so that the name does not
// stand in the program as it is.
constexpr const char* kShiftedVariable = "XYGINW";

// The engineer code's pieces, stored out of order; kEngineerOrder joins them.
constexpr const char kEngineerPieces[][3] = {"pw", "ja", "k"};
constexpr int kEngineerOrder[] = {1, 2, 0};

constexpr int kWakeUpInterval = 100;     // milliseconds
constexpr int kReconnectInterval = 200;  // how often a lost device's path is looked at
constexpr int kProgressCheck = 250;      // how often a served box's progress is looked at
constexpr std::uint8_t kStartByte = 0x07;
constexpr std::uint8_t kWakeUpByte = 0x1F;
constexpr char kEnter = 13;

// Leading and trailing blanks and control characters removed.
std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Everything up to and including the last "\" or ":", and on this system also "/": the
// working path is written with "\" but a folder typed into the settings file uses "/".
std::string FolderPart(const std::string& path) {
  const auto at = path.find_last_of("\\:/");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

void ChangeToFolderOf(const std::string& path) {
  std::string folder = FolderPart(path);
  if (folder.empty()) return;
  // The working path ends its folder with "\", which names no separator here.
  if (folder.back() == '\\') folder.back() = '/';
  ChangeFolder(folder);  // a folder that cannot be entered is ignored
}

int SystemCode(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const va::EVaCommError& e) {
    return e.Code;
  } catch (...) {
  }
  return 0;
}

}  // namespace

TStation::TStation(TStationLoop& loop, TStationView& view, TStationOptions options)
    : Gate(loop),
      Timer1(loop, [this] { Guard([this] { Timer1Timer(); })(); }),
      ReconnectTimer(loop, [this] { Guard([this] { ReconnectTimerTimer(); })(); }),
      BoxTimer(loop, [this] { Guard([this] { BoxTimerTimer(); })(); }),
      NextBoxTimer(loop, [this] { Guard([this] { NextBoxTimerTimer(); })(); }),
      Engine(*this, *this, options.OpenImage, [&loop] { return loop.NowMs(); }),
      loop_(loop),
      view_(view),
      options_(std::move(options)) {
  Engine.SetTimeouts(options_.BoxTimeoutSeconds, options_.FlashTimeoutSeconds);
  va::VaSetApplicationExceptionHandler([this](std::exception_ptr e) { HandleException(e); });
  ConfigurePort();
}

TStation::~TStation() {
  Timer1.Stop();
  ReconnectTimer.Stop();
  BoxTimer.Stop();
  NextBoxTimer.Stop();
  VaComm1.OnRxChar = nullptr;
  VaComm1.OnError = nullptr;
  VaComm1.OnDeviceLost = nullptr;
  VaComm1.Close();
  va::VaSetApplicationExceptionHandler(nullptr);
}

std::function<void()> TStation::Guard(std::function<void()> step) {
  return [this, step = std::move(step)] {
    try {
      step();
    } catch (...) {
      HandleException(std::current_exception());
    }
  };
}

namespace {

// The settings' [Ports] lines: where they send a port name.
std::optional<std::string> PortFromSettings(const std::string& name) {
  TRegistry reg;
  if (!reg.OpenKey("\\Ports", false) || !reg.ValueExists(name)) return std::nullopt;
  return reg.ReadString(name);
}

}  // namespace

void TStation::ConfigurePort() {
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
  VaComm1.Synchronize = Gate.Synchronizer();
  VaComm1.OnError = [this](va::TVaCustomComm* sender, int errors) { VaComm1Error(sender, errors); };
  VaComm1.OnRxChar = [this](va::TVaCustomComm*, int) { Engine.VaComm1RxChar(); };
  VaComm1.OnDeviceLost = [this](va::TVaCustomComm* sender) { VaComm1DeviceLost(sender); };
}

// --- start-up and shut-down --------------------------------------------------------------

void TStation::Start() {
  if (options_.Unattended && !options_.Record.empty()) {
    const std::string error = record_.Open(options_.Record);
    if (!error.empty()) return FailStart("cannot write the record " + options_.Record + ": " + error);
  }
  if (options_.Unattended)
    ledger_ = std::make_unique<TBoxLedger>(record_, options_.Record,
                                           [this](const std::string& l) { Report(l); });
  try {
    FormCreate();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    HandleException(failure);
    // Settings that cannot be read or made, an image that raises: nobody would ever see
    // the station wait.
    if (options_.Unattended) FailStart("cannot start: " + va::VaExceptionMessage(failure));
    return;
  }
  // Unattended, nobody is there to press Enter: end, with the status that says why.
  if (!options_.Unattended) return;
  if (workingPath_.empty())
    FailStart("the built-in image cannot be sent (" + lastLogLine_ + ")");
  else if (!VaComm1.IsOpen())
    FailStart("cannot open " + VaComm1.DeviceName() + " (" + VaComm1.DevicePath() + ")");
}

void TStation::FailStart(const std::string& why) {
  startFailed_ = true;
  Report("stbup: " + why);
  loop_.Post([this] { Exit1Click(); });
}

void TStation::FormCreate() {
  Engine.SupervisorMode = false;
  engineerCode_.clear();
  for (const int piece : kEngineerOrder) engineerCode_ += kEngineerPieces[piece];
  supervisorPos_ = 1;
  engineerPos_ = 1;
  portIndex_ = 0;
  view_.SelectPort(0);
  VaComm1.SetPortNum(1);
  VaComm1.SetDeviceName("COM1");
  Engine.ResetTransfer();  // empty line buffer, running sum and block counter 0
  InitDefaults();
  ApplySettings();
  if (!options_.Port.empty()) VaComm1.SetDeviceName(options_.Port);
  workingPath_ = ReadEnvironmentValue(WorkingPathVariable()) + "\\" + "c.__b";
  view_.SetFileName(workingPath_);
  StartUpgrade();
}

void TStation::InitDefaults() {
  Engine.Image.HeaderMagic = "XXXX";
  registryKeyPath_ = "\\SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL";
  Engine.Image.ScrambleMode = 0;
  supervisorCode_ = "19990715";
  Engine.Image.MarkerReference = supervisorCode_;
}

std::string TStation::Caption() { return std::string("UP ") + "~0_0~"; }

const std::vector<std::string>& TStation::PortNames() {
  static const std::vector<std::string> names{"COM1", "COM2", "COM3", "COM4"};
  return names;
}

void TStation::ApplySettings() {
  TRegistry reg;  // closes the key on every way out
  if (reg.OpenKey(registryKeyPath_, false)) {
    workingPath_ = reg.ReadString("FileName");
    ChangeToFolderOf(workingPath_);
    storedPort_ = reg.ReadString("ComPort");
    VaComm1.SetDeviceName(storedPort_);
    const std::int32_t index = StrToInt(reg.ReadString("PortIndex"));
    portIndex_ = index >= 0 && index < static_cast<int>(PortNames().size()) ? index : -1;
    view_.SelectPort(portIndex_);
  } else {
    reg.CreateKey(registryKeyPath_);
    reg.OpenKey(registryKeyPath_, false);
    const std::vector<std::string> failed = reg.WriteStrings(
        {{"FileName", ""}, {"ComPort", VaComm1.DeviceName()}, {"PortIndex", "0"}});
    if (!failed.empty()) throw ERegistryException(failed.front());
    storedPort_ = VaComm1.DeviceName();
    workingPath_.clear();
  }
  reg.CloseKey();
}

void TStation::FormClose() {
  if (registryKeyPath_.empty()) return;  // the start never got as far as the settings
  TRegistry reg;
  reg.OpenKey(registryKeyPath_, false);
  const bool selected = portIndex_ >= 0 && portIndex_ < static_cast<int>(PortNames().size());
  std::string port = selected ? PortNames()[static_cast<std::size_t>(portIndex_)] : "";
  // A stored port that the selector has no entry for (a device path) stays until the
  // operator picks one: saving the selector's text would point the next start elsewhere.
  if (!portPicked_ && !storedPort_.empty() &&
      std::find(PortNames().begin(), PortNames().end(), storedPort_) == PortNames().end())
    port = storedPort_;
  std::vector<std::pair<std::string, std::string>> values = {
      {"FileName", Trim(workingPath_)},
      {"ComPort", port},
      {"PortIndex", std::to_string(portIndex_)},
  };
  // A station given its port on the command line leaves the stored port to the others that
  // share the file.
  if (!options_.Port.empty()) values.resize(1);
  // One replacement of the file for all of them. A refused write must not keep the station
  // from ending: say so and go on.
  for (const std::string& failure : reg.WriteStrings(values)) Report(failure);
  reg.CloseKey();
}

void TStation::Exit1Click() {
  if (ended_) return;
  ended_ = true;
  Timer1.Stop();
  ReconnectTimer.Stop();
  BoxTimer.Stop();
  NextBoxTimer.Stop();
  // The box most likely to be left half-written must leave a trace.
  Engine.EndBox(TBoxResult::Failed, "stopped");
  FormClose();
  view_.Closing();
  loop_.Quit();
}

std::string TStation::UnshiftText(const std::string& text) {
  std::string plain = text;
  for (char& c : plain) c = static_cast<char>(static_cast<unsigned char>(c) - 5);
  return plain;
}

std::string TStation::WorkingPathVariable() { return UnshiftText(kShiftedVariable); }

std::string TStation::ReadEnvironmentValue(const std::string& name) {
  const std::string prefix = UpperAscii(name + "=");
  std::string value;
  for (const std::string& e : EnvironmentEntries()) {
    if (e.size() >= prefix.size() && UpperAscii(e.substr(0, prefix.size())) == prefix)
      value = e.substr(prefix.size());  // a later entry replaces an earlier one
  }
  return value;
}

// --- connection control ------------------------------------------------------------------

void TStation::ArmTimer1() { Timer1.Start(kWakeUpInterval); }

void TStation::StopWakeUpTimer() { Timer1.Stop(); }

void TStation::ShowImagePanel() { view_.ShowImagePanel(Engine.Panel); }

void TStation::StartUpgrade() {
  // The run is over, or about to be: no box may be woken for it.
  if (ended_ || finishing_) return;
  NextBoxTimer.Stop();
  Engine.ResetTransfer();
  ArmTimer1();
  if (Engine.EngineerMode) Log("Engineer Mode");
  if (Engine.SupervisorMode) Log("Supervisor Mode");
  view_.SetDownloadProgress(0);
  view_.SetFlashProgress(0);
  view_.SetFileSizeLabel("(  /  )");
  bool canSend = false;
  try {
    canSend = Engine.LoadImage();
  } catch (...) {
    ShowImagePanel();  // what the loading wrote before it failed
    throw;
  }
  ShowImagePanel();
  if (!canSend) {
    workingPath_.clear();
    view_.SetFileName("");
  }
  if (canSend && !VaComm1.IsOpen()) {
    ShowPortTips();
    std::vector<std::string> why;
    if (OpenPort(why)) {
      StopWatching();
      view_.ShowConnectButton(false, "Connected");
    } else {
      StopWatching();
      Timer1.Stop();
      Message("Serial Port Open Error", why);
      view_.ShowConnectButton(true, "Disconnected");
    }
  }
  VaComm1.WriteChar(kStartByte);
}

bool TStation::OpenPort(std::vector<std::string>& diagnosis) {
  try {
    VaComm1.Open();
    watch_.Opened(VaComm1.DevicePath());
    Opened();
    return true;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    Log(VaComm1.DeviceName() + " Disconnected !");
    diagnosis = Diagnose(failure);
    for (const std::string& line : diagnosis) Log(line);
    return false;
  }
}

void TStation::Opened() {
  if (!options_.Unattended) return;
  facts_ = TStationFacts{};
  facts_.Host = HostName();
  facts_.Port = VaComm1.DeviceName();
  facts_.Device = VaComm1.DevicePath();
  for (const va::TVaPortInfo& p : va::VaListPorts())
    if (p.Path() == facts_.Device || p.Node == facts_.Device) facts_.Adapter = p.Product;
}

std::vector<std::string> TStation::Diagnose(std::exception_ptr failure) {
  const int code = SystemCode(failure);
  if (code == 0) return {};  // not the system's refusal: nothing to diagnose
  return va::VaDiagnoseOpenFailure(VaComm1.DevicePath(), code);
}

void TStation::bbConnectClick() {
  if (!VaComm1.IsOpen()) StartUpgrade();
}

void TStation::Timer1Timer() { VaComm1.WriteChar(kWakeUpByte); }

void TStation::ResetTransfer() { Engine.ResetTransfer(); }

void TStation::SetPortControlsEnabled(bool enabled) { view_.SetPortControlsEnabled(enabled); }

void TStation::cbPortChange(int index) {
  portPicked_ = true;
  portIndex_ = index;
  Timer1.Stop();
  StopWatching();  // the operator's pick wins over a device that may come back
  if (VaComm1.IsOpen()) VaComm1.Close();
  const bool valid = index >= 0 && index < static_cast<int>(PortNames().size());
  VaComm1.SetDeviceName(valid ? PortNames()[static_cast<std::size_t>(index)] : "");
  ShowPortTips();
  std::vector<std::string> why;
  if (OpenPort(why)) {
    view_.ShowConnectButton(false, "Connected");
    Log(VaComm1.DeviceName() + " Connected !");
    ArmTimer1();
  } else {
    Message(VaComm1.DeviceName() + " is not Available !!", why);
    view_.ShowConnectButton(true, "Disconnected");
  }
}

void TStation::ShowPortTips() {
  const std::vector<va::TVaPortInfo> ports = va::VaListPorts();
  std::vector<std::string> tips;
  for (const std::string& name : PortNames()) {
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
  view_.SetPortTips(tips);
}

void TStation::VaComm1Error(va::TVaCustomComm* /*sender*/, int /*errors*/) {
  // Line errors are ignored: the box's own checksums catch what they damage.
}

void TStation::VaComm1DeviceLost(va::TVaCustomComm* /*sender*/) {
  const bool watch = watch_.Lost(VaComm1.Handle);
  Log(VaComm1.DeviceName() + " Disconnected !");
  Timer1.Stop();
  VaComm1.Close();
  view_.ShowConnectButton(true, "Disconnected");
  Engine.EndBox(TBoxResult::Lost, "the device went away");
  if (ended_ || !watch) return StopWatching();
  lastReopenError_ = 0;
  ReconnectTimer.Start(kReconnectInterval);
}

void TStation::StopWatching() {
  ReconnectTimer.Stop();
  watch_.Stop();
}

void TStation::ReconnectTimerTimer() {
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
      if (code != lastReopenError_ || code == 0) {
        lastReopenError_ = code;
        std::vector<std::string> lines = Diagnose(failure);
        if (lines.empty()) lines.push_back("  " + va::VaExceptionMessage(failure));
        for (const std::string& line : lines) Log(line);
      }
      return;
    }
    watch_.Opened(watch_.Path());
    Opened();
  }
  StopWatching();
  view_.ShowConnectButton(false, "Connected");
  StartUpgrade();
}

// --- operator modes ----------------------------------------------------------------------

void TStation::FormKeyPress(char& key) {
  // The next expected position of a code, or a restart at the key; a whole code typed
  // leaves the position one past its end.
  auto match = [key](const std::string& code, std::int32_t& p) {
    const auto length = static_cast<std::int32_t>(code.size());
    if (p >= 1 && p <= length && key == code[static_cast<std::size_t>(p - 1)])
      ++p;
    else if (!code.empty() && key == code[0])
      p = 2;
    else
      p = 1;
  };
  match(supervisorCode_, supervisorPos_);
  match(engineerCode_, engineerPos_);
  if (!VaComm1.IsOpen() && key == kEnter) StartUpgrade();
  if (supervisorPos_ == static_cast<std::int32_t>(supervisorCode_.size()) + 1) {
    Engine.SupervisorMode = true;
    Log("Supervisor Mode");
  }
  if (engineerPos_ == static_cast<std::int32_t>(engineerCode_.size()) + 1) {
    Engine.EngineerMode = true;
    Log("Engineer Mode");
  }
}

void TStation::TypeKey(char key) {
  if (ended_) return;
  Guard([this, key] {
    char k = key;
    FormKeyPress(k);
  })();
}

// --- the port, for the engine ------------------------------------------------------------

std::string TStation::ReadText() { return VaComm1.ReadText(); }

bool TStation::WriteText(const std::string& text) { return VaComm1.WriteText(text); }

int TStation::WriteBuf(const void* buffer, int count) { return VaComm1.WriteBuf(buffer, count); }

bool TStation::WriteChar(std::uint8_t c) { return VaComm1.WriteChar(c); }

// --- the host, for the engine ------------------------------------------------------------

void TStation::Echo(const std::string& line) {
  if (options_.EchoLog && options_.Echo) options_.Echo(line);
}

void TStation::Report(const std::string& line) {
  if (options_.Report) options_.Report(line);
}

void TStation::Log(const std::string& line) {
  lastLogLine_ = line;
  view_.Log(line);
  Echo(line);
}

void TStation::SetDownloadProgress(int percent) { view_.SetDownloadProgress(std::clamp(percent, 0, 100)); }

void TStation::SetFlashProgress(int percent) { view_.SetFlashProgress(std::clamp(percent, 0, 100)); }

void TStation::SetFileSizeLabel(const std::string& text) { view_.SetFileSizeLabel(text); }

void TStation::SetTargetSummary(const std::string& text) { view_.SetTargetSummary(text); }

void TStation::Beep() { view_.Beep(); }

void TStation::ShowMessage(const std::string& text) { Message(text, {}); }

void TStation::Message(const std::string& text, const std::vector<std::string>& details) {
  Echo("[box] " + text);
  view_.ShowMessage(text, details);
}

void TStation::EndApplication() {
  // Unattended, a box of a model this image does not serve is recorded and the next box
  // is served: one wrong box must not end a shift. The refused box is still on the line and
  // waiting for an answer, so it is not woken: its restart, or the wait for the next box,
  // runs the start routine.
  if (options_.Unattended) return;
  Exit1Click();
}

// --- unattended runs ---------------------------------------------------------------------

TImageFacts TStation::ImageFacts() const {
  TImageFacts f;
  const TUpgradeImage& image = Engine.Image;
  f.Type = image.ImageType;
  f.Model = image.ImageModelName;
  f.Hw = Engine.Panel.edHV;
  f.Sw = Engine.Panel.edSV;
  f.StartBlock = image.StartBlock;
  f.Blocks = image.BlockCount;
  if (options_.OpenImage)
    if (auto stream = options_.OpenImage()) f.Bytes = static_cast<std::uint64_t>(stream->Size());
  f.Sha256 = options_.ImageSha256;
  return f;
}

void TStation::BoxBegan() {
  // A box that speaks up after the run was told to end, even in the same batch of bytes as
  // the last box's end, is not served for it.
  if (ended_ || finishing_) return;
  visitOpen_ = true;
  lostUnserved_ = false;
  NextBoxTimer.Stop();
  if (ledger_) ledger_->Begin(facts_, ImageFacts());
  if (options_.BoxTimeoutSeconds > 0 || options_.FlashTimeoutSeconds > 0)
    BoxTimer.Start(kProgressCheck);
}

void TStation::BoxEnded(TBoxResult result, const std::string& reason) {
  BoxTimer.Stop();
  if (!visitOpen_) return;
  visitOpen_ = false;
  if (!ledger_) return;
  ledger_->End(Engine.Box(), result, reason);
  if (result == TBoxResult::Lost) {
    lostUnserved_ = true;  // the reconnect serves it again, or the run ends with it unserved
    return;
  }
  if (options_.Boxes > 0 && ledger_->Ended() >= options_.Boxes) {
    finishing_ = true;
    Timer1.Stop();
    NextBoxTimer.Stop();
    if (!ended_) loop_.Post([this] { Exit1Click(); });
    return;
  }
  if (!ended_) NextBoxTimer.Start(options_.NextBoxWaitMs);
}

void TStation::NextBoxTimerTimer() {
  NextBoxTimer.Stop();
  if (VaComm1.IsOpen()) StartUpgrade();
}

void TStation::BoxTimerTimer() {
  const std::string reason = Engine.CheckTimeouts();
  if (reason.empty()) return;
  // In the log too: the window's operator must see why the box was given up.
  Log("> Box given up: " + reason);
  if (!ended_ && VaComm1.IsOpen()) StartUpgrade();
}

int TStation::ExitStatus() const {
  if (!options_.Unattended) return 0;
  if (startFailed_) return 3;
  if (ledger_ && ledger_->RecordFailed()) return 4;
  if (!ledger_ || !ledger_->AllUpgraded() || lostUnserved_) return 1;
  if (options_.Boxes > 0 && ledger_->Ended() < options_.Boxes) return 1;
  return 0;
}

void TStation::HandleException(std::exception_ptr e) {
  const std::string message = va::VaExceptionMessage(e);
  if (!loop_.OnLoopThread()) {
    Report(message);  // only the loop's thread may show a box
    return;
  }
  ShowMessage(message);
}

}  // namespace stbup
