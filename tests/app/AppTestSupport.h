// The window as the view of a real station on Qt's loop, on pseudo-terminals, and ways to look
// at what it shows.
#pragma once

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Data1.h"
#include "MainFrm.h"
#include "QtLoop.h"
#include "Station.h"
#include "StationTestSupport.h"

namespace stbup_test {

// Turns Qt's event loop until `done` holds; false when the time ran out.
inline bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  return QTest::qWaitFor(done, ms);
}

// Reads the far end while the event loop runs, as the wake-up timer needs it to.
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
  for (const QString& l : text.split(QLatin1Char('\n'))) lines.push_back(l.toLatin1().toStdString());
  return lines;
}

inline int CountLines(const stbup::TMainFrm& w, const std::string& line) {
  return CountOf(LogLines(w), line);
}

// The window as a station's view on Qt's loop, on four pseudo-terminals as COM1 to COM4
// unless a test writes a settings file of its own before Start. Message boxes are not shown
// unless asked for.
class WindowTest : public ::testing::Test {
 protected:
  std::string Ports() const {
    return PortsSection({pty[0].Path(), pty[1].Path(), pty[2].Path(), pty[3].Path()});
  }
  void Start(bool showMessages = false) {
    TearDown();
    if (!std::filesystem::exists(home.Dir() + "/stbup")) home.WriteIni(Ports());
    window = std::make_unique<stbup::TMainFrm>(showMessages);
    stbup::TStationOptions options;
    options.OpenImage = &stbup::OpenData1;
    station = std::make_unique<stbup::TStation>(loop, *window, std::move(options));
    window->Attach(station.get());
    station->Start();
  }
  void TearDown() override {
    if (window) window->Attach(nullptr);
    station.reset();
    window.reset();
  }

  TestHome home;
  Pty pty[4];
  stbup::TQtLoop loop;
  std::unique_ptr<stbup::TMainFrm> window;
  std::unique_ptr<stbup::TStation> station;
};

}  // namespace stbup_test
