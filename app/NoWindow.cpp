// A build without a window: every run is headless.
#include "FrontEnd.h"

namespace stbup {

std::unique_ptr<TFrontEnd> WindowFrontEnd() { return nullptr; }

}  // namespace stbup
