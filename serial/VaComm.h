// The serial port component: settings, open/close, reads and writes, handler delivery.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VaClasses.h"
#include "VaPortMap.h"
#include "VaTypes.h"

namespace va {

class TVaCustomComm;
class TVaDevice;
class TVaDeviceWait;
class TVaCommEventThread;
class TVaCommWriteThread;

using TVaNotifyEvent = std::function<void(TVaCustomComm* sender)>;
using TVaCommErrorEvent = std::function<void(TVaCustomComm* sender, int errors)>;
using TVaCommRxCharEvent = std::function<void(TVaCustomComm* sender, int count)>;
using TVaCommRxBufEvent =
    std::function<void(TVaCustomComm* sender, const std::uint8_t* data, int count)>;

class TVaBuffers : public TVaPersistent {
 public:
  const char* ClassName() const override { return "TVaBuffers"; }
  void Assign(const TVaPersistent& source) override;

  int ReadSize() const { return readSize_; }
  int WriteSize() const { return writeSize_; }
  int XonLimit() const { return xonLimit_; }
  int XoffLimit() const { return xoffLimit_; }
  void SetReadSize(int v) { SetNotifying(readSize_, v); }
  void SetWriteSize(int v) { SetNotifying(writeSize_, v); }
  void SetXonLimit(int v) { SetNotifying(xonLimit_, v); }
  void SetXoffLimit(int v) { SetNotifying(xoffLimit_, v); }
  // Milliseconds; plain values that take effect at their next use.
  int ReadTimeout = 1000;
  int WriteTimeout = 1000;

 private:
  void SetNotifying(int& field, int v);
  int readSize_ = 4096;
  int writeSize_ = 2048;
  int xonLimit_ = 1024;
  int xoffLimit_ = 1024;
};

class TVaFlowControl : public TVaPersistent {
 public:
  const char* ClassName() const override { return "TVaFlowControl"; }
  void Assign(const TVaPersistent& source) override;

  bool OutCtsFlow() const { return outCtsFlow_; }
  bool OutDsrFlow() const { return outDsrFlow_; }
  TVaControlDtr ControlDtr() const { return controlDtr_; }
  TVaControlRts ControlRts() const { return controlRts_; }
  bool XonXoffOut() const { return xonXoffOut_; }
  bool XonXoffIn() const { return xonXoffIn_; }
  bool DsrSensitivity() const { return dsrSensitivity_; }
  bool TxContinueOnXoff() const { return txContinueOnXoff_; }
  void SetOutCtsFlow(bool v) { Set(outCtsFlow_, v); }
  void SetOutDsrFlow(bool v) { Set(outDsrFlow_, v); }
  void SetControlDtr(TVaControlDtr v) { Set(controlDtr_, v); }
  void SetControlRts(TVaControlRts v) { Set(controlRts_, v); }
  void SetXonXoffOut(bool v) { Set(xonXoffOut_, v); }
  void SetXonXoffIn(bool v) { Set(xonXoffIn_, v); }
  void SetDsrSensitivity(bool v) { Set(dsrSensitivity_, v); }
  void SetTxContinueOnXoff(bool v) { Set(txContinueOnXoff_, v); }

 private:
  template <typename T>
  void Set(T& field, T v) {
    if (field == v) return;
    field = v;
    Changed();
  }
  bool outCtsFlow_ = false;
  bool outDsrFlow_ = false;
  TVaControlDtr controlDtr_ = dtrDisabled;
  TVaControlRts controlRts_ = rtsDisabled;
  bool xonXoffOut_ = false;
  bool xonXoffIn_ = false;
  bool dsrSensitivity_ = false;
  bool txContinueOnXoff_ = false;
};

class TVaEventChars : public TVaPersistent {
 public:
  const char* ClassName() const override { return "TVaEventChars"; }
  void Assign(const TVaPersistent& source) override;

  // Index 1 to 5: XonChar, XoffChar, ErrorChar, EventChar, EofChar. Always notifies.
  void SetChar(int index, std::uint8_t value);
  std::uint8_t XonChar() const { return chars_[0]; }
  std::uint8_t XoffChar() const { return chars_[1]; }
  std::uint8_t ErrorChar() const { return chars_[2]; }
  std::uint8_t EventChar() const { return chars_[3]; }
  std::uint8_t EofChar() const { return chars_[4]; }
  void SetXonChar(std::uint8_t v) { SetChar(1, v); }
  void SetXoffChar(std::uint8_t v) { SetChar(2, v); }
  void SetErrorChar(std::uint8_t v) { SetChar(3, v); }
  void SetEventChar(std::uint8_t v) { SetChar(4, v); }
  void SetEofChar(std::uint8_t v) { SetChar(5, v); }

 private:
  std::uint8_t chars_[5] = {0x11, 0x13, 0, 0, 0};
};

// A control that is told of each event batch before the handlers run.
class TVaDisplay : public TVaComponent {
 public:
  using TVaComponent::TVaComponent;
  virtual void CommNotify(TVaCustomComm* comm) = 0;
};

// Something that watches the port's events and data alongside the handlers.
class TVaCommListener {
 public:
  virtual ~TVaCommListener() = default;
  virtual bool Enabled() const { return true; }
  virtual void CommEvent(TVaCustomComm* comm, std::uint32_t mask) = 0;
  virtual void CommData(TVaCustomComm* comm, const std::uint8_t* data, int count) = 0;
};

struct TVaCommStatus {
  std::uint32_t Errors = 0;
  std::uint32_t Flags = 0;
  std::uint32_t InQueue = 0;
  std::uint32_t OutQueue = 0;
};

// What a serial thread knows of its component for one open session. A step runs holding
// Lock and only while Owner is set; Close clears Owner under Lock, so once Close has
// returned no handler of that session runs, whichever thread runs the steps.
struct TVaCommLink {
  TVaCommLink(TVaCustomComm* owner, bool txEmptyWanted, bool errorWanted)
      : Owner(owner), TxEmptyWanted(txEmptyWanted), ErrorWanted(errorWanted) {}
  TVaCustomComm* Owner;
  // Re-entrant: a handler may close its own port, and a modal loop inside one may run the
  // next step.
  std::recursive_mutex Lock;
  // Whether the write thread has anything to run on drained output and on a failed write;
  // taken at Open, so without a handler it never waits for the main thread.
  const bool TxEmptyWanted;
  const bool ErrorWanted;
};

class TVaCustomComm : public TVaComponent {
 public:
  explicit TVaCustomComm(TVaComponent* owner = nullptr);
  ~TVaCustomComm() override;

  void Open();
  void Close();
  // Opens the port when AutoOpen is set, outside design tools.
  void Loaded() override;
  bool IsOpen() const { return Handle != -1; }

  int WriteBuf(const void* buffer, int count);
  bool WriteText(const std::string& text);
  bool WriteChar(std::uint8_t c);
  int ReadBuf(void* buffer, int count);
  std::string ReadText();
  int InQueueCount();
  TVaCommStatus ReadStatus();
  bool CheckErrors();

  std::string FormattedDeviceName() const;
  std::string DevicePath() const;
  // Opens `path` from now on, whatever the device name maps to, until the name is set again:
  // a port reopened after a loss must be the device that went away, not a name mapped anew.
  void PinDevicePath(const std::string& path);
  // The settings record for the current properties; WriteDCB applies it when open.
  TVaDcb BuildDCB() const;
  void WriteDCB();
  std::uint32_t EventMask() const { return eventMask_; }

  bool AutoOpen = false;
  TVaBaudrate Baudrate() const { return baudrate_; }
  void SetBaudrate(TVaBaudrate v);
  TVaParity Parity() const { return parity_; }
  void SetParity(TVaParity v);
  TVaDatabits Databits() const { return databits_; }
  void SetDatabits(TVaDatabits v);
  TVaStopbits Stopbits() const { return stopbits_; }
  void SetStopbits(TVaStopbits v);
  TVaEventChars& EventChars() { return eventChars_; }
  void SetEventChars(const TVaEventChars& v) { eventChars_.Assign(v); }
  TVaFlowControl& FlowControl() { return flowControl_; }
  void SetFlowControl(const TVaFlowControl& v) { flowControl_.Assign(v); }
  TVaCommOptions Options() const { return options_; }
  void SetOptions(TVaCommOptions v);
  int PortNum() const { return portNum_; }
  void SetPortNum(int v);
  const std::string& DeviceName() const { return deviceName_; }
  void SetDeviceName(const std::string& v);
  TVaCommEvents MonitorEvents() const { return monitorEvents_; }
  void SetMonitorEvents(TVaCommEvents v);
  TVaBuffers& Buffers() { return buffers_; }
  void SetBuffers(const TVaBuffers& v);
  TThreadPriority EventPriority() const { return eventPriority_; }
  void SetEventPriority(TThreadPriority v);
  TThreadPriority WritePriority() const { return writePriority_; }
  void SetWritePriority(TThreadPriority v);
  bool DirectWrite() const { return directWrite_; }
  void SetDirectWrite(bool v);
  bool UpdateDCB() const { return updateDcb_; }
  void SetUpdateDCB(bool v);
  int UserBaudrate() const { return userBaudrate_; }
  void SetUserBaudrate(int v);
  TVaDisplay* Display() const { return display_; }
  void SetDisplay(TVaDisplay* v);

  TVaNotifyEvent OnOpen, OnClose, OnCts, OnDsr, OnRlsd, OnRing, OnBreak, OnRxFlag, OnTxEmpty,
      OnPErr, OnRx80Full, OnEvent1, OnEvent2;
  TVaCommErrorEvent OnError;
  TVaCommRxCharEvent OnRxChar;
  TVaCommRxBufEvent OnRxBuf;
  // The device went away while open (cable or adapter pulled, other end closed). Called
  // once, on the main thread; the component stays open until closed.
  TVaNotifyEvent OnDeviceLost;
  // Where an exception goes that escapes a handler the component ran (the application's
  // error channel, usually its loop's); unset, its text goes to standard error.
  TVaExceptionHandler OnException;
  void HandleException(std::exception_ptr e);
  // OnTxEmpty and OnError are looked at by the write thread as the port opens: set them
  // before Open for drained output and failed writes to be reported.

  // Where the settings map a port name; the device name is looked up through it at Open.
  TVaPortLookup PortLookup;

  // The blocking hand-off to the main thread, taken by threads at Open. Without one the
  // threads run handlers themselves, one at a time; Close and the destructor then wait for
  // a handler in progress on another thread.
  TVaSynchronizeProc Synchronize;

  // The system's handle of the open device (see TVaDevice::Handle), -1 while closed.
  std::intptr_t Handle = -1;

 protected:
  virtual void CreateHandle();
  virtual void CreateThreads();
  virtual void DoRxChar();
  virtual void DoEvents(std::uint32_t mask);
  virtual void NotifyListeners(std::uint32_t mask);
  virtual void NotifyListenersData(const std::uint8_t* data, int count);
  // Attached by a derived component only: stbup attaches none, so the list stays empty and
  // the received data goes to OnRxChar.
  std::vector<TVaCommListener*> Listeners;
  // The device call of WriteDCB.
  virtual void ApplyDCB(const TVaDcb& dcb);
  void Notification(TVaComponent* component, TVaOperation operation) override;

 private:
  friend class TVaCommThread;
  friend class TVaCommEventThread;
  friend class TVaCommWriteThread;

  void CheckClosed() const;
  void InitBuffers();
  void SetTimeouts();
  void SetEventMask();
  void StopThreads();
  // Ends the session's link: steps already handed over find no owner.
  void DetachLink();
  // True while the session `link` is the one open: a handler that closed or reopened the
  // port ends the batch it was called from.
  bool InSession(const TVaCommLink* link) const { return link_.get() == link; }
  void NotifyDisplay();
  void DispatchEvents(std::uint32_t mask);
  void DoDeviceLost();
  TVaCommStatus Status(bool clearErrors);
  int InQueueLocked();  // holding ReadLock, the port open
  int DirectWriteBuf(const std::uint8_t* bytes, int count);

  TVaBaudrate baudrate_ = br1200;
  TVaParity parity_ = paNone;
  TVaDatabits databits_ = db8;
  TVaStopbits stopbits_ = sb1;
  TVaEventChars eventChars_;
  TVaFlowControl flowControl_;
  TVaCommOptions options_;
  int portNum_ = 0;
  std::string deviceName_ = "\\\\.\\COM%d";
  std::string pinnedPath_;
  TVaCommEvents monitorEvents_{ceError, ceRxChar, ceTxEmpty};
  TVaBuffers buffers_;
  TThreadPriority eventPriority_ = tpNormal;
  TThreadPriority writePriority_ = tpHighest;
  bool directWrite_ = false;
  bool updateDcb_ = true;
  int userBaudrate_ = 0;
  TVaDisplay* display_ = nullptr;

  std::uint32_t eventMask_ = 0;
  std::shared_ptr<TVaDevice> device_;
  std::unique_ptr<TVaDeviceWait> deviceWait_;  // from SetEventMask to CreateThreads
  std::shared_ptr<TVaCommLink> link_;
  TVaCriticalSection ReadLock;
  // Shared with the write thread, which may outlive the component.
  std::shared_ptr<TVaCriticalSection> WriteLock;
  std::shared_ptr<TVaCommEventThread> eventThread_;
  std::shared_ptr<TVaCommWriteThread> writeThread_;
};

// Publishes the properties; all behaviour is in TVaCustomComm.
class TVaComm : public TVaCustomComm {
 public:
  using TVaCustomComm::TVaCustomComm;
  // Closes before the base destructors run: a thread running a handler without a
  // synchronizer must be done with the object before its type unwinds.
  ~TVaComm() override;
};

}  // namespace va
