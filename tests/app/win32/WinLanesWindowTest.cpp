// The Windows window with lanes: a row per lane shows what that lane's station says, the log
// marks each line with its lane and shows one lane's alone when picked, Exit waits while any
// lane serves a box, and the operator's Exit, close box and keys reach every lane. One lane
// is the window as it always was.
#include "WinAppTestSupport.h"

#include "ControlIds.h"
#include "Lanes.h"

#include <commctrl.h>

using namespace stbup_test;
using stbup::TWinMainFrm;

namespace {

HWND Cell(const TWinMainFrm& w, int lane, int column) {
  return ::GetDlgItem(w.Handle(), stbup::LaneControlId(lane, column));
}
std::string CellText(const TWinMainFrm& w, int lane, int column) { return Text(Cell(w, lane, column)); }

// The operator picks entry i of the lane's log selector: only a pick notifies.
void PickLane(TWinMainFrm& w, int i) {
  ::SendMessageW(w.cbLane, CB_SETCURSEL, i, 0);
  ::SendMessageW(w.Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(w.cbLane), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(w.cbLane));
}

RECT Place(const TWinMainFrm& w, HWND c) {
  RECT r;
  ::GetWindowRect(c, &r);
  ::MapWindowPoints(nullptr, w.Handle(), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST(WinLanesWindow, ARowPerLaneAndTheLogMarkedByLane) {
  TWinMainFrm one(false);
  EXPECT_EQ(one.LaneViews({"COM1"}), std::vector<stbup::TStationView*>{&one});
  EXPECT_EQ(one.PanelLanes, nullptr);
  EXPECT_EQ(one.cbLane, nullptr);
  EXPECT_EQ(Cell(one, 0, stbup::lcState), nullptr);

  TWinMainFrm w(false);
  const std::vector<stbup::TStationView*> lanes = w.LaneViews({"COM7", "COM10"});
  ASSERT_EQ(lanes.size(), 2u);
  ASSERT_NE(w.PanelLanes, nullptr);
  ASSERT_NE(w.cbLane, nullptr);
  for (HWND gone : {w.Panel1, w.pb1, w.pb2, w.labelFileSize, w.cbPort, w.bbConnect})
    EXPECT_FALSE(Shown(gone)) << ::GetDlgCtrlID(gone);
  std::vector<std::string> picks;
  wchar_t item[64];
  for (int i = 0; i < ::SendMessageW(w.cbLane, CB_GETCOUNT, 0, 0); ++i) {
    ::SendMessageW(w.cbLane, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    picks.emplace_back(item, item + ::wcslen(item));
  }
  EXPECT_EQ(picks, (std::vector<std::string>{"The log of every lane", "The log of COM7", "The log of COM10"}));
  EXPECT_EQ(CellText(w, 1, stbup::lcPort), "COM10");
  EXPECT_EQ(CellText(w, 0, stbup::lcState), "no port");
  EXPECT_EQ(CellText(w, 0, stbup::lcCounts), "0 / 0");

  lanes[0]->ShowConnectButton(false, "Connected");
  lanes[1]->ShowConnectButton(false, "Connected");
  lanes[0]->Log("> Good file.");
  lanes[1]->Log("DownLoad Start");
  lanes[1]->SetDownloadProgress(40);
  lanes[1]->SetFlashProgress(7);
  lanes[0]->BoxBegan();
  EXPECT_EQ(CellText(w, 0, stbup::lcState), "serving");
  EXPECT_EQ(CellText(w, 1, stbup::lcState), "waiting");
  EXPECT_EQ(::SendMessageW(Cell(w, 1, stbup::lcDD), PBM_GETPOS, 0, 0), 40);
  EXPECT_EQ(::SendMessageW(Cell(w, 1, stbup::lcWR), PBM_GETPOS, 0, 0), 7);
  EXPECT_EQ(::SendMessageW(Cell(w, 0, stbup::lcDD), PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(::SendMessageW(w.pb1, PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(LogLines(w), (std::vector<std::string>{"COM7: > Good file.", "COM10: DownLoad Start"}));

  // The log of one lane, then of every lane again, lines that came meanwhile included.
  PickLane(w, 2);
  EXPECT_EQ(LogLines(w), std::vector<std::string>{"COM10: DownLoad Start"});
  lanes[0]->Log("DownLoad Start");
  lanes[1]->Log("DownLoad Success");
  EXPECT_EQ(LogLines(w), (std::vector<std::string>{"COM10: DownLoad Start", "COM10: DownLoad Success"}));
  PickLane(w, 0);
  EXPECT_EQ(LogLines(w), (std::vector<std::string>{"COM7: > Good file.", "COM10: DownLoad Start",
                                                   "COM7: DownLoad Start", "COM10: DownLoad Success"}));
  lanes[1]->Log("Upgrade End");
  EXPECT_EQ(LogLines(w).back(), "COM10: Upgrade End");

  // Each lane counts its own boxes; a lost visit is neither.
  stbup::TBoxReport box;
  box.Model = "MDL-P410";
  box.Hw = "1A.80.85";
  box.Sw = "01.00.03";
  lanes[0]->BoxEnded(box, stbup::TBoxResult::Upgraded);
  lanes[1]->BoxBegan();
  lanes[1]->BoxEnded(box, stbup::TBoxResult::Failed);
  lanes[1]->BoxBegan();
  lanes[1]->BoxEnded(stbup::TBoxReport{}, stbup::TBoxResult::Lost);
  EXPECT_EQ(CellText(w, 0, stbup::lcCounts), "1 / 0");
  EXPECT_EQ(CellText(w, 1, stbup::lcCounts), "0 / 1");
  EXPECT_EQ(CellText(w, 0, stbup::lcState), "upgraded");
  EXPECT_EQ(CellText(w, 1, stbup::lcState), "lost");
  EXPECT_EQ(CellText(w, 0, stbup::lcBox), "MDL-P410 1A.80.85 01.00.03");
  EXPECT_EQ(CellText(w, 1, stbup::lcBox), "");  // a new box's visit forgets the last one's
  lanes[1]->ShowConnectButton(true, "Disconnected");
  EXPECT_EQ(CellText(w, 1, stbup::lcState), "no port");
}

// A long shift on two lanes: each lane's newest lines are kept for the pick of that lane,
// however many the other sent since.
TEST(WinLanesWindow, APickedLaneShowsItsNewestLines) {
  TWinMainFrm w(false);
  const std::vector<stbup::TStationView*> lanes = w.LaneViews({"A", "B"});
  lanes[0]->Log("a first");
  for (int i = 0; i < 3000; ++i) lanes[1]->Log("b " + std::to_string(i));
  lanes[0]->Log("a last");
  EXPECT_EQ(LogLines(w).size(), 2000u);
  EXPECT_EQ(LogLines(w).back(), "A: a last");
  PickLane(w, 1);
  EXPECT_EQ(LogLines(w), (std::vector<std::string>{"A: a first", "A: a last"}));
  PickLane(w, 2);
  const std::vector<std::string> b = LogLines(w);
  ASSERT_EQ(b.size(), 2000u);
  EXPECT_EQ(b.front(), "B: b 1000");
  EXPECT_EQ(b.back(), "B: b 2999");
}

TEST(WinLanesWindow, ExitWaitsWhileAnyLaneServesABox) {
  TWinMainFrm w(false);
  const std::vector<stbup::TStationView*> lanes = w.LaneViews({"A", "B", "C"});
  lanes[1]->SetPortControlsEnabled(false);
  lanes[2]->SetPortControlsEnabled(false);
  EXPECT_FALSE(::IsWindowEnabled(w.bbExit));
  lanes[1]->SetPortControlsEnabled(true);
  EXPECT_FALSE(::IsWindowEnabled(w.bbExit));
  lanes[2]->SetPortControlsEnabled(true);
  EXPECT_TRUE(::IsWindowEnabled(w.bbExit));
}

// The box's time ticks on the window's own clock while it is served, and stands when it ends.
TEST(WinLanesWindow, TheTimeOfTheBoxBeingServedTicks) {
  TWinMainFrm w(false);
  const std::vector<stbup::TStationView*> lanes = w.LaneViews({"A", "B"});
  EXPECT_EQ(CellText(w, 0, stbup::lcTime), "");
  for (stbup::TStationView* lane : lanes) {
    lane->ShowConnectButton(false, "Connected");
    lane->BoxBegan();
  }
  EXPECT_EQ(CellText(w, 0, stbup::lcTime), "0:00");
  lanes[0]->BoxEnded(stbup::TBoxReport{}, stbup::TBoxResult::Refused);
  EXPECT_EQ(CellText(w, 0, stbup::lcState), "refused");
  EXPECT_EQ(CellText(w, 0, stbup::lcCounts), "0 / 1");
  EXPECT_TRUE(WaitFor([&] { return CellText(w, 1, stbup::lcTime) == "0:01"; }, 5000))
      << CellText(w, 1, stbup::lcTime);
  EXPECT_EQ(CellText(w, 0, stbup::lcTime), "0:00");
  EXPECT_EQ(CellText(w, 1, stbup::lcState), "serving");
}

TEST(WinLanesWindow, GrowsARowPerLaneAndNothingIsClippedAtEveryScale) {
  for (const int count : {2, 4}) {
    SCOPED_TRACE(std::to_string(count) + " lanes");
    TWinMainFrm w(false);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("COM" + std::to_string(10 + i));
    const std::vector<stbup::TStationView*> lanes = w.LaneViews(names);
    w.Show();
    stbup::TBoxReport box;
    box.Model = "MDL-P410";
    box.Hw = "1A.80.85";
    box.Sw = "01.00.03";
    for (stbup::TStationView* lane : lanes) {
      lane->ShowConnectButton(false, "Connected");
      lane->BoxBegan();
      lane->BoxEnded(box, stbup::TBoxResult::Upgraded);
    }
    ::SetWindowTextW(w.edStartBlock, L"0  (1179648 Bytes)");
    for (const int dpi : {96, 144, 192}) {
      w.ApplyDpi(dpi);
      ExpectLaidOutWithin(w, dpi, 640, 340 + 22 * count);
      // The rows one below the other on the table, the table between the image and the log.
      const RECT table = Place(w, w.PanelLanes);
      EXPECT_GE(table.top, Place(w, w.Panel4).bottom);
      EXPECT_LE(table.bottom, Place(w, w.Panel2).top);
      LONG above = Place(w, ::GetDlgItem(w.Handle(), stbup::idLaneHead)).bottom;
      for (int lane = 0; lane < count; ++lane) {
        for (int column = 0; column < stbup::kLaneColumns; ++column) {
          const RECT r = Place(w, Cell(w, lane, column));
          EXPECT_GE(r.top, above) << "lane " << lane << " column " << column;
          EXPECT_LE(r.bottom, table.bottom) << "lane " << lane << " column " << column;
        }
        above = Place(w, Cell(w, lane, stbup::lcDD)).bottom;
      }
      RECT memo;
      ::GetClientRect(w.Memo2, &memo);
      EXPECT_GE(memo.bottom, ::MulDiv(120, dpi, 96));  // the log keeps its room
    }
  }
}

// The window with the lanes of a real run: each row shows its station, and the operator's
// keys, Exit and close box act on every lane.
class WinLanesRun : public WinWindowTest {
 protected:
  void StartLanes(const std::vector<std::string>& ports) {
    TearDown();
    window = std::make_unique<TWinMainFrm>(false);
    stbup::TStationOptions options;
    options.OpenImage = &stbup::OpenData1;
    lanes = std::make_unique<stbup::TLanes>(loop, window->LaneViews(ports), options, ports);
    window->Attach(&lanes->Lane(0), lanes.get());
    lanes->Start();
  }
  void TearDown() override {
    if (window) window->Attach(nullptr);
    lanes.reset();
    WinWindowTest::TearDown();
  }
  std::unique_ptr<stbup::TLanes> lanes;
};

TEST_F(WinLanesRun, KeysReachEveryLane) {
  settings.MapPorts({CableEnd(), kMissingPort});
  StartLanes({"COM1", "COM2"});
  window->Show();
  EXPECT_EQ(CellText(*window, 0, stbup::lcState), "waiting");
  EXPECT_EQ(CellText(*window, 1, stbup::lcState), "no port");
  EXPECT_TRUE(Shown(window->PanelLanes));
  for (HWND target : {window->Memo2, window->Handle()}) {
    for (const char c : lanes->Lane(0).Operator().SupervisorCode())
      ::SendMessageW(target, WM_CHAR, static_cast<unsigned char>(c), 1);
  }
  EXPECT_EQ(CountLines(*window, "COM1: Supervisor Mode"), 2);
  EXPECT_EQ(CountLines(*window, "COM2: Supervisor Mode"), 2);
  EXPECT_FALSE(lanes->Ended());
}

TEST_F(WinLanesRun, TheCloseBoxAndExitEndEveryLane) {
  for (const bool closeBox : {true, false}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    settings.MapPorts({kMissingPort, kMissingPort, kMissingPort});
    StartLanes({"COM1", "COM2", "COM3"});
    window->Show();
    if (closeBox)
      ::SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    else
      ::SendMessageW(window->bbExit, BM_CLICK, 0, 0);
    EXPECT_TRUE(lanes->Ended());
    for (std::size_t i = 0; i < lanes->Count(); ++i) EXPECT_TRUE(lanes->Lane(i).Ended()) << i;
    EXPECT_FALSE(::IsWindowVisible(window->Handle()));
    TearDown();
  }
}

}  // namespace
