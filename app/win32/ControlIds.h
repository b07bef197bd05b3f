// The ids of the Windows window's controls, for the window and for tools that watch it from
// outside (the tests' watcher reads the bars and the log of a running stbupw.exe).
#pragma once

namespace stbup {

enum TControlId : int {
  idToolBar1 = 100, idExit, idPort, idConnect, idPanel4, idHV, idSV, idType, idModelName,
  idStartBlock, idFileName, idPanel1, idDownLoad, idPb1, idFlashWrite, idPb2, idFileSize,
  idPanel2, idMemo2, idLabel3, idCaption  // the image panel's captions follow
};

// The window's class, by which it is found.
inline constexpr wchar_t kMainFrmClass[] = L"stbupMainFrm";

}  // namespace stbup
