// The line of the serial tests on Windows: two COM ports joined back to back (a null-modem
// cable; under Wine two pseudo-terminals joined by socat), named by the runner in
// STBUP_TEST_COM_A (the component's end) and STBUP_TEST_COM_B (the far end the test plays).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <windows.h>

namespace stbup_test {

// Until `done` holds, looking every millisecond: what the tests wait for (bytes in a driver's
// queue, a handler's count) has no event of its own to wait on. False when the time ran out.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling step of the wait
  }
  return true;
}

class Pty {
 public:
  Pty() : path_(Env("STBUP_TEST_COM_A")) {
    far_ = Open(Env("STBUP_TEST_COM_B"));
    const HANDLE nearEnd = Open(path_);
    COMMTIMEOUTS t{};  // all zero: a read waits for every byte asked for
    for (const HANDLE h : {far_, nearEnd}) {
      if (h == INVALID_HANDLE_VALUE) continue;
      ::SetCommTimeouts(h, &t);
      ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    if (far_ != INVALID_HANDLE_VALUE && nearEnd != INVALID_HANDLE_VALUE) {
      // Whatever an earlier test left in the cable is not this one's. A purge leaves what is
      // still on its way (socat holds a buffer of it): a mark sent each way comes behind all of
      // that, and what arrives up to the mark is dropped.
      Clear(nearEnd, far_);
      Clear(far_, nearEnd);
    }
    if (nearEnd != INVALID_HANDLE_VALUE) ::CloseHandle(nearEnd);
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Closing a COM port does not take the cable away.
  static constexpr bool kCanHangUp = false;

  const std::string& Path() const { return path_; }
  void CloseMaster() {
    if (far_ != INVALID_HANDLE_VALUE) ::CloseHandle(far_);
    far_ = INVALID_HANDLE_VALUE;
  }

  void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const long r = Write(bytes.substr(done), INFINITE);
      if (r <= 0) return;
      done += static_cast<std::size_t>(r);
    }
  }

  // One attempt that never waits long: how many bytes went, or -1 when none could.
  long SendSome(const std::string& bytes) {
    const long r = Write(bytes, 10);
    return r > 0 ? r : -1;
  }

  // Reads until `want` bytes have come or `ms` have passed. It looks at the driver's queue
  // every millisecond and reads only what is there, so no read is ever left to cancel at the
  // deadline.
  std::string Receive(std::size_t want, int ms = 2000) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && far_ != INVALID_HANDLE_VALUE) {
      const long taken = TakeWhatIsThere(far_, got);
      if (taken < 0 || (taken == 0 && std::chrono::steady_clock::now() >= deadline)) break;
    }
    return got;
  }

  // Whatever arrives within `ms`, for checking that nothing was sent.
  std::string Drain(int ms) { return Receive(static_cast<std::size_t>(-1), ms); }

 private:
  static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }

  static HANDLE Open(const std::string& name) {
    const std::string path = "\\\\.\\" + name;
    return ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  }

  long Write(const std::string& bytes, DWORD ms) {
    return static_cast<long>(Transfer(far_, true, const_cast<char*>(bytes.data()),
                                      static_cast<DWORD>(bytes.size()), ms));
  }

  // Appends what the driver holds for `h`, or waits a millisecond when it holds nothing. It
  // reads only what is there, so no read is ever left to cancel. The bytes taken; -1 when `h`
  // fails.
  static long TakeWhatIsThere(HANDLE h, std::string& got) {
    COMSTAT stat{};
    DWORD errors = 0;
    if (!::ClearCommError(h, &errors, &stat)) return -1;
    if (stat.cbInQue == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling step of the wait
      return 0;
    }
    // All that is there, as a read of a pseudo-terminal gives it.
    const DWORD ask = std::min<DWORD>(stat.cbInQue, 1 << 16);
    std::string buf(ask, '\0');
    const DWORD n = Transfer(h, false, buf.data(), ask, INFINITE);  // all there
    got.append(buf.data(), n);
    return static_cast<long>(n);
  }

  // Sends a mark from `from` and drops what reaches `to` up to and with it.
  static void Clear(HANDLE from, HANDLE to) {
    static const std::string kMark = "\x02stbup: the cable is clear\x03";
    OVERLAPPED o{};
    o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Not waited for here: the far end may have to take what is ahead of it first.
    const bool sending =
        ::WriteFile(from, kMark.data(), static_cast<DWORD>(kMark.size()), nullptr, &o) ||
        ::GetLastError() == ERROR_IO_PENDING;
    std::string tail;  // enough of what came to hold the mark
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sending && std::chrono::steady_clock::now() < deadline) {
      if (TakeWhatIsThere(to, tail) < 0 || tail.find(kMark) != std::string::npos) break;
      if (tail.size() > kMark.size()) tail.erase(0, tail.size() - kMark.size());
    }
    if (sending) {
      if (::WaitForSingleObject(o.hEvent, 0) != WAIT_OBJECT_0) ::CancelIoEx(from, &o);
      DWORD done = 0;
      ::GetOverlappedResult(from, &o, &done, TRUE);
    }
    ::CloseHandle(o.hEvent);
  }

  // One overlapped transfer on `h` that ends by `ms`: the bytes it moved.
  static DWORD Transfer(HANDLE h, bool write, char* data, DWORD n, DWORD ms) {
    if (h == INVALID_HANDLE_VALUE || n == 0) return 0;
    OVERLAPPED o{};
    o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL started = write ? ::WriteFile(h, data, n, nullptr, &o)
                               : ::ReadFile(h, data, n, nullptr, &o);
    DWORD done = 0;
    if (started || ::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(o.hEvent, ms) != WAIT_OBJECT_0) ::CancelIoEx(h, &o);
      ::GetOverlappedResult(h, &o, &done, TRUE);
    }
    ::CloseHandle(o.hEvent);
    return done;
  }

  std::string path_;
  HANDLE far_ = INVALID_HANDLE_VALUE;
};

// CPU time this process has used so far.
inline double ProcessCpuSeconds() {
  FILETIME created, ended, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

}  // namespace stbup_test
