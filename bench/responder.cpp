// turnaround_responder: the least a PC can do to serve boxsim's download, as a floor for
// bench/turnaround.sh. One thread, blocking reads, every block and its checksum ready before
// the box asks, each sent with one write(). What is left of its turnaround is the machine's
// (pseudo-terminal, scheduler, boxsim itself), so stbup's figures are read against it.
//
//   turnaround_responder DEVICE [IMAGE]
//
// Serves family L loaders only (boxsim's default) and ends when the box's end hangs up.
// Blocks go out as the image holds them: the key that scrambled images add to a block is
// left out, which boxsim cannot tell, as it checks sums only.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "UpgradeImage.h"

namespace {

constexpr std::size_t kSent = stbup::kBlockSize + 1;  // a block and its checksum
constexpr std::size_t kMaxLine = 4096;

struct Blocks {
  std::vector<std::uint8_t> bytes;  // kSent per block, back to back
  std::vector<std::uint8_t> sums;
  int count = 0;
  int start = 0;
  std::string type;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "turnaround_responder: %s\n", what.c_str());
  std::exit(1);
}

// The blocks as stbup cuts them from the image: from the payload on, past the filler chunks,
// the last one padded with zeros, and zero blocks up to the announced count.
Blocks Precompute(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read the image " + path);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  const auto open = [&] { return std::make_unique<stbup::TResourceStream>(std::span<const std::uint8_t>(file)); };

  stbup::TUpgradeImage image;
  stbup::TImagePanel panel;
  if (!stbup::LoadUpgradeImage(open, false, image, panel, [](const std::string&) {}))
    Fail(path + " is not an image stbup would send");

  Blocks b;
  b.count = image.BlockCount;
  b.start = image.StartBlock;
  b.type = image.ImageType;
  b.bytes.assign(static_cast<std::size_t>(b.count) * kSent, 0);
  b.sums.resize(static_cast<std::size_t>(b.count));
  auto source = open();
  source->Seek(image.PayloadOffset + stbup::kLeadInSize);
  for (int k = 0; k < b.count; ++k) {
    std::uint8_t* block = &b.bytes[static_cast<std::size_t>(k) * kSent];
    source->Read(block, stbup::kBlockSize);
    std::uint8_t sum = 0;
    for (int i = 0; i < stbup::kBlockSize; ++i) sum = static_cast<std::uint8_t>(sum + block[i]);
    block[stbup::kBlockSize] = sum;
    b.sums[static_cast<std::size_t>(k)] = sum;
    if (std::find(stbup::kFillerAfterBlocks.begin(), stbup::kFillerAfterBlocks.end(), k) !=
        stbup::kFillerAfterBlocks.end()) {
      std::uint8_t filler[stbup::kBlockSize];
      source->Read(filler, stbup::kBlockSize);
    }
  }
  return b;
}

int OpenRaw(const char* device) {
  const int fd = ::open(device, O_RDWR | O_NOCTTY);
  if (fd < 0) Fail(std::string("cannot open ") + device + ": " + std::strerror(errno));
  termios t{};
  if (::tcgetattr(fd, &t) < 0) Fail(std::string("tcgetattr: ") + std::strerror(errno));
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;  // a read returns as soon as a byte is there
  t.c_cc[VTIME] = 0;
  ::cfsetspeed(&t, B115200);
  if (::tcsetattr(fd, TCSANOW, &t) < 0) Fail(std::string("tcsetattr: ") + std::strerror(errno));
  return fd;
}

// False when the box's end has hung up: the run is over.
bool Send(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EIO) {
      return false;
    } else {
      Fail(std::string("write: ") + std::strerror(errno));
    }
  }
  return true;
}

bool SendText(int fd, const std::string& text) { return Send(fd, text.data(), text.size()); }

std::string Format4(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4d", v);
  return text;
}

class Responder {
 public:
  Responder(int fd, const Blocks& blocks) : fd_(fd), b_(blocks) {}

  // The box waits for a wake-up byte before each visit.
  bool Wake() {
    static const std::uint8_t kWake = 0x1F;
    return Send(fd_, &kWake, 1);
  }

  // One line from the box, without its end; false when the box has hung up.
  bool Handle(const std::string& line) {
    const std::string keyword = line.substr(0, line.find(':'));
    if (keyword == "REQUEST_1024DOWN") {
      if (next_ >= b_.count) Fail("the box asked for more blocks than announced");
      return Send(fd_, &b_.bytes[static_cast<std::size_t>(next_) * kSent], kSent);
    }
    if (keyword == "1024DOWN_SUCCESS") {
      if (next_ < b_.count) total_ = static_cast<std::uint8_t>(total_ + b_.sums[next_++]);
      return true;
    }
    // A refused block is sent again as it stands: next_ stays.
    if (keyword == "1024DOWN_ERR") return true;
    if (keyword.rfind("REQUEST_L", 0) == 0) {
      loader_ = keyword.substr(9);
      return true;
    }
    if (keyword == "BL_INFO_END")
      return SendText(fd_, b_.type != "CODE" ? "NONE" : loader_ == "1022" ? " =@ %" : "PC___");
    if (keyword == "REQUEST_VERSION") return SendText(fd_, "ack");
    if (keyword == "REQUEST_BLOCK") return SendText(fd_, Format4(b_.count));
    if (keyword == "REQUEST_START_BLOCK") return SendText(fd_, Format4(b_.start));
    if (keyword == "REQUEST_DOWNLOAD") {
      next_ = 0;
      total_ = 0;
      return true;
    }
    if (keyword == "REQUEST_TOTALCRC") return Send(fd_, &total_, 1);
    if (keyword == "NO_ACKNOWLEDGE with PC.") return Wake();
    if (keyword.rfind("REQUEST_V", 0) == 0 || keyword == "REQUEST_MODE" ||
        keyword == "BL_FLASH_INFO")
      Fail("only family L loaders are served, not \"" + keyword + "\"");
    return true;  // the flash phase and boot text want no answer
  }

 private:
  int fd_;
  const Blocks& b_;
  std::string loader_;
  int next_ = 0;
  std::uint8_t total_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: turnaround_responder DEVICE [IMAGE]\n");
    return 2;
  }
  const Blocks blocks = Precompute(argc == 3 ? argv[2] : TURNAROUND_IMAGE);
  const int fd = OpenRaw(argv[1]);
  Responder responder(fd, blocks);
  if (!responder.Wake()) return 0;

  std::string line;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno == EIO)) return 0;  // boxsim is done and closed its end
    if (n < 0) Fail(std::string("read: ") + std::strerror(errno));
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\n') {
        if (!responder.Handle(line)) return 0;
        line.clear();
      } else if (c != '\r' && line.size() < kMaxLine) {
        line += c;
      }
    }
  }
}
