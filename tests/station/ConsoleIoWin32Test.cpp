// Standard input and output on Windows: keys read from a pipe, a key reader that must not
// hold up its owner's end while it waits in a read, and the log's copy on a pipe whose
// reader stalls or leaves.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "KeyInput.h"
#include "LogEcho.h"

namespace {

// An anonymous pipe: the read end as a descriptor, as standard input is one.
struct TPipe {
  TPipe() {
    HANDLE r = nullptr;
    EXPECT_TRUE(::CreatePipe(&r, &write, nullptr, 4096));
    read = _open_osfhandle(reinterpret_cast<intptr_t>(r), _O_RDONLY);
  }
  ~TPipe() {
    CloseWriter();
    if (read >= 0) _close(read);
  }
  void Write(const std::string& bytes) {
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(write, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
  }
  void CloseWriter() {
    if (write) ::CloseHandle(write);
    write = nullptr;
  }
  int read = -1;
  HANDLE write = nullptr;
};

// Looks again every few milliseconds until `done` holds (a reader's end and a writer's pause
// have no signal of their own); false when it never did.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class TKeys {
 public:
  std::function<void(char)> Sink() {
    return [this](char c) {
      std::lock_guard<std::mutex> lock(m_);
      keys_ += c;
      cv_.notify_all();
    };
  }
  // What came once `count` keys have, or the test's patience ran out.
  std::string WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return keys_.size() >= count; });
    return keys_;
  }
  std::string Keys() {
    std::lock_guard<std::mutex> lock(m_);
    return keys_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::string keys_;
};

TEST(KeyInputWin32, BytesOfAPipeAreKeysAndItsEndStopsTheReading) {
  TPipe pipe;
  TKeys keys;
  stbup::TKeyInput input(pipe.read, keys.Sink());
  EXPECT_TRUE(input.Reading());
  pipe.Write("19990715\nb\xC3\xBC");
  EXPECT_EQ(keys.WaitFor(12), "19990715\rb\xC3\xBC");
  pipe.CloseWriter();
  EXPECT_TRUE(Eventually([&] { return !input.Reading(); }));
  EXPECT_EQ(keys.Keys(), "19990715\rb\xC3\xBC");
}

// The writer stays and says nothing more: the reader waits in its read when its owner ends.
TEST(KeyInputWin32, EndingDoesNotWaitForAKey) {
  TPipe pipe;
  TKeys keys;
  auto input = std::make_unique<stbup::TKeyInput>(pipe.read, keys.Sink());
  pipe.Write("x");
  ASSERT_EQ(keys.WaitFor(1), "x");
  input.reset();  // a hang here is the fault
}

// A stream of input while the loop is busy: no more keys wait for it than a keyboard's buffer
// holds, the rest is dropped.
TEST(KeyInputWin32, NoMoreKeysWaitForTheLoopThanAKeyboardHolds) {
  TPipe pipe;
  TKeys keys;  // the loop never gets to them: nothing is Handled()
  stbup::TKeyInput input(pipe.read, keys.Sink());
  for (int i = 0; i < 4; ++i) pipe.Write(std::string(stbup::TKeyInput::kMaxWaiting, 'y'));
  pipe.CloseWriter();
  EXPECT_TRUE(Eventually([&] { return !input.Reading(); }));
  EXPECT_EQ(keys.Keys().size(), static_cast<std::size_t>(stbup::TKeyInput::kMaxWaiting));
}

TEST(LogEchoWin32, AStalledReaderLosesCountedLinesAndALeavingOneEndsTheEcho) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 4096));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(w), 0);
  constexpr int kLines = 5000;
  auto echo = std::make_unique<stbup::TLogEcho>(fd, 10);
  // Nobody reads: the pipe fills, the queue fills, and Write still returns at once.
  for (int i = 0; i < kLines; ++i) echo->Write("line " + std::to_string(i));
  echo->Write("after");

  std::string text;
  for (;;) {
    DWORD waiting = 0;
    ASSERT_TRUE(::PeekNamedPipe(r, nullptr, 0, nullptr, &waiting, nullptr));
    if (waiting == 0) {
      if (echo->Idle() && ::PeekNamedPipe(r, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0)
        break;
      Eventually([&] {  // the writer is between its batches
        return echo->Idle() ||
               (::PeekNamedPipe(r, nullptr, 0, nullptr, &waiting, nullptr) && waiting != 0);
      });
      continue;
    }
    char buf[65536];
    DWORD n = 0;
    ASSERT_TRUE(::ReadFile(r, buf, sizeof buf, &n, nullptr));
    text.append(buf, n);
  }
  int shown = 0, notShown = 0, previous = -1;
  for (std::size_t from = 0, end; from < text.size(); from = end + 1) {
    end = text.find('\n', from);
    ASSERT_NE(end, std::string::npos) << "half a line";
    const std::string l = text.substr(from, end - from);
    if (l.rfind("line ", 0) == 0) {
      EXPECT_GT(std::stoi(l.substr(5)), previous) << "out of order";
      previous = std::stoi(l.substr(5));
      ++shown;
    } else if (l.rfind("(", 0) == 0) {
      EXPECT_NE(l.find(" log lines not shown: standard output did not keep up)"), std::string::npos) << l;
      notShown += std::stoi(l.substr(1));
    } else {
      EXPECT_EQ(l, "after");
      ++shown;
    }
  }
  EXPECT_GT(notShown, 0);
  EXPECT_EQ(shown + notShown, kLines + 1);  // every line either shown or counted

  ::CloseHandle(r);  // the reader leaves: the echo ends instead of failing on every line
  echo->Write("to nobody");
  EXPECT_TRUE(Eventually([&] { return echo->Idle(); }));  // not stuck on a pipe nobody reads
  echo.reset();
  _close(fd);
}

}  // namespace
