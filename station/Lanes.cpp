#include "Lanes.h"

namespace stbup {

namespace {

// How bad a lane's exit status is: a run that could not start says most, then a lost record.
int Severity(int status) {
  switch (status) {
    case 3: return 3;
    case 4: return 2;
    case 0: return 0;
    default: return 1;
  }
}

// A line of the lane's, marked with it.
TLineSink Marked(const TLineSink& sink, const std::string& lane) {
  if (!sink) return nullptr;
  return [sink, prefix = lane + ": "](const std::string& line) { sink(prefix + line); };
}

}  // namespace

TLanes::TLanes(TStationLoop& loop, const std::vector<TStationView*>& views,
               const TStationOptions& options, const std::vector<std::string>& ports)
    : loop_(loop), run_(options.Boxes) {
  const std::vector<std::string> names = ports.empty() ? std::vector<std::string>{options.Port} : ports;
  const bool several = names.size() > 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    TStationOptions o = options;
    o.Port = names[i];
    if (several) {
      o.Lane = names[i];
      o.Echo = Marked(options.Echo, names[i]);
    }
    TStationView* view = i < views.size() ? views[i] : nullptr;
    if (!view) view = blankViews_.emplace_back(std::make_unique<TStationView>()).get();
    lanes_.push_back(std::make_unique<TStation>(loop, *view, std::move(o), &run_));
  }
  run_.OnEnd = [this] {
    // Not one more wake-up byte on any line: the run is over.
    for (auto& lane : lanes_) lane->StopWakeUpTimer();
    loop_.Post([this] { Exit(); });
  };
  run_.OnSlotFreed = [this] {
    loop_.Post([this] {
      for (auto& lane : lanes_) lane->WakeIfWaiting();
    });
  };
  loop_.SetErrorHandler([this](std::exception_ptr e) { lanes_.front()->HandleException(e); });
}

TLanes::~TLanes() {
  loop_.SetErrorHandler(nullptr);
  run_.OnEnd = nullptr;
  run_.OnSlotFreed = nullptr;
}

void TLanes::Start() {
  for (auto& lane : lanes_) {
    lane->Start();
    if (lane->ExitStatus() == 3) return;  // the run ends: no more ports opened for it
  }
}

void TLanes::Exit() {
  if (ended_) return;
  ended_ = true;
  for (auto& lane : lanes_) lane->Exit1Click();
}

void TLanes::TypeKey(char key) {
  for (auto& lane : lanes_) lane->TypeKey(key);
}

int WorstExitStatus(const std::vector<int>& statuses) {
  int worst = 0;
  for (const int status : statuses)
    if (Severity(status) > Severity(worst)) worst = status;
  return worst;
}

int TLanes::ExitStatus() const {
  std::vector<int> statuses;
  for (const auto& lane : lanes_) statuses.push_back(lane->ExitStatus());
  return WorstExitStatus(statuses);
}

}  // namespace stbup
