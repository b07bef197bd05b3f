// Our headers before the system's: <windows.h> defines the serial layer's EV_* and CE_*.
#include "VaClasses.h"
#include "WinLoop.h"

namespace stbup {

namespace {

constexpr UINT kStepMessage = WM_APP + 1;
const wchar_t kClassName[] = L"stbupLoop";

}  // namespace

TWinLoop::TWinLoop() : thread_(::GetCurrentThreadId()) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &TWinLoop::Proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  ::RegisterClassW(&wc);  // fails harmlessly when a loop before this one registered it
  hwnd_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TWinLoop::~TWinLoop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    gone_ = true;
    queue_.clear();
  }
  for (const auto& t : timers_) ::KillTimer(hwnd_, t.first);
  timers_.clear();
  if (hwnd_) ::DestroyWindow(hwnd_);
}

// One message stands for the whole queue; while a step runs, another is already on its way
// when more wait, so that a step that runs a modal loop does not hold up the ones after it.
void TWinLoop::Post(TStep step) {
  std::lock_guard<std::mutex> lock(m_);
  if (gone_ || !hwnd_) return;
  queue_.push_back(std::move(step));
  if (!signalled_) signalled_ = ::PostMessageW(hwnd_, kStepMessage, 0, 0) != FALSE;
}

void TWinLoop::RunNext() {
  TStep step;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (queue_.empty()) {
      signalled_ = false;
      return;
    }
    step = std::move(queue_.front());
    queue_.pop_front();
    signalled_ = !queue_.empty() && ::PostMessageW(hwnd_, kStepMessage, 0, 0) != FALSE;
  }
  Guarded(step);
}

int TWinLoop::SetTimer(int intervalMs, TStep tick) {
  const UINT_PTR id = nextId_++;
  timers_[id] = std::make_shared<TStep>(std::move(tick));
  ::SetTimer(hwnd_, id, static_cast<UINT>(intervalMs), nullptr);
  return static_cast<int>(id);
}

void TWinLoop::KillTimer(int id) {
  const auto it = timers_.find(static_cast<UINT_PTR>(id));
  if (it == timers_.end()) return;
  ::KillTimer(hwnd_, it->first);
  timers_.erase(it);
}

void TWinLoop::Tick(UINT_PTR id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;  // killed, with a tick already queued
  // Held here: a tick may kill its own timer.
  const std::shared_ptr<TStep> tick = it->second;
  Guarded(*tick);
}

void TWinLoop::Run() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (pre_ && pre_(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void TWinLoop::Quit() { ::PostQuitMessage(0); }

bool TWinLoop::OnLoopThread() const { return ::GetCurrentThreadId() == thread_; }

LRESULT CALLBACK TWinLoop::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TWinLoop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == kStepMessage) {
    self->RunNext();
    return 0;
  }
  if (self && msg == WM_TIMER) {
    self->Tick(wp);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace stbup
