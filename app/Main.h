// The tool's main routine; each system's entry point hands it the arguments as UTF-8.
#pragma once

namespace stbup {

int Main(int argc, char** argv);

}  // namespace stbup
