// The ids of the Windows window's controls, for the window and for tools that watch it from
// outside (the tests' watcher reads the bars and the log of a running stbupw.exe).
#pragma once

namespace stbup {

enum TControlId : int {
  idToolBar1 = 100, idExit, idPort, idConnect, idPanel4, idHV, idSV, idType, idModelName,
  idStartBlock, idFileName, idPanel1, idDownLoad, idPb1, idFlashWrite, idPb2, idFileSize,
  idPanel2, idMemo2, idLabel3, idCaption,  // the image panel's captions follow
  // With lanes only: the table of lanes, its column heads, and the pick of one lane's log.
  idPanelLanes = 130, idLane, idLaneHead,  // the heads follow
  idLanes = 140,  // the button that drops the lanes menu, with lanes the operator set up
  idImage = 150, idOpenImage, idBuiltinImage,  // the image panel's choice of image
  idLaneRows = 1000  // each lane's row: LaneControlId
};

// The controls of a lane's row, left to right.
enum TLaneColumn : int { lcPort, lcState, lcDD, lcWR, lcBox, lcTime, lcCounts };
inline constexpr int kLaneColumns = lcCounts + 1;

// The id of lane `lane`'s (from 0) control in `column`.
constexpr int LaneControlId(int lane, int column) { return idLaneRows + lane * 10 + column; }

// The window's class, by which it is found.
inline constexpr wchar_t kMainFrmClass[] = L"stbupMainFrm";

}  // namespace stbup
