// The log's copy on standard output never holds up the tool: a reader that stalls loses
// lines, and is told how many once it keeps up again.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogEcho.h"

namespace {

// Reads what the pipe holds until the writer has nothing left and the pipe is empty.
std::vector<std::string> ReadAll(int fd, const stbup::TLogEcho& echo) {
  std::string text;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const bool data = ::poll(&p, 1, 0) > 0;
    if (!data) {
      if (echo.Idle() && ::poll(&p, 1, 0) == 0) break;
      ::poll(&p, 1, 50);  // the writer is between its batches
      continue;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(LogEcho, AStalledReaderLosesLinesButNeverHoldsUpTheWriter) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  constexpr int kLines = 5000;
  {
    stbup::TLogEcho echo(fds[1], 10);
    // Nobody reads: the pipe fills, the queue fills, and Write still returns at once.
    for (int i = 0; i < kLines; ++i) echo.Write("line " + std::to_string(i));
    const std::vector<std::string> first = ReadAll(fds[0], echo);
    echo.Write("after");
    const std::vector<std::string> rest = ReadAll(fds[0], echo);

    std::vector<std::string> all = first;
    all.insert(all.end(), rest.begin(), rest.end());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "after");
    int shown = 0, notShown = 0, previous = -1;
    for (const std::string& l : all) {
      if (l.rfind("line ", 0) == 0) {
        const int n = std::stoi(l.substr(5));
        EXPECT_GT(n, previous) << "out of order";
        previous = n;
        ++shown;
      } else if (l.rfind("(", 0) == 0) {
        EXPECT_NE(l.find(" log lines not shown: standard output did not keep up)"),
                  std::string::npos)
            << l;
        notShown += std::stoi(l.substr(1));
      }
    }
    EXPECT_GT(notShown, 0);
    EXPECT_EQ(shown + notShown, kLines);  // every line either shown or counted
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// Reads `fd` until `lines` whole lines came, or the writers have nothing left and the pipe is
// empty (a writer that gave up).
std::vector<std::string> ReadLines(int fd, std::size_t lines,
                                   const std::vector<const stbup::TLogEcho*>& echoes) {
  std::vector<std::string> got;
  std::string partial;
  char buf[65536];
  while (got.size() < lines) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
      bool idle = true;
      for (const stbup::TLogEcho* e : echoes) idle = idle && e->Idle();
      if (idle && ::poll(&p, 1, 0) == 0) break;
      ::poll(&p, 1, 50);  // the writers are between their batches
      continue;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    partial.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
      got.push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
    }
  }
  return got;
}

// Another program left the output non-blocking: a full pipe is a slow reader, not a gone one,
// and every line still comes out once it reads.
TEST(LogEcho, ANonBlockingOutputThatFillsUpLosesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  constexpr int kLines = 2000;
  {
    stbup::TLogEcho echo(fds[1]);
    const std::string pad(400, '.');
    for (int i = 0; i < kLines; ++i) echo.Write(std::to_string(i) + pad);
    const std::vector<std::string> got = ReadLines(fds[0], kLines, {&echo});
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], std::to_string(i) + pad);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// Standard output and error on one pipe: lines longer than a pipe takes in one write, from
// both writers at once, each arrive whole.
TEST(LogEcho, TwoWritersOnOnePipeNeverMixTheirLines) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const int second = ::dup(fds[1]);
  constexpr int kLines = 300;
  {
    stbup::TLogEcho out(fds[1]), err(second);
    std::thread other([&] {
      for (int i = 0; i < kLines; ++i) err.Write(std::string(5000 + i, 'e'));
    });
    for (int i = 0; i < kLines; ++i) out.Write(std::string(6000 + i, 'o'));
    other.join();
    const std::vector<std::string> got = ReadLines(fds[0], 2 * kLines, {&out, &err});
    EXPECT_EQ(got.size(), 2u * kLines);
    for (const std::string& l : got)
      ASSERT_EQ(l.find_first_not_of(l.front()), std::string::npos) << "two lines mixed";
  }
  ::close(second);
  ::close(fds[0]);
  ::close(fds[1]);
}

// At the end, lines still waiting behind a reader that is slow to read are written within
// the writer's allowance, before the destructor returns.
TEST(LogEcho, TheEndWaitsForWhatIsQueuedWithinItsAllowance) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const std::string full(4096, 'f');
  ASSERT_EQ(::write(fds[1], full.data(), full.size()), 4096);  // the reader stalls
  auto echo = std::make_unique<stbup::TLogEcho>(fds[1], 10000, std::chrono::minutes(1));
  for (int i = 0; i < 60; ++i) echo->Write("box " + std::to_string(i + 1));
  std::thread end([&] { echo.reset(); });
  std::string drained;
  char buf[4096];
  while (drained.size() < full.size()) {
    const ssize_t n = ::read(fds[0], buf, full.size() - drained.size());
    ASSERT_GT(n, 0);
    drained.append(buf, static_cast<std::size_t>(n));
  }
  end.join();
  // Everything is in the pipe now: read it without waiting.
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string rest;
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
  std::istringstream in(rest);
  int count = 0;
  for (std::string l; std::getline(in, l);) EXPECT_EQ(l, "box " + std::to_string(++count));
  EXPECT_EQ(count, 60);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
