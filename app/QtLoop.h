// The station's loop over Qt's event loop, for the window: posted steps also run inside a
// modal box's loop, as the serial threads' hand-offs must.
#pragma once

#include <map>
#include <memory>

#include "StationLoop.h"

class QObject;
class QTimer;

namespace stbup {

// Create on the main thread, after the application object.
class TQtLoop : public TStationLoop {
 public:
  TQtLoop();
  ~TQtLoop() override;
  TQtLoop(const TQtLoop&) = delete;
  TQtLoop& operator=(const TQtLoop&) = delete;

  void Post(TStep step) override;
  int SetTimer(int intervalMs, TStep tick) override;
  void KillTimer(int id) override;
  void Run() override;
  void Quit() override;
  bool OnLoopThread() const override;

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
  std::unique_ptr<QObject> target_;
  std::map<int, std::unique_ptr<QTimer>> timers_;
  int nextId_ = 1;
  bool quit_ = false;  // Quit asked for, Run not yet returned
  bool running_ = false;
};

}  // namespace stbup
