/*
 * Turns the command-line arguments into an Options value. Each argument is looked up first among
 * the bare flags, which are set to true, then among the options that take a value, given as
 * "--name=value" or as the next argument. Each option's handler parses and range-checks its value
 * and throws UsageError on bad input. Once every argument is read, cross-checks tie the
 * family-specific options to their family and the dependent options to the option they qualify.
 * Then the family's loader digits are defaulted and checked. The file also supplies the usage text
 * and the printed form of versions.
 */
#include "Options.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <utility>

#include "Replies.h"

namespace boxsim {

namespace {

// The text Usage() puts after its "usage:" line. The loader defaults it names, 1022 and 290, are
// the ones ParseOptions fills in below; the exit statuses it describes are not set here.
const char* const kUsageBody =
    "Plays a set-top box's boot loader on a pseudo-terminal. The first line of standard output\n"
    "is the slave device; point the tool at it. Progress goes to standard error.\n"
    "\n"
    "  --family L|V|MODE    loader family (default L)\n"
    "  --loader HEX         loader digits: four for L (default 1022), three for V (default 290)\n"
    "  --flash 1M|2M        V: flash size in the flash information block (default 2M)\n"
    "  --banner             MODE: send the 2.02 loader's banner line before REQUEST_MODE\n"
    "  --model NAME         L: model in the version report (default MDL-P410)\n"
    "  --hw HH.HH.HH        L: hardware version, the image's (default 1A.80.85)\n"
    "  --sw HH.HH.HH        L: software version (default 01.00.03)\n"
    "  --type TYPE          image type the PC holds: CODE DATABASE QDBASE LOADER LOADER128K\n"
    "                       ZCODE JCODE JLOADER NONE (default CODE)\n"
    "  --pc-mode MODE       operator mode the PC is in: normal supervisor engineer (default "
    "normal)\n"
    "  --boxes N            boxes to serve one after the other (default 1)\n"
    "  --save FILE          write the accepted blocks to FILE (each box rewrites it)\n"
    "  --link PATH          also make PATH a symbolic link to the slave\n"
    "  --corrupt-every K    answer every K-th block with 1024DOWN_ERR once; the resend must be\n"
    "                       identical\n"
    "  --silent-after K     the first box falls silent after K accepted blocks (its line\n"
    "                       goes dead); the next box waits for the PC's wake-up\n"
    "  --silent-for-ms MS   with --silent-after: the silent box restarts after MS ms (its restart\n"
    "                       notice), and the PC is to start over\n"
    "  --pull-after K       the cable is pulled after K accepted blocks: the line hangs up, the\n"
    "                       --link goes, and after --pull-for-ms a new pseudo-terminal comes\n"
    "                       back behind it, where the next box waits for the wake-up\n"
    "  --pulls N            boxes in a row whose cable is pulled (default 1)\n"
    "  --pull-for-ms MS     how long the cable stays out (default 500)\n"
    "  --hold-after K       after K accepted blocks the first box says so and waits for SIGUSR1\n"
    "                       before its next block request (or its silence or pull there)\n"
    "  --refuse             L: report a hardware version the PC must refuse; expect no \"ack\"\n"
    "  --garbage            noise before each announcement and after each restart\n"
    "  --noise BYTES        bursts of BYTES random bytes (NUL, CR, LF and 0xFF among them; no\n"
    "                       line of them is a keyword) where the PC only listens\n"
    "  --noise-at LIST      where, comma-separated: wake (after the wake-up), id (after the\n"
    "                       identification lines that want no answer), restart (before the\n"
    "                       restart notice, and after it when another box follows)\n"
    "                       (default wake,id,restart)\n"
    "  --run-on BYTES       after the first box's wake-up, a line of BYTES bytes before its end\n"
    "  --crlf               end lines with CR LF\n"
    "  --pace BAUD          each byte costs 10 bit times at BAUD, both ways\n"
    "  --pace-scope S       what --pace covers: all, id (identification of every box),\n"
    "                       first-id (identification of the first box) (default all)\n"
    "  --fast               no pauses for decoding, flash writing and restarting\n"
    "  --stats              per-block round trip percentiles on standard error\n"
    "  --timeout-ms MS      time the PC has for each reply (default 5000)\n"
    "  --wake-timeout-ms MS time to wait for the wake-up byte, 0 for ever (default 0)\n"
    "  --help\n"
    "\n"
    "Exit status: 0 when the PC answered every box correctly (upgraded with correct checksums,\n"
    "or left silent where it must refuse), 1 otherwise, 2 for a usage error.\n";

// True only when every character is a hexadecimal digit and there is at least one, so an empty
// string never passes as digits. The cast to unsigned char keeps isxdigit away from negative char
// values.
bool IsHex(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

// stol throws both on text with no digits and on values beyond a long; the catch sets used to 0 so
// both end in the same usage error. The checks then demand that the whole text was consumed, that
// it starts with a digit and that it lies in [min, max]. So "12x" fails (used 2, size 3), and so
// do " 7" and "+7", which stol alone would accept.
int ParseInt(const std::string& name, const std::string& text, int min, int max) {
  std::size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // text[0] is only read when used is nonzero, so the text is not empty there.
  if (used == 0 || used != text.size() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      v < min || v > max)
    throw UsageError(name + " wants a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not \"" + text + "\"");
  return static_cast<int>(v);
}

// Demands exactly two hex digits, a dot, two, a dot, two. The size test comes first, so text[2]
// and text[5] are always in range, and the shape check means stoi cannot throw. For example,
// "1A.80.85" gives {0x1A, 0x80, 0x85}.
Version ParseVersion(const std::string& name, const std::string& text) {
  Version v{};
  const bool shaped = text.size() == 8 && text[2] == '.' && text[5] == '.' &&
                      IsHex(text.substr(0, 2)) && IsHex(text.substr(3, 2)) &&
                      IsHex(text.substr(6, 2));
  if (!shaped) throw UsageError(name + " wants HH.HH.HH in hexadecimal, not \"" + text + "\"");
  for (int i = 0; i < 3; ++i) v[i] = std::stoi(text.substr(3 * i, 2), nullptr, 16);
  return v;
}

// The value that `text` names among `choices`.
template <typename T>
T Pick(const std::string& name, const std::string& text,
       std::initializer_list<std::pair<const char*, T>> choices) {
  // The comparison is exact and case-sensitive, and the first matching word wins. The names are
  // gathered only for the error message, so "--family l" gives: --family wants one of L, V, MODE,
  // not "l".
  std::string names;
  for (const auto& [word, value] : choices) {
    if (text == word) return value;
    names += (names.empty() ? "" : ", ") + std::string(word);
  }
  throw UsageError(name + " wants one of " + names + ", not \"" + text + "\"");
}

}  // namespace

std::string Usage(const std::string& program) {
  return "usage: " + program + " [options]\n" + kUsageBody;
}

// Each part is masked to its low byte and printed as two uppercase hex digits. For example, {0x1A,
// 0x80, 0x85} with '.' gives "1A.80.85"; the 16-byte buffer holds those 8 characters and the NUL.
std::string FormatVersion(const Version& v, char sep) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2.2X%c%2.2X%c%2.2X", v[0] & 0xFF, sep, v[1] & 0xFF, sep,
                v[2] & 0xFF);
  return buf;
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  // --loader, --flash, --banner, --refuse: checked against the family; the others against
  // the option they qualify.
  bool seen[7] = {};
  // The indexes into seen, seven of them for its seven entries. Presence is recorded separately
  // because a value alone cannot tell that these options were given: --pull-for-ms, for one,
  // accepts 0.
  enum { kLoader, kFlash, kBanner, kRefuse, kPulls, kPullFor, kNoiseAtSeen };

  using Handler = std::function<void(const std::string&)>;
  // The handlers capture o and seen by reference and run once per occurrence, so a repeated option
  // simply overwrites the earlier value and the last one wins.
  const std::map<std::string, Handler> withValue = {
      {"--family",
       [&](const std::string& v) {
         o.family = Pick<Family>("--family", v,
                                 {{"L", Family::kL}, {"V", Family::kV}, {"MODE", Family::kMode}});
       }},
      {"--loader",
       [&](const std::string& v) {
         o.loader = v;
         seen[kLoader] = true;
       }},
      {"--flash",
       [&](const std::string& v) {
         o.flash2M = Pick<bool>("--flash", v, {{"1M", false}, {"2M", true}});
         seen[kFlash] = true;
       }},
      {"--model",
       [&](const std::string& v) {
         // Rejects commas, blanks, every control character (all at or below ' ') and DEL. The
         // empty case is tested after the loop, which does nothing on an empty string.
         for (char c : v)
           if (c == ',' || static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
             throw UsageError("--model must not hold commas, blanks or control characters");
         if (v.empty()) throw UsageError("--model must not be empty");
         o.model = v;
       }},
      {"--hw", [&](const std::string& v) { o.hw = ParseVersion("--hw", v); }},
      {"--sw", [&](const std::string& v) { o.sw = ParseVersion("--sw", v); }},
      {"--type",
       [&](const std::string& v) {
         // Only the name's existence is checked; the text is stored as given.
         if (!FindImageType(v)) throw UsageError("--type: unknown image type \"" + v + "\"");
         o.type = v;
       }},
      {"--pc-mode",
       [&](const std::string& v) {
         o.pcMode = Pick<PcMode>("--pc-mode", v,
                                 {{"normal", PcMode::kNormal},
                                  {"supervisor", PcMode::kSupervisor},
                                  {"engineer", PcMode::kEngineer}});
       }},
      {"--boxes", [&](const std::string& v) { o.boxes = ParseInt("--boxes", v, 1, 1000000); }},
      {"--save", [&](const std::string& v) { o.save = v; }},
      {"--link", [&](const std::string& v) { o.link = v; }},
      {"--corrupt-every",
       [&](const std::string& v) { o.corruptEvery = ParseInt("--corrupt-every", v, 1, 1 << 20); }},
      {"--silent-after",
       [&](const std::string& v) { o.silentAfter = ParseInt("--silent-after", v, 1, 1 << 20); }},
      {"--silent-for-ms",
       [&](const std::string& v) { o.silentForMs = ParseInt("--silent-for-ms", v, 1, 3600000); }},
      {"--pull-after",
       [&](const std::string& v) { o.pullAfter = ParseInt("--pull-after", v, 1, 1 << 20); }},
      {"--pulls",
       [&](const std::string& v) {
         o.pulls = ParseInt("--pulls", v, 1, 1000000);
         seen[kPulls] = true;
       }},
      {"--pull-for-ms",
       [&](const std::string& v) {
         o.pullForMs = ParseInt("--pull-for-ms", v, 0, 3600000);
         seen[kPullFor] = true;
       }},
      {"--hold-after",
       [&](const std::string& v) { o.holdAfter = ParseInt("--hold-after", v, 1, 1 << 20); }},
      {"--noise", [&](const std::string& v) { o.noise = ParseInt("--noise", v, 1, 1 << 28); }},
      {"--noise-at",
       [&](const std::string& v) {
         // Starts from no bits, so a repeated --noise-at replaces rather than adds. On the last
         // piece, comma is npos and substr takes the rest. For example, "wake,restart" ORs
         // kNoiseWake and kNoiseRestart. A trailing or doubled comma leaves an empty piece, which
         // Pick rejects.
         o.noiseAt = 0;
         std::size_t from = 0;
         for (;;) {
           const auto comma = v.find(',', from);
           o.noiseAt |= Pick<unsigned>(
               "--noise-at", v.substr(from, comma == std::string::npos ? comma : comma - from),
               {{"wake", kNoiseWake}, {"id", kNoiseId}, {"restart", kNoiseRestart}});
           if (comma == std::string::npos) break;
           from = comma + 1;
         }
         seen[kNoiseAtSeen] = true;
       }},
      {"--run-on", [&](const std::string& v) { o.runOn = ParseInt("--run-on", v, 1, 1 << 28); }},
      {"--pace", [&](const std::string& v) { o.pace = ParseInt("--pace", v, 1, 100000000); }},
      {"--pace-scope",
       [&](const std::string& v) {
         o.paceScope = Pick<PaceScope>(
             "--pace-scope", v,
             {{"all", PaceScope::kAll}, {"id", PaceScope::kId}, {"first-id", PaceScope::kFirstId}});
       }},
      {"--timeout-ms",
       [&](const std::string& v) { o.timeoutMs = ParseInt("--timeout-ms", v, 1, 3600000); }},
      {"--wake-timeout-ms",
       [&](const std::string& v) {
         o.wakeTimeoutMs = ParseInt("--wake-timeout-ms", v, 0, 86400000);
       }},
  };
  const std::map<std::string, bool*> flags = {
      {"--banner", &o.banner}, {"--refuse", &o.refuse}, {"--garbage", &o.garbage},
      {"--crlf", &o.crlf},     {"--fast", &o.fast},     {"--stats", &o.stats},
      {"--help", &o.help},
  };

  // Only arguments starting with "--" are split, and only at the first '='. So "--save=a=b" gives
  // the value "a=b", and "--save=" gives an empty value that the handler receives as it is.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    // Flags never take a value, not even an inline one; only --banner and --refuse need their
    // presence recorded for the family checks.
    if (auto f = flags.find(name); f != flags.end()) {
      if (inlineValue) throw UsageError(name + " takes no value");
      *f->second = true;
      if (name == "--banner") seen[kBanner] = true;
      if (name == "--refuse") seen[kRefuse] = true;
    } else if (auto h = withValue.find(name); h != withValue.end()) {
      // Without an inline value, the next argument is taken whatever it looks like, even "--crlf".
      // The ++i keeps it from being read again as an option.
      if (!inlineValue) {
        if (i + 1 >= args.size()) throw UsageError(name + " wants a value");
        value = args[++i];
      }
      h->second(value);
    } else {
      // Bare words and unknown options alike stop the parse.
      throw UsageError("unknown option \"" + args[i] + "\" (see --help)");
    }
  }
  // --help returns before the cross-checks, so options that clash with the family still give the
  // help. An unknown option or a bad value earlier in the list has already thrown by then.
  if (o.help) return o;

  // These run after the whole list is read, so the order of options does not matter: "--banner
  // --family MODE" is accepted.
  if (seen[kLoader] && o.family == Family::kMode)
    throw UsageError("--loader applies to --family L and V only");
  if (seen[kFlash] && o.family != Family::kV)
    throw UsageError("--flash applies to --family V only");
  if (seen[kBanner] && o.family != Family::kMode)
    throw UsageError("--banner applies to --family MODE only");
  if (seen[kRefuse] && o.family != Family::kL)
    throw UsageError("--refuse applies to --family L only (only its PC checks the hardware)");

  // The silent, pull and noise values are tested as themselves. --pull-for-ms and --pulls, which
  // can stand at their defaults while given, are tested through seen.
  if (o.silentForMs && !o.silentAfter) throw UsageError("--silent-for-ms needs --silent-after");
  if ((seen[kPulls] || seen[kPullFor]) && !o.pullAfter)
    throw UsageError("--pulls and --pull-for-ms need --pull-after");
  if (o.pullAfter && o.link.empty())
    throw UsageError("--pull-after needs --link: the PC finds the box again by its link");
  if (seen[kNoiseAtSeen] && !o.noise) throw UsageError("--noise-at needs --noise");

  // Fills in the family's default loader digits when none were given, then checks the count. For
  // example, "--family V --loader 1022" fails on four digits where three are wanted. MODE keeps
  // the loader as it is; given explicitly, --loader has already been refused above.
  if (o.family == Family::kL) {
    if (!seen[kLoader]) o.loader = "1022";
    if (o.loader.size() != 4 || !IsHex(o.loader))
      throw UsageError("--loader wants four hexadecimal digits for --family L, not \"" + o.loader +
                       "\"");
  } else if (o.family == Family::kV) {
    if (!seen[kLoader]) o.loader = "290";
    if (o.loader.size() != 3 || !IsHex(o.loader))
      throw UsageError("--loader wants three hexadecimal digits for --family V, not \"" + o.loader +
                       "\"");
  }
  return o;
}

}  // namespace boxsim
