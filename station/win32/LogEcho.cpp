// The log's copy on the handle behind a descriptor. A console is written as UTF-16: bytes
// written to it would be read in its code page, which is rarely UTF-8.
#include <algorithm>
#include <climits>
#include <mutex>

#include "LogSink.h"
#include "VaWin32Text.h"

#include <io.h>
#include <windows.h>

namespace stbup {

namespace {

class THandleSink : public TLogSink {
 public:
  THandleSink(HANDLE out, bool console) : out(out), console(console) {}
  bool Write(const std::string& text) override {
    // Standard output and error are often one console or one pipe, and a handle does not say
    // which file it is: the writers take turns, so neither puts its text inside a line of the
    // other (a console's text goes in several writes).
    static std::mutex turns;
    std::lock_guard<std::mutex> hold(turns);
    return console ? WriteToConsole(text) : WriteAll(text);
  }

 private:
  HANDLE out;
  bool console;

  bool WriteAll(const std::string& text) const {
    std::size_t done = 0;
    while (out && done < text.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, INT_MAX));
      DWORD n = 0;
      if (!::WriteFile(out, text.data() + done, chunk, &n, nullptr) || n == 0) return false;
      done += n;
    }
    return true;
  }

  bool WriteToConsole(const std::string& text) const {
    // A line is whatever the station logged: bytes that are not UTF-8 show as U+FFFD.
    const std::wstring wide = va::VaUtf16Lenient(text);
    std::size_t done = 0;
    while (out && done < wide.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
      DWORD n = 0;
      if (!::WriteConsoleW(out, wide.data() + done, chunk, &n, nullptr) || n == 0) return false;
      done += n;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<TLogSink> TLogSink::Open(int fd) {
  const intptr_t handle = fd >= 0 ? ::_get_osfhandle(fd) : -1;
  if (handle == -1 || handle == -2) return nullptr;
  const HANDLE out = reinterpret_cast<HANDLE>(handle);
  DWORD mode = 0;
  return std::make_unique<THandleSink>(out, ::GetConsoleMode(out, &mode) != 0);
}

}  // namespace stbup
