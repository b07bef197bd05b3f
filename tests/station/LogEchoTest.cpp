// The log's copy on standard output never holds up the tool: a reader that stalls loses
// lines, and is told how many once it keeps up again.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>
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

}  // namespace
