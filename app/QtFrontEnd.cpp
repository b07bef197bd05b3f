// The Qt window's front end: Qt's loop and the window of TMainFrm.
#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "FrontEnd.h"
#include "MainFrm.h"
#include "QtLoop.h"

namespace stbup {

namespace {

bool HasDisplay(int argc, char** argv) {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* value = std::getenv(v); value && *value) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "-platform", 9) == 0 || std::strncmp(argv[i], "--platform", 10) == 0)
      return true;
  return false;
}

class TQtFrontEnd : public TFrontEnd {
 public:
  int Run(int argc, char** argv, bool shown, const std::function<int(const TWindowParts&)>& serve) override {
    // The offscreen platform is set before the check, so HasDisplay sees it and a hidden run never
    // stops for want of a display.
    if (!shown) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!HasDisplay(argc, argv)) {
      std::cerr << "stbup: no display to show the window on (DISPLAY is not set); "
                   "run it with --headless, or give Qt a platform (-platform offscreen)"
                << std::endl;
      // The run exits with 3 before any Qt object exists.
      return 3;
    }
    QApplication app(argc, argv);
    TQtLoop loop;
    TMainFrm window(shown);
    // The loop and window live on this stack frame, so the parts handed to serve refer to them
    // only until Run returns.
    return serve({loop, [&window](const std::vector<std::string>& names) { return window.LaneViews(names); },
                  [&window](TStation* s, TLanes* l) { window.Attach(s, l); }, [&window] { window.show(); }});
  }
};

}  // namespace

std::unique_ptr<TFrontEnd> WindowFrontEnd() { return std::make_unique<TQtFrontEnd>(); }

}  // namespace stbup
