/*
 * Passes the POSIX command line unchanged to MkimageMain and returns its status.
 */
#include "Main.h"

int main(int argc, char** argv) { return stbup::MkimageMain(argc, argv); }
