// What a lane's row shows, apart from any window: its state, its box's time and its counts.
#include <gtest/gtest.h>

#include <chrono>

#include "LaneStatus.h"

namespace {

using stbup::TBoxResult;
using namespace std::chrono_literals;

TEST(LaneStatus, StateTimeAndCountsFollowTheBoxes) {
  stbup::TLaneStatus lane;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(lane.State(), "no port");
  // Before any box has begun, Time gives an empty string whatever the moment passed.
  EXPECT_EQ(lane.Time(t0), "");
  lane.SetConnected(true);
  EXPECT_EQ(lane.State(), "waiting");

  lane.BoxBegan(t0);
  EXPECT_EQ(lane.State(), "serving");
  // Time counts from BoxBegan in minutes and seconds: 106 s gives "1:46", and seconds keep two
  // digits, as in "0:09".
  EXPECT_EQ(lane.Time(t0 + 9s), "0:09");
  EXPECT_EQ(lane.Time(t0 + 106s), "1:46");
  lane.BoxEnded(TBoxResult::Upgraded, t0 + 107s);
  EXPECT_EQ(lane.State(), "upgraded");
  EXPECT_EQ(lane.Time(t0 + 500s), "1:47") << "the last box's time stands";

  // Each result ends a one-second box, and the state follows the last of them.
  for (const TBoxResult r : {TBoxResult::Refused, TBoxResult::Failed, TBoxResult::Lost}) {
    lane.BoxBegan(t0);
    lane.BoxEnded(r, t0 + 1s);
  }
  EXPECT_EQ(lane.State(), "lost");
  // With the earlier upgrade this makes one upgraded and two refused or failed.
  EXPECT_EQ(lane.Counts(), "1 / 2") << "a lost visit is neither";
  lane.SetConnected(false);
  EXPECT_EQ(lane.State(), "no port");

  EXPECT_EQ(stbup::LaneBoxSummary({}), "");
  stbup::TBoxReport box;
  box.Model = "MDL-P410";
  box.Hw = "1A.80.85";
  box.Sw = "01.00.03";
  // The model and the two versions are joined by single spaces.
  EXPECT_EQ(stbup::LaneBoxSummary(box), "MDL-P410 1A.80.85 01.00.03");
}

}  // namespace
