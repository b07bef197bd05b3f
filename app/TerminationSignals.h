// Ctrl-C, a hang-up of the terminal and a service manager's stop end the tool as its Exit
// button does, so the settings are written, instead of killing it on the spot.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace stbup {

// First thing in main, before anything a signal could interrupt: from here on a signal is
// kept until the event loop can serve it. Also unblocks the signals, as a parent may have
// left them blocked.
void InstallTerminationSignals();

// Create on the main thread, once, after InstallTerminationSignals. `onSignal` runs there,
// outside the signal handler, as soon as the event loop runs; a signal that came earlier
// is served then.
class TTerminationSignals {
 public:
  explicit TTerminationSignals(std::function<void()> onSignal);
  ~TTerminationSignals();
  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

 private:
  std::function<void()> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace stbup
