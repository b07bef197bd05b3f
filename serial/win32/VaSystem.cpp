// Errors, signals and thread priorities on Windows: event objects that the threads wait on
// together with their overlapped transfers.
#include <algorithm>
#include <cctype>
#include <string>

#include "../VaClasses.h"
#include "../VaDevice.h"
#include "../VaWin32Text.h"

// After our headers: <windows.h> defines EV_*, CE_* and the stop-bit codes as macros.
#include <windows.h>

namespace va {

void TVaWaitWord::VaSleepOnWord(std::atomic<std::uint32_t>* word, std::uint32_t old,
                                int milliseconds) {
  // A time-out and a wake for no reason both mean: look again.
  ::WaitOnAddress(reinterpret_cast<volatile VOID*>(word), &old, sizeof old,
                  milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
}

void TVaWaitWord::VaWakeWord(std::atomic<std::uint32_t>* word, bool all) {
  if (all)
    ::WakeByAddressAll(reinterpret_cast<PVOID>(word));
  else
    ::WakeByAddressSingle(reinterpret_cast<PVOID>(word));
}

int VaLastError() { return static_cast<int>(::GetLastError()); }

std::string VaErrorText(int code) {
  wchar_t* text = nullptr;
  // Language 0: the user's language where the system has its texts, else the next it has.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n != 0 && text ? VaUtf8(std::wstring_view(text, n)) : std::string();
  if (text) ::LocalFree(text);
  // Said as the other system says it: one line, no full stop.
  while (!out.empty() &&
         (std::isspace(static_cast<unsigned char>(out.back())) || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "Error " + std::to_string(code) : out;
}

TVaHandleObject::~TVaHandleObject() {
  if (handle_ != -1 && handle_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

TVaEvent::TVaEvent() {
  const HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!h) RaiseCommError("Error creating event (%d), %s");
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

void TVaEvent::SetEvent() {
  std::lock_guard<std::mutex> guard(m_);
  if (set_) return;
  ::SetEvent(reinterpret_cast<HANDLE>(handle_));
  set_ = true;
}

void TVaEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(m_);
  if (!set_) return;
  ::ResetEvent(reinterpret_cast<HANDLE>(handle_));
  set_ = false;
}

int VaWaitForAny(std::initializer_list<TVaEvent*> events, int milliseconds) {
  HANDLE handles[4] = {};
  DWORD n = 0;
  for (TVaEvent* e : events) {
    if (n == 4) break;
    handles[n++] = reinterpret_cast<HANDLE>(e->Handle());
  }
  // With several set, WaitForMultipleObjects reports the lowest index, as promised.
  const DWORD r = ::WaitForMultipleObjects(
      n, handles, FALSE, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
  if (r < WAIT_OBJECT_0 + n) return static_cast<int>(r - WAIT_OBJECT_0);
  if (r == WAIT_TIMEOUT) return -1;
  return -2;
}

std::intptr_t VaCurrentThread() { return static_cast<std::intptr_t>(::GetCurrentThreadId()); }

void VaSetThreadPriority(std::intptr_t thread, TThreadPriority p) {
  static constexpr int priorities[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                                       THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                       THREAD_PRIORITY_TIME_CRITICAL};
  const HANDLE h = ::OpenThread(THREAD_SET_INFORMATION, FALSE, static_cast<DWORD>(thread));
  if (!h) return;
  ::SetThreadPriority(h, priorities[std::min<int>(p, 6)]);
  ::CloseHandle(h);
}

}  // namespace va
