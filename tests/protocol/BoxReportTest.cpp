// The report of each box's visit: when it begins and ends, how it ended, and what went out.
// The CRC is checked against the blocks as the port received them, not as the engine saw them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "EngineFakes.h"

using stbup_test::EngineTest;
using Lines = std::vector<std::string>;

namespace {

const std::string kBanner =
    std::string("5518 DVB-T STB Boot-Loader SW") + '\t' + " Version 2.0.2(new)";
// Matches the hardware and software of EngineTest::Packed.
const std::string kReport = "REQUEST_VERSION:0,0,0,MDL-P410,01,00,03,1A,80,85";

class BoxReport : public EngineTest {
 protected:
  // Announces a REQUEST_L box and lets its version report be accepted.
  void Identify() {
    ASSERT_EQ(Line("REQUEST_L1022"), "");
    ASSERT_EQ(Line("BL_INFO_END"), " =@ %");
    ASSERT_EQ(Line(kReport), "ack");
    Line("ACK");
  }
  std::ptrdiff_t IndexOf(const std::string& event) const {
    const auto it = std::find(host.events.begin(), host.events.end(), event);
    return it == host.events.end() ? -1 : it - host.events.begin();
  }
};

TEST_F(BoxReport, AWholeUpgradeWithOneRetriedBlock) {
  UseImage(Packed('C', 9 * 1024 + 100));
  const int blocks = engine.Image.BlockCount;
  ASSERT_GT(blocks, 3);
  ASSERT_EQ(Line("REQUEST_L1022"), "");
  EXPECT_EQ(host.All("began"), Lines{"began"});
  EXPECT_EQ(host.loaderAtBegin, "L 1022");  // set before the host hears of the box
  EXPECT_TRUE(engine.BoxActive());
  Line("REQUEST_L1022");  // a loader repeats itself while it waits
  EXPECT_EQ(Line("BL_INFO_END"), " =@ %");
  // Blanks around fields: the model is trimmed, the raw value kept as sent.
  const std::string ids = " 0,0,0, MDL-P410 ,01,00,03,1A,80,85";
  EXPECT_EQ(Line("REQUEST_VERSION:" + ids), "ack");
  Line("ACK");
  Line("REQUEST_BLOCK");
  Line("REQUEST_START_BLOCK");
  Line("REQUEST_DOWNLOAD");

  // The last copy of each block as the box received it.
  std::map<int, std::string> received;
  for (int b = 0; b < blocks; ++b) {
    port.Take();
    Feed("REQUEST_1024DOWN\n");
    ASSERT_EQ(port.writes.size(), 1u);
    received[b] = port.writes[0].substr(0, 1024);
    if (b == 2) {
      Line("1024DOWN_ERR:2");
      port.Take();
      Feed("REQUEST_1024DOWN\n");
      received[b] = port.writes[0].substr(0, 1024);
    }
    Line("1024DOWN_SUCCESS");
  }
  for (const char* line : {"REQUEST_TOTALCRC", "DOWN_SUCCESS", "RAMCRC_SUCCESS", "FLASHCRC_SUCCESS",
                           "FLASH_WRITE", "4096FLASH_WRITE"})
    Line(line);
  EXPECT_TRUE(host.All("ended").empty());
  EXPECT_TRUE(engine.BoxActive());
  Line("UPGRADE_SUCCESS");
  Line("NO_ACKNOWLEDGE with PC.");  // the upgraded box restarts: not a second end

  EXPECT_EQ(host.All("began"), Lines{"began"});
  EXPECT_EQ(host.All("ended"), Lines{"ended:upgraded:"});
  EXPECT_EQ(IndexOf("ended:upgraded:"), IndexOf("log:Upgrade End") + 2) << "after the beep";
  EXPECT_FALSE(engine.BoxActive());

  const stbup::TBoxReport& r = engine.Box();
  EXPECT_EQ(r.Loader, "L 1022");
  EXPECT_EQ(r.Model, "MDL-P410");
  EXPECT_EQ(r.Hw, "1A.80.85");
  EXPECT_EQ(r.Sw, "01.00.03");
  EXPECT_EQ(r.Ids, ids);
  EXPECT_EQ(r.Blocks, blocks);
  EXPECT_EQ(r.Retries, 1);
  EXPECT_EQ(r.Bytes, 1025u * static_cast<unsigned>(blocks + 1));
  std::string all;
  for (const auto& [b, block] : received) all += block;
  ASSERT_EQ(all.size(), 1024u * static_cast<unsigned>(blocks));
  const auto crc =
      crc32(0L, reinterpret_cast<const Bytef*>(all.data()), static_cast<uInt>(all.size()));
  EXPECT_EQ(r.Crc32, crc);
}

TEST_F(BoxReport, EachLoaderFamilyBeginsOneVisitAtItsFirstAnnouncement) {
  struct Case {
    Lines lines;  // the last one begins the visit
    const char* loader;
  };
  std::string flashInfo(33, '\0');
  flashInfo[4] = 0x11;
  const Case cases[] = {
      {{"REQUEST_MODE"}, "L 106"},   {{kBanner, "REQUEST_MODE"}, "L 202"},
      {{"REQUEST_V290"}, "L 290"},   {{"REQUEST_V391"}, "L 391"},
      {{"REQUEST_L1022"}, "L 1022"}, {{"REQUEST_Lab"}, "L 00AB"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.loader);
    host.events.clear();
    for (std::size_t i = 0; i + 1 < k.lines.size(); ++i) Line(k.lines[i]);
    EXPECT_TRUE(host.All("began").empty()) << "a banner alone is no visit";
    Line(k.lines.back());
    EXPECT_EQ(engine.Box().Loader, k.loader);
    EXPECT_EQ(host.loaderAtBegin, k.loader);
    // Repeated or further announcements of the same box do not begin again.
    Line(k.lines.back());
    Line("REQUEST_V290");
    Feed("BL_FLASH_INFO\n" + flashInfo);
    Line("REQUEST_L1022");
    EXPECT_EQ(host.All("began"), Lines{"began"});
    EXPECT_EQ(engine.Box().Loader, k.loader);
    engine.EndBox(stbup::TBoxResult::Lost, "box went silent");
    EXPECT_EQ(host.All("ended"), Lines{"ended:lost:box went silent"});
  }
}

TEST_F(BoxReport, RefusedAndFailedEnds) {
  struct Case {
    const char* what;
    Lines before;  // from the announcement up to the line that ends the visit
    std::string line;
    std::string ended;        // the one end expected
    std::string afterEvent;   // an existing event the end must follow, or "" ...
    std::string beforeEvent;  // ... precede
  };
  const Case cases[] = {
      {"unknown model",
       {"REQUEST_L1022", "BL_INFO_END"},
       "REQUEST_VERSION:0,0,0,MDL-X999,01,00,03,1A,80,85",
       "ended:refused:model MDL-X999 is not served",
       "",
       "box:Invalid model.... Please Check Model"},
      {"hardware",
       {"REQUEST_L1022", "BL_INFO_END"},
       "REQUEST_VERSION:0,0,0,MDL-P410,01,00,03,1A,81,85",
       "ended:refused:hardware 1A.81.85, image 1A.80.85",
       "log:> Upgrade Fail",
       ""},
      {"old tool",
       {"REQUEST_V290"},
       "BL_INFO_END",
       "ended:refused:the loader needs a newer tool",
       "",
       "box:Need higher up tool !"},
      {"flash CRC",
       {"REQUEST_L1022", "BL_INFO_END", kReport, "ACK", "FLASHCRC_SUCCESS"},
       "BAD CRC : Flash image !!",
       "ended:failed:flash CRC bad",
       "log:Please check target.",
       ""},
      {"download",
       {"REQUEST_L1022", "BL_INFO_END", kReport, "ACK", "REQUEST_DOWNLOAD"},
       "RESPONSE_DOWNLOAD_FAIL",
       "ended:failed:download failed",
       "log:DownLoad Failed",
       ""},
      {"flash write",
       {"REQUEST_L1022", "BL_INFO_END", kReport, "ACK", "FLASH_WRITE"},
       "FLASH_WRITE_ERROR:5",
       "ended:failed:flash write error 5",
       "log:FLASH_WRITE_ERROR5",
       ""},
      {"restart",
       {"REQUEST_V290", "REQUEST_DOWNLOAD", "REQUEST_1024DOWN"},
       "NO_ACKNOWLEDGE with PC.",
       "ended:failed:box restarted before the end",
       "log:STB normal start.",
       "start"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    UseImage(Packed('C', 4096));
    for (const std::string& l : k.before) Line(l);
    ASSERT_TRUE(engine.BoxActive());
    host.events.clear();
    Line(k.line);
    EXPECT_EQ(host.All("ended"), Lines{k.ended});
    EXPECT_FALSE(engine.BoxActive());
    if (!k.afterEvent.empty()) {
      EXPECT_GT(IndexOf(k.ended), IndexOf(k.afterEvent));
    }
    if (!k.beforeEvent.empty()) {
      ASSERT_GE(IndexOf(k.beforeEvent), 0);
      EXPECT_LT(IndexOf(k.ended), IndexOf(k.beforeEvent));
    }
    // Whatever the box says next, the visit has ended once.
    for (const char* l : {k.line.c_str(), "BAD CRC : Flash image !!", "RESPONSE_DOWNLOAD_FAIL",
                          "FLASH_WRITE_ERROR:6", "UPGRADE_SUCCESS", "NO_ACKNOWLEDGE with PC."})
      Line(l);
    engine.EndBox(stbup::TBoxResult::Lost, "device lost");
    EXPECT_EQ(host.All("ended"), Lines{k.ended});
    engine.ResetTransfer();
  }
}

TEST_F(BoxReport, NothingEndsWhileNoBoxIsServed) {
  UseImage(Packed('C', 4096));
  Line("NO_ACKNOWLEDGE with PC.");
  engine.EndBox(stbup::TBoxResult::Lost, "box went silent");
  Line("UPGRADE_SUCCESS");
  EXPECT_TRUE(host.Has("start"));
  EXPECT_TRUE(host.All("ended").empty());
  // Nor is a box that never announced itself counted.
  Line("REQUEST_DOWNLOAD");
  Line("REQUEST_1024DOWN");
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(engine.Box().Blocks, 0);
  EXPECT_EQ(engine.Box().Bytes, 0u);
  EXPECT_EQ(engine.Box().Crc32, 0u);
}

TEST_F(BoxReport, ANewBoxStartsAFreshReport) {
  UseImage(Packed('C', 8 * 1024));
  Identify();
  Line("REQUEST_DOWNLOAD");
  Line("REQUEST_1024DOWN");
  Line("1024DOWN_SUCCESS");
  Line("REQUEST_1024DOWN");
  Line("NO_ACKNOWLEDGE with PC.");
  EXPECT_EQ(host.All("ended"), Lines{"ended:failed:box restarted before the end"});
  EXPECT_EQ(engine.Box().Blocks, 2);  // the ended box's report stays readable
  EXPECT_EQ(engine.Box().Model, "MDL-P410");
  EXPECT_NE(engine.Box().Crc32, 0u);

  host.events.clear();
  Line("REQUEST_V290");
  EXPECT_EQ(host.All("began"), Lines{"began"});
  const stbup::TBoxReport& r = engine.Box();
  EXPECT_EQ(r.Loader, "L 290");
  EXPECT_EQ(r.Model, "");
  EXPECT_EQ(r.Hw, "");
  EXPECT_EQ(r.Sw, "");
  EXPECT_EQ(r.Ids, "");
  EXPECT_EQ(r.Blocks, 0);
  EXPECT_EQ(r.Bytes, 0u);
  EXPECT_EQ(r.Crc32, 0u);

  // A box lost with a block outstanding, and no transfer reset before the next: that one's
  // first block is its own first send, not a resend of the lost box's.
  Line("REQUEST_DOWNLOAD");
  Line("REQUEST_1024DOWN");
  engine.EndBox(stbup::TBoxResult::Lost, "box went silent");
  Line("REQUEST_L1022");
  const std::string block = Line("REQUEST_1024DOWN").substr(0, 1024);
  Line("1024DOWN_SUCCESS");
  EXPECT_EQ(r.Blocks, 1);
  EXPECT_EQ(r.Retries, 0);
  EXPECT_EQ(r.Bytes, 1025u);
  EXPECT_EQ(r.Crc32, crc32(0L, reinterpret_cast<const Bytef*>(block.data()), 1024u));
}

}  // namespace
