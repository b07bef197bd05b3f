/*
 * Implements a serial-port component: settings objects and properties that feed one device control
 * block, opening a device with its queues, timeouts, event mask and worker threads, locked reads
 * and writes, and delivery of device events to handlers on the main thread. Changes to settings
 * call WriteDCB, which acts only while the port is open and updateDcb_ is set; properties that
 * shape the device or its threads refuse while it is open. Open runs its steps in a fixed order
 * and undoes them all if one fails. Events arrive through a shared link that Close detaches first,
 * and the dispatch methods check the session captured at their start before each handler, so a
 * handler that closes the port stops further delivery.
 */
#include "VaComm.h"

#include <iostream>
#include <system_error>

#include "VaCommThreads.h"
#include "VaDevice.h"
#include "VaPortMap.h"

namespace va {

namespace {
constexpr const char* kPortOpen = "Can't perform this operation while port is open";
}

// --- enumerations ------------------------------------------------------------------------

std::uint32_t VaEventBit(TVaCommEvent e) {
  // Indexed by the TVaCommEvent order, from ceBreak to ceEvent2, which SetEventMask walks.
  static constexpr std::uint32_t bits[] = {EV_BREAK, EV_CTS,     EV_DSR,     EV_ERR,   EV_RING,
                                           EV_RLSD,  EV_RXCHAR,  EV_TXEMPTY, EV_RXFLAG, EV_PERR,
                                           EV_RX80FULL, EV_EVENT1, EV_EVENT2};
  return bits[e];
}

std::uint32_t VaBaudrateValue(TVaBaudrate b) {
  // Indexed by TVaBaudrate order; BuildDCB takes userBaudrate_ for brUser instead of this table.
  static constexpr std::uint32_t rates[] = {0,     110,   300,   600,    1200,   2400,
                                            4800,  9600,  14400, 19200,  38400,  56000,
                                            57600, 115200, 128000, 256000};
  return rates[b];
}

int VaThreadPriorityValue(TThreadPriority p) {
  // The seven priorities map in enum order to values from -15 to 15.
  static constexpr int values[] = {-15, -2, -1, 0, 1, 2, 15};
  return values[p];
}

// --- settings sub-objects ----------------------------------------------------------------

void TVaBuffers::SetNotifying(int& field, int v) {
  // An unchanged value fires no OnChange.
  if (field == v) return;
  field = v;
  Changed();
}

void TVaBuffers::Assign(const TVaPersistent& source) {
  const auto* s = dynamic_cast<const TVaBuffers*>(&source);
  if (!s) return TVaPersistent::Assign(source);
  // Fields are copied directly and one Changed comes at EndUpdate, so OnChange runs once for the
  // whole copy.
  BeginUpdate();
  readSize_ = s->readSize_;
  writeSize_ = s->writeSize_;
  xonLimit_ = s->xonLimit_;
  xoffLimit_ = s->xoffLimit_;
  ReadTimeout = s->ReadTimeout;
  WriteTimeout = s->WriteTimeout;
  EndUpdate();
}

void TVaFlowControl::Assign(const TVaPersistent& source) {
  const auto* s = dynamic_cast<const TVaFlowControl*>(&source);
  if (!s) return TVaPersistent::Assign(source);
  // Any Changed raised by these setters is held back by the update count, giving one WriteDCB at
  // EndUpdate.
  BeginUpdate();
  SetOutCtsFlow(s->outCtsFlow_);
  SetOutDsrFlow(s->outDsrFlow_);
  SetControlDtr(s->controlDtr_);
  SetControlRts(s->controlRts_);
  SetXonXoffOut(s->xonXoffOut_);
  SetXonXoffIn(s->xonXoffIn_);
  SetDsrSensitivity(s->dsrSensitivity_);
  SetTxContinueOnXoff(s->txContinueOnXoff_);
  EndUpdate();
}

void TVaEventChars::SetChar(int index, std::uint8_t value) {
  // Only indices 1 to 5 exist; others are ignored without a Changed.
  if (index < 1 || index > 5) return;
  chars_[index - 1] = value;
  Changed();
}

void TVaEventChars::Assign(const TVaPersistent& source) {
  const auto* s = dynamic_cast<const TVaEventChars*>(&source);
  if (!s) return TVaPersistent::Assign(source);
  BeginUpdate();
  for (int i = 1; i <= 5; ++i) SetChar(i, s->chars_[i - 1]);
  EndUpdate();
}

// --- component ---------------------------------------------------------------------------

TVaCustomComm::TVaCustomComm(TVaComponent* owner)
    : TVaComponent(owner), WriteLock(std::make_shared<TVaCriticalSection>()) {
  // Throws while the port is open; when closed, InitBuffers and WriteDCB both return at once, so
  // new sizes take effect at the next Open.
  buffers_.OnChange = [this](TVaPersistent*) {
    CheckClosed();
    InitBuffers();
    WriteDCB();
  };
  // Flow and character changes are applied to an open port at once.
  flowControl_.OnChange = [this](TVaPersistent*) { WriteDCB(); };
  eventChars_.OnChange = [this](TVaPersistent*) { WriteDCB(); };
}

TVaCustomComm::~TVaCustomComm() {
  // Marked first so that Close skips OnClose during destruction.
  BeginDestroy();
  Close();
  Listeners.clear();
  if (display_) RemoveFreeNotification(display_);
}

TVaComm::~TVaComm() {
  // Marked here too, so this Close runs no OnClose either.
  BeginDestroy();
  Close();
}

void TVaCustomComm::CheckClosed() const {
  if (IsOpen()) throw EVaCommError(kPortOpen);
}

std::string TVaCustomComm::FormattedDeviceName() const {
  // The port number is the only argument; a "%s" has none and stays as written.
  return VaFormatError(deviceName_, portNum_, "%s");
}

std::string TVaCustomComm::DevicePath() const {
  // A pinned path overrides the mapped name; SetDeviceName drops it.
  if (!pinnedPath_.empty()) return pinnedPath_;
  return VaMapDevicePath(FormattedDeviceName(), PortLookup);
}

void TVaCustomComm::Open() {
  CheckClosed();
  CreateHandle();
  // If any step throws, everything done so far is undone: link detached, threads stopped, pending
  // wait dropped, device released, Handle reset, and the exception rethrown without running
  // OnOpen.
  try {
    if (updateDcb_) WriteDCB();
    InitBuffers();
    SetTimeouts();
    SetEventMask();
    CreateThreads();
  } catch (...) {
    DetachLink();
    StopThreads();
    deviceWait_.reset();
    device_->Release();
    device_.reset();
    Handle = -1;
    throw;
  }
  if (OnOpen) {
    // An exception from OnOpen goes to HandleException and leaves the port open.
    try {
      OnOpen(this);
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
}

void TVaCustomComm::CreateHandle() {
  device_ = TVaDevice::Open(DevicePath(), FormattedDeviceName());
  Handle = device_->Handle();
}

void TVaCustomComm::InitBuffers() {
  if (!device_) return;
  device_->SetQueues(static_cast<std::uint32_t>(buffers_.ReadSize()),
                     static_cast<std::uint32_t>(buffers_.WriteSize()));
}

void TVaCustomComm::SetTimeouts() {
  // A read returns at once with what has arrived, and a write never waits on the device
  // unbounded (WriteTimeout bounds the waits of our own).
  device_->SetTimeouts();
}

void TVaCustomComm::SetEventMask() {
  std::uint32_t mask = 0;
  // E.g. watching only ceRxChar and ceTxEmpty without directWrite_ leaves just EV_RXCHAR in the
  // mask.
  for (int e = ceBreak; e <= ceEvent2; ++e)
    if (monitorEvents_.Contains(static_cast<TVaCommEvent>(e)))
      mask |= VaEventBit(static_cast<TVaCommEvent>(e));
  // The write thread reports drained output itself.
  if (!directWrite_) mask &= ~EV_TXEMPTY;
  eventMask_ = mask;
  deviceWait_.reset();
  // An empty mask makes no wait object, and CreateThreads then starts no event thread.
  if (mask != 0) deviceWait_ = std::make_unique<TVaDeviceWait>(device_, mask);
}

void TVaCustomComm::CreateThreads() {
  const bool listening = !Listeners.empty();
  // Each of the two flags is true when its handler is set or any listener exists.
  link_ = std::make_shared<TVaCommLink>(this, OnTxEmpty || listening, OnError || listening);
  // The wait object moves into the event thread, leaving deviceWait_ empty.
  if (eventMask_ != 0)
    eventThread_ = TVaCommEventThread::Create(device_, link_, Synchronize, eventPriority_,
                                              eventMask_, std::move(deviceWait_));
  // Only buffered writing has a write thread; it shares WriteLock, the lock DirectWriteBuf takes.
  if (!directWrite_)
    writeThread_ =
        TVaCommWriteThread::Create(device_, link_, Synchronize, writePriority_,
                                   static_cast<std::uint32_t>(buffers_.WriteSize()), WriteLock);
}

void TVaCustomComm::StopThreads() {
  // Both threads are stopped before either is released.
  if (eventThread_) eventThread_->Stop();
  if (writeThread_) writeThread_->Stop();
  eventThread_.reset();
  writeThread_.reset();
}

void TVaCustomComm::DetachLink() {
  if (!link_) return;
  {
    // Waits for a handler that another thread is running; the main thread, or a handler
    // closing its own port, takes the lock at once.
    std::lock_guard<std::recursive_mutex> guard(link_->Lock);
    // From here on, an event arriving through the link finds no owner to deliver to.
    link_->Owner = nullptr;
  }
  link_.reset();
}

void TVaCustomComm::Close() {
  if (!IsOpen()) return;
  // Before ReadLock: a handler in progress may need it to finish.
  DetachLink();
  {
    // Threads stop under ReadLock, so no read runs during their shutdown.
    std::lock_guard<TVaCriticalSection> guard(ReadLock);
    StopThreads();
  }
  // The descriptor itself closes when the threads, woken above, let go of it.
  device_->Release();
  device_.reset();
  Handle = -1;
  // Runs only when this Close is not part of destruction.
  if (!Destroying() && OnClose) OnClose(this);
}

TVaDcb TVaCustomComm::BuildDCB() const {
  TVaDcb d{};
  d.DCBlength = sizeof(TVaDcb);
  d.BaudRate = baudrate_ == brUser ? static_cast<std::uint32_t>(userBaudrate_)
                                   : VaBaudrateValue(baudrate_);
  // If databits_ holds 4, the device gets 8 data bits.
  d.ByteSize = static_cast<std::uint8_t>(4 + databits_);
  d.Parity = parity_;
  d.StopBits = stopbits_;
  d.XonChar = eventChars_.XonChar();
  d.XoffChar = eventChars_.XoffChar();
  d.ErrorChar = eventChars_.ErrorChar();
  d.EofChar = eventChars_.EofChar();
  d.EvtChar = eventChars_.EventChar();
  d.XonLim = static_cast<std::uint16_t>(buffers_.XonLimit());
  d.XoffLim = static_cast<std::uint16_t>(buffers_.XoffLimit());
  // Binary mode is always set; the rest follow the options and flow settings.
  std::uint32_t f = fBinary;
  if (options_.Contains(coParityCheck)) f |= fParity;
  if (flowControl_.OutCtsFlow()) f |= fOutxCtsFlow;
  if (flowControl_.OutDsrFlow()) f |= fOutxDsrFlow;
  // DTR and RTS control are multi-bit modes shifted into their fields, not single flags.
  f |= static_cast<std::uint32_t>(flowControl_.ControlDtr()) << fDtrControlShift;
  if (flowControl_.DsrSensitivity()) f |= fDsrSensitivity;
  if (flowControl_.TxContinueOnXoff()) f |= fTXContinueOnXoff;
  if (flowControl_.XonXoffOut()) f |= fOutX;
  if (flowControl_.XonXoffIn()) f |= fInX;
  if (options_.Contains(coErrorChar)) f |= fErrorChar;
  if (options_.Contains(coNullStrip)) f |= fNull;
  f |= static_cast<std::uint32_t>(flowControl_.ControlRts()) << fRtsControlShift;
  d.Flags = f;
  return d;
}

void TVaCustomComm::WriteDCB() {
  // While closed, or with updateDcb_ off, settings are only stored; an open port gets them at Open
  // only when updateDcb_ is set.
  if (!IsOpen() || !updateDcb_) return;
  ApplyDCB(BuildDCB());
}

void TVaCustomComm::ApplyDCB(const TVaDcb& dcb) { device_->ApplyDcb(dcb); }

// --- properties --------------------------------------------------------------------------

void TVaCustomComm::SetBaudrate(TVaBaudrate v) {
  if (v == baudrate_) return;
  baudrate_ = v;
  // A standard rate clears the user rate. SetUserBaudrate with the value already held returns
  // early and does not switch to brUser.
  if (v != brUser) userBaudrate_ = 0;
  WriteDCB();
}

void TVaCustomComm::SetUserBaudrate(int v) {
  if (v == userBaudrate_) return;
  userBaudrate_ = v;
  baudrate_ = brUser;
  WriteDCB();
}

void TVaCustomComm::SetParity(TVaParity v) {
  if (v == parity_) return;
  parity_ = v;
  WriteDCB();
}

void TVaCustomComm::SetDatabits(TVaDatabits v) {
  if (v == databits_) return;
  databits_ = v;
  WriteDCB();
}

void TVaCustomComm::SetStopbits(TVaStopbits v) {
  if (v == stopbits_) return;
  stopbits_ = v;
  WriteDCB();
}

void TVaCustomComm::SetOptions(TVaCommOptions v) {
  if (v == options_) return;
  options_ = v;
  WriteDCB();
}

void TVaCustomComm::SetPortNum(int v) {
  CheckClosed();
  // Negative numbers become 0.
  portNum_ = v < 0 ? 0 : v;
}

void TVaCustomComm::SetDeviceName(const std::string& v) {
  CheckClosed();
  deviceName_ = v;
  pinnedPath_.clear();
}

void TVaCustomComm::PinDevicePath(const std::string& path) {
  CheckClosed();
  pinnedPath_ = path;
}

void TVaCustomComm::SetMonitorEvents(TVaCommEvents v) {
  CheckClosed();
  monitorEvents_ = v;
}

void TVaCustomComm::SetBuffers(const TVaBuffers& v) {
  CheckClosed();
  buffers_.Assign(v);
}

void TVaCustomComm::SetEventPriority(TThreadPriority v) {
  if (v == eventPriority_) return;
  eventPriority_ = v;
  // A running thread gets the new priority at once.
  if (eventThread_) eventThread_->SetPriority(v);
}

void TVaCustomComm::SetWritePriority(TThreadPriority v) {
  if (v == writePriority_) return;
  writePriority_ = v;
  if (writeThread_) writeThread_->SetPriority(v);
}

void TVaCustomComm::SetDirectWrite(bool v) {
  CheckClosed();
  directWrite_ = v;
}

void TVaCustomComm::SetUpdateDCB(bool v) {
  CheckClosed();
  updateDcb_ = v;
}

void TVaCustomComm::SetDisplay(TVaDisplay* v) {
  if (v == display_) return;
  // Moves the free notification, so that destroying the display clears display_ through
  // Notification.
  if (display_) RemoveFreeNotification(display_);
  display_ = v;
  if (display_) FreeNotification(display_);
}

void TVaCustomComm::Notification(TVaComponent* component, TVaOperation operation) {
  if (operation == opRemove && component == display_) display_ = nullptr;
}

void TVaCustomComm::Loaded() {
  TVaComponent::Loaded();
  // Opens only with AutoOpen outside design; an Open failure propagates to the caller.
  if (AutoOpen && !Designing) Open();
}

// --- reading -----------------------------------------------------------------------------

TVaCommStatus TVaCustomComm::Status(bool clearErrors) {
  std::lock_guard<TVaCriticalSection> guard(ReadLock);
  TVaCommStatus s;
  // A closed port gives a default-constructed status.
  if (!IsOpen()) return s;
  s.InQueue = static_cast<std::uint32_t>(InQueueLocked());
  s.OutQueue = static_cast<std::uint32_t>(device_->OutQueue());
  // Errors are taken from the device, and so cleared, only when asked; otherwise Errors keeps its
  // default.
  if (clearErrors) s.Errors = device_->TakeErrors();
  return s;
}

int TVaCustomComm::InQueueLocked() {
  const int in = device_->InQueue();
  // A negative count is a failure: a vanished device counts as empty, any other error throws.
  if (in >= 0) return in;
  // A vanished device has nothing queued; its loss is reported through OnDeviceLost.
  if (!VaIsDeviceGone(VaLastError())) RaiseCommError("Error retrieving statistics (%d), %s");
  return 0;
}

TVaCommStatus TVaCustomComm::ReadStatus() { return Status(true); }

// The queue count leaves the error flags alone, so an error that arrives together with
// data still reaches OnError after OnRxChar has read the data. It is asked once per batch
// of received data: one question of the device, not the whole status.
int TVaCustomComm::InQueueCount() {
  std::lock_guard<TVaCriticalSection> guard(ReadLock);
  return IsOpen() ? InQueueLocked() : 0;
}

bool TVaCustomComm::CheckErrors() {
  const TVaCommStatus s = ReadStatus();
  if (s.Errors == 0) return false;
  if (OnError) {
    try {
      OnError(this, static_cast<int>(s.Errors));
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
  return true;
}

int TVaCustomComm::ReadBuf(void* buffer, int count) {
  // Closed port or non-positive count: returns 0 without taking the lock.
  if (!IsOpen() || count <= 0) return 0;
  std::lock_guard<TVaCriticalSection> guard(ReadLock);
  const int r = device_->Read(buffer, count);
  if (r < 0) RaiseCommError("Read error (%d), %s");
  return r;
}

std::string TVaCustomComm::ReadText() {
  // Read until the device has no more, rather than asking how much there is first: one
  // call when the bytes fit, none spent on counting.
  std::string text;
  if (!IsOpen()) return text;
  std::lock_guard<TVaCriticalSection> guard(ReadLock);
  char chunk[4096];
  for (;;) {
    const int r = device_->Read(chunk, static_cast<int>(sizeof chunk));
    if (r < 0) {
      // As the count did: a vanished device has nothing to read.
      if (VaIsDeviceGone(VaLastError())) break;
      RaiseCommError("Read error (%d), %s");
    }
    text.append(chunk, static_cast<std::size_t>(r));
    // A short chunk ends the loop: 5000 waiting bytes come as 4096 then 904.
    if (r < static_cast<int>(sizeof chunk)) break;
  }
  return text;
}

// --- writing -----------------------------------------------------------------------------

int TVaCustomComm::WriteBuf(const void* buffer, int count) {
  if (!IsOpen()) return 0;
  // A negative count becomes 0, so nothing is written or queued.
  if (count < 0) count = 0;
  if (directWrite_) return DirectWriteBuf(static_cast<const std::uint8_t*>(buffer), count);
  // A false result from Append, which gets WriteTimeout, is raised as a full output buffer.
  if (!writeThread_->Append(buffer, static_cast<std::uint32_t>(count), buffers_.WriteTimeout))
    throw EVaCommError("Output buffer is full. Please check comm status.");
  return count;
}

int TVaCustomComm::DirectWriteBuf(const std::uint8_t* bytes, int count) {
  std::lock_guard<TVaCriticalSection> guard(*WriteLock);
  const int done = device_->WriteBounded(bytes, count, buffers_.WriteTimeout);
  if (done < 0) RaiseCommError("Write error (%d), %s");
  // A partial write reports 0, not the bytes sent.
  return done == count ? count : 0;  // not complete in time
}

bool TVaCustomComm::WriteText(const std::string& text) {
  // True only when every byte was written or queued.
  return WriteBuf(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

bool TVaCustomComm::WriteChar(std::uint8_t c) { return WriteBuf(&c, 1) == 1; }

// --- event delivery (main thread) --------------------------------------------------------

void TVaCustomComm::NotifyDisplay() {
  if (display_) display_->CommNotify(this);
}

void TVaCustomComm::HandleException(std::exception_ptr e) {
  if (OnException)
    OnException(e);
  else
    std::cerr << VaExceptionMessage(e) << std::endl;
}

void TVaCustomComm::DispatchEvents(std::uint32_t mask) {
  // Captured before any handler runs; if a handler closes the port the session no longer matches
  // and the remaining events are dropped.
  const TVaCommLink* session = link_.get();
  try {
    NotifyDisplay();
    if (mask & EV_RXCHAR) {
      // Received data goes first and is taken out of the mask, so DoEvents never sees it.
      DoRxChar();
      mask &= ~EV_RXCHAR;
    }
    if (mask != 0 && InSession(session)) DoEvents(mask);
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TVaCustomComm::DoRxChar() {
  const int n = InQueueCount();
  if (n <= 0) return;
  // With listeners the bytes are read here and passed on; without, OnRxChar gets only the count
  // and reads for itself.
  if (!Listeners.empty()) {
    std::string data(static_cast<std::size_t>(n), '\0');
    const int got = ReadBuf(data.data(), n);
    NotifyListenersData(reinterpret_cast<const std::uint8_t*>(data.data()), got);
  } else if (OnRxChar) {
    OnRxChar(this, n);
  }
}

void TVaCustomComm::DoEvents(std::uint32_t mask) {
  const TVaCommLink* session = link_.get();
  // Errors come first: CheckErrors reads and clears them and runs OnError.
  if (mask & EV_ERR) CheckErrors();
  if (!InSession(session)) return;
  if (!Listeners.empty()) NotifyListeners(mask);
  // Handlers run in this fixed order, with the session checked before each one.
  const std::pair<std::uint32_t, TVaNotifyEvent*> order[] = {
      {EV_RXFLAG, &OnRxFlag}, {EV_CTS, &OnCts},         {EV_DSR, &OnDsr},
      {EV_RING, &OnRing},     {EV_RLSD, &OnRlsd},       {EV_TXEMPTY, &OnTxEmpty},
      {EV_BREAK, &OnBreak},   {EV_PERR, &OnPErr},       {EV_RX80FULL, &OnRx80Full},
      {EV_EVENT1, &OnEvent1}, {EV_EVENT2, &OnEvent2}};
  for (const auto& [bit, handler] : order) {
    if (!InSession(session)) return;
    if ((mask & bit) && *handler) (*handler)(this);
  }
}

void TVaCustomComm::NotifyListeners(std::uint32_t mask) {
  for (TVaCommListener* l : Listeners)
    if (l->Enabled()) l->CommEvent(this, mask);
}

void TVaCustomComm::NotifyListenersData(const std::uint8_t* data, int count) {
  for (TVaCommListener* l : Listeners)
    if (l->Enabled()) l->CommData(this, data, count);
  // OnRxBuf runs after the listeners, and only on the listener path of DoRxChar.
  if (OnRxBuf) OnRxBuf(this, data, count);
}

void TVaCustomComm::DoDeviceLost() {
  if (OnDeviceLost) OnDeviceLost(this);
}

}  // namespace va
