// The settings store: keys as sections, values as raw text, and its refusals.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "StationTestSupport.h"
#include "Registry.h"

using stbup::ERegistryException;
using stbup::TRegistry;
using namespace stbup_test;

namespace {

// Every descriptor but `spare` taken, under a soft limit lowered for the while.
class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::dup(0)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

std::string Refusal(const std::function<void()>& step) {
  try {
    step();
  } catch (const ERegistryException& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Registry, KeysAreSectionsAndValuesRoundTripRaw) {
  TestHome home;
  home.WriteIni("[Ports]\nCOM1=/dev/ttyUSB0\n");
  TRegistry reg;
  EXPECT_EQ(reg.Where(), home.IniPath());
  EXPECT_FALSE(reg.OpenKey(kKeyPath, false));
  EXPECT_TRUE(reg.CreateKey(kKeyPath));
  ASSERT_TRUE(reg.OpenKey(kKeyPath, false));
  EXPECT_EQ(reg.ReadString("FileName"), "");
  EXPECT_FALSE(reg.ValueExists("FileName"));

  reg.WriteString("FileName", " C:\\a=b\\c.__b ");
  reg.WriteString("ComPort", "COM3");
  reg.WriteString("comport", "COM2");  // names are compared without regard to case
  EXPECT_EQ(reg.ReadString("FILENAME"), " C:\\a=b\\c.__b ");
  EXPECT_EQ(reg.ReadString("ComPort"), "COM2");
  EXPECT_TRUE(reg.ValueExists("FileName"));

  // The port map in the same file survives, and the reader of the port map sees the key.
  EXPECT_EQ(stbup::ReadIniValue(home.IniPath(), "Ports", "COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(home.Value("FileName"), " C:\\a=b\\c.__b ");
  TRegistry other;
  EXPECT_TRUE(other.OpenKey("\\software\\xxxx\\softwareupgrade_quill", false));
  EXPECT_EQ(other.ReadString("ComPort"), "COM2");
}

TEST(Registry, WritesKeepTheRestOfTheFile) {
  TestHome home;
  home.WriteIni(std::string("; kept\r\n[") + kSection + "]\r\nComPort=COM1\r\nPortIndex=0\r\n\r\n" +
                "[Ports]\r\nCOM1=/dev/pts/9\r\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKeyPath, false));
  reg.WriteString("PortIndex", "3");
  reg.WriteString("FileName", "x");
  EXPECT_EQ(home.ReadIni(), std::string("; kept\r\n[") + kSection +
                                "]\r\nComPort=COM1\r\nPortIndex=3\nFileName=x\n\r\n" +
                                "[Ports]\r\nCOM1=/dev/pts/9\r\n");
}

TEST(Registry, RefusalsCarryTheirMessages) {
  TestHome home;
  TRegistry reg;
  EXPECT_EQ(Refusal([&] { reg.WriteString("FileName", "x"); }),
            "Failed to set data for 'FileName'");  // no key open

  ASSERT_TRUE(reg.OpenKey(kKeyPath, true));
  // A line break would let a value write lines of its own, such as a port map entry.
  for (const char* value : {"a\nCOM1=/dev/sda", "a\rb", "\n"})
    EXPECT_EQ(Refusal([&] { reg.WriteString("ComPort", value); }),
              "Failed to set data for 'ComPort'")
        << value;
  EXPECT_EQ(reg.ReadString("ComPort"), "");

  // The key removed behind the store's back.
  home.WriteIni("[Ports]\n");
  EXPECT_EQ(Refusal([&] { reg.WriteString("PortIndex", "0"); }),
            "Failed to set data for 'PortIndex'");
  EXPECT_EQ(home.ReadIni(), "[Ports]\n");

  // The settings folder cannot be made.
  std::filesystem::remove_all(home.Dir() + "/stbup");
  std::ofstream(home.Dir() + "/stbup") << "not a folder";
  EXPECT_EQ(Refusal([&] { reg.CreateKey(kKeyPath); }),
            std::string("Failed to create key ") + kKeyPath);
  EXPECT_FALSE(reg.OpenKey(kKeyPath, true));
}

// A close writes its values in one replacement of the file, so that a kill can never leave
// some new and some old; and it clears the temporaries an earlier writer killed mid-write left.
TEST(Registry, ValuesGoInOneReplacementAndStaleTemporariesGo) {
  TestHome home;
  home.WriteIni(std::string("[") + kSection + "]\nComPort=COM1\n[Other]\nkept=1\n");
  const std::string stale = home.Dir() + "/stbup/.registry.ini.Ab12Cd";
  std::ofstream(stale) << "half a file";
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKeyPath, false));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (home.Dir() + "/stbup").c_str(), IN_MOVED_TO), 0);

  EXPECT_EQ(reg.WriteStrings({{"FileName", "\\c.__b"}, {"ComPort", "COM2"}, {"PortIndex", "1"}}),
            std::vector<std::string>{});
  int replacements = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
    for (char* p = events; p < events + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
      replacements += std::string(reinterpret_cast<inotify_event*>(p)->name) == "registry.ini";
  ::close(watch);
  EXPECT_EQ(replacements, 1);
  EXPECT_EQ(home.Value("FileName"), "\\c.__b");
  EXPECT_EQ(home.Value("ComPort"), "COM2");
  EXPECT_EQ(home.Value("PortIndex"), "1");
  EXPECT_EQ(stbup::ReadIniValue(home.IniPath(), "Other", "kept"), "1");
  EXPECT_FALSE(std::filesystem::exists(stale));

  // A value the file cannot hold is refused alone; the others are written.
  EXPECT_EQ(reg.WriteStrings({{"FileName", "a\nb"}, {"PortIndex", "2"}}),
            std::vector<std::string>{"Failed to set data for 'FileName'"});
  EXPECT_EQ(home.Value("PortIndex"), "2");
}

// Stations sharing the settings file close at the same moment: every change of each survives.
TEST(Registry, ProgramsChangingTheFileAtOnceLoseNothing) {
  TestHome home;
  home.WriteIni("[A]\n[B]\n");
  constexpr int kValues = 60;
  std::atomic<int> refused{0};
  auto writer = [&](const char* key) {
    TRegistry reg;
    if (!reg.OpenKey(key, false)) ++refused;
    for (int i = 0; i < kValues; ++i)
      if (!reg.WriteStrings({{"V" + std::to_string(i), std::to_string(i)}}).empty()) ++refused;
  };
  std::thread a(writer, "\\A"), b(writer, "\\B");
  a.join();
  b.join();
  EXPECT_EQ(refused, 0);
  for (const char* section : {"A", "B"})
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(stbup::ReadIniValue(home.IniPath(), section, "V" + std::to_string(i)),
                std::to_string(i))
          << section << i;
}

// The settings file may be a link into a folder of the technician's; a write goes to its
// target and the link stays. Nothing but a regular file is read: a FIFO there must not hang.
TEST(Registry, ALinkStaysALinkAndOnlyARegularFileIsRead) {
  TestHome home;
  const std::string real = home.Dir() + "/shared.ini";
  std::ofstream(real) << "[" << kSection << "]\nComPort=COM1\n";
  std::filesystem::create_directories(home.Dir() + "/stbup");
  std::filesystem::create_symlink(real, home.IniPath());
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKeyPath, false));
    reg.WriteString("ComPort", "COM4");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(home.IniPath()));
  EXPECT_EQ(stbup::ReadIniValue(real, kSection, "ComPort"), "COM4");

  std::filesystem::remove(home.IniPath());
  ASSERT_EQ(::mkfifo(home.IniPath().c_str(), 0600), 0);
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey(kKeyPath, false));
  EXPECT_EQ(stbup::ReadIniValue(home.IniPath(), "Ports", "COM1"), std::nullopt);
  EXPECT_EQ(Refusal([&] { reg.CreateKey(kKeyPath); }),
            std::string("Failed to create key ") + kKeyPath);  // nor is it replaced
  struct stat st {};
  ASSERT_EQ(::lstat(home.IniPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace

namespace {

TEST(SettingsFile, FollowsXdgConfigHome) {
  stbup_test::TestHome home;
  EXPECT_EQ(stbup::SettingsFilePath(), home.IniPath());
}

// A file whose lines end in CR alone (an old Mac editor's) reads as its lines, by the store and
// by the port lookup alike; a write keeps every line of it.
// Every descriptor taken: the store says what the system said, never that the key could not
// be made, and the file is not replaced by what an open that failed read.
TEST(Registry, NoDescriptorLeftIsSaidAsTheSystemSaysIt) {
  TestHome home;
  const std::string kept = std::string("[") + kSection + "]\nComPort=COM3\n[Ports]\nCOM1=/dev/pts/9\n";
  struct Case {
    const char* name;
    bool fileThere;
    int spare;  // descriptors left free
    std::function<void(TRegistry&)> step;
  };
  const Case cases[] = {
      {"open a key", true, 0, [](TRegistry& r) { r.OpenKey(kKeyPath, true); }},
      {"create a key", true, 0, [](TRegistry& r) { r.CreateKey("\\Other"); }},
      {"create the first key", false, 0, [](TRegistry& r) { r.CreateKey(kKeyPath); }},
      {"write a value", true, 1, [](TRegistry& r) {
         ASSERT_TRUE(r.OpenKey(kKeyPath, false));
         r.WriteString("ComPort", "COM4");
       }},
  };
  const std::string system = std::strerror(EMFILE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.IniPath());
    if (c.fileThere) home.WriteIni(kept);
    TRegistry reg;
    std::exception_ptr refused;
    {
      DescriptorsTaken taken(c.spare);
      try {
        c.step(reg);
      } catch (const ERegistryException&) {
        refused = std::current_exception();
      }
    }
    // Read once the descriptors are back: the sanitizers' own check of the object needs one.
    const std::string refusal = Refusal([&] {
      if (refused) std::rethrow_exception(refused);
    });
    EXPECT_NE(refusal.find(system), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("Failed to create key"), std::string::npos) << refusal;
    if (c.fileThere) EXPECT_EQ(home.ReadIni(), kept);
    else EXPECT_FALSE(std::filesystem::exists(home.IniPath()));
  }
}

TEST(Registry, LinesEndedByACarriageReturnAloneAreRead) {
  TestHome home;
  home.WriteIni(std::string("[") + kSection + "]\rComPort=COM7\rPortIndex=2\r[Ports]\rCOM7=/dev/x\r");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKeyPath, false));
  EXPECT_EQ(reg.ReadString("ComPort"), "COM7");
  EXPECT_EQ(reg.ReadString("PortIndex"), "2");
  EXPECT_EQ(stbup::ReadIniValue(home.IniPath(), "Ports", "COM7"), "/dev/x");
  reg.WriteString("PortIndex", "3");
  EXPECT_EQ(reg.ReadString("ComPort"), "COM7");
  EXPECT_EQ(reg.ReadString("PortIndex"), "3");
  EXPECT_EQ(stbup::ReadIniValue(home.IniPath(), "Ports", "COM7"), "/dev/x");
}

// The XDG rules: a relative XDG_CONFIG_HOME is ignored (taken from the current folder it would
// lead elsewhere once the start has changed folder); $HOME/.config is used instead.
TEST(Registry, ARelativeXdgConfigHomeIsIgnored) {
  TestHome home;
  home.SetEnv("HOME", home.Dir() + "/home");
  for (const char* xdg : {"config", "./config", "."}) {
    home.SetEnv("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(TRegistry().Where(), home.Dir() + "/home/.config/stbup/registry.ini") << xdg;
  }
  home.SetEnv("XDG_CONFIG_HOME", home.Dir() + "/xdg");
  EXPECT_EQ(TRegistry().Where(), home.Dir() + "/xdg/stbup/registry.ini");
}

}  // namespace
