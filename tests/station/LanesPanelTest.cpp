// What both windows draw of their lanes: the log with its pick of one lane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LanesPanel.h"

namespace {

using Lines = std::vector<std::string>;

TEST(LaneLog, MarksEachLanesLinesAndShowsOneLaneAloneOnAPick) {
  stbup::TLaneLog log(3);
  // One lane: nothing to pick, nothing marked; kept for when lanes come.
  EXPECT_EQ(log.Add("", "> Good file."), "> Good file.");
  EXPECT_FALSE(log.SetLanes({"COM1", "COM2"}));
  EXPECT_EQ(log.Choices(), (Lines{"The log of every lane", "The log of COM1", "The log of COM2"}));
  EXPECT_EQ(log.Add("COM1", "a"), "COM1: a");
  EXPECT_EQ(log.Add("COM2", "b"), "COM2: b");
  EXPECT_TRUE(log.Pick(2));
  EXPECT_EQ(log.Picked(), 2);
  EXPECT_EQ(log.Pane(), Lines{"COM2: b"});
  EXPECT_EQ(log.Add("COM1", "c"), std::nullopt) << "another lane's line waits for its pick";
  EXPECT_EQ(log.Add("COM2", "d"), "COM2: d");
  EXPECT_FALSE(log.Pick(2));
  EXPECT_TRUE(log.Pick(0));
  EXPECT_EQ(log.Pane(), (Lines{"COM2: b", "COM1: c", "COM2: d"})) << "the newest the pane holds";

  // As many lines of each lane as the pane holds: a busy lane does not push a quiet one out.
  for (const char* l : {"e", "f", "g", "h"}) log.Add("COM1", l);
  log.Pick(2);
  EXPECT_EQ(log.Pane(), (Lines{"COM2: b", "COM2: d"}));
  log.Pick(1);
  EXPECT_EQ(log.Pane(), (Lines{"COM1: f", "COM1: g", "COM1: h"}));

  // The lane picked went: every lane's log again, and the pane is drawn anew.
  EXPECT_TRUE(log.SetLanes({"COM2", "COM3"}));
  EXPECT_EQ(log.Picked(), 0);
  log.Pick(1);
  EXPECT_FALSE(log.SetLanes({"COM1", "COM2"})) << "the lane picked is still there";
  EXPECT_EQ(log.Picked(), 2);
}

}  // namespace
