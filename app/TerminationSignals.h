// Ctrl-C, a hang-up of the terminal and a service manager's stop end the tool as its Exit
// button does, so the settings are written, instead of killing it on the spot.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace stbup {

// Create on the main thread, once. `onSignal` runs there, outside the signal handler.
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
