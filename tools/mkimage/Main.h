// mkimage's main routine; each system's entry point hands it the arguments as UTF-8.
#pragma once

namespace stbup {

int MkimageMain(int argc, char** argv);

}  // namespace stbup
