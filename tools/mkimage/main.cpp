// mkimage: packs a payload into an upgrade image and shows what stbup would make of an image.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Convert.h"
#include "ImagePack.h"
#include "Main.h"
#include "UpgradeImage.h"

using namespace stbup;

namespace {

// Exit status for bad arguments and unreadable input. info also uses it for an image the tool
// refuses.
constexpr int kUsageError = 2;  // also: the tool would refuse the image
constexpr int kWarning = 3;     // `check`: the tool takes the image, but not as a good one

// The arguments are UTF-8 on every system (on Windows, from the wide command line): a name
// reaches the system as the user wrote it.
std::filesystem::path Utf8Path(const std::string& name) {
  // The bytes are copied one by one into a u8string, so the path is read as UTF-8 and not in the
  // system's narrow encoding.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The help text, under the name it was run as (mkimage in the build, stbup-mkimage installed),
// without the ".exe" that a Windows command line need not carry.
std::string Usage(const char* argv0) {
  // Only the last path component is kept, with "mkimage" used when argv[0] is empty.
  std::filesystem::path program = Utf8Path(argv0 && *argv0 ? argv0 : "mkimage").filename();
  // Only the two spellings ".exe" and ".EXE" are stripped; mixed case stays.
  if (program.extension() == ".exe" || program.extension() == ".EXE") program.replace_extension();
  const std::u8string utf8 = program.u8string();
  const std::string name(utf8.begin(), utf8.end());
  // The two leading spaces, then name, a space, "pack" and another space, put the options in
  // column 2 + name + 6. For example, with "mkimage" the pad is 13 spaces and "--start-block"
  // lines up under "--type".
  const std::string under(name.size() + 6, ' ');  // lines up below "pack"'s first option
  return "usage:\n"
         "  " + name + " pack --type C --model MDL-P410 --hw 1A.80.85 --sw 01.00.03\n"
         "  " + under + "--start-block 0 [--marker TEXT] [--reserved 00.08.B9]\n"
         "  " + under + "--payload FILE -o IMAGE\n"
         "  " + name + " info [--engineer] IMAGE\n"
         "  " + name + " check IMAGE\n"
         "  " + name + " payload --size BYTES [--seed N] -o FILE\n"
         "\n"
         "pack     writes the image: lead-in, header, payload with its filler chunks\n"
         "info     what stbup loads and shows for IMAGE (exit 2 when it refuses it)\n"
         "check    the build's one-line verdict (exit 0 good, 3 doubtful, 1 unreadable)\n"
         "payload  a deterministic test payload\n";
}

// Carries an exit status along with the message, so that each command can choose its own code.
// MkimageMain turns it into the status it returns.
struct Failure {
  int status;
  std::string message;
};

// The status defaults to 2, a usage error. File-writing failures pass 1.
[[noreturn]] void Fail(const std::string& message, int status = kUsageError) {
  throw Failure{status, message};
}

// status lets check report a file it cannot read with 1 instead of 2.
std::vector<std::uint8_t> ReadFile(const std::string& path, int status = kUsageError) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  if (!in) Fail("cannot read " + path + ": " + std::strerror(errno), status);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Written beside the target and renamed over it, so a failure leaves no partial file. The
// rename replaces an earlier file on Windows too, where the C library's would refuse.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary file sits next to the target, with ".part" added to its name.
  const std::filesystem::path temp = Utf8Path(path + ".part");
  std::error_code ignored;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream is closed before its state is tested, so that an error while flushing the last
    // bytes also counts as a failure.
    out.close();
    if (!out) {
      // errno is saved before remove, which could overwrite it.
      const std::string why = std::strerror(errno);
      std::filesystem::remove(temp, ignored);
      Fail("cannot write " + path + ": " + why, 1);
    }
  }
  std::error_code renamed;
  // The error_code overload reports a failure through renamed instead of throwing. The temporary
  // file is then removed, so that no ".part" file is left behind.
  std::filesystem::rename(temp, Utf8Path(path), renamed);
  if (renamed) {
    std::filesystem::remove(temp, ignored);
    Fail("cannot write " + path + ": " + renamed.message(), 1);
  }
}

// --name VALUE options and plain arguments.
struct Args {
  std::map<std::string, std::string> options;
  std::vector<std::string> plain;
  std::vector<std::string> flags;

  Args(int argc, char** argv, int first, const std::vector<std::string>& withValue,
       const std::vector<std::string>& allowedFlags) {
    for (int k = first; k < argc; ++k) {
      const std::string a = argv[k];
      // A lone "-" counts as a plain argument. Every other word starting with '-' must be a known
      // flag or a known option.
      if (a.rfind("-", 0) == 0 && a.size() > 1) {
        if (std::find(allowedFlags.begin(), allowedFlags.end(), a) != allowedFlags.end()) {
          flags.push_back(a);
        } else if (std::find(withValue.begin(), withValue.end(), a) != withValue.end()) {
          if (k + 1 >= argc) Fail(a + " needs a value");
          // A repeated option keeps its last value. The value is taken as given, even if it starts
          // with '-'.
          options[a] = argv[++k];
        } else {
          Fail("unknown option " + a);
        }
      } else {
        plain.push_back(a);
      }
    }
  }
  bool Has(const std::string& name) const { return options.count(name) != 0; }
  bool Flag(const std::string& name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
  }
  // Fails with a usage error when the option was not given, so a caller never receives an empty
  // default.
  const std::string& Need(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) Fail(name + " is missing");
    return it->second;
  }
};

std::int32_t NumberOption(const Args& a, const std::string& name, std::int32_t min) {
  std::int32_t v = 0;
  // Rejects text that TryStrToInt does not accept and any value below min. For example, "--size 0"
  // against a minimum of 1 fails.
  if (!TryStrToInt(a.Need(name), v) || v < min)
    Fail(name + " must be a whole number of at least " + std::to_string(min) + ", not '" +
         a.Need(name) + "'");
  return v;
}

int Pack(int argc, char** argv) {
  // Arguments are scanned from index 2, past the program name and the command word.
  const Args a(argc, argv, 2,
               {"--type", "--model", "--hw", "--sw", "--start-block", "--marker", "--reserved",
                "--payload", "-o"},
               {});
  if (!a.plain.empty()) Fail("unexpected argument " + a.plain.front());
  TImagePackOptions o;
  const std::string& type = a.Need("--type");
  // A one-character --type is used as the letter directly, without looking it up. Longer names are
  // mapped by LetterForImageType, where '\0' means the name is unknown.
  if (type.size() == 1) {
    o.TypeLetter = type[0];
  } else {
    o.TypeLetter = LetterForImageType(type);
    if (o.TypeLetter == '\0') Fail("unknown image type '" + type + "'");
  }
  o.Model = a.Need("--model");
  o.Hardware = ParseVersionText(a.Need("--hw"), "--hw");
  o.Software = ParseVersionText(a.Need("--sw"), "--sw");
  o.StartBlock = NumberOption(a, "--start-block", 0);
  if (a.Has("--reserved")) o.Reserved = ParseVersionText(a.Need("--reserved"), "--reserved");
  if (a.Has("--marker")) o.Marker = a.Need("--marker");
  const std::string& out = a.Need("-o");
  // The payload is read only after every option has been checked, and the image is written only
  // once PackUpgradeImage has returned.
  const std::vector<std::uint8_t> payload = ReadFile(a.Need("--payload"));
  WriteFile(out, PackUpgradeImage(o, payload));
  return 0;
}

int Payload(int argc, char** argv) {
  const Args a(argc, argv, 2, {"--size", "--seed", "-o"}, {});
  const std::int32_t size = NumberOption(a, "--size", 1);
  // Without --seed, the seed is 1, so the same size always gives the same bytes.
  const std::int32_t seed = a.Has("--seed") ? NumberOption(a, "--seed", 0) : 1;
  WriteFile(a.Need("-o"), SamplePayload(static_cast<std::size_t>(size),
                                        static_cast<std::uint32_t>(seed)));
  return 0;
}

struct Loaded {
  TUpgradeImage image;
  TImagePanel panel;
  std::vector<std::string> log;
  bool accepted = false;
  std::int64_t resourceSize = 0;
};

// unreadableStatus is handed down to ReadFile, so an unreadable file ends with the caller's chosen
// exit code.
Loaded Load(const std::string& path, bool engineer, int unreadableStatus = kUsageError) {
  Loaded l;
  // The bytes sit in a shared_ptr held by the factory lambda, so that every stream it makes reads
  // the same buffer for as long as the lambda lives.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(ReadFile(path, unreadableStatus));
  l.resourceSize = static_cast<std::int64_t>(bytes->size());
  l.accepted = LoadUpgradeImage(
      [bytes] { return std::make_unique<TResourceStream>(std::span<const std::uint8_t>(*bytes)); },
      engineer, l.image, l.panel, [&](const std::string& line) { l.log.push_back(line); });
  return l;
}

int Info(int argc, char** argv) {
  const Args a(argc, argv, 2, {}, {"--engineer"});
  if (a.plain.size() != 1) Fail("info takes one image file");
  const std::string& path = a.plain.front();
  Loaded l;
  try {
    l = Load(path, a.Flag("--engineer"));
  } catch (const EConvertError& e) {
    // An EConvertError thrown during loading becomes exit 2, with the loader's message.
    Fail(path + ": the tool stops at the start block: " + e.what());
  }
  // When the loader does not accept the image, info ends with status 2 and prints nothing.
  if (!l.accepted)
    Fail(path + ": no image header (\"" + std::string(kDefaultHeaderMagic) +
         "\"): the tool refuses this image (in engineer mode it sends it bare)");
  const TUpgradeImage& m = l.image;
  std::printf("image:          %s (%lld bytes)\n", path.c_str(),
              static_cast<long long>(l.resourceSize));
  for (const std::string& line : l.log) std::printf("log:            %s\n", line.c_str());
  std::printf("type:           %s\n", m.ImageType.c_str());
  std::printf("model:          %s\n", l.panel.edModelName.c_str());
  std::printf("hardware:       %s\n", l.panel.edHV.c_str());
  std::printf("software:       %s\n", l.panel.edSV.c_str());
  std::printf("start block:    %s\n", l.panel.edStartBlock.c_str());
  if (m.HeaderPresent) std::printf("payload offset: %d\n", m.PayloadOffset);
  std::printf("image size:     %d\n", m.ImageSize);
  std::printf("block count:    %d\n", m.BlockCount);
  std::printf("marker:         %s\n", m.MarkerText.empty() ? "(none)" : m.MarkerText.c_str());
  std::printf("scramble mode:  %d%s\n", m.ScrambleMode,
              m.HardwareOverride ? " (hardware check overridden)" : "");
  std::printf("blocks sent:    %d\n", m.BlockCount);
  return 0;
}

// Exit statuses: 0 for a good image, 3 (kWarning) for one the tool treats as doubtful, and 1 when
// the file cannot be read.
int Check(int argc, char** argv) {
  const Args a(argc, argv, 2, {}, {});
  if (a.plain.size() != 1) Fail("check takes one image file");
  const std::string& path = a.plain.front();
  Loaded l;
  try {
    l = Load(path, false, 1);
  } catch (const EConvertError& e) {
    std::printf("%s: the tool stops at its start block: %s\n", path.c_str(), e.what());
    return kWarning;
  }
  if (!l.accepted) {
    // The image is loaded a second time in engineer mode, only to count the blocks that would be
    // sent bare. This second load uses the default unreadable status of 2.
    const Loaded bare = Load(path, true);
    std::printf("%s has no image header: the tool refuses it, except in engineer mode, "
                "which sends it bare (%d blocks)\n",
                path.c_str(), bare.image.BlockCount);
    return kWarning;
  }
  const TUpgradeImage& m = l.image;
  // A negative result of file size − PayloadOffset − kUnsentBytes means the file is too short to
  // hold any payload. QDBASE images are exempt from this test.
  if (m.ImageType != "QDBASE" && l.resourceSize - m.PayloadOffset - kUnsentBytes < 0) {
    std::printf("%s is shorter than its lead-in, header and filler chunks: the tool would "
                "size it below zero and sends no payload\n",
                path.c_str());
    return kWarning;
  }
  std::printf("%s: %s image for %s, hardware %s, software %s, %d blocks\n", path.c_str(),
              m.ImageType.c_str(), l.panel.edModelName.c_str(), l.panel.edHV.c_str(),
              l.panel.edSV.c_str(), m.BlockCount);
  return 0;
}

}  // namespace

int stbup::MkimageMain(int argc, char** argv) {
  // With no arguments, the command is empty, so the usage text goes to stderr with exit status 2.
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "pack") return Pack(argc, argv);
    if (command == "info") return Info(argc, argv);
    if (command == "check") return Check(argc, argv);
    if (command == "payload") return Payload(argc, argv);
    if (command == "--help" || command == "-h" || command == "help") {
      std::fputs(Usage(argv[0]).c_str(), stdout);
      return 0;
    }
    std::fputs(Usage(argv[0]).c_str(), stderr);
    return kUsageError;
  } catch (const Failure& f) {
    std::fprintf(stderr, "mkimage: %s\n", f.message.c_str());
    return f.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkimage: %s\n", e.what());
    return kUsageError;
  }
}
