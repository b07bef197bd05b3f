// A fresh settings folder, a station on its own loop with a view that records what it is
// shown, four pseudo-terminals as its ports, and ways to drive the loop until something holds.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Data1.h"
#include "EventLoop.h"
#include "LoopChecks.h"
#include "SerialTestSupport.h"
#include "Station.h"
#include "StationView.h"
#include "posix/SettingsFile.h"

namespace stbup_test {

inline const char* const kKeyPath = "\\SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL";
inline const char* const kSection = "SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL";
inline const char* const kNoDevice = "/dev/stbup-test-no-such-device";

// Points XDG_CONFIG_HOME at a fresh folder, and puts back the current folder and the
// environment variables a test sets, for the test's lifetime.
class TestHome {
 public:
  TestHome() {
    char tmpl[] = "/tmp/stbup-app-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    cwd_ = std::filesystem::current_path();
    SetEnv("XDG_CONFIG_HOME", dir_);
  }
  ~TestHome() {
    std::filesystem::current_path(cwd_);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  void SetEnv(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void UnsetEnv(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }

  const std::string& Dir() const { return dir_; }
  std::string IniPath() const { return dir_ + "/stbup/registry.ini"; }
  void WriteIni(const std::string& text) const {
    std::filesystem::create_directories(dir_ + "/stbup");
    std::ofstream(IniPath()) << text;
  }
  std::string ReadIni() const {
    std::ifstream in(IniPath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<std::string> Value(const std::string& name) const {
    return stbup::ReadIniValue(IniPath(), kSection, name);
  }

 private:
  void Save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::string dir_;
  std::filesystem::path cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The settings key with the given values (a value left out is missing), or none.
inline std::string KeySection(std::optional<std::string> fileName,
                              std::optional<std::string> comPort,
                              std::optional<std::string> portIndex) {
  std::string s = std::string("[") + kSection + "]\n";
  if (fileName) s += "FileName=" + *fileName + "\n";
  if (comPort) s += "ComPort=" + *comPort + "\n";
  if (portIndex) s += "PortIndex=" + *portIndex + "\n";
  return s;
}

inline std::string PortsSection(const std::array<std::string, 4>& devices) {
  std::string s = "[Ports]\n";
  for (int i = 0; i < 4; ++i) s += "COM" + std::to_string(i + 1) + "=" + devices[i] + "\n";
  return s;
}

inline int CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// A view that keeps what the station showed it, as the window would show it.
class RecordingView : public stbup::TStationView {
 public:
  struct Message {
    std::string text;
    std::vector<std::string> details;
  };

  void Log(const std::string& line) override {
    if (!failOn.empty() && line == failOn) throw std::runtime_error("the view failed");
    log.push_back(line);
  }
  void SetDownloadProgress(int percent) override { download = percent; }
  void SetFlashProgress(int percent) override { flash = percent; }
  void SetFileSizeLabel(const std::string& text) override { fileSize = text; }
  void SetTargetSummary(const std::string& text) override { targetSummary = text; }
  void ShowImagePanel(const stbup::TImagePanel& p) override { panel = p; }
  void SetFileName(const std::string& text) override { fileName = text; }
  void ShowConnectButton(bool shown, const std::string& caption) override {
    connectShown = shown;
    connectCaption = caption;
  }
  void SetPortControlsEnabled(bool enabled) override { portControls = enabled; }
  void SelectPort(int index) override { selectedPort = index; }
  void SetPortTips(const std::vector<std::string>& tips) override { portTips = tips; }
  void Beep() override { ++beeps; }
  void ShowMessage(const std::string& text, const std::vector<std::string>& details) override {
    messages.push_back({text, details});
  }
  void Closing() override { ++closings; }

  int Count(const std::string& line) const { return CountOf(log, line); }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const Message& m : messages) texts.push_back(m.text);
    return texts;
  }

  std::vector<std::string> log;
  std::string failOn;  // a line the view fails to show
  std::vector<Message> messages;
  int download = -1, flash = -1;
  std::string fileSize, targetSummary, fileName;
  stbup::TImagePanel panel;
  bool connectShown = false;
  std::string connectCaption;  // empty until the station says
  bool portControls = true;
  int selectedPort = -2;  // -2 until the station says
  std::vector<std::string> portTips;
  int beeps = 0;
  int closings = 0;
};


// Turns `loop` until `done` holds, looking again every millisecond between turns; false when
// `limitMs` ran out first.
inline bool RunUntil(stbup::TEventLoop& loop, const std::function<bool()>& done,
                     int limitMs = 3000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    loop.RunPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A station on its own loop with a recording view, on four pseudo-terminals as COM1 to COM4
// unless a test writes a settings file of its own before Start. The log's copy and the
// reports (standard error) are kept too.
class StationTest : public ::testing::Test {
 protected:
  static constexpr int kWakeUpInterval = 100;  // Timer1's, in milliseconds

  std::string Ports() const {
    return PortsSection({pty[0].Path(), pty[1].Path(), pty[2].Path(), pty[3].Path()});
  }
  // A new station, with a fresh view, started as the tool starts it.
  void Start(stbup::TStationOptions options = {}) {
    station.reset();
    view = RecordingView();
    echoed.clear();
    reports.clear();
    if (!std::filesystem::exists(home.Dir() + "/stbup")) home.WriteIni(Ports());
    options.EchoLog = true;
    options.Echo = [this](const std::string& l) { echoed.push_back(l); };
    options.Report = [this](const std::string& l) { reports.push_back(l); };
    if (!options.OpenImage) options.OpenImage = &stbup::OpenData1;
    station = std::make_unique<stbup::TStation>(loop, view, std::move(options));
    station->Start();
  }
  void TearDown() override { station.reset(); }

  bool RunUntil(const std::function<bool()>& done, int limitMs = 3000) {
    return stbup_test::RunUntil(loop, done, limitMs);
  }
  // Reads `count` bytes from the far end while the loop turns (a look at the far end waits a
  // millisecond or two between turns: the pseudo-terminal counts its time in whole ones).
  std::string Await(Pty& far, std::size_t count, int limitMs = 3000) {
    std::string got;
    RunUntil([&] {
      got += far.Receive(count - got.size(), 2);
      return got.size() >= count;
    }, limitMs);
    return got;
  }
  // What reaches the far end within `ms` while the loop turns: for checking that nothing does.
  std::string DrainWhileRunning(Pty& far, int ms) {
    std::string got;
    RunUntil([&] {
      got += far.Receive(static_cast<std::size_t>(-1), 2);
      return false;
    }, ms);
    return got;
  }

  TestHome home;
  Pty pty[4];
  CountingLoop loop;
  RecordingView view;
  std::vector<std::string> echoed, reports;
  std::unique_ptr<stbup::TStation> station;
};

}  // namespace stbup_test
