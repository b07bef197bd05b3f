// What the PC must answer the box, in one place for review.
#pragma once

#include <string>
#include <string_view>

#include "Options.h"

namespace boxsim {

// One row per image type the PC can hold. Every reply goes out with nothing appended.
struct ReplyRow {
  std::string_view type;
  // BL_INFO_END (family L): loader word exactly 0x1022 / any other loader word.
  std::string_view infoEnd1022, infoEndOther;
  // BL_FLASH_END (family V): loader digits 290 or 291 (291 forces supervisor mode) / others.
  std::string_view flashEndSuper, flashEndNormal;
  // REQUEST_MODE (family MODE): PC in supervisor mode / not.
  std::string_view modeSuper, modeNormal;
};

// clang-format off
inline constexpr ReplyRow kReplyTable[] = {
    // type          BL_INFO_END           BL_FLASH_END          REQUEST_MODE
    //               1022      other       290/291   other       super     normal
    {"CODE",         " =@ %",  "PC___",    "SUPER",  "PC___",    "SUPER",  "PC___"},
    {"DATABASE",     "NONE",   "NONE",     "SUPER",  "PC___",    "SUPER",  "PC___"},
    {"QDBASE",       "NONE",   "NONE",     "SUPER",  "PC___",    "SUPER",  "PC___"},
    {"LOADER",       "NONE",   "NONE",     "BL___",  "BL___",    "BL___",  "BL___"},
    {"LOADER128K",   "NONE",   "NONE",     "BL128",  "BL128",    "SUPER",  "PC___"},
    {"ZCODE",        "NONE",   "NONE",     "zpSPR",  "UPZIP",    "SUPER",  "PC___"},
    {"JCODE",        "NONE",   "NONE",     "JIGCD",  "JIGCD",    "SUPER",  "PC___"},
    {"JLOADER",      "NONE",   "NONE",     "JIGLD",  "JIGLD",    "SUPER",  "PC___"},
    {"NONE",         "NONE",   "NONE",     "SUPER",  "PC___",    "SUPER",  "PC___"},
};
// clang-format on

// REQUEST_VERSION (family L) is answered "ack", or with nothing for a model the PC does not serve
// and for hardware that does not match the image (unless an operator mode is on): see Expect().
// The models the PC serves:
inline constexpr std::string_view kServedModels[] = {"MDL-P410Z", "MDL-P410", "MDL-PH410",
                                                     "MDL-PH410Z"};

const ReplyRow* FindImageType(std::string_view type);

struct Expectations {
  std::string idRequest;  // the line the identification reply answers
  std::string idReply;
  // Family L: what the box reports, and whether the PC must answer "ack" to it.
  Version reportedHw{};
  bool ack = true;
  std::string silentBecause;  // why the PC must not answer, when !ack
};

Expectations Expect(const Options& o);

}  // namespace boxsim
