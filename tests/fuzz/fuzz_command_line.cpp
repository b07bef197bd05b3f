// The command line with any arguments: it ends in a usage error or in options that hold
// together, never in an exception.
//
// Input: the arguments after the program's name, each ended by a NUL byte (the last one may
// go without), so that an empty argument is a lone NUL.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FuzzCheck.h"

namespace {

// The outcome of one parse; when threw is set, line keeps its default value and must not be
// checked.
struct TParsed {
  stbup::TCommandLine line;
  bool threw = false;
};

// Builds argv as main would receive it: "stbup" first, then each argument, then a null pointer
// that argc leaves out, so two arguments give argc 3. The pointers come from args, which outlives
// the call.
TParsed Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"stbup"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  TParsed p;
  try {
    p.line = stbup::ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const std::exception& e) {
    // The exception's message goes to stderr, ahead of the caller's failed check that aborts.
    std::fprintf(stderr, "exception: %s\n", e.what());
    p.threw = true;
  } catch (...) {
    p.threw = true;
  }
  return p;
}

// The argument list shown in a failed check.
std::string Shown(const std::vector<std::string>& args) {
  std::string s;
  // The brackets make empty arguments and spaces visible, so {"", "a b"} shows as "[][a b]".
  for (const std::string& a : args) s += "[" + a + "]";
  return s;
}

// VALUE came as "OPTION VALUE" or as "OPTION=VALUE".
bool Given(const std::vector<std::string>& args, const std::string& option,
           const std::string& value) {
  // Either form counts; the separate form needs an argument after the option, so a trailing
  // "--port" matches nothing.
  for (std::size_t k = 0; k < args.size(); ++k)
    if ((args[k] == option && k + 1 < args.size() && args[k + 1] == value) ||
        args[k] == option + "=" + value)
      return true;
  return false;
}

bool InRange(int seconds) {
  // Callers test -1, the value for an option not given, on its own before this.
  return seconds >= 0 && seconds <= stbup::kMaxTimeoutSeconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Each NUL ends an argument, and the loop stops once from reaches the end, so "a\0\0b" gives
  // ["a", "", "b"] while "a\0" gives only ["a"]. At most 64 arguments are taken.
  for (std::size_t from = 0; from < input.size() && args.size() < 64;) {
    const std::size_t end = input.find('\0', from);
    // With no NUL left, the rest of the input becomes the last argument.
    args.push_back(input.substr(from, end == std::string::npos ? end : end - from));
    from = end == std::string::npos ? input.size() : end + 1;
  }

  const TParsed p = Parse(args);
  FUZZ_CHECK(!p.threw, "an exception escaped for %s", Shown(args).c_str());
  const stbup::TCommandLine& c = p.line;
  // A rejected line is checked only for its prefix; everything below holds for accepted ones.
  if (!c.Error.empty()) {
    FUZZ_CHECK(c.Error.rfind("stbup: ", 0) == 0, "error without the tool's name: %s",
               c.Error.c_str());
    return 0;
  }

  const std::string shown = Shown(args);
  for (const std::string& a : args)
    FUZZ_CHECK(!a.empty(), "took an empty argument: %s", shown.c_str());
  // -1 means the option was absent, yet the seconds accessors must stay in range in every case.
  FUZZ_CHECK(c.BoxTimeout == -1 || InRange(c.BoxTimeout), "box time-out %d", c.BoxTimeout);
  FUZZ_CHECK(c.FlashTimeout == -1 || InRange(c.FlashTimeout), "flash time-out %d", c.FlashTimeout);
  FUZZ_CHECK(InRange(c.BoxTimeoutSeconds()) && InRange(c.FlashTimeoutSeconds()),
             "time-outs %d and %d s", c.BoxTimeoutSeconds(), c.FlashTimeoutSeconds());
  FUZZ_CHECK(c.Boxes >= 0, "%d boxes", c.Boxes);
  for (const std::string& port : c.Ports)
    FUZZ_CHECK(Given(args, "--port", port), "a port that was not given: %s", shown.c_str());
  if (!c.Record.empty())
    FUZZ_CHECK(Given(args, "--record", c.Record), "a record that was not given: %s", shown.c_str());
  // Summing the three flags as integers checks that exactly one is set, and it must be the only
  // argument.
  if (c.ListPorts || c.Version || c.Help)
    FUZZ_CHECK(args.size() == 1 && c.ListPorts + c.Version + c.Help == 1 && !c.Unattended(),
               "a stand-alone option among others: %s", shown.c_str());

  // Whatever is accepted stops being so with a stray argument before or after it.
  for (const char* stray : {"", "-", "--", "--=x", "stray"}) {
    // Each stray is tried both appended and prepended, the empty argument and a bare "--"
    // included; both placements must yield an error.
    std::vector<std::string> more = args;
    more.push_back(stray);
    const TParsed after = Parse(more);
    FUZZ_CHECK(!after.threw && !after.line.Error.empty(), "took %s", Shown(more).c_str());
    more.pop_back();
    more.insert(more.begin(), stray);
    const TParsed before = Parse(more);
    FUZZ_CHECK(!before.threw && !before.line.Error.empty(), "took %s", Shown(more).c_str());
  }

  // The options written out again read back as the same.
  if (c.ListPorts || c.Version || c.Help) return 0;
  // Only the "=" form is written, and Boxes 0 or a negative time-out is left out, so the
  // comparison below requires a parse without those options to give 0 and -1.
  std::vector<std::string> again;
  if (c.Headless) again.push_back("--headless");
  if (c.EchoLog) again.push_back("--echo-log");
  for (const std::string& port : c.Ports) again.push_back("--port=" + port);
  if (!c.Record.empty()) again.push_back("--record=" + c.Record);
  if (c.Boxes > 0) again.push_back("--boxes=" + std::to_string(c.Boxes));
  if (c.BoxTimeout >= 0) again.push_back("--box-timeout=" + std::to_string(c.BoxTimeout));
  if (c.FlashTimeout >= 0) again.push_back("--flash-timeout=" + std::to_string(c.FlashTimeout));
  const TParsed r = Parse(again);
  FUZZ_CHECK(!r.threw && r.line.Error.empty(), "%s written out as %s: %s", shown.c_str(),
             Shown(again).c_str(), r.line.Error.c_str());
  const stbup::TCommandLine& d = r.line;
  // Ports compares as a vector, so their order and any duplicates must survive the round trip.
  FUZZ_CHECK(d.Headless == c.Headless && d.EchoLog == c.EchoLog && d.Ports == c.Ports &&
                 d.Record == c.Record && d.Boxes == c.Boxes && d.BoxTimeout == c.BoxTimeout &&
                 d.FlashTimeout == c.FlashTimeout,
             "%s written out as %s reads back otherwise", shown.c_str(), Shown(again).c_str());
  return 0;
}
