#include "FrontEnd.h"
#include "Main.h"

// Runs the tool with this platform's window front end, which may be absent.
int main(int argc, char** argv) { return stbup::Main(argc, argv, stbup::WindowFrontEnd().get()); }
