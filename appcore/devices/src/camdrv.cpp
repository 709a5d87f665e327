// The camera wrapper: a worker thread per open camera that opens it, runs the
// queued requests one after another and closes it again; completions reach the
// receivers on the GUI thread, and only receivers still registered.
#include "devices/camdrv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "win/message.h"
#include "win/module.h"
#include "win/sync.h"

namespace qcamdrv {

// Init takes its limit for the opening from here, and StartPoll the interval of the readings.
TTimings Timings;

namespace {

constexpr UINT WmDone = qdrv::WmCameraRequestDone;
constexpr uint32_t PollTimer = 1;

// Zero and NoHandle both mean that no camera is open.
bool ValidHandle(qdrv::THandle h) { return h != 0 && h != qdrv::NoHandle; }

// Copies a text that may lack a terminator. srcHigh is the index of the last readable character,
// dstSize the full size of the target and at least 1. With dstSize 64, a text of 70 characters
// keeps 63 and the closing zero; a null source gives an empty text.
void CopyBounded(uint32_t dstSize, char* dst, uint32_t srcHigh, const char* src) {
  size_t n = src ? strnlen(src, size_t(srcHigh) + 1) : 0;
  if (n >= dstSize) n = dstSize - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// Strips blanks and tabs at both ends and line breaks at the tail only. The ranges overlap, hence
// memmove.
void Trim(char* s) {
  size_t n = strlen(s), b = 0;
  while (b < n && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (n > b && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
  memmove(s, s + b, n - b);
  s[n - b] = 0;
}

// Offers the notice to every view; true when one took it.
bool Offer(uint32_t code, void* data) {
  vcore::TEvent e;
  vcore::InitEvent(&e, vcore::evNotification, code, data);
  if (view::PBackground) view::PBackground->Broadcast(&e);
  return e.stopped;
}

// The requests that deliver pixels. For these Execute sizes ImageBuffer, and ReceiveMsg copies it
// to the caller's memory.
bool IsBufferCode(uint32_t code) {
  return code == rqGetImage || code == rqGetImageExposure || code == rqGetImageTrigger ||
         code == rqReadImage;
}

}  // namespace

// What the opening needs, shared by Init and the worker until one of them lets
// go: the worker when the camera opened (or did not) in time, Init when it gave
// up waiting. An abandoned worker releases the camera once Initialize returns
// and never touches the wrapper again.
struct TOpening {
  std::atomic<int> state{0};  // 0 opening, 1 finished by the worker, 2 abandoned
  HANDLE finished = nullptr;
  CDriver* driver = nullptr;
  qdrv::cam::PInitialize initialize = nullptr;
  qdrv::cam::PInitializeString initializeString = nullptr;
  qdrv::cam::PRelease release = nullptr;
  uint32_t deviceId = 0;
  char deviceText[128] = {};
  HMODULE keep = nullptr;  // a reference on the library for an abandoned worker
};

namespace {

// Runs the opening, which may take as long as the plug-in likes, and then tries to move the state
// from 0 to 1. Winning means Init still waits and the thread goes on as the camera's worker;
// losing means Init gave up and the record belongs to this thread.
DWORD WorkerEntry(LPVOID p) {
  auto* o = static_cast<TOpening*>(p);
  qdrv::THandle h = qdrv::NoHandle;
  if (o->initialize) h = o->initialize(o->deviceId);
  else if (o->deviceText[0]) h = o->initializeString(127, o->deviceText);
  int expected = 0;
  if (!o->state.compare_exchange_strong(expected, 1)) {
    if (ValidHandle(h) && o->release) o->release(h);
    // Copied out because the record is deleted before the library is freed. The release above is
    // the last call into the library here.
    HMODULE keep = o->keep;
    CloseHandle(o->finished);
    delete o;
    if (keep) FreeLibrary(keep);
    return 0;
  }
  // Both are read before the event is set: from then on Init may delete the record at any moment.
  CDriver* d = o->driver;
  HANDLE finished = o->finished;
  // Init owns the record from here on; only the handle is handed over.
  if (ValidHandle(h)) d->DeviceHandle.store(h);
  // The handle has to be stored before this, since Init looks at DeviceHandle as soon as its wait
  // returns.
  SetEvent(finished);
  // Without a camera the thread ends here, and Init, which finds no handle, waits for that end.
  if (!ValidHandle(h)) return 0;
  d->RunWorker();
  return 0;
}

}  // namespace

CDriver::CDriver() {
  InitTempHistory();
}

// An Init that failed leaves the lists and events in place for another try; they are released here
// if Done did not do it.
CDriver::~CDriver() {
  if (Initialised) Done();
  if (Requests.section) Requests.Done();
  if (Receivers.section) Receivers.Done();
  if (QueueEvent) CloseHandle(QueueEvent);
  if (TerminateEvent) CloseHandle(TerminateEvent);
  free(ImageBuffer);
  delete[] FilterOffsets;
}

// Empties the table of entry points. The queueing methods and parameter reads test their entry, so
// they then return 0 instead of calling into the plug-in.
void CDriver::InitFT() { Procs = qdrv::cam::TProcs(); }

// Fills the histories with the values that mark a gap, so that slots without a reading are not
// taken for measurements.
void CDriver::InitTempHistory() {
  for (uint32_t i = 0; i < HistoryLength; ++i) {
    SensorTemperatureHistory[i] = NoTemperature;
    CameraTemperatureHistory[i] = NoTemperature;
    SetPointHistory[i] = NoTemperature;
    CoolingHistory[i] = NoCooling;
  }
}

bool CDriver::HasHandle() const { return ValidHandle(DeviceHandle.load()); }

// Binds the plug-in, has the worker open the camera and returns 1 when it is open. This blocks the
// calling thread for up to the opening timeout. The failures after binding empty the table again,
// so the object can be given to Init once more.
uint8_t CDriver::Init(HMODULE module, uint32_t deviceId, uint32_t high, const char* deviceText) {
  if (Initialised || !module) return 0;
  // 1.
  if (!Requests.section) Requests.Init(nullptr);
  if (!Receivers.section) Receivers.Init(nullptr);
  // This event resets itself when the worker wakes. The one below stays set until it is reset,
  // because the worker, Queue and the message handlers each test it.
  if (!QueueEvent) QueueEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!TerminateEvent) TerminateEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(TerminateEvent);
  // 2.
  auto lookup = [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
  InitFT();
  Procs.Bind(lookup);
  // Finding and configuring cameras is done by the class element, so these entries are cleared in
  // the table of a single camera.
  Procs.Enumerate = nullptr;
  Procs.EnumerateString = nullptr;
  Procs.Configure = nullptr;
  Procs.ConfigureString = nullptr;
  Procs.ClearSensor = qdrv::cam::BindClear(lookup);
  Procs.ClearCCD = nullptr;
  auto& p = Procs;
  // Three ways to get an image: clear, open, close and read; one call that does it all; or start,
  // poll and read. A plug-in needs at least one of them complete.
  HasClearAndRead = p.ClearSensor && p.Open && p.Close && p.GetImage;
  HasSingleCall = p.GetImageExposure != nullptr;
  HasStartAndPoll = p.StartExposure && p.AbortExposure && p.ImageReady && p.ReadImage;
  // Exactly one of the two opening calls must exist, as the record of the opening later relies on
  // one being set.
  if (!p.Initialize == !p.InitializeString || !p.Release || !p.RegisterNotifyHWND ||
      !p.GetBooleanParameter || !p.GetIntegerParameter || !p.GetStringParameter || !p.GetValue ||
      !(HasClearAndRead || HasSingleCall || HasStartAndPoll) || !p.GetLastErrorString) {
    InitFT();
    return 0;
  }
  // 3.
  DeviceId = deviceId;
  CopyBounded(sizeof DeviceText, DeviceText, high, deviceText);
  // The window has to exist before the worker starts, because the worker sends its completions
  // there. No handle is open yet, so the plug-in learns of the window further down.
  if (!hwnd) CreatePeerWindow();
  // 4. The worker opens the camera; we wait for it on an event, not forever.
  auto* o = new TOpening;
  o->finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  o->driver = this;
  o->initialize = p.Initialize;
  o->initializeString = p.InitializeString;
  o->release = p.Release;
  o->deviceId = DeviceId;
  memcpy(o->deviceText, DeviceText, sizeof DeviceText);
  DeviceHandle.store(qdrv::NoHandle);
  WorkerThread = CreateThread(nullptr, 0, WorkerEntry, o, 0, nullptr);
  if (!WorkerThread) {
    CloseHandle(o->finished);
    delete o;
    InitFT();
    DeletePeerWindow();
    return 0;
  }
  bool opened = false;
  if (WaitForSingleObject(o->finished, Timings.openTimeoutMs) == WAIT_OBJECT_0) {
    opened = true;
  } else {
    // Keep the library mapped until the abandoned worker is out of it.
    char path[4096];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // The reference goes into the record before the state changes. Once the state is 2, the worker
    // may delete the record at any time, and nothing here may touch it.
    if (n > 0 && n < sizeof path) o->keep = LoadLibraryA(path);
    int expected = 0;
    // Succeeds only if the worker has not finished yet. Example: if the camera opens just after
    // the timeout, the state is already 1, the exchange fails and the opening counts as a success.
    if (o->state.compare_exchange_strong(expected, 2)) {
      // Closing the handle does not stop the thread.
      CloseHandle(WorkerThread);  // the worker ends on its own
      WorkerThread = nullptr;
      InitFT();
      DeletePeerWindow();
      return 0;
    }
    // The worker won the race, so the extra reference is given back. It may not have set the event
    // yet, hence the wait that follows.
    if (o->keep) FreeLibrary(o->keep);
    WaitForSingleObject(o->finished, INFINITE);
    opened = true;
  }
  if (opened) {
    CloseHandle(o->finished);
    delete o;
  }
  // The opening finished but gave no camera. The worker skips its loop in that case, so the wait
  // for its end is short.
  if (!HasHandle()) {
    WaitForSingleObject(WorkerThread, INFINITE);
    CloseHandle(WorkerThread);
    WorkerThread = nullptr;
    InitFT();
    DeletePeerWindow();
    return 0;
  }
  // 5. The plug-in answers with 1034 or 1035.
  p.RegisterNotifyHWND(DeviceHandle.load(), hwnd);
  // 6.
  if (IsConnected()) {
    // A camera that is connected already is read here. Otherwise InfoRead stays 0, and the message
    // about the connection does the same work later.
    ReadInfo();
    // Request 0 goes to the driver itself; OwnCompletion takes the answer as the first set point.
    GetValue(this, 0, qdrv::cam::ValSensorTemperature);
    StartPoll();
    InfoRead = 1;
  } else {
    InfoRead = 0;
  }
  Initialised = 1;
  return 1;
}

namespace {

// What ends an exposure on the camera: a stop's requests, sent even when the
// camera is about to be released.
bool IsFinal(uint32_t code) { return code == rqAbortExposure || code == rqEndExposure || code == rqClose; }

}  // namespace

// The timer comes back to ReceiveEvent under the id PollTimer, where each tick starts a new round
// of readings.
void CDriver::StartPoll() { view::RegisterTimerId(this, Timings.valuePollMs, PollTimer); }

// The loop of the worker thread: take a request, execute it, report it, and sleep when none is
// left. After TerminateEvent it still carries out queued stops, drops the rest and releases the
// camera, so the release happens on the thread that opened it.
void CDriver::RunWorker() {
  // The end comes first because the wait reports the lowest signalled index; it wins when both
  // events are set.
  HANDLE waits[2] = {TerminateEvent, QueueEvent};
  bool answered = true;  // the camera's last request succeeded
  if (WaitForSingleObject(TerminateEvent, 0) != WAIT_OBJECT_0) {
    for (;;) {
      uint8_t connected = 0;
      const qdrv::THandle h = DeviceHandle.load();
      bool ready = ValidHandle(h) && Procs.GetBooleanParameter(h, qdrv::cam::BoolConnected, &connected) &&
                   connected;
      CDriverCommandElem* q = nullptr;
      if (!ready) {
        // Requests for a camera that is not connected are deleted, and their receivers get no
        // completion.
        DiscardRequests();
      } else {
        Requests.Enter();
        if (Requests.GetFirst(&q)) Requests.Remove();
        Requests.Leave();
      }
      if (q) {
        // The request has left the list and is held here until ReceiveMsg deletes it on the GUI
        // thread, or Done does.
        CurrentRequest = q;
        Execute(q);
        answered = q->Result != 0;
        // Blocks until the window has handled the message. Thus the request and the image buffer
        // are not overwritten by the next request while a receiver reads them.
        SendMessageA(hwnd, WmDone, 0, 0);
        if (WaitForSingleObject(TerminateEvent, 0) == WAIT_OBJECT_0) break;
        // Looks at the list again before sleeping. Several requests can be appended before the
        // worker wakes, but the event then wakes it just once; waiting after each request would
        // leave the others lying.
        continue;
      }
      DWORD r = MsgWaitForMultipleObjectsEx(2, waits, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (r == WAIT_OBJECT_0) break;
      // One past the two handles: messages for this thread itself, which are dispatched so that
      // windows living on it keep working.
      if (r == WAIT_OBJECT_0 + 2) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      }
    }
  }
  const qdrv::THandle h = DeviceHandle.load();
  // A stop queued just before the end still reaches the camera; one that
  // stopped answering gets none of it, so Release waits no longer for it.
  uint8_t connected = 0;
  if (answered && ValidHandle(h) && Procs.GetBooleanParameter(h, qdrv::cam::BoolConnected, &connected) && connected) {
    for (;;) {
      CDriverCommandElem* q = nullptr;
      Requests.Enter();
      if (Requests.GetFirst(&q)) Requests.Remove();
      Requests.Leave();
      if (!q) break;
      const bool stop = IsFinal(q->Code);
      // No message is sent for these, so no receiver hears of them, and the request is deleted
      // right here.
      if (stop) Execute(q);
      const bool failed = stop && !q->Result;
      delete q;
      if (failed) break;
    }
  }
  // Takes what is left when the camera was away or a stop failed.
  DiscardRequests();
  if (Procs.Release && ValidHandle(h)) {
    Procs.Release(h);
    DeviceHandle.store(qdrv::NoHandle);
  }
}

// Runs one request on the worker thread and leaves the result and any answer in it. The entry
// points are not tested here: the method that queues a code has to check that its entry exists,
// and a new code needs the same test.
void CDriver::Execute(CDriverCommandElem* q) {
  const qdrv::THandle h = DeviceHandle.load();
  auto& p = Procs;
  // The buffer is kept from one image to the next while the size stays the same. A size of 0 still
  // allocates one byte, so that null means out of memory.
  if (IsBufferCode(q->Code) && q->BufferSize != ImageBufferSize) {
    free(ImageBuffer);
    ImageBuffer = static_cast<uint8_t*>(malloc(q->BufferSize ? q->BufferSize : 1));
    ImageBufferSize = ImageBuffer ? q->BufferSize : 0;
    if (!ImageBuffer) {
      q->Result = 0;
      return;
    }
  }
  // A code without a case below keeps the result it came with.
  uint8_t r = q->Result;
  switch (q->Code) {
    case rqGetValue: r = p.GetValue(h, q->Index, &q->Value); break;
    case rqSetBinning: r = p.SetBinning(h, q->ArgX, q->ArgY); break;
    case rqClearSensor: r = p.ClearSensor(h); break;
    case rqOpen: r = p.Open(h); break;
    case rqClose: r = p.Close(h); break;
    case rqBeginExposure: r = p.BeginExposure(h, q->Flag1); break;
    case rqEndExposure: r = p.EndExposure(h, q->Flag1, q->Flag2); break;
    case rqGetImage:
      r = p.GetImage(h, q->Left, q->Top, q->Width, q->Depth, ImageBufferSize, ImageBuffer);
      break;
    case rqGetImageExposure:
      r = p.GetImageExposure(h, q->Seconds, q->Light, q->Left, q->Top, q->Width, q->Depth,
                             ImageBufferSize, ImageBuffer);
      break;
    case rqGetImageTrigger:
      r = p.GetImageTrigger(h, q->Seconds, q->Light, q->Left, q->Top, q->Width, q->Depth,
                            ImageBufferSize, ImageBuffer);
      break;
    case rqStartExposure:
      r = p.StartExposure(h, q->Seconds, q->Light, q->Left, q->Top, q->Width, q->Depth);
      break;
    case rqAbortExposure: r = p.AbortExposure(h, q->Flag1); break;
    case rqImageReady: r = p.ImageReady(h, &q->OutFlag); break;
    case rqReadImage: r = p.ReadImage(h, ImageBufferSize, ImageBuffer); break;
    case rqSetTemperature: r = p.SetTemperature(h, q->Temperature); break;
    case rqSetTemperatureRamp: r = p.SetTemperatureRamp(h, q->Temperature); break;
    case rqSetFan: r = p.SetFan(h, q->Flag1); break;
    case rqSetReadMode: r = p.SetReadMode(h, q->Mode); break;
    case rqSetGain: r = p.SetGain(h, q->Mode); break;
    case rqSetFilter: r = p.SetFilter(h, q->Mode); break;
    case rqReinitFilterWheel: r = p.ReinitFilterWheel(h); break;
    case rqMoveTelescope: r = p.MoveTelescope(h, q->RaMs, q->DecMs); break;
    case rqMoveInProgress: r = p.MoveInProgress(h, &q->OutFlag); break;
    case rqSetWindowHeating: r = p.SetWindowHeating(h, q->Flag1); break;
    case rqSetPreflash: r = p.SetPreflash(h, q->Seconds, q->ClearCount); break;
    default: break;
  }
  q->Result = r;
}

// Leaves the stops in the list for the worker's last round and deletes everything else. Their
// receivers are cleared, since nobody is to be told while the driver closes.
void CDriver::KeepFinalRequests() {
  Requests.Enter();
  CDriverCommandElem* q = nullptr;
  BOOLEAN more = Requests.GetFirst(&q);
  while (more) {
    if (IsFinal(q->Code)) {
      q->Receiver = nullptr;
      more = Requests.GetNext(&q);
    } else {
      Requests.Remove();  // the cursor moves on to the next
      delete q;
      more = Requests.GetActive(&q);
    }
  }
  Requests.Leave();
}

// Empties the list without telling the receivers. The worker calls it for a camera that is away,
// Done for requests queued during its wait.
void CDriver::DiscardRequests() {
  Requests.Enter();
  CDriverCommandElem* q = nullptr;
  while (Requests.GetFirst(&q)) {
    Requests.Remove();
    delete q;
  }
  Requests.Leave();
}

// Handles the worker's completion and the plug-in's notices on the thread of the window; other
// messages go to the base class. During a completion the worker stands still in its SendMessage.
BOOLEAN CDriver::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WmDone) {
    CDriverCommandElem* q = CurrentRequest;
    // A request without a receiver is just deleted, as with the gain and read mode set on
    // connection.
    if (q && q->Receiver) {
      Receivers.Enter();
      bool registered = false;
      CReceiverListElem* r = nullptr;
      // The receiver may have been forgotten while its request ran. Its pointer is only compared
      // until it is found in the list; calling it unseen could reach a deleted object.
      for (BOOLEAN ok = Receivers.GetFirst(&r); ok; ok = Receivers.GetNext(&r))
        if (r->Receiver == q->Receiver) {
          registered = true;
          break;
        }
      Receivers.Leave();
      if (registered) {
        // The pixels are copied before the event goes out, so the receiver finds them in its own
        // buffer. The smaller of the two sizes limits the copy, and a null buffer gets nothing.
        if (IsBufferCode(q->Code) && q->Buffer && ImageBuffer)
          memcpy(q->Buffer, ImageBuffer, std::min(ImageBufferSize, q->BufferSize));
        vcore::TEvent e;
        vcore::InitEvent(&e, vcore::evRequest, cmRequestDone, this);
        // Tells Done that it is called from inside this completion. Done then lets the worker go
        // and leaves the request for the delete below.
        completing = 1;
        q->Receiver->ReceiveEvent(&e);
        completing = 0;
      }
    }
    delete q;
    CurrentRequest = nullptr;
    *result = 0;
    return 1;
  }
  if (message == qdrv::WmCameraConnected) {
    // A notice that was still under way when the driver began to close is swallowed; reading or
    // queueing would be pointless by then.
    if (TerminateEvent && WaitForSingleObject(TerminateEvent, 0) != WAIT_OBJECT_0) {
      // The first connection only: a camera that comes back keeps its information and its running
      // timer.
      if (!InfoRead) {
        ReadInfo();
        GetValue(this, 0, qdrv::cam::ValSensorTemperature);
        StartPoll();
        InfoRead = 1;
      }
      // On each connection the gain and read mode are sent again and the filter is counted from 0.
      // The plug-in may name the read mode to start with; otherwise it is 0.
      CurrentFilter = 0;
      SetGain(nullptr, 0, 0);
      int32_t mode = 0;
      if (!GetIntegerParameter(qdrv::cam::IntConnectReadMode, &mode)) mode = 0;
      SetReadMode(nullptr, 0, uint32_t(mode));
      Offer(ntConnected, this);
    }
    *result = 0;
    return 1;
  }
  if (message == qdrv::WmCameraDisconnected) {
    Offer(ntDisconnected, this);
    *result = 0;
    return 1;
  }
  return view::CEventHandler::ReceiveMsg(message, wParam, lParam, result);
}

// A window made while the camera is open is announced to the plug-in, which would otherwise go on
// posting to the former one. During Init there is no handle yet, so Init announces it itself.
BOOLEAN CDriver::CreatePeerWindow() {
  BOOLEAN ok = view::CEventHandler::CreatePeerWindow();
  if (ok && Procs.RegisterNotifyHWND && HasHandle()) Procs.RegisterNotifyHWND(DeviceHandle.load(), hwnd);
  return ok;
}

void CDriver::DeletePeerWindow() {
  // Withdrawn before the window is destroyed, so that the plug-in does not post to a handle that
  // is gone.
  if (hwnd && Procs.RegisterNotifyHWND && HasHandle()) Procs.RegisterNotifyHWND(DeviceHandle.load(), nullptr);
  view::CEventHandler::DeletePeerWindow();
}

// Ends the worker and frees what it used. Buffer, entry points, lists and events are released
// after the thread has ended, because it uses them up to its last call. On a driver that is not
// initialised, just the flags and the base class are handled.
void CDriver::Done() {
  if (Initialised) {
    KeepFinalRequests();
    // The plug-in posts nothing more once the camera closes: withdraw the window first.
    if (hwnd && Procs.RegisterNotifyHWND && HasHandle()) Procs.RegisterNotifyHWND(DeviceHandle.load(), nullptr);
    // From here Queue refuses new requests.
    SetEvent(TerminateEvent);
    // Closed by a receiver from inside its completion: the worker waits for
    // this very message; let it go, it ends at once.
    if (completing) ReplyMessage(0);
    if (WorkerThread) {
      // The worker may be sending its completion to this very window.
      view::EnterDispatchLoop();
      // A plain wait would deadlock: the worker can be blocked in SendMessage to this thread,
      // which is answered only while messages are being fetched.
      while (MsgWaitForMultipleObjectsEx(1, &WorkerThread, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) !=
             WAIT_OBJECT_0) {
        if (WaitForSingleObject(WorkerThread, 0) == WAIT_OBJECT_0) break;
        MSG m;
        while (view::VPeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) view::VDispatchMessage(&m);
      }
      view::LeaveDispatchLoop();
      CloseHandle(WorkerThread);
      WorkerThread = nullptr;
    }
    // Completions handled during the wait may have queued more.
    DiscardRequests();
    if (!completing) {  // else the completion frees it when the receiver returns
      delete CurrentRequest;
      CurrentRequest = nullptr;
    }
    delete[] FilterOffsets;
    FilterOffsets = nullptr;
    free(ImageBuffer);
    ImageBuffer = nullptr;
    ImageBufferSize = 0;
    view::ForgetTimerId(this, PollTimer);
    InitFT();
    Receivers.Enter();
    CReceiverListElem* r = nullptr;
    while (Receivers.GetFirst(&r)) {
      Receivers.Remove();
      delete r;
    }
    Receivers.Leave();
    Requests.Done();
    Receivers.Done();
    CloseHandle(QueueEvent);
    CloseHandle(TerminateEvent);
    // Null handles make Queue refuse and the timer and connection handlers do nothing until the
    // next Init.
    QueueEvent = TerminateEvent = nullptr;
    DeviceHandle.store(qdrv::NoHandle);
  }
  Initialised = 0;
  InfoRead = 0;
  view::CEventHandler::Done();
}

void CDriver::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evRequest && e->code == cmRequestDone && e->data == this) {
    // The driver is its own receiver for the readings it asks for; the running request carries
    // their answer.
    if (CurrentRequest && CurrentRequest->Receiver == this) OwnCompletion(CurrentRequest);
    StopEvent(e);
    return;
  }
  if (e->type == vcore::evViewTimer && e->code == PollTimer) {
    if (TerminateEvent && WaitForSingleObject(TerminateEvent, 0) != WAIT_OBJECT_0) {
      // Shifts each history by one, so the oldest entry falls out. The last slot keeps its former
      // value until it is written again: that carries the set point on from tick to tick.
      for (float* ring : {SensorTemperatureHistory, CameraTemperatureHistory, SetPointHistory, CoolingHistory})
        memmove(ring, ring + 1, (HistoryLength - 1) * sizeof(float));
      // A camera that is away is not read: its entries stay gaps, not the last reading again.
      if (!IsConnected()) {
        const uint32_t last = HistoryLength - 1;
        SensorTemperatureHistory[last] = CameraTemperatureHistory[last] = SetPointHistory[last] = NoTemperature;
        CoolingHistory[last] = NoCooling;
      }
      // Starts the chain of readings: the completion of request 1 queues 2, and that of 2 queues
      // 3.
      GetValue(this, 1, qdrv::cam::ValSensorTemperature);
    }
    StopEvent(e);
    return;
  }
  view::CEventHandler::ReceiveEvent(e);
}

// Stores the driver's own readings in the newest slot of the histories. The ids are 0 for the
// first set point, 1 for the sensor, 2 for the second temperature and 3 for the cooler power. A
// failed temperature becomes a gap, and the chain still goes on.
void CDriver::OwnCompletion(const CDriverCommandElem* q) {
  const uint32_t last = HistoryLength - 1;
  switch (q->RequestId) {
    case 0:
      // The temperature found at connection becomes the set point, so that the cooler starts from
      // where the sensor is.
      if (q->Result) SetTemperature(nullptr, 0, q->Value);
      break;
    case 1:
      SensorTemperatureHistory[last] = q->Result ? q->Value : NoTemperature;
      GetValue(this, 2, qdrv::cam::ValTemperature2);
      break;
    case 2:
      CameraTemperatureHistory[last] = q->Result ? q->Value : NoTemperature;
      GetValue(this, 3, qdrv::cam::ValCoolerPower);
      break;
    case 3:
      // A failed or negative reading is a gap. Otherwise the value is averaged with the entry
      // before it: 40 followed by a reading of 60 gives 50, and another 60 gives 55. After a gap
      // the reading is taken as it is.
      if (!q->Result || q->Value < 0) CoolingHistory[last] = NoCooling;
      else if (CoolingHistory[last - 1] >= 0) CoolingHistory[last] = (CoolingHistory[last - 1] + q->Value) / 2;
      else CoolingHistory[last] = q->Value;
      break;
    default: break;
  }
}

// Asks the plug-in directly, on the caller's thread; no handle or a failed call counts as not
// connected.
uint8_t CDriver::IsConnected() {
  uint8_t v = 0;
  return HasHandle() && GetBooleanParameter(qdrv::cam::BoolConnected, &v) && v == 1;
}

// This and the other parameter reads bypass the queue: they return the answer at once instead of
// sending a completion. A 0 means that value may not have been written.
uint8_t CDriver::GetBooleanParameter(uint32_t index, uint8_t* value) {
  if (!Procs.GetBooleanParameter || !HasHandle()) return 0;
  return Procs.GetBooleanParameter(DeviceHandle.load(), index, value);
}

uint8_t CDriver::GetIntegerParameter(uint32_t index, int32_t* value) {
  if (!Procs.GetIntegerParameter || !HasHandle()) return 0;
  return Procs.GetIntegerParameter(DeviceHandle.load(), index, value);
}

uint8_t CDriver::GetStringParameter(uint32_t index, uint32_t high, char* text) {
  if (!Procs.GetStringParameter || !HasHandle()) return 0;
  return Procs.GetStringParameter(DeviceHandle.load(), index, high, text);
}

uint8_t CDriver::EnumerateReadModes(uint32_t index, uint32_t high, char* text) {
  if (!Procs.EnumerateReadModes) return 0;
  return Procs.EnumerateReadModes(DeviceHandle.load(), index, high, text);
}

uint8_t CDriver::EnumerateFilters(uint32_t index, uint32_t high, char* name, uint32_t* colour,
                                  int32_t* offset) {
  // The newer call is preferred because it also gives the focus offset. With the older one the
  // offset is set to 0, and only on success.
  if (Procs.EnumerateFilters2) return Procs.EnumerateFilters2(DeviceHandle.load(), index, high, name, colour, offset);
  if (!Procs.EnumerateFilters) return 0;
  uint8_t ok = Procs.EnumerateFilters(DeviceHandle.load(), index, high, name, colour);
  if (ok) *offset = 0;
  return ok;
}

uint8_t CDriver::AdjustSubFrame(int32_t* x, int32_t* y, int32_t* width, int32_t* depth) {
  if (!Procs.AdjustSubFrame || !HasHandle()) return 0;
  return Procs.AdjustSubFrame(DeviceHandle.load(), x, y, width, depth);
}

uint8_t CDriver::ConvertGain(int32_t gain, double* decibels, double* factor) {
  if (!Procs.ConvertGain) return 0;
  return Procs.ConvertGain(DeviceHandle.load(), uint32_t(gain), decibels, factor);
}

// Here high is the index of the last character, so the buffer holds high + 1. A closed driver has
// no entry points and gives the fixed text instead.
void CDriver::GetLastError(uint32_t high, char* text) {
  if (!text) return;
  if (Procs.GetLastErrorString) {
    // A plug-in text is read only up to the caller's buffer.
    char buf[qdrv::ErrorTextLength + 1] = {};
    Procs.GetLastErrorString(DeviceHandle.load(), qdrv::ErrorTextLength, buf);
    CopyBounded(high + 1, text, qdrv::ErrorTextLength, buf);
  } else {
    CopyBounded(high + 1, text, 63, qdrv::NotInitializedText);
  }
}

// Copies what the plug-in says about the camera into the fields. A number that cannot be read
// keeps its former value, a text becomes empty and a cached flag becomes 0.
void CDriver::ReadInfo() {
  using namespace qdrv::cam;
  int32_t* ints[] = {&CameraId, &SensorWidth, &SensorDepth, &PixelWidth, &PixelDepth,
                     &MaxBinningX, &MaxBinningY, &ReadModeCount, &FilterCount, &MinExposureTime};
  // The position in the array is the parameter's index: 0 reads CameraId, 8 reads FilterCount.
  // Reordering the array would mix up the fields.
  for (uint32_t i = 0; i < 10; ++i) {
    int32_t v = 0;
    if (GetIntegerParameter(i, &v)) *ints[i] = v;
  }
  // A wheel count no plug-in could mean would size the offsets from garbage.
  if (FilterCount < 0 || FilterCount > 255) FilterCount = 0;
  uint8_t b = 0;
  if (GetBooleanParameter(BoolColourSensor, &b)) ColourSensor = b;
  CurrentFilter = 0;
  delete[] FilterOffsets;
  // The offsets start at zero, so a filter that cannot be read has no offset. Without filters the
  // pointer is null.
  FilterOffsets = FilterCount ? new int32_t[FilterCount]() : nullptr;
  for (int32_t i = 0; i < FilterCount; ++i) {
    char name[8];
    uint32_t colour = 0;
    int32_t off = 0;
    // 7 is the last index of the eight-byte name, which is not used further; only the offset is
    // kept.
    if (EnumerateFilters(uint32_t(i), 7, name, &colour, &off)) FilterOffsets[i] = off;
  }
  char* texts[] = {Description, Manufacturer, SerialNumber, SensorName};
  for (uint32_t i = 0; i < 4; ++i) {
    char buf[StringParameterHigh + 1] = {};
    if (GetStringParameter(i, StringParameterHigh, buf)) {
      // The fields take 63 characters and a closing zero, so a longer text from the plug-in is
      // cut.
      CopyBounded(64, texts[i], StringParameterHigh, buf);
      Trim(texts[i]);
    } else {
      texts[i][0] = 0;
    }
  }
  const uint32_t flags[5] = {BoolShutter, BoolNoCloseNeeded, BoolColourSensor, BoolColourPhaseX, BoolColourPhaseY};
  for (uint32_t i = 0; i < 5; ++i) {
    uint8_t v = 0;
    CachedFlags[i] = GetBooleanParameter(flags[i], &v) ? v : 0;
  }
}

// Adds a receiver once, however often it asks; null is ignored. Only receivers in this list get
// completions.
void CDriver::RegisterReceiver(view::CEventHandler* receiver) {
  if (!receiver || !Receivers.section) return;
  Receivers.Enter();
  CReceiverListElem* r = nullptr;
  bool found = false;
  for (BOOLEAN ok = Receivers.GetFirst(&r); ok; ok = Receivers.GetNext(&r))
    if (r->Receiver == receiver) found = true;
  if (!found) {
    auto* e = new CReceiverListElem;
    e->Receiver = receiver;
    Receivers.Append(e);
  }
  Receivers.Leave();
}

// Has to be called before a receiver is deleted. It removes the list entry and the waiting
// requests; for the request being executed, the check in ReceiveMsg finds the entry gone and calls
// nobody.
void CDriver::ForgetReceiver(view::CEventHandler* receiver) {
  if (!receiver || !Receivers.section) return;
  Receivers.Enter();
  CReceiverListElem* r = nullptr;
  for (BOOLEAN ok = Receivers.GetFirst(&r); ok;) {
    if (r->Receiver == receiver) {
      Receivers.Remove();
      delete r;
      ok = Receivers.GetActive(&r);
    } else {
      ok = Receivers.GetNext(&r);
    }
  }
  Receivers.Leave();
  Requests.Enter();
  CDriverCommandElem* q = nullptr;
  for (BOOLEAN ok = Requests.GetFirst(&q); ok;) {
    if (q->Receiver == receiver) {
      Requests.Remove();
      delete q;
      ok = Requests.GetActive(&q);
    } else {
      ok = Requests.GetNext(&q);
    }
  }
  Requests.Leave();
}

CDriverCommandElem* CDriver::NewRequest(view::CEventHandler* r, uint32_t id, uint32_t code) {
  auto* q = new CDriverCommandElem;
  q->Receiver = r;
  q->RequestId = id;
  q->Code = code;
  return q;
}

// Takes over the request in either case: it is appended or deleted, and the caller may not use it
// again. A result of 1 means queued, not carried out; success is known at the completion.
uint8_t CDriver::Queue(CDriverCommandElem* q) {
  // Nothing is queued for a worker that is ending.
  if (!Requests.section || !QueueEvent || WaitForSingleObject(TerminateEvent, 0) == WAIT_OBJECT_0) {
    delete q;
    return 0;
  }
  // Registered before the worker can see the request, as a quick completion would otherwise find
  // no receiver.
  RegisterReceiver(q->Receiver);
  Requests.Append(q);
  // Set after the append, so that a worker woken by it finds the request.
  SetEvent(QueueEvent);
  return 1;
}

// Leaves the calling method with 0 before a request is made, when the plug-in lacks the entry
// point.
#define QCAM_NEED(proc) \
  if (!Procs.proc) return 0

uint8_t CDriver::GetValue(view::CEventHandler* r, uint32_t id, uint32_t index) {
  QCAM_NEED(GetValue);
  auto* q = NewRequest(r, id, rqGetValue);
  // The answer comes back in Value of the same request, which the receiver can read during its
  // completion.
  q->Index = index;
  return Queue(q);
}
uint8_t CDriver::SetBinning(view::CEventHandler* r, uint32_t id, uint32_t x, uint32_t y) {
  QCAM_NEED(SetBinning);
  auto* q = NewRequest(r, id, rqSetBinning);
  q->ArgX = x;
  q->ArgY = y;
  return Queue(q);
}
uint8_t CDriver::ClearSensor(view::CEventHandler* r, uint32_t id) {
  QCAM_NEED(ClearSensor);
  return Queue(NewRequest(r, id, rqClearSensor));
}
uint8_t CDriver::Open(view::CEventHandler* r, uint32_t id) {
  QCAM_NEED(Open);
  return Queue(NewRequest(r, id, rqOpen));
}
uint8_t CDriver::Close(view::CEventHandler* r, uint32_t id) {
  QCAM_NEED(Close);
  return Queue(NewRequest(r, id, rqClose));
}
uint8_t CDriver::BeginExposure(view::CEventHandler* r, uint32_t id, uint8_t light) {
  QCAM_NEED(BeginExposure);
  auto* q = NewRequest(r, id, rqBeginExposure);
  q->Flag1 = light;
  return Queue(q);
}
uint8_t CDriver::EndExposure(view::CEventHandler* r, uint32_t id, uint8_t flag1, uint8_t flag2) {
  QCAM_NEED(EndExposure);
  auto* q = NewRequest(r, id, rqEndExposure);
  q->Flag1 = flag1;
  q->Flag2 = flag2;
  return Queue(q);
}
// Width and depth are passed on as they are. The caller's buffer needs room for size bytes and has
// to stay alive until the completion, when the pixels are copied into it.
uint8_t CDriver::GetImage(view::CEventHandler* r, uint32_t id, int32_t x, int32_t y, int32_t width,
                          int32_t depth, uint32_t size, void* buffer) {
  QCAM_NEED(GetImage);
  auto* q = NewRequest(r, id, rqGetImage);
  q->Left = x, q->Top = y, q->Width = width, q->Depth = depth;
  q->BufferSize = size, q->Buffer = buffer;
  return Queue(q);
}
uint8_t CDriver::GetImageExposure(view::CEventHandler* r, uint32_t id, double seconds, uint8_t light,
                                  int32_t x, int32_t y, int32_t width, int32_t depth, uint32_t size,
                                  void* buffer) {
  QCAM_NEED(GetImageExposure);
  auto* q = NewRequest(r, id, rqGetImageExposure);
  q->Seconds = seconds, q->Light = light;
  q->Left = x, q->Top = y, q->Width = width, q->Depth = depth;
  q->BufferSize = size, q->Buffer = buffer;
  return Queue(q);
}
uint8_t CDriver::GetImageTrigger(view::CEventHandler* r, uint32_t id, double seconds, uint8_t light,
                                 int32_t x, int32_t y, int32_t width, int32_t depth, uint32_t size,
                                 void* buffer) {
  QCAM_NEED(GetImageTrigger);
  auto* q = NewRequest(r, id, rqGetImageTrigger);
  q->Seconds = seconds, q->Light = light;
  q->Left = x, q->Top = y, q->Width = width, q->Depth = depth;
  q->BufferSize = size, q->Buffer = buffer;
  return Queue(q);
}
uint8_t CDriver::StartExposure(view::CEventHandler* r, uint32_t id, double seconds, uint8_t light,
                               int32_t x, int32_t y, int32_t width, int32_t depth) {
  QCAM_NEED(StartExposure);
  auto* q = NewRequest(r, id, rqStartExposure);
  q->Seconds = seconds, q->Light = light;
  q->Left = x, q->Top = y, q->Width = width, q->Depth = depth;
  return Queue(q);
}
uint8_t CDriver::AbortExposure(view::CEventHandler* r, uint32_t id, uint8_t flag) {
  QCAM_NEED(AbortExposure);
  auto* q = NewRequest(r, id, rqAbortExposure);
  q->Flag1 = flag;
  return Queue(q);
}
uint8_t CDriver::ImageReady(view::CEventHandler* r, uint32_t id) {
  QCAM_NEED(ImageReady);
  // The answer arrives in OutFlag; the result just says whether the call worked.
  return Queue(NewRequest(r, id, rqImageReady));
}
uint8_t CDriver::ReadImage(view::CEventHandler* r, uint32_t id, uint32_t size, void* buffer) {
  QCAM_NEED(ReadImage);
  auto* q = NewRequest(r, id, rqReadImage);
  q->BufferSize = size, q->Buffer = buffer;
  return Queue(q);
}
// Records the set point in the newest history slot when asked, not when the camera has accepted
// it. Without a cooler, the slot is marked as a gap and nothing is queued.
uint8_t CDriver::SetTemperature(view::CEventHandler* r, uint32_t id, float celsius) {
  float* newest = &SetPointHistory[HistoryLength - 1];
  uint8_t can = 0;
  if (!Procs.SetTemperature || !GetBooleanParameter(qdrv::cam::BoolCooler, &can) || can != 1) {
    *newest = NoTemperature;
    return 0;
  }
  *newest = celsius;
  auto* q = NewRequest(r, id, rqSetTemperature);
  q->Temperature = celsius;
  return Queue(q);
}
uint8_t CDriver::SetTemperatureRamp(view::CEventHandler* r, uint32_t id, float celsiusPerMinute) {
  QCAM_NEED(SetTemperatureRamp);
  auto* q = NewRequest(r, id, rqSetTemperatureRamp);
  // The rate travels in the field that otherwise holds a temperature.
  q->Temperature = celsiusPerMinute;
  return Queue(q);
}
uint8_t CDriver::SetFan(view::CEventHandler* r, uint32_t id, uint8_t level) {
  QCAM_NEED(SetFan);
  auto* q = NewRequest(r, id, rqSetFan);
  q->Flag1 = level;
  return Queue(q);
}
uint8_t CDriver::SetReadMode(view::CEventHandler* r, uint32_t id, uint32_t mode) {
  QCAM_NEED(SetReadMode);
  // Remembered when queued, so it shows the mode asked for, even if the camera refuses it later.
  CurrentReadMode = mode;
  auto* q = NewRequest(r, id, rqSetReadMode);
  q->Mode = mode;
  return Queue(q);
}
uint8_t CDriver::SetGain(view::CEventHandler* r, uint32_t id, int32_t gain) {
  QCAM_NEED(SetGain);
  CurrentGain = uint32_t(gain);
  auto* q = NewRequest(r, id, rqSetGain);
  // A negative gain keeps its bits in the unsigned field: -1 travels as 4294967295.
  q->Mode = uint32_t(gain);
  return Queue(q);
}
uint8_t CDriver::SetFilter(view::CEventHandler* r, uint32_t id, int32_t index) {
  // A negative index would read the offsets below their start.
  if (!Procs.SetFilter || FilterCount <= 0 || index < 0) return 0;
  // An index past the end selects the last filter: with five filters, 9 becomes 4.
  if (index >= FilterCount) index = FilterCount - 1;
  CurrentFilter = index;
  auto* q = NewRequest(r, id, rqSetFilter);
  q->Mode = uint32_t(index);
  return Queue(q);
}
uint8_t CDriver::ReinitFilterWheel(view::CEventHandler* r, uint32_t id) {
  QCAM_NEED(ReinitFilterWheel);
  return Queue(NewRequest(r, id, rqReinitFilterWheel));
}
uint8_t CDriver::MoveTelescope(view::CEventHandler* r, uint32_t id, int16_t raMs, int16_t decMs) {
  QCAM_NEED(MoveTelescope);
  auto* q = NewRequest(r, id, rqMoveTelescope);
  q->RaMs = raMs, q->DecMs = decMs;
  return Queue(q);
}
uint8_t CDriver::MoveInProgress(view::CEventHandler* r, uint32_t id) {
  // Like ImageReady, this returns its answer in OutFlag.
  QCAM_NEED(MoveInProgress);
  return Queue(NewRequest(r, id, rqMoveInProgress));
}
uint8_t CDriver::SetWindowHeating(view::CEventHandler* r, uint32_t id, uint8_t level) {
  QCAM_NEED(SetWindowHeating);
  auto* q = NewRequest(r, id, rqSetWindowHeating);
  q->Flag1 = level;
  return Queue(q);
}
uint8_t CDriver::SetPreflash(view::CEventHandler* r, uint32_t id, double seconds, uint32_t clearCount) {
  QCAM_NEED(SetPreflash);
  // The test is written as a negation because each comparison with not-a-number is false. After
  // both limits, -1 becomes 0 and 70 becomes 65.535.
  if (!(seconds > 0)) seconds = 0;  // negative and not-a-number
  if (seconds > 65.535) seconds = 65.535;
  // Taken after the limits, so a negative time counts as off.
  PreflashOn = seconds != 0;
  auto* q = NewRequest(r, id, rqSetPreflash);
  q->Seconds = seconds, q->ClearCount = clearCount;
  return Queue(q);
}

#undef QCAM_NEED

}  // namespace qcamdrv
