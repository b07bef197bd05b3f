// The box visits alone, with no port and no engine: what a run's sequence of boxes makes of
// the exit status, when the run is over, and when the next box is woken.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BoxVisits.h"
#include "Lanes.h"
#include "EventLoop.h"
#include "StationTestSupport.h"

namespace {

using stbup::TBoxResult;

struct Rig {
  explicit Rig(int boxes, int nextBoxWaitMs = 60000) {
    options.Unattended = true;
    options.Boxes = boxes;
    options.NextBoxWaitMs = nextBoxWaitMs;
    options.Report = [this](const std::string& l) { reports.push_back(l); };
    run = std::make_unique<stbup::TStationRun>(boxes);
    run->OnEnd = [this] { ++runDone; };
    visits = std::make_unique<stbup::TBoxVisits>(
        loop, options,
        stbup::TBoxVisits::THooks{
            .CheckTimeouts = [] { return std::string(); },
            .StartOver = [this](const std::string& reason) { startOvers.push_back(reason); }},
        *run);
  }
  void Box(TBoxResult result) {
    visits->Began({});
    visits->Ended({}, result, "");
  }
  bool RunUntil(const std::function<bool()>& done) { return stbup_test::RunUntil(loop, done); }

  stbup::TEventLoop loop;
  stbup::TStationOptions options;
  std::unique_ptr<stbup::TStationRun> run;
  std::unique_ptr<stbup::TBoxVisits> visits;
  std::vector<std::string> reports, startOvers;
  int runDone = 0;
};

TEST(BoxVisits, TheExitStatusFollowsFromTheBoxes) {
  constexpr auto U = TBoxResult::Upgraded, F = TBoxResult::Failed, R = TBoxResult::Refused,
                 L = TBoxResult::Lost;
  struct Case {
    int boxes;
    std::vector<TBoxResult> results;
    int status;
  };
  const std::vector<Case> cases = {
      {0, {}, 0},        {0, {U, U}, 0},    {2, {U, U}, 0},    {3, {U, U}, 1},
      {0, {U, R}, 1},    {0, {F, U}, 1},    {0, {U, L}, 1},    {0, {L, U}, 0},
      {0, {L, L, U}, 0}, {2, {U, L, U}, 0}, {1, {L}, 1},
  };
  for (const Case& c : cases) {
    Rig rig(c.boxes);
    for (const TBoxResult r : c.results) rig.Box(r);
    EXPECT_EQ(rig.visits->ExitStatus(), c.status) << testing::PrintToString(c.results);
  }
  Rig failed(1);
  failed.visits->StartFailed("cannot open COM1");
  EXPECT_EQ(failed.visits->ExitStatus(), 3);
  EXPECT_EQ(failed.reports, std::vector<std::string>{"stbup: cannot open COM1"});
}

TEST(BoxVisits, NoBoxIsServedOnceTheRunIsOver) {
  Rig rig(1);
  rig.Box(TBoxResult::Upgraded);
  EXPECT_EQ(rig.runDone, 1);
  EXPECT_TRUE(rig.visits->Closed());
  // A box that speaks up now is not served: not begun, so its end is not recorded either.
  rig.Box(TBoxResult::Failed);
  EXPECT_EQ(rig.runDone, 1);
  EXPECT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.visits->ExitStatus(), 0);

  // Stopped, the box being served is still recorded (as what stopped it says).
  Rig stopped(0);
  stopped.visits->Began({});
  stopped.visits->Stop();
  stopped.visits->Ended({}, TBoxResult::Failed, "stopped");
  EXPECT_EQ(stopped.reports.size(), 1u);
  EXPECT_EQ(stopped.visits->ExitStatus(), 1);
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

// Lanes share one run: a box is woken only while fewer than N have ended or are being woken
// or served, a lost box gives its slot back, and the run ends once, at its N-th box.
TEST(BoxVisits, LanesShareTheRunsBoxes) {
  stbup::TEventLoop loop;
  stbup::TStationOptions options;
  options.Unattended = true;
  options.Boxes = 2;
  stbup::TStationRun run(2);
  int ends = 0, freed = 0;
  run.OnEnd = [&] { ++ends; };
  run.OnSlotFreed = [&] { ++freed; };
  std::vector<std::unique_ptr<stbup::TBoxVisits>> lanes;
  for (int i = 0; i < 3; ++i)
    lanes.push_back(std::make_unique<stbup::TBoxVisits>(
        loop, options,
        stbup::TBoxVisits::THooks{.CheckTimeouts = [] { return std::string(); },
                                  .StartOver = [](const std::string&) {}},
        run));
  stbup::TBoxVisits &a = *lanes[0], &b = *lanes[1], &c = *lanes[2];
  EXPECT_TRUE(a.TakeSlot());
  EXPECT_TRUE(b.TakeSlot());
  EXPECT_FALSE(c.TakeSlot());
  EXPECT_TRUE(c.WaitsForSlot());
  // A box that speaks up unwoken is served: the lane waits for no slot while it is.
  c.Began({});
  EXPECT_FALSE(c.WaitsForSlot());
  c.Ended({}, TBoxResult::Lost, "the device went away");
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(c.TakeSlot());
  freed = 0;

  a.Began({});
  a.Ended({}, TBoxResult::Upgraded, "");
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(a.TakeSlot()) << "one box ended, one being woken: that is both";
  b.Began({});
  b.Ended({}, TBoxResult::Lost, "the device went away");
  EXPECT_EQ(freed, 2);
  EXPECT_TRUE(c.TakeSlot());
  EXPECT_FALSE(c.WaitsForSlot());
  EXPECT_FALSE(a.TakeSlot());
  c.Began({});
  c.Ended({}, TBoxResult::Upgraded, "");
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(freed, 2) << "no slot is offered once the run is over";
  EXPECT_TRUE(a.Closed() && b.Closed() && c.Closed());
  EXPECT_EQ(a.ExitStatus(), 0);
  EXPECT_EQ(b.ExitStatus(), 1);  // its lost box was never served again
  EXPECT_EQ(stbup::WorstExitStatus({a.ExitStatus(), b.ExitStatus(), c.ExitStatus()}), 1);

  // A run that could not start says so above all, then a lost record, then a box not upgraded.
  const std::pair<std::vector<int>, int> worst[] = {
      {{0, 0}, 0}, {{0, 1}, 1}, {{4, 1}, 4}, {{1, 4, 0}, 4}, {{3, 4, 1}, 3}, {{0, 3}, 3}};
  for (const auto& [statuses, status] : worst)
    EXPECT_EQ(stbup::WorstExitStatus(statuses), status) << testing::PrintToString(statuses);
}

}  // namespace
