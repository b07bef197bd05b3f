// The arguments as the system has them, in UTF-16, so that any name reaches the tool
// (--record C:\Users\Jürgen\boxes.jsonl); the tool keeps UTF-8.
#include <windows.h>

#include <string>
#include <vector>

#include "Main.h"

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, a.data(), n, nullptr, nullptr);
    a.resize(a.size() - 1);  // the terminator
    args.push_back(std::move(a));
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return stbup::Main(argc, argv.data());
}
