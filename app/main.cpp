// stbup [--echo-log] [--headless] [--port NAME]... [--image FILE] [--boxes N] [--record FILE]
//       [--box-timeout SECONDS] [--flash-timeout SECONDS] | --list-ports | --version | --help
// stbup report FILE... [--since TIME] [--until TIME] [--html OUT]
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Data1.h"
#include "EventLoop.h"
#include "FrontEnd.h"
#include "KeyInput.h"
#include "Lanes.h"
#include "LogEcho.h"
#include "Main.h"
#include "Report.h"
#include "Signals.h"
#include "Station.h"
#include "StationSettings.h"
#include "StationSystem.h"
#include "VaPorts.h"

namespace {

constexpr int kStandardInput = 0, kStandardOutput = 1, kStandardError = 2;

stbup::TStationOptions StationOptions(const stbup::TCommandLine& line, stbup::TLogEcho* out,
                                      stbup::TLogEcho& err) {
  stbup::TStationOptions o;
  o.EchoLog = out != nullptr;
  if (out) o.Echo = [out](const std::string& l) { out->Write(l); };
  o.Report = [&err](const std::string& l) { err.Write(l); };
  o.OpenImage = &stbup::OpenData1;
  o.ImageSha256 = stbup::Data1Sha256();
  // Relative paths are the starting folder's: the start changes the current folder.
  const std::string here = stbup::CurrentFolder();
  o.Record = stbup::AbsolutePath(here, line.Record);
  // The operator's choice, kept in the settings, unless the command line names one.
  o.ImageFile = line.Image.empty() ? stbup::TStationSettings::LoadImageFile()
                                   : stbup::AbsolutePath(here, line.Image);
  o.Boxes = line.Boxes;
  o.BoxTimeoutSeconds = line.BoxTimeoutSeconds();
  o.FlashTimeoutSeconds = line.FlashTimeoutSeconds();
  o.Unattended = line.Unattended();
  return o;
}

// A port named as a path is the starting folder's: the start changes the current folder.
std::vector<std::string> PortsOf(const stbup::TCommandLine& line) {
  const std::string here = stbup::CurrentFolder();
  std::vector<std::string> ports;
  for (const std::string& p : line.Ports)
    ports.push_back(p.find('/') == std::string::npos ? p : stbup::AbsolutePath(here, p));
  return ports;
}

// The lanes on a loop, each shown by its view: signals end them as Exit does, keys typed on
// standard input reach them when they run without a window. `attach` gives a window the lanes
// its operator's input goes to (and takes them back); `show` shows it.
int Serve(stbup::TStationLoop& loop, const std::vector<stbup::TStationView*>& views,
          const stbup::TStationOptions& options, const std::vector<std::string>& ports,
          bool keysFromInput, const std::function<void(stbup::TLanes*)>& attach = nullptr,
          const std::function<void()>& show = nullptr) {
  stbup::TLanes lanes(loop, views, options, ports);
  if (attach) attach(&lanes);
  stbup::TTerminationSignals termination([&loop, &lanes] { loop.Post([&lanes] { lanes.Exit(); }); });
  // Keys waiting on standard input are read while the ports open, so that the operator's
  // codes typed ahead reach the lanes before any box's first line.
  std::optional<stbup::TKeyInput> keys;
  if (keysFromInput)
    keys.emplace(kStandardInput, [&loop, &lanes, &keys](const std::string& typed) {
      loop.Post([&lanes, &keys, typed] {
        for (const char key : typed) lanes.TypeKey(key);
        keys->Handled(static_cast<int>(typed.size()));
      });
    });
  lanes.Start();
  if (show && !keysFromInput && !lanes.Ended()) show();
  if (!lanes.Ended()) loop.Run();
  const int status = lanes.ExitStatus();
  if (attach) attach(nullptr);
  return status;
}

}  // namespace

int stbup::Main(int argc, char** argv, TFrontEnd* window) {
  // The report reads files and prints: nothing of a run (signals, Qt, the log's writers), so
  // that it works anywhere, without a display too.
  if (argc > 1 && std::strcmp(argv[1], "report") == 0)
    return stbup::report::RunReport(std::vector<std::string>(argv + 2, argv + argc), stbup::Usage(),
                                    std::cout, std::cerr);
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
  // A run's own handling of signals; --help and the like keep the system's.
  stbup::InstallTerminationSignals();
  stbup::KeepOutputFaultsAsErrors();
  stbup::KeepRunningInTheBackground();
  std::cout.flush();
  // Neither copy may hold the station up: both go through writers of their own.
  // A build without the window runs headless whatever it is told.
  const bool windowless = line.Headless || !window;
  std::optional<stbup::TLogEcho> out;
  if (line.EchoLog || windowless) out.emplace(kStandardOutput);
  // The per-box lines are the run's result: a reader slow to take them at the end is given
  // longer than the log's copy.
  stbup::TLogEcho err(kStandardError, 10000, std::chrono::seconds(5));
  const stbup::TStationOptions options = StationOptions(line, out ? &*out : nullptr, err);
  const std::vector<std::string> ports = PortsOf(line);
  if (window) {
    // A developer's switch: a headless run with the window as its view, never shown (Qt's on
    // the offscreen platform), so that the end-to-end tests cover both views.
    const char* view = std::getenv("STBUP_HEADLESS_VIEW");
    const bool hiddenWindow = line.Headless && view && std::strcmp(view, "window") == 0;
    if (!line.Headless || hiddenWindow) {
      // A window without --port serves the lanes its operator set up, and may change them.
      const bool lanesOfWindow = ports.empty() && !line.Headless;
      const std::vector<std::string> windowPorts =
          lanesOfWindow ? stbup::TStationSettings::LoadLanes() : ports;
      return window->Run(argc, argv, !hiddenWindow, [&](const stbup::TWindowParts& w) {
        // The window's port controls go to the first lane; the operator's changes rebuild its rows.
        const auto attach = [&w, lanesOfWindow](stbup::TLanes* l) {
          // Whether the operator may change them first: the window shows its lanes button by it.
          if (l && lanesOfWindow)
            l->LetOperatorChange(w.LaneViews, [&w, l] { w.Attach(&l->Lane(0), l); });
          w.Attach(l ? &l->Lane(0) : nullptr, l);
        };
        return Serve(w.Loop, w.LaneViews(windowPorts), options, windowPorts, hiddenWindow, attach, w.Show);
      });
    }
  }
  stbup::TEventLoop loop;
  stbup::TStationView nothing;  // headless: the log's copy is all there is to see
  return Serve(loop, {&nothing}, options, ports, true);
}
