#include "Box.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace boxsim {

namespace {

// A reply has no terminator: it is complete once the line has been quiet this long.
constexpr Ms kReplyGap(50);
// A box gives a block this many tries before it reports the download as failed.
constexpr int kBlockTries = 5;
// More blocks than any box's flash holds: the PC's count is wrong.
constexpr long kMaxBlocks = 16 * 1024;

// Pauses of a real box (none with --fast).
constexpr Ms kDecodePause(300);    // checking the RAM copy before the flash write
constexpr Ms kFlashUnitPause(15);  // writing 4096 bytes of flash
constexpr Ms kRestartPause(1500);  // rebooting into the new software

constexpr std::string_view kBanner = "5518 DVB-T STB Boot-Loader SW\t Version 2.0.2(new)";
constexpr std::string_view kRestartNotice = "NO_ACKNOWLEDGE with PC.";

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

std::uint8_t Sum(std::string_view bytes) {
  unsigned s = 0;
  for (char c : bytes) s += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(s);
}

// The flash information block; to the PC only byte 4, the size code, means anything. The CR,
// LF and colon among the other bytes make sure that the PC takes the block by count.
std::string FlashInfo(bool twoMeg) {
  std::string b(33, '\0');
  const unsigned char sizeCode = twoMeg ? 0x21 : 0x11;
  const unsigned char head[] = {0x5A, 0x03, 0x00, 0x00, sizeCode, 0x0A, 0x0D, ':'};
  std::copy(std::begin(head), std::end(head), b.begin());
  for (std::size_t i = sizeof head; i < b.size(); ++i)
    b[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return b;
}

}  // namespace

Box::Box(Line& line, const Options& options)
    : line_(line), o_(options), expect_(Expect(options)), rng_(20240611) {}

Clock::time_point Box::Deadline(std::size_t bytes) const {
  return Clock::now() + Ms(o_.timeoutMs) + line_.ByteTime(bytes);
}

void Box::Pause(Ms realBox) {
  if (!o_.fast) std::this_thread::sleep_for(realBox);
}

void Box::SendLine(std::string_view text) {
  // Nothing may arrive unasked: whatever is waiting now answered a line that wants no answer.
  std::string early = line_.TakePending();
  if (wakeMayFollow_) std::erase_if(early, [](char c) { return c == 0x07 || c == 0x1F; });
  if (!early.empty())
    throw Failure("the PC sent " + Quote(early) + " after " + lastLine_ +
                  ", which wants no answer");
  std::string bytes(text);
  bytes += o_.crlf ? "\r\n" : "\n";
  line_.Send(bytes, Ms(o_.timeoutMs));
  lastLine_ = std::string(text);
}

void Box::ExpectReply(std::string_view after, std::string_view expected, bool skipWake) {
  std::string got = line_.Read(expected.size(), Deadline(expected.size()), kReplyGap, skipWake);
  if (got.empty())
    throw Failure("no reply to " + std::string(after) + " within " + std::to_string(o_.timeoutMs) +
                  " ms; expected " + Quote(expected));
  if (got != expected) {
    got += line_.ReadUntilQuiet(kReplyGap, Deadline(0));
    throw Failure("the PC answered " + std::string(after) + " with " + Quote(got) + "; expected " +
                  Quote(expected));
  }
  const std::string extra = line_.ReadUntilQuiet(kReplyGap, Deadline(0));
  if (!extra.empty())
    throw Failure("the PC followed its reply " + Quote(expected) + " to " + std::string(after) +
                  " with " + Quote(extra));
}

void Box::ExpectSilence(std::string_view after) {
  std::string got = line_.Read(1, Deadline(0));
  if (got.empty()) return;
  got += line_.ReadUntilQuiet(kReplyGap, Deadline(0));
  throw Failure("the PC answered " + std::string(after) + " with " + Quote(got) +
                "; it must send nothing, as the " + expect_.silentBecause);
}

int Box::ReadNumber(std::string_view after) {
  // "%4.4d": at least four digits; a count of 10000 or more brings more, so take what follows
  // the fourth digit until the line is quiet.
  const auto deadline = Deadline(4);
  std::string got = line_.Read(4, deadline, kReplyGap);
  if (got.empty())
    throw Failure("no reply to " + std::string(after) + " within " + std::to_string(o_.timeoutMs) +
                  " ms; expected a number of four digits");
  got += line_.ReadUntilQuiet(kReplyGap, deadline + Ms(o_.timeoutMs));
  const bool digits =
      got.size() >= 4 && got.size() <= 9 && std::all_of(got.begin(), got.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      });
  int value = digits ? std::stoi(got) : -1;
  char formatted[16];
  std::snprintf(formatted, sizeof formatted, "%4.4d", value);
  if (!digits || got != formatted)
    throw Failure("the PC answered " + std::string(after) + " with " + Quote(got) +
                  "; expected a decimal number of at least four digits, zero-padded");
  return value;
}

void Box::WaitForWake() {
  // A box in its boot loader listens for the wake-up byte 0x1F; the start byte 0x07 and
  // anything else before it are ignored.
  Clock::time_point deadline{};
  if (o_.wakeTimeoutMs > 0) deadline = Clock::now() + Ms(o_.wakeTimeoutMs);
  if (!line_.WaitFor(0x1F, o_.wakeTimeoutMs > 0 ? &deadline : nullptr))
    throw Failure("no wake-up byte 0x1F within " + std::to_string(o_.wakeTimeoutMs) + " ms");
  line_.TakePending();  // more wake-up bytes of the same wake-up
  wakeMayFollow_ = true;
  lastLine_ = "the wake-up";
}

void Box::SendNoise() {
  // A burst of line noise (no LF and no printable text in it, so that no keyword can form),
  // then a line of boot text that the PC has no keyword for.
  static constexpr std::string_view kBootText[] = {"ROM boot 3.1", "SDRAM 32MB ok", "flash id 5A03",
                                                   "waiting for host ..."};
  std::string s;
  const unsigned n = 8 + rng_() % 40;
  for (unsigned i = 0; i < n; ++i) {
    unsigned c = rng_() % 0xA0;  // 0x00-0x1F or 0x80-0xFF
    if (c >= 0x20) c += 0x60;
    if (c == 0x0A) c = 0x0B;
    s += static_cast<char>(c);
  }
  s += "\r\n";
  s += kBootText[rng_() % std::size(kBootText)];
  s += '\n';
  line_.Send(s, Ms(o_.timeoutMs));
}

std::string Box::RandomBytes(std::size_t n, bool lineEnds) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<char>(rng_() & 0xFF);
    if (c == '\n' && !lineEnds) c = '\r';
    // No keyword begins with 0xFF, and the PC compares whole keywords.
    if (i == 0 || s[i - 1] == '\n') c = '\xFF';
    s[i] = c;
  }
  // Ended, so that the box's next line starts a line of its own.
  if (n > 0) s[n - 1] = '\n';
  return s;
}

void Box::Noise(NoiseAt where) {
  if (o_.noise > 0 && (o_.noiseAt & where))
    line_.Send(RandomBytes(static_cast<std::size_t>(o_.noise), true), Ms(o_.timeoutMs));
}

bool Box::Identify() {
  switch (o_.family) {
    case Family::kL: {
      SendLine("REQUEST_L" + o_.loader);
      Noise(kNoiseId);
      SendLine("BL_INFO_END");
      ExpectReply("BL_INFO_END", expect_.idReply, true);
      wakeMayFollow_ = false;
      // Fields: three identity fields, the model, then software and hardware versions.
      const std::string report = "00,00,00," + o_.model + "," + FormatVersion(o_.sw, ',') + "," +
                                 FormatVersion(expect_.reportedHw, ',');
      SendLine("REQUEST_VERSION:" + report);
      if (!expect_.ack) {
        ExpectSilence("REQUEST_VERSION");
        return false;
      }
      ExpectReply("REQUEST_VERSION", "ack", false);
      SendLine("ACK");
      Noise(kNoiseId);
      return true;
    }
    case Family::kV:
      SendLine("REQUEST_V" + o_.loader);
      Noise(kNoiseId);
      SendLine("BL_FLASH_INFO");
      line_.Send(FlashInfo(o_.flash2M), Ms(o_.timeoutMs));
      lastLine_ = "the flash information block";
      Noise(kNoiseId);
      SendLine("BL_FLASH_END");
      ExpectReply("BL_FLASH_END", expect_.idReply, true);
      wakeMayFollow_ = false;
      return true;
    case Family::kMode:
      if (o_.banner) {
        SendLine(kBanner);
        Noise(kNoiseId);
      }
      SendLine("REQUEST_MODE");
      ExpectReply("REQUEST_MODE", expect_.idReply, true);
      wakeMayFollow_ = false;
      return true;
  }
  return false;
}

void Box::SaveBlocks() {
  if (o_.save.empty()) return;
  std::ofstream out(o_.save, std::ios::binary | std::ios::trunc);
  out.write(accepted_.data(), static_cast<std::streamsize>(accepted_.size()));
  out.close();
  if (!out) throw Failure("cannot write " + o_.save + ": " + std::strerror(errno));
}

namespace {
struct Silence {};
struct Pulled {};
}  // namespace

void Box::Hold(int number, int blocks) {
  std::fprintf(stderr, "boxsim: box %d holds after %d blocks until SIGUSR1\n", number, blocks);
  // Blocked since the start, so a signal sent early waits here.
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGUSR1);
  int sig = 0;
  while (::sigwait(&wanted, &sig) != 0) {
  }
}

void Box::Download(BoxResult& r, int number) {
  const bool fallSilent = number == 1 && o_.silentAfter > 0;
  const bool pull = number <= o_.pulls && o_.pullAfter > 0;
  const bool hold = number == 1 && o_.holdAfter > 0;
  SendLine("REQUEST_BLOCK");
  const int count = ReadNumber("REQUEST_BLOCK");
  SendLine("REQUEST_START_BLOCK");
  const int start = ReadNumber("REQUEST_START_BLOCK");
  if (count == 0) throw Failure("the PC announced 0 blocks");
  if (static_cast<long>(count) + start > kMaxBlocks)
    throw Failure("the PC announced " + std::to_string(count) + " blocks from block " +
                  std::to_string(start) + ", more than a box's flash holds");
  r.blocks = count;
  r.startBlock = start;
  SendLine("REQUEST_DOWNLOAD");

  accepted_.clear();
  std::uint8_t total = 0;
  try {
    for (int i = 0; i < count; ++i) {
      // The hold first: at the same block, whatever else happens waits for the signal.
      const bool held = hold && i == o_.holdAfter;
      if (held) Hold(number, i);
      if (fallSilent && i == o_.silentAfter) throw Silence{};
      if (pull && i == o_.pullAfter) throw Pulled{};
      const std::string where = "block " + std::to_string(start + i);
      bool damaged = o_.corruptEvery > 0 && (i + 1) % o_.corruptEvery == 0;
      std::string firstCopy;  // of a block refused although it arrived intact
      for (int tries = 1;; ++tries) {
        const auto sent = Clock::now();
        SendLine("REQUEST_1024DOWN");
        if (held && tries == 1)
          std::fprintf(stderr, "boxsim: box %d asked for block %d after the hold\n", number,
                       start + i);
        const std::string block = line_.Read(1025, Deadline(1025));
        roundTrips_.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count());
        if (block.size() < 1025)
          throw Failure(where + ": " + std::to_string(block.size()) +
                        " of 1025 bytes (1024 and the checksum) within " +
                        std::to_string(o_.timeoutMs) + " ms after REQUEST_1024DOWN");
        if (!firstCopy.empty() && block != firstCopy) {
          const auto diff = std::mismatch(block.begin(), block.end(), firstCopy.begin());
          const auto at = std::to_string(diff.first - block.begin());
          throw Failure(
              where + ": the resend after 1024DOWN_ERR differs from the first copy at byte " + at);
        }
        const std::uint8_t sum = Sum(std::string_view(block).substr(0, 1024));
        const auto check = static_cast<std::uint8_t>(block[1024]);
        if (sum == check && !damaged) {
          total = static_cast<std::uint8_t>(total + sum);
          accepted_.append(block, 0, 1024);
          SendLine("1024DOWN_SUCCESS");
          break;
        }
        if (tries == kBlockTries) {
          SendLine("RESPONSE_DOWNLOAD_FAIL");
          throw Failure(where + ": " + std::to_string(tries) +
                        " bad copies in a row (the last sums to " + Hex2(sum) +
                        ", its checksum byte is " + Hex2(check) + ")");
        }
        // An intact block refused on purpose must come again byte for byte; a block that really
        // arrived damaged may of course differ.
        if (damaged && sum == check) firstCopy = block;
        damaged = false;
        ++r.retries;
        SendLine("1024DOWN_ERR:" + std::to_string(start + i));
      }
    }
  } catch (const Failure&) {
    try {
      SaveBlocks();  // what was accepted so far, for a look at the failure
    } catch (const Failure&) {
    }
    throw;
  }
  SaveBlocks();

  SendLine("REQUEST_TOTALCRC");
  const std::string crc = line_.Read(1, Deadline(1));
  if (crc.empty())
    throw Failure("no reply to REQUEST_TOTALCRC within " + std::to_string(o_.timeoutMs) + " ms");
  if (static_cast<std::uint8_t>(crc[0]) != total) {
    SendLine("RESPONSE_DOWNLOAD_FAIL");
    throw Failure("total checksum: the PC sent " + Hex2(static_cast<unsigned char>(crc[0])) +
                  ", the accepted blocks sum to " + Hex2(total));
  }
  r.sum = total;
  SendLine("DOWN_SUCCESS");
  SendLine("RAMCRC_SUCCESS");
}

void Box::FlashAndRestart(const BoxResult& r) {
  Pause(kDecodePause);
  // The image is not compressed here, so the decoded size is the downloaded one.
  SendLine("SEND_DECODE_SIZE:" + std::to_string(r.blocks));
  SendLine("FLASHCRC_SUCCESS");
  SendLine("FLASH_WRITE");
  for (int unit = 0; unit < (r.blocks + 3) / 4; ++unit) {
    Pause(kFlashUnitPause);
    SendLine("4096FLASH_WRITE");
  }
  SendLine("UPGRADE_SUCCESS");
  Pause(kRestartPause);
  Restart();
}

void Box::Restart() {
  Noise(kNoiseRestart);
  SendLine(kRestartNotice);
}

BoxResult Box::Run(int number) {
  const bool pacedId = o_.paceScope != PaceScope::kFirstId || number == 1;
  line_.SetPaced(pacedId);
  WaitForWake();
  const auto started = Clock::now();
  if (o_.garbage) SendNoise();
  Noise(kNoiseWake);
  if (o_.runOn > 0 && number == 1)
    line_.Send(RandomBytes(static_cast<std::size_t>(o_.runOn), false), Ms(o_.timeoutMs));

  BoxResult r;
  bool restarted = true;
  r.upgraded = Identify();
  line_.SetPaced(o_.paceScope == PaceScope::kAll);
  if (r.upgraded) {
    try {
      Download(r, number);
      FlashAndRestart(r);
    } catch (const Silence&) {
      // A dead line: whatever the PC sends now is lost, until the next box wakes or this one
      // restarts on its own.
      r.upgraded = false;
      r.silent = true;
      restarted = o_.silentForMs > 0;
      std::fprintf(stderr, "boxsim: box %d falls silent after %d blocks\n", number, o_.silentAfter);
      if (restarted) {
        std::this_thread::sleep_for(Ms(o_.silentForMs));
        std::fprintf(stderr, "boxsim: box %d restarts after %d ms of silence\n", number,
                     o_.silentForMs);
        // A PC that gave up meanwhile may be waking the next box already.
        wakeMayFollow_ = true;
        Restart();
      }
    } catch (const Pulled&) {
      r.upgraded = false;
      r.pulled = true;
      restarted = false;
    }
  } else {
    // No "ack" within the time-out: the loader gives up and starts the old software.
    Pause(kRestartPause);
    Restart();
  }
  if (o_.garbage && number < o_.boxes && !r.pulled) SendNoise();
  if (restarted && number < o_.boxes) Noise(kNoiseRestart);
  r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return r;
}

}  // namespace boxsim
