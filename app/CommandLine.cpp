#include "CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace stbup {

namespace {

// Qt's options and whether each takes a value; either one dash or two, "-name value" or
// "-name=value".
struct TQtOption {
  const char* name;
  bool value;
};
constexpr TQtOption kQtOptions[] = {
    {"platform", true},     {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},       {"qwindowgeometry", true},    {"qwindowicon", true},
    {"qwindowtitle", true}, {"session", true},            {"style", true},
    {"stylesheet", true},   {"display", true},            {"geometry", true},
    {"title", true},        {"name", true},               {"visual", true},
    {"ncols", true},        {"im", true},                 {"inputstyle", true},
    {"reverse", false},     {"widgetcount", false},       {"nograb", false},
    {"dograb", false},      {"sync", false},              {"qmljsdebugger", true},
};

std::optional<int> Number(const std::string& text, int lowest) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int n = std::atoi(text.c_str());
  if (n < lowest) return std::nullopt;
  return n;
}

}  // namespace

int TCommandLine::BoxTimeoutSeconds() const {
  if (BoxTimeout >= 0) return BoxTimeout;
  return Boxes > 0 || !Record.empty() ? 60 : 0;
}

std::string Usage() {
  return "usage: stbup [--echo-log] [--headless] [--port NAME] [--boxes N] [--record FILE]\n"
         "             [--box-timeout SECONDS]\n"
         "       stbup --list-ports | --version | --help";
}

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
  TCommandLine c;
  auto fail = [&c](const std::string& why) {
    if (c.Error.empty()) c.Error = "stbup: " + why;
  };
  for (int i = 1; i < argc && c.Error.empty(); ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    // The value of an option that takes one: "--name=value" or the next argument.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < argc) return std::string(argv[++i]);
      fail("option '" + arg + "' needs a value");
      return std::nullopt;
    };
    auto flag = [&](bool& field) {
      if (inlineValue) fail("option '" + arg + "' takes no value");
      field = true;
    };
    if (arg == "--headless") {
      flag(c.Headless);
    } else if (arg == "--echo-log") {
      flag(c.EchoLog);
    } else if (arg == "--list-ports") {
      flag(c.ListPorts);
    } else if (arg == "--version") {
      flag(c.Version);
    } else if (arg == "--help" || arg == "-h") {
      flag(c.Help);
    } else if (arg == "--port") {
      if (const auto v = value()) {
        if (v->empty()) fail("--port needs a port name");
        c.Port = *v;
      }
    } else if (arg == "--record") {
      if (const auto v = value()) {
        if (v->empty()) fail("--record needs a file name");
        c.Record = *v;
      }
    } else if (arg == "--boxes") {
      if (const auto v = value()) {
        const auto n = Number(*v, 1);
        if (!n) fail("--boxes needs a whole number of boxes, 1 or more, not '" + *v + "'");
        else c.Boxes = *n;
      }
    } else if (arg == "--box-timeout") {
      if (const auto v = value()) {
        const auto n = Number(*v, 0);
        if (!n) fail("--box-timeout needs a whole number of seconds, not '" + *v + "'");
        else c.BoxTimeout = *n;
      }
    } else {
      // Qt's own options stay for Qt.
      const std::string bare = arg.substr(arg.find_first_not_of('-'));
      const std::string name = bare.substr(0, bare.find('='));
      bool known = false;
      if (arg.size() > 1 && arg[0] == '-' && !name.empty()) {
        for (const TQtOption& q : kQtOptions) {
          if (name != q.name) continue;
          known = true;
          if (q.value && bare.find('=') == std::string::npos && !inlineValue) ++i;
          break;
        }
      }
      if (!known) fail("unknown option '" + std::string(argv[i]) + "'");
    }
  }
  const bool alone = c.ListPorts || c.Version || c.Help;
  if (c.Error.empty() && alone && argc > 2)
    fail("--list-ports, --version and --help stand alone");
  return c;
}

}  // namespace stbup
