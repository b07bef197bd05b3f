#include "BoxVisits.h"

#include <vector>

#include "VaPorts.h"

namespace stbup {

namespace {

constexpr int kProgressCheck = 250;  // how often a served box's progress is looked at

// The product name of the adapter behind `device`, where the port list knows it.
std::string AdapterOf(const std::string& device) {
  std::string adapter;
  try {
    for (const va::TVaPortInfo& p : va::VaListPorts())
      if (p.Path() == device || p.Node == device) adapter = p.Product;
  } catch (...) {
    // A record without the adapter's name is still the box's record.
  }
  return adapter;
}

}  // namespace

TImageFacts ImageFactsOf(const TUpgradeEngine& engine, const TStationImage& taken) {
  TImageFacts f;
  const TUpgradeImage& image = engine.Image;
  f.Type = image.ImageType;
  f.Model = image.ImageModelName;
  f.Hw = engine.Panel.edHV;
  f.Sw = engine.Panel.edSV;
  f.StartBlock = image.StartBlock;
  f.Blocks = image.BlockCount;
  f.Bytes = taken.Bytes();
  f.Sha256 = taken.Sha256();
  f.File = taken.File();
  return f;
}

TBoxVisits::TBoxVisits(TStationLoop& loop, const TStationOptions& options, THooks hooks,
                       TStationRun& run, int lane)
    : options_(options),
      hooks_(std::move(hooks)),
      run_(run),
      lane_(lane),
      boxTimer_(loop,
                [this] {
                  const std::string reason = hooks_.CheckTimeouts();
                  if (!reason.empty()) hooks_.StartOver(reason);
                }),
      nextBox_(loop, [this] {
        nextBox_.Stop();
        if (!Closed()) hooks_.StartOver({});
      }) {
  if (options_.Unattended)
    ledger_ = std::make_unique<TBoxLedger>(&run_.Record(), options_.Record, options_.Report,
                                           options_.Lane, [this] { return run_.NextVisit(); });
}

std::string TBoxVisits::OpenRecord() {
  if (!options_.Unattended || options_.Record.empty()) return {};
  return run_.OpenRecord(options_.Record);
}

void TBoxVisits::StartFailed(const std::string& why) {
  run_.Record().Discard();  // an empty record file the run made says nothing
  if (options_.Report) options_.Report("stbup: " + why);
  run_.StartFailed();
}

void TBoxVisits::PortOpened(const std::string& port, const std::string& device) {
  if (!ledger_) return;
  facts_ = TStationFacts{};
  facts_.Host = HostName();
  facts_.Port = port;
  facts_.Device = device;
  adapter_ = {};
  if (run_.Record().IsOpen()) adapter_ = run_.Record().Ahead([device] { return AdapterOf(device); });
}

void TBoxVisits::Began(const TImageFacts& image) {
  // A box that speaks up after the run was told to end, even in the same batch of bytes as
  // the last box's end, is not served for it.
  if (Closed()) return;
  open_ = true;
  nextBox_.Stop();
  run_.BoxBegan(lane_);
  if (ledger_) ledger_->Begin(facts_, image, adapter_);
  if (options_.BoxTimeoutSeconds > 0 || options_.FlashTimeoutSeconds > 0)
    boxTimer_.Start(kProgressCheck);
}

void TBoxVisits::Ended(const TBoxReport& box, TBoxResult result, const std::string& reason) {
  boxTimer_.Stop();
  if (!open_) return;
  open_ = false;
  // A record that cannot be written says so to the run itself, later (TStationRun).
  if (ledger_) ledger_->End(box, result, reason);
  run_.BoxEnded(lane_, result);
  // A lost box is served again when its port is back; the run's end, if this was its last box,
  // comes from the run.
  if (!ledger_ || result == TBoxResult::Lost || Closed()) return;
  nextBox_.Start(options_.NextBoxWaitMs);
}

void TBoxVisits::Stop() {
  stopped_ = true;
  boxTimer_.Stop();
  nextBox_.Stop();
}

}  // namespace stbup
