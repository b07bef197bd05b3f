// The driver calls that start the port's transfers, replaceable so that a driver's failures
// can be played without such a driver.
#pragma once

#include <windows.h>

namespace va {

// As ReadFile and WriteFile on a handle opened for overlapped I/O. The base makes the real
// calls; a replacement overrides what it plays and calls the base for the rest.
class TVaTransferIo {
 public:
  virtual ~TVaTransferIo() = default;
  virtual BOOL Read(HANDLE h, void* into, DWORD n, OVERLAPPED* o);
  virtual BOOL Write(HANDLE h, const void* data, DWORD n, OVERLAPPED* o);
};

// Replaces the calls; nullptr puts back the real ones. Swap only while no port is open; the
// caller keeps `io` alive until it is swapped out again.
void VaSetTransferIo(TVaTransferIo* io);

}  // namespace va
