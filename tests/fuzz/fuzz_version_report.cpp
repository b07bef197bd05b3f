// The version report with any value, after the announcements a box may have made.
//
// Input: a mode byte (bit 0 supervisor, bit 1 engineer, bits 2-4 which announcements come
// first, bits 5-7 the loader digits), an image choice (see Image()), then the value.
#include "FuzzEngine.h"

using namespace stbup_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const char* const kDigits[] = {"291", "290", "1022", "0202", "106", "", "1", "FFFFFFFFF"};
  const std::uint8_t modes = data[0];
  Rig rig(OpenerOver(Image(data[1])));
  rig.engine.SupervisorMode = modes & 0x01;
  rig.engine.EngineerMode = modes & 0x02;
  FUZZ_CHECK(rig.engine.LoadImage(), "a valid image is refused");

  const std::string digits = kDigits[modes >> 5];
  if (modes & 0x04) rig.Dispatch("REQUEST_MODE");
  if (modes & 0x08) rig.Dispatch("REQUEST_V" + digits);
  if (modes & 0x10) {
    rig.Dispatch("REQUEST_L" + digits);
    rig.Dispatch("BL_INFO_END");
  }

  const std::string value(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t writes = rig.port.writes;
  const int ends = rig.host.endApplications;
  rig.Dispatch("REQUEST_VERSION", value);
  const std::size_t sent = rig.port.writes - writes;
  FUZZ_CHECK(sent <= 1, "%zu writes for one version report", sent);
  if (sent == 1)
    FUZZ_CHECK(rig.port.lastWrite == "ack", "version report answered with something else");
  if (rig.host.endApplications != ends) FUZZ_CHECK(sent == 0, "acknowledged a model it ends for");
  if (rig.engine.BoxActive())
    FUZZ_CHECK(rig.engine.Box().Ids == value, "the report keeps another value than the box sent");

  // What follows an accepted report.
  rig.Dispatch("ACK");
  rig.Dispatch("REQUEST_BLOCK");
  rig.Dispatch("REQUEST_START_BLOCK");
  return 0;
}
