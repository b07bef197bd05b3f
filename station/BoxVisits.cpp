#include "BoxVisits.h"

#include <vector>

#include "VaPorts.h"

namespace stbup {

namespace {

constexpr int kProgressCheck = 250;  // how often a served box's progress is looked at

}  // namespace

TImageFacts ImageFactsOf(const TUpgradeEngine& engine, const TImageOpener& open,
                         const std::string& sha256) {
  TImageFacts f;
  const TUpgradeImage& image = engine.Image;
  f.Type = image.ImageType;
  f.Model = image.ImageModelName;
  f.Hw = engine.Panel.edHV;
  f.Sw = engine.Panel.edSV;
  f.StartBlock = image.StartBlock;
  f.Blocks = image.BlockCount;
  if (open)
    if (auto stream = open()) f.Bytes = static_cast<std::uint64_t>(stream->Size());
  f.Sha256 = sha256;
  return f;
}

TBoxVisits::TBoxVisits(TStationLoop& loop, const TStationOptions& options, THooks hooks,
                       TStationRun& run)
    : options_(options),
      hooks_(std::move(hooks)),
      run_(run),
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
    ledger_ = std::make_unique<TBoxLedger>(run_.Record(), options_.Record, options_.Report,
                                           options_.Lane, [this] { return run_.NextVisit(); });
}

std::string TBoxVisits::OpenRecord() {
  if (!options_.Unattended || options_.Record.empty()) return {};
  return run_.OpenRecord(options_.Record);
}

void TBoxVisits::StartFailed(const std::string& why) {
  startFailed_ = true;
  run_.Record().Discard();  // an empty record file the run made says nothing
  if (options_.Report) options_.Report("stbup: " + why);
}

void TBoxVisits::PortOpened(const std::string& port, const std::string& device) {
  if (!ledger_) return;
  facts_ = TStationFacts{};
  facts_.Host = HostName();
  facts_.Port = port;
  facts_.Device = device;
  for (const va::TVaPortInfo& p : va::VaListPorts())
    if (p.Path() == device || p.Node == device) facts_.Adapter = p.Product;
}

void TBoxVisits::Began(const TImageFacts& image) {
  // A box that speaks up after the run was told to end, even in the same batch of bytes as
  // the last box's end, is not served for it.
  if (Closed()) return;
  open_ = true;
  lostUnserved_ = false;
  nextBox_.Stop();
  // A box that speaks up unwoken (one given up and still talking, say) is served all the same,
  // and the lane must not be woken in the middle of its dialogue when a slot comes free.
  waitsForSlot_ = false;
  if (!holdsSlot_) {
    holdsSlot_ = true;
    run_.ForceSlot();
  }
  if (ledger_) ledger_->Begin(facts_, image);
  if (options_.BoxTimeoutSeconds > 0 || options_.FlashTimeoutSeconds > 0)
    boxTimer_.Start(kProgressCheck);
}

void TBoxVisits::Ended(const TBoxReport& box, TBoxResult result, const std::string& reason) {
  boxTimer_.Stop();
  if (!open_) return;
  open_ = false;
  if (result != TBoxResult::Lost) run_.BoxEnded();
  GiveSlot();
  if (!ledger_) return;
  ledger_->End(box, result, reason);
  if (result == TBoxResult::Lost) {
    lostUnserved_ = true;  // the reconnect serves it again, or the run ends with it unserved
    return;
  }
  if (run_.Done()) {
    nextBox_.Stop();
    if (!stopped_) run_.End();
    return;
  }
  if (!Closed()) nextBox_.Start(options_.NextBoxWaitMs);
}

bool TBoxVisits::TakeSlot() {
  if (!holdsSlot_) holdsSlot_ = run_.TakeSlot();
  waitsForSlot_ = !holdsSlot_;
  return holdsSlot_;
}

void TBoxVisits::GiveSlot() {
  if (!holdsSlot_) return;
  holdsSlot_ = false;
  run_.GiveSlot();
}

void TBoxVisits::Stop() {
  stopped_ = true;
  waitsForSlot_ = false;
  boxTimer_.Stop();
  nextBox_.Stop();
}

int TBoxVisits::ExitStatus() const {
  if (!options_.Unattended) return 0;
  if (startFailed_) return 3;
  if (ledger_->RecordFailed()) return 4;
  if (!ledger_->AllUpgraded() || lostUnserved_) return 1;
  if (run_.Boxes() > 0 && run_.Ended() < run_.Boxes()) return 1;
  return 0;
}

}  // namespace stbup
