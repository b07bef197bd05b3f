// The arguments as the system has them, in UTF-16, so that any name reaches the tool
// (--record C:\Users\Jürgen\boxes.jsonl); the tool keeps UTF-8.
#include <string>
#include <vector>

#include "FrontEnd.h"
#include "Main.h"
#include "VaWin32Text.h"

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(va::VaUtf8(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return stbup::Main(argc, argv.data(), stbup::WindowFrontEnd().get());
}
