// stbup [--echo-log] [--headless] [--port NAME] [--boxes N] [--record FILE]
//       [--box-timeout SECONDS] | --list-ports | --version | --help
#include <unistd.h>

#include <QApplication>

#include <csignal>
#include <iostream>
#include <optional>
#include <vector>

#include "CommandLine.h"
#include "KeyInput.h"
#include "MainFrm.h"
#include "TerminationSignals.h"
#include "posix/VaPortList.h"

int main(int argc, char** argv) {
  stbup::InstallTerminationSignals();
  // A reader of the log that goes away (`| head`) ends the log's copy, not the tool.
  std::signal(SIGPIPE, SIG_IGN);
  // Everything up to the window needs no display.
  const stbup::TCommandLine line = stbup::ParseCommandLine(argc, argv);
  if (!line.Error.empty()) {
    std::cerr << line.Error << '\n' << stbup::Usage() << std::endl;
    return 2;
  }
  if (line.Help) {
    std::cout << stbup::Usage() << std::endl;
    return 0;
  }
  if (line.Version) {
    std::cout << "stbup " << STBUP_VERSION << std::endl;
    return 0;
  }
  if (line.ListPorts) {
    const std::vector<va::TVaPortInfo> ports = va::VaListPorts();
    for (std::size_t i = 0; i < ports.size(); ++i)
      std::cout << va::VaPortLine(static_cast<int>(i + 1), ports[i]) << '\n';
    if (ports.empty()) std::cout << "No serial port found.\n";
    return 0;
  }
  // Headless runs where no display exists; a -platform option still overrides this.
  if (line.Headless) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);
  stbup::TMainFrmOptions options;
  options.Headless = line.Headless;
  options.EchoLog = line.EchoLog;
  options.Line = line;
  stbup::TMainFrm window(options);
  stbup::TTerminationSignals termination([&window] { window.Exit1Click(); });
  std::optional<stbup::TKeyInput> keys;
  if (line.Headless)
    keys.emplace(STDIN_FILENO, [&window](char key) { window.TypeKey(key); });
  else
    window.show();
  app.exec();
  return window.ExitStatus();
}
