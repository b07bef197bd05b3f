// stbup [--echo-log] [--headless] | stbup --list-ports
#include <unistd.h>

#include <QApplication>

#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "KeyInput.h"
#include "MainFrm.h"
#include "TerminationSignals.h"
#include "posix/VaPortList.h"

int main(int argc, char** argv) {
  stbup::InstallTerminationSignals();
  // Needs no display and no settings: answered before anything else starts.
  if (argc == 2 && std::strcmp(argv[1], "--list-ports") == 0) {
    const std::vector<va::TVaPortInfo> ports = va::VaListPorts();
    for (std::size_t i = 0; i < ports.size(); ++i)
      std::cout << va::VaPortLine(static_cast<int>(i + 1), ports[i]) << '\n';
    if (ports.empty()) std::cout << "No serial port found.\n";
    return 0;
  }
  bool headless = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  // Headless runs where no display exists; a -platform option still overrides this.
  if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);  // takes Qt's own options out of argv

  stbup::TMainFrmOptions options;
  options.Headless = headless;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--echo-log") == 0) {
      options.EchoLog = true;
    } else if (std::strcmp(argv[i], "--headless") != 0) {
      std::cerr << "stbup: unknown option '" << argv[i] << "'\n"
                << "usage: stbup [--echo-log] [--headless]\n"
                << "       stbup --list-ports" << std::endl;
      return 2;
    }
  }

  stbup::TMainFrm window(options);
  stbup::TTerminationSignals termination([&window] { window.Exit1Click(); });
  std::optional<stbup::TKeyInput> keys;
  if (headless)
    keys.emplace(STDIN_FILENO, [&window](char key) { window.TypeKey(key); });
  else
    window.show();
  return app.exec();
}
