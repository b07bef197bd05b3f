#include "Replies.h"

#include <algorithm>
#include <cstdlib>

namespace boxsim {

const ReplyRow* FindImageType(std::string_view type) {
  for (const auto& row : kReplyTable)
    if (row.type == type) return &row;
  return nullptr;
}

Expectations Expect(const Options& o) {
  const ReplyRow& row = *FindImageType(o.type);
  Expectations e;
  e.reportedHw = o.hw;
  switch (o.family) {
    case Family::kL: {
      e.idRequest = "BL_INFO_END";
      const long word = std::strtol(o.loader.c_str(), nullptr, 16);
      e.idReply = std::string(word == 0x1022 ? row.infoEnd1022 : row.infoEndOther);
      const bool served = std::find(std::begin(kServedModels), std::end(kServedModels), o.model) !=
                          std::end(kServedModels);
      if (o.refuse) {
        // The second byte carries the front-panel and tuner bits; flipping the front-panel
        // bits keeps the box outside the near-match rule, so only an operator mode lets it in.
        e.reportedHw[1] ^= 0xC0;
      }
      if (!served) {
        e.ack = false;
        e.silentBecause = "model " + o.model + " is not one the PC serves";
      } else if (o.refuse && o.pcMode == PcMode::kNormal) {
        e.ack = false;
        e.silentBecause = "hardware " + FormatVersion(e.reportedHw, '.') +
                          " does not match the image's " + FormatVersion(o.hw, '.');
      }
      break;
    }
    case Family::kV: {
      e.idRequest = "BL_FLASH_END";
      // The REQUEST_V digits override the operator's supervisor mode: on for 291, off otherwise.
      const long word = std::strtol(o.loader.c_str(), nullptr, 16);
      const bool left = o.loader == "291" || word == 0x290;
      e.idReply = std::string(left ? row.flashEndSuper : row.flashEndNormal);
      break;
    }
    case Family::kMode:
      e.idRequest = "REQUEST_MODE";
      e.idReply = std::string(o.pcMode == PcMode::kSupervisor ? row.modeSuper : row.modeNormal);
      break;
  }
  return e;
}

}  // namespace boxsim
