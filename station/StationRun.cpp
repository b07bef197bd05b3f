#include "StationRun.h"

namespace stbup {

std::string TStationRun::OpenRecord(const std::string& path) {
  if (!recordOpened_) {
    recordOpened_ = true;
    recordError_ = record_.Open(path);
  }
  return recordError_;
}

bool TStationRun::TakeSlot() {
  if (boxes_ > 0 && ended_ + held_ >= boxes_) return false;
  ++held_;
  return true;
}

void TStationRun::GiveSlot() {
  if (held_ > 0) --held_;
  if (!Done() && OnSlotFreed) OnSlotFreed();
}

void TStationRun::End() {
  if (endSaid_) return;
  endSaid_ = true;
  if (OnEnd) OnEnd();
}

}  // namespace stbup
