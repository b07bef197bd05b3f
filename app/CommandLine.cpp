#include "CommandLine.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <string>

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

// OPTION is "-name" or "--name", its value already split off.
const TQtOption* QtOption(const std::string& option) {
  const std::size_t dashes = option.rfind("--", 0) == 0 ? 2 : 1;
  for (const TQtOption& q : kQtOptions)
    if (option.compare(dashes, std::string::npos, q.name) == 0) return &q;
  return nullptr;
}

// Digits alone: from_chars would also take a '-', atoi a '+', blanks and trailing text.
std::optional<int> Number(const std::string& text, int lowest, int highest) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  int n = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, n);
  if (error != std::errc() || at != end || n < lowest || n > highest) return std::nullopt;
  return n;
}

}  // namespace

int TCommandLine::BoxTimeoutSeconds() const {
  if (BoxTimeout >= 0) return BoxTimeout;
  return Boxes > 0 || !Record.empty() ? 60 : 0;
}

int TCommandLine::FlashTimeoutSeconds() const {
  if (FlashTimeout >= 0) return FlashTimeout;
  return Boxes > 0 || !Record.empty() ? 600 : 0;
}

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
  TCommandLine c;
  auto fail = [&c](const std::string& why) {
    if (c.Error.empty()) c.Error = "stbup: " + why;
  };
  // Options that take one value are given once: with two, which one was meant is a guess.
  std::set<std::string> given;
  for (int i = 1; i < argc && c.Error.empty(); ++i) {
    const std::string whole = argv[i];
    if (whole.empty()) {
      fail("an argument is empty");
      break;
    }
    std::string arg = whole;
    std::optional<std::string> inlineValue;
    if (arg.front() == '-') {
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
    // A name that starts with '-' must come with '=': "--port --headless" is a slip, and
    // taking --headless as the port would also lose it as an option.
    auto name = [&](std::string& field, const char* what, const char* placeholder) {
      const auto v = value();
      if (!v) return;
      if (v->empty())
        fail(arg + " needs a " + what);
      else if (!inlineValue && v->front() == '-')
        fail(arg + " needs a " + what + ", not '" + *v + "' (" + arg + "=" + placeholder +
             " takes one that starts with '-')");
      else
        field = *v;
    };
    auto timeout = [&](int& field) {
      const auto v = value();
      if (!v) return;
      if (const auto n = Number(*v, 0, kMaxTimeoutSeconds))
        field = *n;
      else
        fail(arg + " needs 0 (off) or a whole number of seconds from 1 to " +
             std::to_string(kMaxTimeoutSeconds) + ", not '" + *v + "'");
    };
    // --port is given once per lane.
    const bool single = arg == "--record" || arg == "--image" || arg == "--boxes" ||
                        arg == "--box-timeout" || arg == "--flash-timeout";
    if (single && !given.insert(arg).second) {
      fail(arg + " is given more than once");
      break;
    }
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
      std::string port;
      name(port, "port name", "NAME");
      if (!port.empty() && std::find(c.Ports.begin(), c.Ports.end(), port) != c.Ports.end())
        fail("--port is given more than once with " + port + ": a port serves one lane");
      else if (!port.empty())
        c.Ports.push_back(port);
    } else if (arg == "--record") {
      name(c.Record, "file name", "FILE");
    } else if (arg == "--image") {
      name(c.Image, "file name", "FILE");
    } else if (arg == "--boxes") {
      if (const auto v = value()) {
        if (const auto n = Number(*v, 1, std::numeric_limits<int>::max()))
          c.Boxes = *n;
        else
          fail("--boxes needs a whole number of boxes, 1 or more, not '" + *v + "'");
      }
    } else if (arg == "--box-timeout") {
      timeout(c.BoxTimeout);
    } else if (arg == "--flash-timeout") {
      timeout(c.FlashTimeout);
    } else if (const TQtOption* q = arg.front() == '-' ? QtOption(arg) : nullptr) {
      // Qt's own options stay for Qt; their values are Qt's to judge, but must be there.
      if (!q->value) {
        if (inlineValue) fail("option '" + arg + "' takes no value");
      } else if (const auto v = value(); v && v->empty()) {
        fail("option '" + arg + "' needs a value");
      }
    } else {
      fail("unknown option '" + whole + "'");
    }
  }
  const bool alone = c.ListPorts || c.Version || c.Help;
  if (c.Error.empty() && alone && argc > 2)
    fail("--list-ports, --version and --help stand alone");
  return c;
}

}  // namespace stbup
