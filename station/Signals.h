// Ctrl-C, a hang-up of the terminal and a service manager's stop (on Windows also Ctrl-Break,
// the console window closed, a log-off and a shut-down) end the tool as its Exit button does,
// so the settings are written and the box being served is recorded, instead of killing it on
// the spot. Where the system ends the process as soon as it has told it (the console window
// closed, a log-off, a shut-down), the telling is held up, for a bounded time, until the tool
// has ended by itself; nothing needs to say when that is.
#pragma once

#include <functional>
#include <memory>

namespace stbup {

// First thing of a run, before anything a signal could interrupt: from here on a signal is
// kept until it can be served. Also unblocks the signals, as a parent may have left them
// blocked. A signal that was ignored when the tool started (nohup, a script's background
// job) stays ignored. A second one ends the process on the spot, as the system would without
// us: the way out of a run that is stuck. --help and the like never install it.
void InstallTerminationSignals();

// A reader of the log that goes away (`| head`) ends the log's copy, not the tool, and a
// record file at the size limit fails its write instead of ending the station on the spot.
void KeepOutputFaultsAsErrors();

// A run started in the background of an interactive shell (`stbup --headless ... &`) is never
// stopped by its terminal: its writes go out (even with `stty tostop`), and a read fails
// instead of stopping it (the key reader reads a terminal only in the foreground).
void KeepRunningInTheBackground();

// Once, after InstallTerminationSignals: `onSignal` runs on a thread of its own for each
// signal (a signal that came earlier included); it posts what is to be done to the loop.
class TTerminationSignals {
 public:
  explicit TTerminationSignals(std::function<void()> onSignal);
  ~TTerminationSignals();
  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
};

}  // namespace stbup
