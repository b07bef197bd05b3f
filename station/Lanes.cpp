#include "Lanes.h"

#include <algorithm>

#include "VaPorts.h"

namespace stbup {

namespace {

// A line of the lane's, marked with it.
TLineSink Marked(const TLineSink& sink, const std::string& lane) {
  if (!sink) return nullptr;
  return [sink, prefix = lane + ": "](const std::string& line) { sink(prefix + line); };
}

}  // namespace

TLanes::TLanes(TStationLoop& loop, const std::vector<TStationView*>& views,
               const TStationOptions& options, const std::vector<std::string>& ports)
    : loop_(loop), options_(options), run_(loop, {options.Boxes, options.Unattended}) {
  run_.ChooseImage(options.ImageFile);
  Build(ports, views);
  run_.OnEnd = [this] { Exit(); };
  loop_.SetErrorHandler([this](std::exception_ptr e) { lanes_.front()->HandleException(e); });
}

void TLanes::Build(const std::vector<std::string>& ports, const std::vector<TStationView*>& views) {
  const std::vector<std::string> names = ports.empty() ? std::vector<std::string>{options_.Port} : ports;
  const bool several = names.size() > 1;
  blankViews_.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    TStationOptions o = options_;
    o.Port = names[i];
    if (several) {
      o.Lane = names[i];
      o.Echo = Marked(options_.Echo, names[i]);
      o.WritesSettings = i == 0;
    }
    TStationView* view = i < views.size() ? views[i] : nullptr;
    if (!view) view = blankViews_.emplace_back(std::make_unique<TStationView>()).get();
    lanes_.push_back(std::make_unique<TStation>(loop_, *view, std::move(o), &run_));
  }
}

TLanes::~TLanes() {
  loop_.SetErrorHandler(nullptr);
  run_.OnEnd = nullptr;
}

void TLanes::Start() {
  for (auto& lane : lanes_) {
    lane->Start();
    if (run_.Ended()) return;  // it could not start: no more ports opened for it
  }
  run_.Started();
}

void TLanes::Exit() {
  if (ended_) return;
  ended_ = true;
  run_.StopAsked();
  for (auto& lane : lanes_) lane->Exit1Click();
}

bool TLanes::AskExit() {
  if (!ended_ && Serving()) {
    if (!run_.Policy().Ended()) lanes_.front()->Log("> Exit waits for the boxes being served");
    run_.ExitAsked();
    return false;
  }
  Exit();
  return true;
}

bool TLanes::Serving() const {
  for (const auto& lane : lanes_)
    if (lane->Serving()) return true;
  return false;
}

void TLanes::TypeKey(char key) {
  for (auto& lane : lanes_) lane->TypeKey(key);
}

void TLanes::LetOperatorChange(TViewMaker views, std::function<void()> changed) {
  views_ = std::move(views);
  changed_ = std::move(changed);
}

bool TLanes::CanChange() const {
  // Nor while a lane's message box is open: the change would take the lane away under it.
  return views_ && CanChooseImage();
}

bool TLanes::CanChooseImage() const {
  if (ended_ || changing_ || run_.Ended()) return false;
  for (const auto& lane : lanes_)
    if (lane->Serving() || lane->ShowingMessage()) return false;
  return true;
}

bool TLanes::ChooseImage(const std::string& file) {
  if (!CanChooseImage()) return false;
  run_.ChooseImage(file);
  for (const std::string& failure : TStationSettings::SaveImageFile(file))
    if (options_.Report) options_.Report(failure);
  for (auto& lane : lanes_) lane->ImageChosen();
  return true;
}

std::vector<std::string> TLanes::Ports() const {
  std::vector<std::string> ports;
  for (const auto& lane : lanes_) ports.push_back(lane->Port().DeviceName());
  return ports;
}

std::vector<TLanes::TPortChoice> TLanes::FreePorts() const {
  const std::vector<std::string> taken = Ports();
  const auto isTaken = [&taken](const std::string& name) {
    return std::find(taken.begin(), taken.end(), name) != taken.end();
  };
  std::vector<std::string> names;
  for (const std::string& name : TStationView::PortNames())
    if (!isTaken(name) && TPortKeeper::Present(name)) names.push_back(name);
  const std::vector<va::TVaPortInfo> present = va::VaListPorts();
  for (std::size_t i = 0; i < present.size(); ++i) {
    // Where the system names its ports COMn that is the name; else the n-th maps to COMn.
    const std::string& node = present[i].Node;
    names.push_back(node.rfind("COM", 0) == 0 ? node : "COM" + std::to_string(i + 1));
  }
  std::vector<std::string> free;
  for (const std::string& name : names)
    if (!isTaken(name) && std::find(free.begin(), free.end(), name) == free.end()) free.push_back(name);
  const std::vector<std::string> devices = TPortKeeper::Tips(free, present);
  std::vector<TPortChoice> choices;
  for (std::size_t i = 0; i < free.size(); ++i) choices.push_back({free[i], devices[i]});
  return choices;
}

bool TLanes::AddLane(const std::string& port) {
  const std::vector<std::string> ports = Ports();
  if (port.empty() || std::find(ports.begin(), ports.end(), port) != ports.end()) return false;
  return Change([port](std::vector<std::string>& lanes) {
    if (std::find(lanes.begin(), lanes.end(), port) != lanes.end()) return false;
    lanes.push_back(port);
    return true;
  });
}

bool TLanes::RemoveLane(std::size_t index) {
  const std::vector<std::string> ports = Ports();
  if (index == 0 || index >= ports.size()) return false;
  // By its port: a change asked for before this one may have moved it.
  return Change([port = ports[index]](std::vector<std::string>& lanes) {
    const auto at = std::find(lanes.begin() + 1, lanes.end(), port);
    if (at == lanes.end()) return false;
    lanes.erase(at);
    return true;
  });
}

bool TLanes::Change(std::function<bool(std::vector<std::string>&)> edit) {
  if (!CanChange()) return false;
  // Not within the click or the step that asked: the lanes' views go with them. The change
  // is made to the lanes as they are then, after any asked for before it.
  loop_.Post([this, edit = std::move(edit)] {
    std::vector<std::string> ports = Ports();
    if (!CanChange() || !edit(ports)) return;
    changing_ = true;  // a message box of a lane's start turns the loop: no change within it
    for (auto& lane : lanes_) lane->Close();
    lanes_.clear();
    for (const std::string& failure : TStationSettings::SaveLanes(ports))
      if (options_.Report) options_.Report(failure);
    // One lane is the station alone again, on its stored port (which the first lane wrote).
    const std::vector<std::string> named = ports.size() > 1 ? ports : std::vector<std::string>{};
    Build(named, views_(named));
    for (auto& lane : lanes_) lane->Start();
    changing_ = false;
    if (changed_) changed_();
  });
  return true;
}

int TLanes::ExitStatus() { return run_.ExitStatus(); }

}  // namespace stbup
