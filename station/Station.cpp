#include "Station.h"

#include "VaClasses.h"

namespace stbup {

namespace {

constexpr int kWakeUpInterval = 100;  // milliseconds
constexpr std::uint8_t kStartByte = 0x07;
constexpr std::uint8_t kWakeUpByte = 0x1F;
constexpr char kEnter = 13;

}  // namespace

TStation::TStation(TStationLoop& loop, TStationView& view, TStationOptions options,
                   TStationRun* run)
    : loop_(loop),
      view_(view),
      options_(std::move(options)),
      ownRun_(run ? nullptr
                  : std::make_unique<TStationRun>(
                        loop, TRunPolicy::TRules{options_.Boxes, options_.Unattended})),
      run_(run ? *run : *ownRun_),
      lane_(run_.Join(*this)),
      display_(view, options_.EchoLog, options_.Echo, options_.Report),
      settings_(TStationView::PortNames()),
      port_(loop,
            {.RxChar = [this] { engine_.VaComm1RxChar(); },
             .Error = [this](int errors) { VaComm1Error(errors); },
             .DeviceLost = [this] { VaComm1DeviceLost(); },
             .Back = [this] {
               view_.ShowConnectButton(false, "Connected");
               StartUpgrade();
             },
             .Opened = [this] { visits_.PortOpened(port_.DeviceName(), port_.DevicePath()); },
             .Log = [this](const std::string& line) { Log(line); }}),
      Timer1(loop, [this] { Timer1Timer(); }),
      visits_(loop, options_,
              {.CheckTimeouts = [this] { return engine_.CheckTimeouts(); },
               .StartOver = [this](const std::string& reason) { StartOver(reason); }},
              run_, lane_),
      image_(options_.OpenImage, options_.ImageSha256),
      engine_(port_, *this, [this] { return image_.Open(); }, [&loop] { return loop.NowMs(); }),
      operator_(engine_, [this](const std::string& line) { Log(line); }) {
  engine_.SetTimeouts(options_.BoxTimeoutSeconds, options_.FlashTimeoutSeconds);
  if (!ownRun_) return;
  ownRun_->ChooseImage(options_.ImageFile);
  ownRun_->OnEnd = [this] { Exit1Click(); };
  loop_.SetErrorHandler([this](std::exception_ptr e) { HandleException(e); });
}

TStation::~TStation() {
  Timer1.Stop();
  visits_.Stop();
  run_.Leave(lane_);
  if (ownRun_) loop_.SetErrorHandler(nullptr);
}

// --- start-up and shut-down --------------------------------------------------------------

void TStation::Start() {
  if (ended_) return;  // Exit came within another lane's message box
  if (const std::string error = visits_.OpenRecord(); !error.empty())
    return FailStart("cannot write the record " + options_.Record + ": " + error);
  try {
    FormCreate();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    HandleException(failure);
    // Settings that cannot be read or made, an image that raises: nobody would ever see
    // the station wait.
    if (options_.Unattended && !ended_) FailStart("cannot start: " + va::VaExceptionMessage(failure));
    return;
  }
  // Exit within the start's message box: the run was stopped, not a start that failed.
  if (ended_) return;
  if (options_.Unattended && settings_.WorkingPath().empty()) {
    // Unattended, nobody is there to press Enter: end, with the status that says why.
    if (run_.Starting())
      FailStart((image_.FromFile() ? "the image " + image_.Path() : std::string("the built-in image")) +
                " cannot be sent (" + display_.LastLogLine() + ")");
  } else if (!port_.IsOpen()) {
    OpenFailedAtStart();
  }
  if (ownRun_) ownRun_->Started();
}

void TStation::OpenFailedAtStart() {
  const bool starting = run_.Starting();
  run_.OpenFailed(lane_);
  if (run_.Ended()) return FailStart("cannot open " + port_.DeviceName() + " (" + port_.DevicePath() + ")");
  // A lane added to a run is a lane, not a start: it waits for its port as for a lost one.
  if (!starting && !settings_.WorkingPath().empty()) port_.WatchAbsent();
}

void TStation::FailStart(const std::string& why) { visits_.StartFailed(why); }

void TStation::FormCreate() {
  operator_.Reset();
  settings_.SetPortIndex(0);
  view_.SelectPort(0);
  port_.SetPortNum(1);
  port_.SetDeviceName("COM1");
  engine_.ResetTransfer();  // empty line buffer, running sum and block counter 0
  InitDefaults();
  ApplySettings();
  settings_.SetWorkingPath(
      TStationSettings::ReadEnvironmentValue(TStationSettings::WorkingPathVariable()) + "\\" +
      "c.__b");
  view_.SetFileName(settings_.WorkingPath());
  StartUpgrade();
}

void TStation::InitDefaults() {
  engine_.Image.HeaderMagic = "XXXX";
  settings_.SetKeyPath(TStationSettings::StationKey());
  engine_.Image.ScrambleMode = 0;
  operator_.SetSupervisorCode("19990715");
  engine_.Image.MarkerReference = operator_.SupervisorCode();
}

void TStation::ApplySettings() {
  // The port is named before the index is converted: an index that stops the start leaves
  // the port Enter opens the one the settings (or the command line) name, not COM1.
  const auto name = [this](const std::string& stored) {
    port_.SetDeviceName(options_.Port.empty() ? stored : options_.Port);
  };
  bool existed = false;
  try {
    existed = settings_.Load(port_.DeviceName(), name);  // made anew with what the port has
  } catch (...) {
    if (!options_.Port.empty()) name({});
    throw;
  }
  if (existed) view_.SelectPort(settings_.PortIndex());
  else name(port_.DeviceName());
}

void TStation::FormClose() {
  if (!options_.WritesSettings) return;
  // A refused write must not keep the station from ending: say so and go on.
  for (const std::string& failure : settings_.Save(!options_.Port.empty()))
    display_.Report(failure);
}

void TStation::Exit1Click() {
  if (ended_) return;
  run_.StopAsked();
  Close();
  view_.Closing();
  loop_.Quit();
}

void TStation::Close() {
  if (ended_) return;
  ended_ = true;
  Timer1.Stop();
  port_.StopWatching();
  visits_.Stop();
  // The box most likely to be left half-written must leave a trace.
  engine_.EndBox(TBoxResult::Failed, "stopped");
  run_.Leave(lane_);
  FormClose();
}

// --- connection control ------------------------------------------------------------------

void TStation::ArmTimer1() { Timer1.Start(kWakeUpInterval); }

void TStation::StopWakeUpTimer() { Timer1.Stop(); }

void TStation::ShowImagePanel() { view_.ShowImagePanel(engine_.Panel); }

void TStation::StartUpgrade() {
  // The run is over, or about to be: no box may be woken for it.
  if (ended_ || visits_.Closed()) return;
  visits_.Waking();
  engine_.ResetTransfer();
  ArmTimer1();
  operator_.SayModes();
  view_.SetDownloadProgress(0);
  view_.SetFlashProgress(0);
  view_.SetFileSizeLabel("(  /  )");
  bool canSend = false;
  imageHeld_ = false;
  if (const std::string why = image_.Take(run_.ImageFile()); !why.empty()) {
    ImageNotRead(why);
  } else {
    try {
      canSend = engine_.LoadImage();
    } catch (...) {
      ShowImagePanel();  // what the loading wrote before it failed
      throw;
    }
    ShowImagePanel();
  }
  if (!canSend) {
    settings_.SetWorkingPath("");
    view_.SetFileName("");
  }
  if (!canSend && image_.FromFile()) {
    // A file refused or unreadable now may have been sent before: a box woken with the
    // earlier image state would be sent bytes that no check passed.
    Timer1.Stop();
    imageHeld_ = true;
    if (!run_.Starting()) run_.ImageFailed(lane_);
    return;
  }
  if (canSend && !port_.IsOpen()) {
    ShowPortTips();
    std::vector<std::string> why;
    const bool opened = port_.Open(why);
    port_.StopWatching();
    if (opened) {
      view_.ShowConnectButton(false, "Connected");
    } else {
      Timer1.Stop();
      display_.Message("Serial Port Open Error", why);
      view_.ShowConnectButton(true, "Disconnected");
    }
  }
  holdsBack_ = port_.IsOpen() && !run_.MayWake(lane_);
  if (holdsBack_) {
    // Every box the run asked for has ended or is being served.
    Timer1.Stop();
    return;
  }
  port_.WriteChar(kStartByte);
}

void TStation::HoldIfBarred() {
  if (ended_ || visits_.Serving() || holdsBack_ || !Timer1.IsActive() || run_.MayWake(lane_)) return;
  Timer1.Stop();
  holdsBack_ = true;
}

void TStation::FollowRun() {
  if (ended_) return;
  if (run_.Policy().LaneEnded(lane_)) return Close();
  HoldIfBarred();
  if (holdsBack_ && port_.IsOpen() && run_.MayWake(lane_)) StartUpgrade();
}

void TStation::ImageNotRead(const std::string& why) {
  Log("> Cannot read the image " + image_.Path() + ": " + why);
  display_.Message("Image File Error", {"Cannot read the image " + image_.Path() + ":", why});
}

void TStation::bbConnectClick() {
  if (!port_.IsOpen() || imageHeld_) StartUpgrade();
}

void TStation::Timer1Timer() { port_.WriteChar(kWakeUpByte); }

void TStation::ResetTransfer() { engine_.ResetTransfer(); }

void TStation::SetPortControlsEnabled(bool enabled) { view_.SetPortControlsEnabled(enabled); }

void TStation::cbPortChange(int index) {
  settings_.PickPort(index);
  Timer1.Stop();
  ShowPortTips();
  const bool valid = index >= 0 && index < static_cast<int>(TStationView::PortNames().size());
  std::vector<std::string> why;
  if (port_.Switch(valid ? TStationView::PortNames()[static_cast<std::size_t>(index)] : "", why)) {
    view_.ShowConnectButton(false, "Connected");
    Log(port_.DeviceName() + " Connected !");
    ArmTimer1();
  } else {
    display_.Message(port_.DeviceName() + " is not Available !!", why);
    view_.ShowConnectButton(true, "Disconnected");
  }
}

void TStation::ShowPortTips() { view_.SetPortTips(port_.Tips(TStationView::PortNames())); }

void TStation::VaComm1Error(int /*errors*/) {
  // Line errors are ignored: the box's own checksums catch what they damage.
}

void TStation::VaComm1DeviceLost() {
  const bool watch = port_.LetGo();
  Log(port_.DeviceName() + " Disconnected !");
  Timer1.Stop();
  view_.ShowConnectButton(true, "Disconnected");
  engine_.EndBox(TBoxResult::Lost, "the device went away");
  if (ended_ || !watch) return port_.StopWatching();
  port_.Watch();
}

// --- operator modes ----------------------------------------------------------------------

void TStation::FormKeyPress(char& key) {
  // A code holds no Enter, so the modes a key switches on come before the start routine.
  operator_.Key(key);
  if ((!port_.IsOpen() || imageHeld_) && key == kEnter) StartUpgrade();
}

void TStation::ImageChosen() {
  if (ended_ || visits_.Serving() || (!port_.IsOpen() && !imageHeld_)) return;
  try {
    StartUpgrade();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TStation::TypeKey(char key) {
  if (ended_) return;
  try {
    char k = key;
    FormKeyPress(k);
  } catch (...) {
    HandleException(std::current_exception());
  }
}

// --- the host, for the engine ------------------------------------------------------------

void TStation::Log(const std::string& line) { display_.Log(line); }

void TStation::SetDownloadProgress(int percent) { display_.SetDownloadProgress(percent); }

void TStation::SetFlashProgress(int percent) { display_.SetFlashProgress(percent); }

void TStation::SetFileSizeLabel(const std::string& text) { view_.SetFileSizeLabel(text); }

void TStation::SetTargetSummary(const std::string& text) { view_.SetTargetSummary(text); }

void TStation::Beep() { view_.Beep(); }

void TStation::ShowMessage(const std::string& text) { display_.Message(text); }

void TStation::EndApplication() {
  // Unattended, a box of a model this image does not serve is recorded and the next box
  // is served: one wrong box must not end a shift. The refused box is still on the line and
  // waiting for an answer, so it is not woken: its restart, or the wait for the next box,
  // runs the start routine.
  // Attended, the lane ends, as a station alone does; the other lanes go on.
  run_.LaneRefused(lane_);
}

// --- the box visits ----------------------------------------------------------------------

void TStation::BoxBegan() {
  holdsBack_ = false;  // a box that spoke up unwoken is served all the same
  visits_.Began(ImageFactsOf(engine_, image_));
  view_.BoxBegan();
}

void TStation::BoxEnded(TBoxResult result, const std::string& reason) {
  visits_.Ended(engine_.Box(), result, reason);
  view_.BoxEnded(engine_.Box(), result);
}

void TStation::StartOver(const std::string& reason) {
  // In the log too: the window's operator must see why the box was given up.
  if (!reason.empty()) Log("> Box given up: " + reason);
  if (!ended_ && port_.IsOpen()) StartUpgrade();
}

void TStation::HandleException(std::exception_ptr e) {
  const std::string message = va::VaExceptionMessage(e);
  if (!loop_.OnLoopThread()) {
    display_.Report(message);  // only the loop's thread may show a box
    return;
  }
  ShowMessage(message);
}

}  // namespace stbup
