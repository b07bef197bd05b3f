// Keys from a console as they are pressed (a key-down with a character, UTF-8 as a terminal
// would send it), or the bytes of a pipe or a file. The console's mode is left as it is: it
// may be the shell's.
//
// The destructor must not hang on a read that waits for a key nobody types. A console is
// waited on together with a stop event, and read only when it holds input. A pipe cannot be
// waited on: its read is cancelled (CancelSynchronousIo), again until the thread is gone, as
// a cancel that comes just before the read began is lost. A thread that still does not end
// after a fifth of a second (Wine cannot cancel a read of a Unix pipe) is left behind: it
// owns what it uses, hands no key on once the destructor has returned, and ends with the
// process.
#include "KeyInput.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "VaWin32Text.h"

namespace stbup {

namespace {

constexpr DWORD kCancelEveryMs = 10;
constexpr int kCancelTries = 20;

}  // namespace

struct TKeyInput::TShared {
  HANDLE input = INVALID_HANDLE_VALUE;
  bool console = false;
  HANDLE stop = nullptr;  // manual-reset
  HANDLE thread = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<bool> reading{false};
  std::mutex m;  // held while a key is handed on
  std::function<void(const std::string&)> onKeys;
  std::atomic<int> waiting{0};  // keys handed on and not yet handled
  wchar_t highSurrogate = 0;

  ~TShared() {
    if (stop) ::CloseHandle(stop);
  }

  void Hand(const char* bytes, std::size_t n) {
    std::lock_guard<std::mutex> lock(m);
    if (stopping) return;
    // A full keyboard buffer drops the rest: a pipe cannot be watched for its end unread.
    const std::size_t room = static_cast<std::size_t>(kMaxWaiting - std::min<int>(waiting, kMaxWaiting));
    std::string keys(bytes, std::min(n, room));
    if (keys.empty()) return;
    for (char& k : keys)
      if (k == '\n') k = '\r';
    waiting += static_cast<int>(keys.size());
    onKeys(keys);
  }

  // One UTF-16 unit of a key press; a pair of surrogates makes one character.
  void HandUnit(wchar_t unit) {
    wchar_t units[2] = {unit, 0};
    std::size_t count = 1;
    if (unit >= 0xD800 && unit < 0xDC00) {
      highSurrogate = unit;
      return;
    }
    if (unit >= 0xDC00 && unit < 0xE000 && highSurrogate != 0) {
      units[0] = highSurrogate;
      units[1] = unit;
      count = 2;
    }
    highSurrogate = 0;
    const std::string text = va::VaUtf8(std::wstring_view(units, count));
    Hand(text.data(), text.size());
  }

  void ReadConsole() {
    const HANDLE waits[] = {stop, input};
    while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      DWORD pending = 0;
      if (!::GetNumberOfConsoleInputEvents(input, &pending)) return;
      if (pending == 0) continue;  // another reader took it
      INPUT_RECORD records[64];
      DWORD n = 0;
      if (!::ReadConsoleInputW(input, records, 64, &n)) return;
      for (DWORD i = 0; i < n; ++i) {
        if (records[i].EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        if (!key.bKeyDown || key.uChar.UnicodeChar == 0) continue;
        for (WORD r = 0; r < key.wRepeatCount; ++r) HandUnit(key.uChar.UnicodeChar);
      }
    }
  }

  void ReadBytes() {
    while (!stopping) {
      char buf[256];
      DWORD n = 0;
      // A broken pipe is the writer gone, an abort our destructor. Nothing read is the end
      // too: of a file, and of a pipe that is a Unix one underneath (under Wine).
      if (!::ReadFile(input, buf, sizeof buf, &n, nullptr) || n == 0) return;
      Hand(buf, n);
    }
  }
};

TKeyInput::TKeyInput(int fd, std::function<void(char)> onKey)
    : TKeyInput(fd, [onKey = std::move(onKey)](const std::string& keys) {
        for (const char k : keys) onKey(k);
      }) {}

TKeyInput::TKeyInput(int fd, std::function<void(const std::string&)> onKeys)
    : shared_(std::make_shared<TShared>()) {
  const intptr_t handle = fd >= 0 ? ::_get_osfhandle(fd) : -1;
  if (handle == -1 || handle == -2) return;  // not open, or no stream behind it
  TShared& s = *shared_;
  s.input = reinterpret_cast<HANDLE>(handle);
  s.onKeys = std::move(onKeys);
  DWORD mode = 0;
  s.console = ::GetConsoleMode(s.input, &mode) != 0;
  s.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!s.stop) return;
  s.reading = true;
  // The thread owns the shared state too, so that it may be left behind.
  auto* owned = new std::shared_ptr<TShared>(shared_);
  s.thread = ::CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        const std::shared_ptr<TShared> shared = std::move(*static_cast<std::shared_ptr<TShared>*>(p));
        delete static_cast<std::shared_ptr<TShared>*>(p);
        if (shared->console) shared->ReadConsole();
        else shared->ReadBytes();
        shared->reading = false;
        return 0;
      },
      owned, 0, nullptr);
  if (!s.thread) {
    delete owned;
    s.reading = false;
  }
}

TKeyInput::~TKeyInput() {
  TShared& s = *shared_;
  if (s.thread) {
    {
      std::lock_guard<std::mutex> lock(s.m);  // no key is being handed on past this
      s.stopping = true;
    }
    ::SetEvent(s.stop);
    for (int i = 0; i < kCancelTries && ::WaitForSingleObject(s.thread, 0) != WAIT_OBJECT_0; ++i) {
      ::CancelSynchronousIo(s.thread);
      ::WaitForSingleObject(s.thread, kCancelEveryMs);
    }
    ::CloseHandle(s.thread);
  }
}

void TKeyInput::Handled(int keys) {
  int n = shared_->waiting;
  while (n > 0 && !shared_->waiting.compare_exchange_weak(n, n > keys ? n - keys : 0)) {
  }
}

bool TKeyInput::Reading() const { return shared_->reading; }

}  // namespace stbup
