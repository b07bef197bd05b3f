// build/stbup --headless against a box that this test plays on a pseudo-terminal: a whole
// upgrade, the restart for the next box, and the end of the application.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "StationTestSupport.h"
#include "Data1.h"
#include "StbupProcess.h"
#include "UpgradeImage.h"

using namespace stbup_test;
using namespace std::chrono_literals;
using Child = test_support::StbupProcess;

namespace {

std::uint8_t Sum(const std::string& bytes) {
  std::uint8_t s = 0;
  for (const char c : bytes) s = static_cast<std::uint8_t>(s + static_cast<std::uint8_t>(c));
  return s;
}

std::string Decimal4(std::int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4d", v);
  return text;
}

std::string Hex2(std::uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

// Block k as the built-in image stores it: after the lead-in, the header and the filler
// chunks that come before it; zeros past the end.
std::string StoredBlock(const stbup::TUpgradeImage& image, int k) {
  const auto bytes = stbup::Data1Bytes();
  const auto fillers = std::count_if(stbup::kFillerAfterBlocks.begin(),
                                     stbup::kFillerAfterBlocks.end(), [k](int f) { return f < k; });
  const std::size_t at = static_cast<std::size_t>(stbup::kLeadInSize + image.PayloadOffset) +
                         static_cast<std::size_t>(k + fillers) * stbup::kBlockSize;
  std::string block(stbup::kBlockSize, '\0');
  if (at < bytes.size())
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                std::min<std::size_t>(stbup::kBlockSize, bytes.size() - at), block.begin());
  return block;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"STBDIR", "stbdir"}) home.UnsetEnv(name);
    home.WriteIni(PortsSection({box.Path(), kNoDevice, kNoDevice, kNoDevice}));
    stbup::TImagePanel panel;
    ASSERT_TRUE(stbup::LoadUpgradeImage(&stbup::OpenData1, false, image, panel,
                                        [](const std::string&) {}));
  }

  // The box sends a line; the tool's answer must be exactly `reply`.
  void Ask(const std::string& line, const std::string& reply) {
    box.Send(line + "\n");
    if (!reply.empty()) {
      ASSERT_EQ(box.Receive(reply.size(), 5000), reply) << line;
    }
  }
  void Tell(const std::string& line) { box.Send(line + "\n"); }

  // The loader announces itself; once the tool has logged it, no wake-up byte follows.
  void Announce(const std::string& digits, int times) {
    Tell("REQUEST_L" + digits);
    ASSERT_TRUE(child->WaitForLine("-. Target loader version :L " + digits, times));
    const std::string woken = box.Drain(150);
    EXPECT_EQ(woken.find_first_not_of('\x1F'), std::string::npos);
  }

  TestHome home;
  Pty box;
  stbup::TUpgradeImage image;
  std::unique_ptr<Child> child;
};

TEST_F(EndToEnd, HeadlessUpgradesABoxThenWaitsForTheNext) {
  child = std::make_unique<Child>(Child::Options{.exe = STBUP_EXE});
  ASSERT_TRUE(child->Running());
  ASSERT_EQ(box.Receive(1, 10000), "\x07") << child->Err();
  ASSERT_EQ(box.Receive(1, 2000), "\x1F");
  ASSERT_TRUE(child->WaitForLine("> Good file."));

  // Keys from standard input: a code, and an Enter that does nothing while the port is open.
  child->Type("19990715\n");
  ASSERT_TRUE(child->WaitForLine("Supervisor Mode"));

  Announce("1030", 1);
  Ask("BL_INFO_END", image.ImageType == "CODE" ? "PC___" : "NONE");
  Ask("REQUEST_VERSION:0,0,0,MDL-P410," + Hex2(image.ImageSV[0]) + "," + Hex2(image.ImageSV[1]) +
          "," + Hex2(image.ImageSV[2]) + "," + Hex2(image.ImageHV[0]) + "," +
          Hex2(image.ImageHV[1]) + "," + Hex2(image.ImageHV[2]),
      "ack");
  Tell("ACK");
  ASSERT_TRUE(child->WaitForLine("> Hi ~~~"));
  Ask("REQUEST_BLOCK", Decimal4(image.BlockCount));
  Ask("REQUEST_START_BLOCK", Decimal4(image.StartBlock));
  Tell("REQUEST_DOWNLOAD");

  // The sample image goes as stored; a keyed image differs in one block's key bytes.
  const bool plain = image.ScrambleMode == 0 && image.ImageType != "ZCODE";
  std::uint8_t total = 0;
  for (int k = 0; k < image.BlockCount; ++k) {
    Tell("REQUEST_1024DOWN");
    const std::string sent = box.Receive(stbup::kBlockSize + 1, 5000);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(stbup::kBlockSize + 1)) << "block " << k;
    const std::string block = sent.substr(0, stbup::kBlockSize);
    ASSERT_EQ(static_cast<std::uint8_t>(sent.back()), Sum(block)) << "block " << k;
    if (plain) {
      ASSERT_EQ(block, StoredBlock(image, k)) << "block " << k;
    }
    if (k == 3) {
      Tell("1024DOWN_ERR:3");
      Tell("REQUEST_1024DOWN");
      ASSERT_EQ(box.Receive(sent.size(), 5000), sent) << "the retried block";
    }
    Tell("1024DOWN_SUCCESS");
    total = static_cast<std::uint8_t>(total + Sum(block));
  }
  Ask("REQUEST_TOTALCRC", std::string(1, static_cast<char>(total)));
  Tell("DOWN_SUCCESS");
  Tell("RAMCRC_SUCCESS");
  Tell("SEND_DECODE_SIZE:" + std::to_string(image.BlockCount));
  Tell("FLASHCRC_SUCCESS");
  Tell("FLASH_WRITE");
  for (int k = 0; k < image.BlockCount / 4; ++k) Tell("4096FLASH_WRITE");
  Tell("UPGRADE_SUCCESS");
  ASSERT_TRUE(child->WaitForLine("Upgrade End"));
  EXPECT_EQ(box.Drain(200), "");  // nothing goes to the box while it writes its flash
  EXPECT_EQ(child->Count("3 Block Retry"), 1);
  EXPECT_EQ(child->Count("> Good file."), 1);  // the Enter changed nothing

  // The box restarts: the tool starts over for the next one.
  Tell("NO_ACKNOWLEDGE with PC.");
  ASSERT_TRUE(child->WaitForLine("STB normal start."));
  EXPECT_EQ(box.Receive(1, 5000), "\x07");
  EXPECT_EQ(box.Receive(1, 2000), "\x1F");
  ASSERT_TRUE(child->WaitForLine("> Good file.", 2));
  EXPECT_EQ(child->Count("Supervisor Mode"), 2);  // announced again by the new start

  Announce("1022", 1);
  Ask("BL_INFO_END", image.ImageType == "CODE" ? " =@ %" : "NONE");

  // A box of a model the tool does not serve ends the application, after its box.
  Tell("REQUEST_VERSION:1,2,3,MDL-X999,00,00,00,00,00,00");
  EXPECT_EQ(child->WaitExit(10000ms), 0) << child->Err();
  EXPECT_EQ(child->Count("[box] Invalid model.... Please Check Model"), 1);
  EXPECT_EQ(home.Value("FileName"), "\\c.__b");
  EXPECT_EQ(home.Value("ComPort"), "COM1");
  EXPECT_EQ(home.Value("PortIndex"), "0");

  const std::string out = child->Out();
  for (const char* line : {"DownLoad Start", "DownLoad Success", "DownLoad CRC Check OK",
                           "Flash CRC Check OK", "Flash Write Start"})
    EXPECT_EQ(child->Count(line), 1) << line << "\n" << out.substr(0, 2000);
}

TEST_F(EndToEnd, InterruptOrTerminationEndsTheToolAsExitDoes) {
  for (const bool atStart : {true, false}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string what = (atStart ? "at start, signal " : "port open, signal ") +
                               std::to_string(signal);
      Pty line;  // a line of its own: no wake-up byte of an earlier run is left on it
      home.WriteIni(PortsSection({line.Path(), kNoDevice, kNoDevice, kNoDevice}));
      // At start: sent before stbup has run a single instruction of its own.
      child = std::make_unique<Child>(Child::Options{
          .exe = STBUP_EXE, .blockedSignals = atStart ? std::vector<int>{signal} : std::vector<int>{}});
      if (atStart) {
        // Served as soon as the event loop runs; the start byte may not even have left yet.
        child->Signal(signal);
      } else {
        ASSERT_EQ(line.Receive(1, 10000), "\x07") << what << child->Err();
        child->Signal(signal);
      }
      EXPECT_EQ(child->WaitExit(10000ms), 0) << what << child->Err();
      // Only the close writes the working path.
      EXPECT_EQ(home.Value("FileName"), "\\c.__b") << what;
      EXPECT_EQ(home.Value("ComPort"), "COM1") << what;
      EXPECT_EQ(home.Value("PortIndex"), "0") << what;
    }
  }
}

TEST_F(EndToEnd, OptionsAreCheckedAndEndOfInputChangesNothing) {
  {
    Child bad({.exe = STBUP_EXE, .args = {"--headless", "--verbose"}});
    EXPECT_EQ(bad.WaitExit(10000ms), 2);
    EXPECT_NE(bad.Err().find("usage: stbup [--echo-log] [--headless]"), std::string::npos);
  }
  child = std::make_unique<Child>(Child::Options{.exe = STBUP_EXE});
  ASSERT_EQ(box.Receive(1, 10000), "\x07") << child->Err();
  child->CloseInput();
  EXPECT_EQ(box.Receive(3, 2000), "\x1F\x1F\x1F");
  EXPECT_EQ(child->WaitExit(300ms), std::nullopt);
}

// The log's copy must never hold up the dialogue: a reader that stalls (a pipe nobody reads,
// a stopped terminal) or that went away (`| head -1`) changes nothing for the box, and
// SIGTERM still ends the tool as Exit does.
TEST_F(EndToEnd, AReaderOfTheLogThatStallsOrGoesAwayHoldsNothingUp) {
  using Output = Child::Options::Output;
  for (const Output output : {Output::kStalled, Output::kClosed}) {
    const char* what = output == Output::kStalled ? "stalled" : "closed";
    Pty line;
    home.WriteIni(PortsSection({line.Path(), kNoDevice, kNoDevice, kNoDevice}));
    child = std::make_unique<Child>(Child::Options{.exe = STBUP_EXE, .output = output});
    ASSERT_EQ(line.Receive(1, 10000), "\x07") << what << child->Err();
    // Far more log than a pipe holds: every line is answered all the same.
    for (int i = 0; i < 3000; ++i) {
      line.Send("TargetInfo:" + std::string(60, 'x') + "\n");
      if (i % 500 == 0) {
        line.Send("REQUEST_BLOCK\n");
        // The box has not announced itself: wake-up bytes go on among the answers.
        const std::string count = Decimal4(image.BlockCount);
        std::string got;
        for (int tries = 0; got.size() < count.size() && tries < 20; ++tries)
          for (const char c : line.Receive(1, 5000))
            if (c != '\x1F') got += c;
        ASSERT_EQ(got, count) << what << " at line " << i;
      }
    }
    ASSERT_TRUE(child->Running()) << what << ": " << child->Ended();
    child->Signal(SIGTERM);
    EXPECT_EQ(child->WaitExit(10000ms), 0) << what << child->Err();
    EXPECT_EQ(home.Value("FileName"), "\\c.__b") << what;
  }
}

TEST_F(EndToEnd, HelpAndMistakesNeedNoDisplay) {
  const std::vector<std::string> noDisplay{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  {
    Child help({.exe = STBUP_EXE, .args = {"--help"}, .unsetEnv = noDisplay});
    EXPECT_EQ(help.WaitExit(10000ms), 0) << help.Err();
    EXPECT_EQ(help.Out().rfind("usage: stbup [--echo-log] [--headless]", 0), 0u) << help.Out();
  }
  {
    Child wrong({.exe = STBUP_EXE, .args = {"--boxes", "none"}, .unsetEnv = noDisplay});
    EXPECT_EQ(wrong.WaitExit(10000ms), 2) << wrong.Err();
    EXPECT_NE(wrong.Err().find("usage: stbup"), std::string::npos) << wrong.Err();
  }
  {
    Child version({.exe = STBUP_EXE, .args = {"--version"}, .unsetEnv = noDisplay});
    EXPECT_EQ(version.WaitExit(10000ms), 0);
    EXPECT_EQ(version.Out(), std::string("stbup ") + STBUP_VERSION + "\n");
  }
}

// A settings file that is a FIFO is not read (opening it would wait for a writer for good):
// the tool starts, says the key cannot be made, and a signal still ends it.
TEST_F(EndToEnd, ASettingsFileThatIsAFifoDoesNotHangTheStart) {
  std::filesystem::remove(home.IniPath());
  ASSERT_EQ(::mkfifo(home.IniPath().c_str(), 0600), 0);
  child = std::make_unique<Child>(Child::Options{.exe = STBUP_EXE});
  ASSERT_TRUE(child->WaitForLine(std::string("[box] Failed to create key ") + kKeyPath))
      << child->Out() << child->Err();
  child->Signal(SIGTERM);
  EXPECT_EQ(child->WaitExit(10000ms), 0) << child->Err();
}

}  // namespace
