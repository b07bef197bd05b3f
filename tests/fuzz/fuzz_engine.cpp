// The receive path with whatever the box may send, over a valid image so that downloads
// really happen.
//
// Input: a mode byte (bit 0 supervisor, bit 1 engineer, bit 2 a refusing port, bits 3-5 how
// often it refuses), an image choice (see Image()), a separator byte, then the box's bytes
// cut at the separator into what each ReadText returns. An empty piece ends a read (the next
// piece comes with the next receive event); a piece of one byte sets the modes from its
// bits 0 and 1 between two reads, as the operator's keys do.
#include "FuzzEngine.h"

using namespace stbup_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t modes = data[0];
  const char sep = static_cast<char>(data[2]);
  Rig rig(OpenerOver(Image(data[1])));
  rig.host.reenter = true;
  rig.port.refuseEvery = modes & 0x04 ? 2 + ((modes >> 3) & 7) : 0;
  rig.engine.SupervisorMode = modes & 0x01;
  rig.engine.EngineerMode = modes & 0x02;
  FUZZ_CHECK(rig.engine.LoadImage(), "a valid image is refused");

  auto receive = [&] {
    try {
      rig.engine.VaComm1RxChar();
    } catch (const ERefused&) {
      // Ends the handling of this read; what is still in the port comes with the next one.
    }
    CheckInvariants(rig.engine, rig.host);
  };

  const std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::size_t from = 0;
  while (from <= input.size() && !rig.port.ended) {
    std::size_t end = input.find(sep, from);
    if (end == std::string::npos) end = input.size();
    std::string piece = input.substr(from, end - from);
    from = end + 1;
    if (piece.size() == 1) {
      receive();
      rig.engine.SupervisorMode = piece[0] & 0x01;
      rig.engine.EngineerMode = piece[0] & 0x02;
    } else if (piece.empty()) {
      receive();
    } else {
      rig.port.chunks.push_back(std::move(piece));
    }
  }
  // Each read takes at least one piece, so this ends.
  while (!rig.port.chunks.empty() && !rig.port.ended) receive();
  return 0;
}
