// A fresh settings folder, a window on pseudo-terminals, and ways to look at what it did.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MainFrm.h"
#include "SerialTestSupport.h"
#include "VaPortMap.h"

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
    return va::VaReadIniValue(IniPath(), kSection, name);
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

// Pumps the event loop until `done` holds; false when the time ran out.
inline bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  return QTest::qWaitFor(done, ms);
}

// Reads the far end while the event loop runs, as the window's timer needs it to.
inline std::string Await(Pty& pty, std::size_t count, int ms = 3000) {
  std::string got;
  WaitFor([&] {
    got += pty.Receive(count - got.size(), 5);
    return got.size() >= count;
  }, ms);
  return got;
}

inline std::vector<std::string> LogLines(const stbup::TMainFrm& w) {
  std::vector<std::string> lines;
  const QString text = w.Memo2->toPlainText();
  if (text.isEmpty()) return lines;
  for (const QString& l : text.split(QLatin1Char('\n')))
    lines.push_back(l.toLatin1().toStdString());
  return lines;
}

inline int CountLines(const stbup::TMainFrm& w, const std::string& line) {
  int n = 0;
  for (const std::string& l : LogLines(w)) n += l == line;
  return n;
}

// The texts of the message boxes in what a headless window printed.
inline std::vector<std::string> Boxes(const std::ostringstream& out) {
  std::vector<std::string> boxes;
  std::istringstream in(out.str());
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("[box] ", 0) == 0) boxes.push_back(line.substr(6));
  return boxes;
}

// A headless window (message boxes printed, not shown) on four pseudo-terminals as COM1 to
// COM4, unless a test writes a settings file of its own before Start.
class WindowTest : public ::testing::Test {
 protected:
  std::string Ports() const {
    return PortsSection({pty[0].Path(), pty[1].Path(), pty[2].Path(), pty[3].Path()});
  }
  void Start(stbup::TMainFrmOptions options = {}) {
    if (!std::filesystem::exists(home.Dir() + "/stbup")) home.WriteIni(Ports());
    options.Headless = true;
    options.Out = &out;
    options.Err = &err;
    window = std::make_unique<stbup::TMainFrm>(std::move(options));
  }
  void TearDown() override { window.reset(); }

  TestHome home;
  Pty pty[4];
  std::ostringstream out, err;
  std::unique_ptr<stbup::TMainFrm> window;
};

}  // namespace stbup_test
