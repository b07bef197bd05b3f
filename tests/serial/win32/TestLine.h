// The line of the serial tests on Windows: two COM ports joined back to back (a null-modem
// cable; under Wine two pseudo-terminals joined by socat), named by the runner in
// STBUP_TEST_COM_A (the component's end) and STBUP_TEST_COM_B (the far end the test plays).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <windows.h>

namespace stbup_test {

class Pty {
 public:
  Pty() : path_(Env("STBUP_TEST_COM_A")) {
    // Whatever an earlier test left in the cable is not this one's.
    const HANDLE nearEnd = Open(path_);
    if (nearEnd != INVALID_HANDLE_VALUE) {
      ::PurgeComm(nearEnd, PURGE_RXCLEAR | PURGE_TXCLEAR);
      ::CloseHandle(nearEnd);
    }
    far_ = Open(Env("STBUP_TEST_COM_B"));
    if (far_ == INVALID_HANDLE_VALUE) return;
    COMMTIMEOUTS t{};  // all zero: a read waits for every byte asked for
    ::SetCommTimeouts(far_, &t);
    ::PurgeComm(far_, PURGE_RXCLEAR | PURGE_TXCLEAR);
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
      COMSTAT stat{};
      DWORD errors = 0;
      if (!::ClearCommError(far_, &errors, &stat)) break;
      if (stat.cbInQue > 0) {
        // All that is there, as a read of a pseudo-terminal gives it: `want` is a least.
        const DWORD ask = std::min<DWORD>(stat.cbInQue, 1 << 16);
        std::string buf(ask, '\0');
        got.append(buf.data(), Transfer(false, buf.data(), ask, INFINITE));  // all there
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    return static_cast<long>(
        Transfer(true, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), ms));
  }

  // One overlapped transfer that ends by `ms`: the bytes it moved.
  DWORD Transfer(bool write, char* data, DWORD n, DWORD ms) {
    if (far_ == INVALID_HANDLE_VALUE || n == 0) return 0;
    OVERLAPPED o{};
    o.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL started = write ? ::WriteFile(far_, data, n, nullptr, &o)
                               : ::ReadFile(far_, data, n, nullptr, &o);
    DWORD done = 0;
    if (started || ::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(o.hEvent, ms) != WAIT_OBJECT_0) ::CancelIoEx(far_, &o);
      ::GetOverlappedResult(far_, &o, &done, TRUE);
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
