// The camera side of the driver host: driver classes (one loaded camera plug-in
// each), their camera instances, and the camera wrapper with its worker thread.
//
// Threads: everything here runs on the GUI thread except the enumeration thread
// (it only calls Enumerate/EnumerateString) and each camera's worker (it opens
// and closes the camera and runs the queued requests).
#pragma once

#include <atomic>
#include <cstdint>

#include "basetools/vlist.h"
#include "basetools/vlist_ex.h"
#include "drivers/interface.h"
#include "views/view.h"
#include "win/base.h"

namespace qcamdrv {

// Periods and limits of the wrapper, in one place; tests shorten them.
struct TTimings {
  uint32_t valuePollMs = 10000;  // temperature and cooling poll
  uint32_t openTimeoutMs = 60000;  // longest wait of Init for the plug-in to open the camera
};
extern TTimings Timings;

constexpr uint32_t HistoryLength = 120;  // 20 minutes at the default poll
constexpr float NoTemperature = -274.0f;
constexpr float NoCooling = -1.0f;

// Codes of the completion event {0x2000, 8000, wrapper} and of the notices.
enum : uint32_t {
  cmRequestDone = 8000,
  ntConnected = 8001,
  ntDisconnected = 8002,
  ntVanished = 8003,
  ntFound = 8004,
};

// Request codes.
enum ERequest : uint32_t {
  rqGetValue = 1, rqSetBinning, rqClearSensor, rqOpen, rqClose, rqBeginExposure, rqEndExposure,
  rqGetImage, rqGetImageExposure, rqGetImageTrigger, rqStartExposure, rqAbortExposure,
  rqImageReady, rqReadImage, rqSetTemperature, rqSetTemperatureRamp, rqSetFan, rqSetReadMode,
  rqSetGain, rqSetFilter, rqReinitFilterWheel, rqMoveTelescope, rqMoveInProgress,
  rqSetWindowHeating, rqSetPreflash,
};

// One queued request; the receiver reads it while it handles the completion.
class CDriverCommandElem final : public vlist::CListElem {
 public:
  view::CEventHandler* Receiver = nullptr;  // null: nobody is told
  uint32_t RequestId = 0;
  uint32_t Code = 0;
  uint32_t Index = 0;
  float Value = 0;
  uint32_t ArgX = 0, ArgY = 0;
  uint8_t Flag1 = 0, Flag2 = 0;
  uint8_t OutFlag = 0;
  double Seconds = 0;
  uint8_t Light = 0;
  uint32_t ClearCount = 0;
  uint32_t Mode = 0;
  float Temperature = 0;
  int16_t RaMs = 0, DecMs = 0;
  int32_t Left = 0, Top = 0, Width = 0, Depth = 0;
  uint32_t BufferSize = 0;
  void* Buffer = nullptr;
  uint8_t Result = 0;
};

class CReceiverListElem final : public vlist::CListElem {
 public:
  view::CEventHandler* Receiver = nullptr;
};

struct TOpening;

// One camera of a plug-in. The camera windows read the cached fields directly.
class CDriver : public view::CEventHandler {
 public:
  HANDLE WorkerThread = nullptr;
  uint32_t DeviceId = 0xFFFFFFFFu;
  char DeviceText[128] = {};
  std::atomic<qdrv::THandle> DeviceHandle{qdrv::NoHandle};
  char ClassName[128] = {};
  vlist_ex::CSynchronizedList Requests;   // of CDriverCommandElem, first in first out
  CDriverCommandElem* CurrentRequest = nullptr;
  vlist_ex::CSynchronizedList Receivers;  // of CReceiverListElem
  HANDLE QueueEvent = nullptr;      // auto reset
  HANDLE TerminateEvent = nullptr;  // manual reset
  uint8_t* ImageBuffer = nullptr;
  uint32_t ImageBufferSize = 0;
  int32_t CameraId = 0;
  int32_t SensorWidth = 512, SensorDepth = 512;
  int32_t PixelWidth = 10000, PixelDepth = 10000;  // nanometres
  int32_t MaxBinningX = 1, MaxBinningY = 1;
  int32_t ReadModeCount = 1;
  int32_t FilterCount = 0;
  int32_t CurrentFilter = 0;
  uint32_t CurrentReadMode = 0;
  uint32_t CurrentGain = 0;
  int32_t* FilterOffsets = nullptr;  // FilterCount entries
  int32_t MinExposureTime = 0;  // microseconds
  char Description[64] = {}, Manufacturer[64] = {}, SerialNumber[64] = {}, SensorName[64] = {};
  float SensorTemperatureHistory[HistoryLength];  // oldest first
  float CameraTemperatureHistory[HistoryLength];
  float SetPointHistory[HistoryLength];
  float CoolingHistory[HistoryLength];
  qdrv::cam::TProcs Procs;  // bound by Init, cleared by Done
  // Booleans 3 (shutter), 14 (no close needed), 128 (colour), 131, 132 (mask phase).
  uint8_t CachedFlags[5] = {};
  uint8_t PreflashOn = 0;
  uint8_t HasClearAndRead = 0, HasSingleCall = 0, HasStartAndPoll = 0;
  uint8_t Initialised = 0;
  uint8_t InfoRead = 0;
  uint8_t ColourSensor = 0;

  CDriver();
  ~CDriver() override;

  // Binds the exports and opens the camera on a new worker; 0 when the exports
  // are not a camera's or the camera did not open (within Timings.openTimeoutMs).
  uint8_t Init(HMODULE module, uint32_t deviceId, uint32_t high, const char* deviceText);
  // Ends the worker (it releases the camera) and unbinds; Init may run again.
  void Done() override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOLEAN CreatePeerWindow() override;
  void DeletePeerWindow() override;
  void ReceiveEvent(vcore::TEvent* event) override;

  bool HasHandle() const;
  uint8_t IsConnected();
  // Synchronous queries (GUI thread); 0 without export or camera.
  uint8_t GetBooleanParameter(uint32_t index, uint8_t* value);
  uint8_t GetIntegerParameter(uint32_t index, int32_t* value);
  uint8_t GetStringParameter(uint32_t index, uint32_t high, char* text);
  uint8_t EnumerateReadModes(uint32_t index, uint32_t high, char* text);
  uint8_t EnumerateFilters(uint32_t index, uint32_t high, char* name, uint32_t* colour,
                           int32_t* offset);
  uint8_t AdjustSubFrame(int32_t* x, int32_t* y, int32_t* width, int32_t* depth);
  uint8_t ConvertGain(int32_t gain, double* decibels, double* factor);
  void GetLastError(uint32_t high, char* text);
  void ReadInfo();
  void RegisterReceiver(view::CEventHandler* receiver);
  // Drops the receiver and every request of it still queued.
  void ForgetReceiver(view::CEventHandler* receiver);
  void InitFT();
  void InitTempHistory();

  // Requests: 0 when the export is missing (nothing queued), else 1. The
  // receiver (may be null) gets {0x2000, 8000, this} when it completes.
  uint8_t GetValue(view::CEventHandler* r, uint32_t id, uint32_t index);
  uint8_t SetBinning(view::CEventHandler* r, uint32_t id, uint32_t x, uint32_t y);
  uint8_t ClearSensor(view::CEventHandler* r, uint32_t id);
  uint8_t Open(view::CEventHandler* r, uint32_t id);
  uint8_t Close(view::CEventHandler* r, uint32_t id);
  uint8_t BeginExposure(view::CEventHandler* r, uint32_t id, uint8_t light);
  uint8_t EndExposure(view::CEventHandler* r, uint32_t id, uint8_t flag1, uint8_t flag2);
  uint8_t GetImage(view::CEventHandler* r, uint32_t id, int32_t x, int32_t y, int32_t width,
                   int32_t depth, uint32_t size, void* buffer);
  uint8_t GetImageExposure(view::CEventHandler* r, uint32_t id, double seconds, uint8_t light,
                           int32_t x, int32_t y, int32_t width, int32_t depth, uint32_t size,
                           void* buffer);
  uint8_t GetImageTrigger(view::CEventHandler* r, uint32_t id, double seconds, uint8_t light,
                          int32_t x, int32_t y, int32_t width, int32_t depth, uint32_t size,
                          void* buffer);
  uint8_t StartExposure(view::CEventHandler* r, uint32_t id, double seconds, uint8_t light,
                        int32_t x, int32_t y, int32_t width, int32_t depth);
  uint8_t AbortExposure(view::CEventHandler* r, uint32_t id, uint8_t flag);
  uint8_t ImageReady(view::CEventHandler* r, uint32_t id);
  uint8_t ReadImage(view::CEventHandler* r, uint32_t id, uint32_t size, void* buffer);
  // Queued only when the cooler can be regulated (boolean 4); records the set point.
  uint8_t SetTemperature(view::CEventHandler* r, uint32_t id, float celsius);
  uint8_t SetTemperatureRamp(view::CEventHandler* r, uint32_t id, float celsiusPerMinute);
  uint8_t SetFan(view::CEventHandler* r, uint32_t id, uint8_t level);
  uint8_t SetReadMode(view::CEventHandler* r, uint32_t id, uint32_t mode);
  uint8_t SetGain(view::CEventHandler* r, uint32_t id, int32_t gain);
  // A negative index is refused; one past the wheel moves to the last filter.
  uint8_t SetFilter(view::CEventHandler* r, uint32_t id, int32_t index);
  uint8_t ReinitFilterWheel(view::CEventHandler* r, uint32_t id);
  uint8_t MoveTelescope(view::CEventHandler* r, uint32_t id, int16_t raMs, int16_t decMs);
  uint8_t MoveInProgress(view::CEventHandler* r, uint32_t id);
  uint8_t SetWindowHeating(view::CEventHandler* r, uint32_t id, uint8_t level);
  // The time is clamped to 0 .. 65.535 s.
  uint8_t SetPreflash(view::CEventHandler* r, uint32_t id, double seconds, uint32_t clearCount);

  // The worker's loop once the camera is open (public for the thread entry only).
  void RunWorker();

 private:
  uint8_t Queue(CDriverCommandElem* request);
  CDriverCommandElem* NewRequest(view::CEventHandler* r, uint32_t id, uint32_t code);
  void Execute(CDriverCommandElem* q);
  void DiscardRequests();
  // Drops what is queued but the requests that must still reach the camera
  // before it is released (a stop's abort, end, close), telling nobody of them.
  void KeepFinalRequests();
  void StartPoll();
  void OwnCompletion(const CDriverCommandElem* q);
  uint8_t completing = 0;  // a receiver handles a completion right now
};

class CDriverClassListElem;

class CDriverInstanceListElem final : public vlist::CBListElem {
 public:
  uint32_t DeviceId = 0xFFFFFFFFu;  // all ones for text-named cameras
  char DeviceText[128] = {};
  CDriver* Driver = nullptr;  // owned
  CDriverClassListElem* Class = nullptr;
  uint8_t Present = 0;
};

// One loaded camera plug-in.
class CDriverClassListElem final : public vlist::CBListElem {
 public:
  HMODULE Module = nullptr;
  char FileName[260] = {};   // behind the last '/'
  char DriverName[128] = {};
  vlist::CBList Instances;   // of CDriverInstanceListElem
  qdrv::cam::PEnumerate Enumerate = nullptr;
  qdrv::cam::PEnumerateString EnumerateString = nullptr;
  qdrv::cam::PConfigure Configure = nullptr;
  qdrv::cam::PConfigureString ConfigureString = nullptr;
  HANDLE EnumerationThread = nullptr;

  ~CDriverClassListElem();
  // Loads and binds the library, then enumerates it; 0 when it is no camera driver.
  uint8_t LoadDriver(uint32_t nameHigh, const char* name, uint32_t fileHigh, const char* file);
  // Asks the plug-in for its cameras again (8004 found, 8003 vanished). Called
  // while the host is busy, it runs once the host is idle.
  void EnumerateInstances();
  // Announces 8003 for each camera, closes and frees them, frees the library.
  void UnloadDriver();
};

// Busy scopes: while one is open, operations that would free or rebuild the
// classes (a reload, an unload, a close, a second scan) wait for it to end.
bool IsBusy();
class CBusy {
 public:
  CBusy();
  ~CBusy();
  CBusy(const CBusy&) = delete;
  CBusy& operator=(const CBusy&) = delete;
};
// Runs fn(context) now when the host is idle, else when the last busy scope
// ends, in the order asked. Forget drops the calls queued for a context.
void RunWhenIdle(void (*fn)(void* context), void* context);
void ForgetDeferred(void* context);

// Counted module initialisation.
void Init_();

}  // namespace qcamdrv
