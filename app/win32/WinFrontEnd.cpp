// The Windows API window's front end: the message loop and the window of TWinMainFrm.
#include "FrontEnd.h"
// After our headers: <windows.h> defines the serial layer's EV_* and CE_*.
#include "WinLoop.h"
#include "WinMainFrm.h"

namespace stbup {

namespace {

class TWinFrontEnd : public TFrontEnd {
 public:
  int Run(int /*argc*/, char** /*argv*/, bool shown,
          const std::function<int(const TWindowParts&)>& serve) override {
    TWinLoop loop;
    TWinMainFrm window(shown);
    loop.SetPreTranslate([&window](MSG& msg) { return window.PreTranslate(msg); });
    return serve({loop, [&window](const std::vector<std::string>& names) { return window.LaneViews(names); },
                  [&window](TStation* s, TLanes* l) { window.Attach(s, l); }, [&window] { window.Show(); }});
  }
};

}  // namespace

std::unique_ptr<TFrontEnd> WindowFrontEnd() { return std::make_unique<TWinFrontEnd>(); }

}  // namespace stbup
