// The Windows window with lanes: a row per lane shows what that lane's station says, the log
// marks each line with its lane and shows one lane's alone when picked, Exit waits while any
// lane serves a box, and the operator's Exit, close box and keys reach every lane. One lane
// is the window as it always was. Lanes the operator set up are added and removed from the
// lanes menu between boxes.
#include "WinAppTestSupport.h"

#include "ControlIds.h"
#include "ImagePack.h"
#include "Lanes.h"

#include <commctrl.h>

#include <filesystem>
#include <fstream>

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

// A menu's items, one a line: "-" a separator, "(off) " before a grayed item's text, and a
// submenu's items after its own, indented.
std::vector<std::string> MenuLines(HMENU menu, const std::string& indent = "") {
  std::vector<std::string> lines;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    const UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (state & MF_SEPARATOR) {
      lines.push_back(indent + "-");
      continue;
    }
    wchar_t text[256] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    lines.push_back(indent + ((state & MF_GRAYED) ? "(off) " : "") +
                    std::string(text, text + ::wcslen(text)));
    if (const HMENU sub = ::GetSubMenu(menu, i)) {
      const std::vector<std::string> items = MenuLines(sub, indent + "  ");
      lines.insert(lines.end(), items.begin(), items.end());
    }
  }
  return lines;
}

// The command of the item of `menu` (or of its submenus) whose text begins with `text`; 0
// when it has none.
int MenuCommand(HMENU menu, const std::string& text) {
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    if (const HMENU sub = ::GetSubMenu(menu, i)) {
      if (const int command = MenuCommand(sub, text)) return command;
      continue;
    }
    wchar_t item[256] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(i), item, 256, MF_BYPOSITION);
    if (std::string(item, item + ::wcslen(item)).rfind(text, 0) == 0)
      return static_cast<int>(::GetMenuItemID(menu, i));
  }
  return 0;
}

// The menu dropped while `act` runs, seen from a timer of the thread's, which the menu's own
// loop runs: its lines and its place on the screen (no lines: none was seen). It is closed as
// soon as it is seen.
struct TDropped {
  std::vector<std::string> lines;
  RECT place{};
};
TDropped* seen = nullptr;

void CALLBACK SeeTheMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  const HWND popup = ::FindWindowW(L"#32768", nullptr);
  if (!seen || !popup || !::IsWindowVisible(popup)) return;
  seen->lines = MenuLines(reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0)));
  ::GetWindowRect(popup, &seen->place);
  ::KillTimer(nullptr, timer);
  ::EndMenu();
}

TDropped Dropped(const std::function<void()>& act) {
  TDropped dropped;
  seen = &dropped;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, &SeeTheMenu);
  act();
  ::KillTimer(nullptr, timer);
  seen = nullptr;
  return dropped;
}

// A right click on `control` at its middle, as the system tells of it.
void RightClick(HWND control) {
  RECT r;
  ::GetWindowRect(control, &r);
  ::SendMessageW(control, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control),
                 MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
}

// Each shown control's id and place: what the window looks like.
std::vector<std::pair<int, RECT>> Looks(const TWinMainFrm& w) {
  std::vector<std::pair<int, RECT>> looks;
  for (HWND c = ::GetWindow(w.Handle(), GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
    if (Shown(c)) looks.push_back({::GetDlgCtrlID(c), Place(w, c)});
  std::sort(looks.begin(), looks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return looks;
}

std::string LooksText(const std::vector<std::pair<int, RECT>>& looks) {
  std::string text;
  for (const auto& [id, r] : looks)
    text += std::to_string(id) + " " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
            std::to_string(r.right) + "," + std::to_string(r.bottom) + "\n";
  return text;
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
    // The longest a long shift writes in the rows, and each state a row shows.
    for (int lane = 0; lane < count; ++lane) {
      ::SetWindowTextW(Cell(w, lane, stbup::lcTime), L"99:59");
      ::SetWindowTextW(Cell(w, lane, stbup::lcCounts), L"9999 / 9999");
    }
    for (const int dpi : {96, 144, 192}) {
      w.ApplyDpi(dpi);
      for (const wchar_t* state :
           {L"no port", L"serving", L"waiting", L"upgraded", L"refused", L"failed", L"lost"}) {
        ::SetWindowTextW(Cell(w, 0, stbup::lcState), state);
        ExpectLaidOutWithin(w, dpi, 640, 340 + 22 * count);
      }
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
  // `operatorChanges`: the lanes are the operator's, changed from the window as main() has it.
  void StartLanes(const std::vector<std::string>& ports, bool operatorChanges = false) {
    TearDown();
    window = std::make_unique<TWinMainFrm>(false);
    stbup::TStationOptions options;
    options.OpenImage = &stbup::OpenData1;
    lanes = std::make_unique<stbup::TLanes>(loop, window->LaneViews(ports), options, ports);
    if (operatorChanges)
      lanes->LetOperatorChange(
          [this](const std::vector<std::string>& names) { return window->LaneViews(names); },
          [this] {
            window->Attach(&lanes->Lane(0), lanes.get());
            ++changes;
          });
    window->Attach(&lanes->Lane(0), lanes.get());
    lanes->Start();
  }
  // The operator picks the lanes menu's item that begins with `text`, and the lanes change.
  void Choose(const std::string& text) {
    const int command = MenuCommand(window->LanesMenu(), text);
    ASSERT_NE(command, 0) << text;
    const int before = changes;
    window->LanesCommand(command);
    ASSERT_TRUE(WaitFor([&] { return changes > before; })) << text;
  }
  int changes = 0;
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
  // The command line's lanes stay as they are.
  EXPECT_FALSE(Shown(window->bbLanes));
  EXPECT_EQ(window->LanesMenu(), nullptr);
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

// The close box and Alt-F4, as Exit, wait for a box being served: the window goes once it ends.
TEST_F(WinLanesRun, TheCloseBoxWaitsForTheBoxBeingServed) {
  settings.MapPorts({CableEnd(), kMissingPort});
  Pty box;
  StartLanes({"COM1", "COM2"});
  window->Show();
  std::string woken;
  ASSERT_TRUE(WaitFor([&] { return !(woken += box.Receive(1, 0)).empty(); }));
  box.Send("REQUEST_L1022\n");
  ASSERT_TRUE(WaitFor([&] { return lanes->Lane(0).Serving(); }));
  ::SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(lanes->Ended());
  EXPECT_TRUE(::IsWindowVisible(window->Handle()));
  EXPECT_EQ(CountLines(*window, "COM1: > Exit waits for the boxes being served"), 1);
  box.Send("NO_ACKNOWLEDGE with PC.\n");
  ASSERT_TRUE(WaitFor([&] { return lanes->Ended(); }));
  EXPECT_FALSE(::IsWindowVisible(window->Handle()));
}

// The operator's lanes: added and removed from the lanes menu between boxes, kept in the
// settings, each lane's row keeping what it showed and the one lane's window coming back
// as it always was.
TEST_F(WinLanesRun, TheOperatorAddsAndRemovesLanesBetweenBoxes) {
  settings.MapPorts({kMissingPort, SparePort(), CableEnd(), kMissingPort});  // COM3 is the cable
  Pty box;
  StartLanes(stbup::TStationSettings::LoadLanes(), true);
  window->Show();
  TWinMainFrm plain(false);
  plain.Show();
  EXPECT_EQ(LooksText(Looks(*window)), LooksText(Looks(plain)));
  EXPECT_FALSE(Shown(window->bbLanes));
  const std::vector<std::string> oneLaneLog = LogLines(*window);
  ASSERT_FALSE(oneLaneLog.empty());
  // Its context menu offers the ports that are free and there, each with its device's first line.
  const std::vector<std::string> offered = MenuLines(window->LanesMenu());
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.front(), "Add a lane");
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "  COM2\t" + SparePort()), 1)
      << ::testing::PrintToString(offered);
  for (const char* never : {"  COM1", "  COM4"})  // a lane's already, and one not there
    EXPECT_EQ(std::count_if(offered.begin(), offered.end(),
                            [never](const std::string& l) { return l.rfind(never, 0) == 0; }),
              0)
        << never;

  Choose("COM2\t");
  Choose("COM3\t");
  EXPECT_EQ(stbup::TStationSettings::LoadLanes(), (std::vector<std::string>{"COM1", "COM2", "COM3"}));
  EXPECT_EQ(CellText(*window, 2, stbup::lcPort), "COM3");
  for (HWND gone : {window->Panel1, window->cbPort, window->bbConnect}) EXPECT_FALSE(Shown(gone));
  EXPECT_TRUE(Shown(window->PanelLanes));
  EXPECT_TRUE(Shown(window->bbLanes));
  EXPECT_TRUE(::IsWindowEnabled(window->bbLanes));
  for (const int dpi : {144, 192, 96}) {
    window->ApplyDpi(dpi);
    ExpectLaidOutWithin(*window, dpi, 640, 340 + 22 * 3);
  }
  // Right of Exit on the tool bar's first row, and next to it in the tab order.
  EXPECT_EQ(Place(*window, window->bbLanes).top, Place(*window, window->bbExit).top);
  EXPECT_GE(Place(*window, window->bbLanes).left, Place(*window, window->bbExit).right);
  EXPECT_EQ(::GetNextDlgTabItem(window->Handle(), window->bbExit, FALSE), window->bbLanes);
  EXPECT_EQ(::GetNextDlgTabItem(window->Handle(), window->bbLanes, FALSE), window->cbLane);
  const std::vector<std::string> log = LogLines(*window);
  ASSERT_GE(log.size(), oneLaneLog.size());
  EXPECT_TRUE(std::equal(oneLaneLog.begin(), oneLaneLog.end(), log.begin()));  // the pane keeps its text
  const std::vector<std::string> lanesMenu = MenuLines(window->LanesMenu());
  EXPECT_EQ(std::vector<std::string>(lanesMenu.end() - 3, lanesMenu.end()),
            (std::vector<std::string>{"-", "Remove the lane on COM2", "Remove the lane on COM3"}));

  // A box served on COM3: the lanes wait for it, as Exit does, and the menu open when it
  // began goes off at once.
  const HMENU open = window->LanesMenu();
  const auto itemsOff = [](HMENU menu) {
    std::vector<bool> off;
    for (std::string item : MenuLines(menu)) {
      item.erase(0, item.find_first_not_of(' '));
      if (item != "-") off.push_back(item.rfind("(off) ", 0) == 0);
    }
    return off;
  };
  const std::size_t items = itemsOff(open).size();
  // Every port there is a lane's now: nothing is left to add; each lane after the first goes.
  const std::vector<bool> idle{true, false, false};
  ASSERT_EQ(itemsOff(open), idle);
  std::string woken;
  ASSERT_TRUE(WaitFor([&] { return !(woken += box.Receive(1, 0)).empty(); }));
  box.Send("REQUEST_L1022\nACK\n");
  ASSERT_TRUE(WaitFor([&] { return !::IsWindowEnabled(window->bbExit); }));
  EXPECT_FALSE(::IsWindowEnabled(window->bbLanes));
  EXPECT_EQ(::SendMessageW(window->Handle(), WM_QUERYENDSESSION, 0, 0), FALSE) << "a box is served";
  EXPECT_EQ(itemsOff(open), std::vector<bool>(items, true));
  EXPECT_EQ(itemsOff(window->LanesMenu()), std::vector<bool>(items, true));
  box.Send("NO_ACKNOWLEDGE with PC.\n");
  ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(window->bbLanes); }));
  EXPECT_EQ(::SendMessageW(window->Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(CellText(*window, 2, stbup::lcCounts), "0 / 1");
  EXPECT_EQ(itemsOff(window->LanesMenu()), idle);

  // COM2 goes: COM3's row, one up, keeps its count and its state, and its log its lines.
  PickLane(*window, 3);
  const std::vector<std::string> com3Log = LogLines(*window);
  ASSERT_EQ(std::count(com3Log.begin(), com3Log.end(), "COM3: > Hi ~~~"), 1);
  Choose("Remove the lane on COM2");
  EXPECT_EQ(stbup::TStationSettings::LoadLanes(), (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_EQ(CellText(*window, 1, stbup::lcPort), "COM3");
  EXPECT_EQ(CellText(*window, 1, stbup::lcCounts), "0 / 1");
  EXPECT_EQ(CellText(*window, 1, stbup::lcState), "failed");
  EXPECT_EQ(CellText(*window, 0, stbup::lcCounts), "0 / 0");
  EXPECT_EQ(Text(window->cbLane), "The log of COM3");
  PickLane(*window, 0);
  PickLane(*window, 2);
  const std::vector<std::string> after = LogLines(*window);
  ASSERT_GE(after.size(), com3Log.size());
  EXPECT_TRUE(std::equal(com3Log.begin(), com3Log.end(), after.begin()));

  // Down to one lane: the window as it always was, the station driving its connect button,
  // the log of every lane in the pane.
  Choose("Remove the lane on COM3");
  EXPECT_EQ(stbup::TStationSettings::LoadLanes(), std::vector<std::string>{});
  EXPECT_EQ(window->PanelLanes, nullptr);
  EXPECT_EQ(window->cbLane, nullptr);
  EXPECT_EQ(Cell(*window, 0, stbup::lcPort), nullptr);
  ExpectLaidOutWithin(*window, 96);
  EXPECT_EQ(LooksText(Looks(*window)), LooksText(Looks(plain)));
  EXPECT_EQ(Text(window->bbConnect), "Disconnected");
  EXPECT_EQ(LogLines(*window).front(), oneLaneLog.front());
  EXPECT_FALSE(lanes->Ended());
}

// The lanes menu drops under the Lanes button and wherever the operator asks for the window's
// context menu, but the log pane's and the caption's menus stay their own.
TEST_F(WinLanesRun, TheLanesMenuDropsUnderItsButtonAndAsTheWindowsContextMenu) {
  settings.MapPorts({kMissingPort, SparePort(), kMissingPort});
  StartLanes({}, true);
  window->Show();
  Choose("COM2\t");
  const auto lanesMenu = [](const TDropped& d) {
    // Off while the one port there is a lane's already.
    return !d.lines.empty() && d.lines.front() == "(off) Add a lane";
  };

  const TDropped underButton = Dropped([&] { ::SendMessageW(window->bbLanes, BM_CLICK, 0, 0); });
  EXPECT_TRUE(lanesMenu(underButton)) << ::testing::PrintToString(underButton.lines);
  EXPECT_EQ(underButton.lines.back(), "Remove the lane on COM2");
  RECT button;
  ::GetWindowRect(window->bbLanes, &button);
  EXPECT_GE(underButton.place.top, button.bottom);
  EXPECT_LE(std::abs(underButton.place.left - button.left), 2);

  struct Case {
    const char* where;
    std::function<void()> ask;
    bool lanes;  // the lanes menu, else the control's own or none
  };
  const Case cases[] = {
      {"a lane's row", [&] { RightClick(Cell(*window, 1, stbup::lcState)); }, true},
      {"the image panel", [&] { RightClick(window->Panel4); }, true},
      {"the keyboard",
       [&] {
         ::SendMessageW(window->Handle(), WM_CONTEXTMENU,
                        reinterpret_cast<WPARAM>(window->Handle()), -1);
       },
       true},
      {"the log pane", [&] { RightClick(window->Memo2); }, false},
      {"the caption",
       [&] {
         RECT r;
         ::GetWindowRect(window->Handle(), &r);
         const int middle = r.top + ::GetSystemMetrics(SM_CYCAPTION) / 2 + 2;
         ::SendMessageW(window->Handle(), WM_CONTEXTMENU,
                        reinterpret_cast<WPARAM>(window->Handle()),
                        MAKELPARAM((r.left + r.right) / 2, middle));
       },
       false},
  };
  for (const Case& c : cases) {
    const TDropped d = Dropped(c.ask);
    EXPECT_EQ(lanesMenu(d), c.lanes) << c.where << ": " << ::testing::PrintToString(d.lines);
  }

  // One lane: no Lanes button, the context menu all the same.
  Choose("Remove the lane on COM2");
  EXPECT_FALSE(Shown(window->bbLanes));
  const TDropped oneLane = Dropped([&] { RightClick(window->Panel1); });
  EXPECT_EQ(oneLane.lines.front(), "Add a lane") << ::testing::PrintToString(oneLane.lines);
  EXPECT_EQ(std::count(oneLane.lines.begin(), oneLane.lines.end(), "-"), 0);
}

}  // namespace

// The image panel's choice: a file the lane waiting for a box takes at once, kept in the
// settings, locked while a box is served, and back to the built-in image.
TEST_F(WinLanesRun, TheOperatorChoosesTheImageBetweenBoxes) {
  settings.MapPorts({CableEnd(), kMissingPort});
  Pty box;
  stbup::TImagePackOptions pack;
  pack.Model = "MDL-P410";
  pack.Hardware = {0x1A, 0x80, 0x85};
  pack.Software = {0x01, 0x00, 0x04};
  const std::vector<std::uint8_t> image = stbup::PackUpgradeImage(pack, stbup::SamplePayload(9000, 5));
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "stbup release 1.04.img";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  const std::string path = file.string();
  StartLanes({"COM1", "COM2"});
  window->Show();
  EXPECT_EQ(Text(window->edImage), "built-in image");
  EXPECT_TRUE(::IsWindowEnabled(window->bbOpenImage));
  EXPECT_FALSE(::IsWindowEnabled(window->bbBuiltinImage));

  ASSERT_TRUE(lanes->ChooseImage(path));  // as the open dialog hands it over
  window->LanesChanged();
  EXPECT_EQ(Text(window->edImage), "stbup release 1.04.img");
  EXPECT_EQ(settings.Value("ImageFile"), path);
  EXPECT_EQ(Text(window->edSV), "01.00.04");
  EXPECT_TRUE(::IsWindowEnabled(window->bbBuiltinImage));

  std::string woken;
  ASSERT_TRUE(WaitFor([&] { return !(woken += box.Receive(1, 0)).empty(); }));
  box.Send("REQUEST_L1022\n");
  ASSERT_TRUE(WaitFor([&] { return lanes->Lane(0).Serving(); }));
  EXPECT_FALSE(::IsWindowEnabled(window->bbOpenImage));
  EXPECT_FALSE(lanes->ChooseImage(""));
  box.Send("NO_ACKNOWLEDGE with PC.\n");
  ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(window->bbBuiltinImage) != FALSE; }));

  ::SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(stbup::idBuiltinImage, BN_CLICKED),
                 reinterpret_cast<LPARAM>(window->bbBuiltinImage));
  EXPECT_EQ(Text(window->edImage), "built-in image");
  EXPECT_EQ(settings.Value("ImageFile"), "");
  EXPECT_EQ(Text(window->edSV), "01.00.03");
  std::filesystem::remove(file);
}
