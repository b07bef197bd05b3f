// The box visits alone, with no port and no engine: what a run's sequence of boxes makes of
// the exit status, when the run is over, and when the next box is woken.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BoxVisits.h"
#include "StationRun.h"
#include "EventLoop.h"
#include "StationTestSupport.h"

namespace {

using stbup::TBoxResult;

// A lane that does nothing when the run changes.
struct IdleLane : stbup::TRunLane {
  void HoldIfBarred() override {}
  void FollowRun() override {}
};

struct Rig {
  explicit Rig(int boxes, int nextBoxWaitMs = 60000, std::string record = {}) {
    options.Unattended = true;
    options.Boxes = boxes;
    options.NextBoxWaitMs = nextBoxWaitMs;
    options.Record = std::move(record);
    options.Report = [this](const std::string& l) { reports.push_back(l); };
    run = std::make_unique<stbup::TStationRun>(loop, stbup::TRunPolicy::TRules{boxes, true});
    run->OnEnd = [this] { ++runDone; };
    visits = std::make_unique<stbup::TBoxVisits>(
        loop, options,
        stbup::TBoxVisits::THooks{
            .CheckTimeouts = [] { return std::string(); },
            .StartOver = [this](const std::string& reason) { startOvers.push_back(reason); }},
        *run, run->Join(lane));
  }
  void Box(TBoxResult result) {
    visits->Began({});
    visits->Ended({}, result, "");
  }
  bool RunUntil(const std::function<bool()>& done) { return stbup_test::RunUntil(loop, done); }

  stbup::TEventLoop loop;
  stbup::TStationOptions options;
  IdleLane lane;
  std::unique_ptr<stbup::TStationRun> run;
  std::unique_ptr<stbup::TBoxVisits> visits;
  std::vector<std::string> reports, startOvers;
  int runDone = 0;
};

TEST(BoxVisits, AFailedStartSaysWhyAndEndsTheRunWithThree) {
  Rig failed(1);
  failed.visits->StartFailed("cannot open COM1");
  EXPECT_EQ(failed.run->ExitStatus(), 3);
  EXPECT_EQ(failed.reports, std::vector<std::string>{"stbup: cannot open COM1"});
  ASSERT_TRUE(failed.RunUntil([&] { return failed.runDone > 0; }));
}

TEST(BoxVisits, NoBoxIsServedOnceTheRunIsOver) {
  Rig rig(1);
  rig.Box(TBoxResult::Upgraded);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.runDone > 0; }));
  EXPECT_TRUE(rig.visits->Closed());
  // A box that speaks up now is not served: not begun, so its end is not recorded either.
  rig.Box(TBoxResult::Failed);
  rig.loop.RunPending();
  EXPECT_EQ(rig.runDone, 1);
  EXPECT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.run->ExitStatus(), 0);

  // Stopped, the box being served is still recorded (as what stopped it says).
  Rig stopped(0);
  stopped.visits->Began({});
  stopped.visits->Stop();
  stopped.visits->Ended({}, TBoxResult::Failed, "stopped");
  EXPECT_EQ(stopped.reports.size(), 1u);
  EXPECT_EQ(stopped.run->ExitStatus(), 1);
}

// The run's last box ended and the loop turns no more, its record not written yet: the run's
// status waits for it, and its failure (the record's folder is gone) is the run's, said once.
TEST(BoxVisits, TheLastBoxsRecordThatFailsIsInTheStatus) {
  stbup_test::TestHome home;
  const std::string folder = home.Dir() + "/records", file = folder + "/boxes.jsonl";
  std::filesystem::create_directory(folder);
  Rig rig(1, 60000, file);
  ASSERT_EQ(rig.visits->OpenRecord(), "");
  std::filesystem::remove_all(folder);
  rig.Box(TBoxResult::Upgraded);
  EXPECT_EQ(rig.run->ExitStatus(), 4);
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.reports[0].rfind("box 1: upgraded ", 0), 0u) << rig.reports[0];
  EXPECT_NE(rig.reports[0].find("; not recorded in " + file + ": "), std::string::npos)
      << rig.reports[0];
  ASSERT_TRUE(rig.RunUntil([&] { return rig.runDone > 0; }));
  EXPECT_EQ(rig.reports.size(), 1u);
}

TEST(BoxVisits, TheNextBoxIsWokenAfterTheWaitUnlessTheStartRoutineRanFirst) {
  Rig rig(0, 50);
  rig.Box(TBoxResult::Upgraded);
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.startOvers.empty(); }));
  EXPECT_EQ(rig.startOvers, std::vector<std::string>{""});

  // The box restarted and said so: the start routine ran, and nothing is left to wake. A
  // timer set after the wait's own has run, so the wait would have run out by then.
  rig.Box(TBoxResult::Refused);
  rig.visits->Waking();
  bool later = false;
  const int id = rig.loop.SetTimer(100, [&] { later = true; });
  ASSERT_TRUE(rig.RunUntil([&] { return later; }));
  rig.loop.KillTimer(id);
  EXPECT_EQ(rig.startOvers.size(), 1u);
}

}  // namespace
