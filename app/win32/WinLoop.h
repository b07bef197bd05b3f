// The station's loop over the thread's Windows message loop, for the Windows window. Steps
// and timers travel as messages to a message-only window, so that they also run inside a
// modal message box's loop, as the serial threads' hand-offs must.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "StationLoop.h"

namespace stbup {

class TWinLoop : public TStationLoop {
 public:
  TWinLoop();  // the loop's thread is the one that constructs it
  ~TWinLoop() override;
  TWinLoop(const TWinLoop&) = delete;
  TWinLoop& operator=(const TWinLoop&) = delete;

  void Post(TStep step) override;
  int SetTimer(int intervalMs, TStep tick) override;
  void KillTimer(int id) override;
  void Run() override;
  void Quit() override;
  bool OnLoopThread() const override;

  // Looks at each message before it is dispatched; true: it was handled there. The window
  // moves the focus with Tab this way, as a dialog does.
  void SetPreTranslate(std::function<bool(MSG&)> pre) { pre_ = std::move(pre); }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void RunNext();
  void Tick(UINT_PTR id);

  DWORD thread_ = 0;
  HWND hwnd_ = nullptr;
  std::mutex m_;
  std::deque<TStep> queue_;
  bool signalled_ = false;  // a step message is on its way
  bool gone_ = false;
  std::map<UINT_PTR, std::shared_ptr<TStep>> timers_;  // only on the loop's thread
  UINT_PTR nextId_ = 1;
  std::function<bool(MSG&)> pre_;
};

}  // namespace stbup
