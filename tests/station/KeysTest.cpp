// Keys typed on the station: the two code matchers, Enter, and keys read from a descriptor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KeyInput.h"
#include "LogEcho.h"
#include "Signals.h"
#include "StationTestSupport.h"
#include "TerminalJob.h"

using namespace stbup_test;

namespace {

class Keys : public StationTest {
 protected:
  void Type(const std::string& keys) {
    for (const char k : keys) station->TypeKey(k);
  }
  int Supervisor() const { return view.Count("Supervisor Mode"); }
  int Engineer() const { return view.Count("Engineer Mode"); }
};

TEST_F(Keys, MatchersEnterTheModesExactlyAsTyped) {
  Start();
  const std::string super = station->Operator().SupervisorCode();
  const std::string eng = station->Operator().EngineerCode();
  ASSERT_EQ(super, "19990715");
  ASSERT_EQ(eng.size(), 5u);
  for (const char c : eng) ASSERT_TRUE(c >= 'a' && c <= 'z');
  ASSERT_NE(eng[0], eng[1]);  // the restart case below needs it

  std::string upper = eng;
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  struct Case {
    const char* name;
    std::string keys;
    int supervisor, engineer;  // mode lines logged
  };
  const Case cases[] = {
      {"supervisor code", super, 1, 0},
      {"engineer code", eng, 0, 1},
      {"a wrong fifth key", super.substr(0, 4) + "x" + super.substr(4), 0, 0},
      {"first key twice restarts at 2", "1" + super, 1, 0},
      {"first key twice, engineer", eng.substr(0, 1) + eng, 0, 1},
      {"typed twice logs twice", super + super, 2, 0},
      {"after a key in neither code", "#" + super + "#" + eng, 1, 1},
      // The code is in there, but its "1" was taken as the code's seventh key.
      {"no longer overlap is kept", super.substr(0, 7) + super.substr(1), 0, 0},
      {"case matters", upper, 0, 0},
      {"Enter breaks a code", super.substr(0, 3) + "\r" + super.substr(3), 0, 0},
      {"one past the end matches nothing", super + super.substr(1), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    Type(c.keys);
    EXPECT_EQ(Supervisor(), c.supervisor);
    EXPECT_EQ(Engineer(), c.engineer);
    EXPECT_EQ(station->Engine().SupervisorMode, c.supervisor > 0);
    EXPECT_EQ(station->Engine().EngineerMode, c.engineer > 0);
  }
}

TEST_F(Keys, ModesAreAnnouncedByEveryStart) {
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  Start();
  Type(station->Operator().EngineerCode() + station->Operator().SupervisorCode() + "\r");
  const std::vector<std::string>& lines = view.log;
  const auto again = std::find(lines.rbegin(), lines.rend(), "> Good file.");
  ASSERT_GE(lines.rend() - again, 5);
  EXPECT_EQ(std::vector<std::string>(again + 1, again + 5),
            (std::vector<std::string>{"Supervisor Mode", "Engineer Mode", "Supervisor Mode",
                                      "Engineer Mode"}));
}

TEST_F(Keys, EnterStartsAnAttemptOnlyWhileThePortIsClosed) {
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  Start();
  ASSERT_FALSE(station->Port().IsOpen());
  EXPECT_EQ(view.MessageTexts(), std::vector<std::string>{"Serial Port Open Error"});
  EXPECT_TRUE(view.connectShown);

  // The port comes back: Enter opens it and the start byte goes out.
  home.WriteIni(KeySection("", "COM1", "0") + Ports());
  Type("\r");
  ASSERT_TRUE(station->Port().IsOpen());
  EXPECT_EQ(Await(pty[0], 1), "\x07");
  EXPECT_FALSE(view.connectShown);
  EXPECT_EQ(view.Count("> Good file."), 2);

  // While open, Enter does nothing beyond the matchers.
  station->StopWakeUpTimer();
  pty[0].Drain(50);
  Type("\r\r");
  EXPECT_EQ(view.Count("> Good file."), 2);
  EXPECT_EQ(DrainWhileRunning(pty[0], 300), "");
}

// Once the station has ended, a key that was already on its way changes nothing.
TEST_F(Keys, KeysAfterTheEndAreIgnored) {
  home.WriteIni(PortsSection({kNoDevice, kNoDevice, kNoDevice, kNoDevice}));
  Start();
  station->Exit1Click();
  const std::vector<std::string> before = view.log;
  Type(station->Operator().SupervisorCode() + "\r");
  EXPECT_EQ(view.log, before);
  EXPECT_EQ(view.messages.size(), 1u);
}

TEST(KeyInput, EachByteIsAKeyAndLfIsEnterOnAThreadOfItsOwn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::mutex m;
  std::condition_variable cv;
  std::string keys;
  bool onCaller = false;
  const std::thread::id caller = std::this_thread::get_id();
  stbup::TKeyInput input(fds[0], [&](char k) {
    std::lock_guard<std::mutex> lock(m);
    onCaller = onCaller || std::this_thread::get_id() == caller;
    keys += k;
    cv.notify_all();
  });
  ASSERT_TRUE(input.Reading());
  const std::string typed = "19990715\na\rb";
  ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(3), [&] { return keys.size() == typed.size(); }));
    EXPECT_EQ(keys, "19990715\ra\rb");
    EXPECT_FALSE(onCaller);
  }
  ::close(fds[1]);  // end of input stops the reading, nothing else
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (input.Reading() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(input.Reading());
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(keys, "19990715\ra\rb");
  }
  ::close(fds[0]);

  stbup::TKeyInput none(-1, [&](char k) { keys += k; });
  EXPECT_FALSE(none.Reading());
}

// A stream of input (`yes |`) while the loop is busy: no more keys wait for it than a
// keyboard's buffer holds, the rest is dropped.
TEST(KeyInput, NoMoreKeysWaitForTheLoopThanAKeyboardHolds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<int> handed{0};
  stbup::TKeyInput input(fds[0], [&](char) { ++handed; });  // the loop never gets to them
  const std::string typed(4 * stbup::TKeyInput::kMaxWaiting, 'y');
  ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (input.Reading() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(input.Reading());
  EXPECT_EQ(handed, stbup::TKeyInput::kMaxWaiting);
  ::close(fds[0]);
}

// A stream the loop does not take waits in its pipe: the reader reads no more than it hands
// on, and reads on once the loop has handled keys.
TEST(KeyInput, AStreamTheLoopDoesNotTakeWaitsInItsPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);  // the writer's end never blocks the test
  std::atomic<int> handed{0};
  auto input = std::make_unique<stbup::TKeyInput>(fds[0], [&](char) { ++handed; });
  const std::string chunk(4096, 'y');
  std::size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Until the pipe is full and the buffer too.
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "handed " << handed;
    const ssize_t n = ::write(fds[1], chunk.data(), chunk.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    ASSERT_EQ(errno, EAGAIN);
    if (handed == stbup::TKeyInput::kMaxWaiting) break;
    pollfd p{fds[1], POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
  int inPipe = 0;
  ASSERT_EQ(::ioctl(fds[0], FIONREAD, &inPipe), 0);
  EXPECT_EQ(written, static_cast<std::size_t>(handed + inPipe)) << "keys read and thrown away";

  for (int i = 0; i < stbup::TKeyInput::kMaxWaiting; ++i) input->Handled();
  while (handed < 2 * stbup::TKeyInput::kMaxWaiting && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(handed, 2 * stbup::TKeyInput::kMaxWaiting);
  input.reset();
  ::close(fds[0]);
  ::close(fds[1]);
}

// What is read at once goes on as one batch, one post to the loop; a stream in batches of a
// buffer each, none dropped while the loop keeps up.
TEST(KeyInput, KeysReadAtOnceGoOnTogether) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> batches;
  };
  const std::string y(stbup::TKeyInput::kMaxWaiting, 'y');
  const Case cases[] = {
      {"a code and Enter", "19990715\n", {"19990715\r"}},
      {"a stream", std::string(4 * y.size(), 'y'), {y, y, y, y}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> batches;
    std::size_t keys = 0;
    {
      stbup::TKeyInput* self = nullptr;
      stbup::TKeyInput input(fds[0], [&](const std::string& batch) {
        std::lock_guard<std::mutex> lock(m);
        batches.push_back(batch);
        keys += batch.size();
        self->Handled(static_cast<int>(batch.size()));  // a loop that keeps up
        cv.notify_all();
      });
      {
        std::lock_guard<std::mutex> lock(m);
        self = &input;
      }
      // One write, so that it is all there at the first read.
      ASSERT_EQ(::write(fds[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
      std::unique_lock<std::mutex> lock(m);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return keys == c.typed.size(); }));
      EXPECT_EQ(batches, c.batches);
    }
    ::close(fds[1]);
    ::close(fds[0]);
  }
}

// Reads from `fd` until `want` is in what came, or 10 s went by.
bool ReadUntil(int fd, const std::string& want, std::string& got) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// `stbup --headless ... &` from an interactive shell, with `stty tostop`: a station whose
// terminal has another job in its foreground writes its log and is never stopped; the keys
// typed meanwhile are read once the job is brought to the foreground.
TEST(KeyInput, AStationInTheBackgroundIsNeverStoppedAndReadsKeysInTheForeground) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  test_support::TerminalJob job([&] {
    ::close(report[0]);
    stbup::KeepRunningInTheBackground();
    stbup::TLogEcho log(1);
    log.Write("written in the background");
    stbup::TKeyInput keys(0, [&](char k) { [[maybe_unused]] ssize_t n = ::write(report[1], &k, 1); });
    [[maybe_unused]] ssize_t n = ::write(report[1], "R", 1);
    for (;;) ::pause();
    return 0;
  });
  ::close(report[1]);
  std::string keys, screen;
  EXPECT_TRUE(ReadUntil(report[0], "R", keys));
  EXPECT_TRUE(ReadUntil(job.Master(), "written in the background", screen)) << screen;
  ASSERT_EQ(::write(job.Master(), "ab\n", 3), 3);  // typed while the job is in the background
  job.Foreground();
  EXPECT_TRUE(ReadUntil(report[0], "R" "ab\r", keys)) << keys;
  EXPECT_EQ(job.WaitExit(std::chrono::milliseconds(0)), std::nullopt);  // still there, never stopped
  ::close(report[0]);
}

}  // namespace
