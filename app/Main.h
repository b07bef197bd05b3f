// The tool's main routine; each system's entry point hands it the arguments as UTF-8.
#pragma once

namespace stbup {

class TFrontEnd;

// `window`: the build's window front end (WindowFrontEnd()), or none: every run is headless.
int Main(int argc, char** argv, TFrontEnd* window);

}  // namespace stbup
