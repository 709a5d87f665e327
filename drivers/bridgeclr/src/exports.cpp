// The bridge's export table. Every forwarding export calls the callback
// registered for it, or gives its unregistered result when there is none.

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "bridgeclr/exports.h"
#include "callbacks.h"
#include "win/clock.h"

// What the plug-ins bind, with the types they bind it as.
extern "C" {
// These declarations come before the definitions below: two extern "C" functions of one name that
// differ only in their parameters don't compile, so a definition can't drift from its list entry.
BRIDGECLR_ALL_EXPORTS(BRIDGECLR_DECLARE)
}

using namespace bridgeclr;

namespace {

// Written by the registrations, read by every export on any thread.
template <class F>
struct TField {
  // Null means unregistered. The release store pairs with the acquire load, so an export that sees
  // a callback also sees what the registering thread wrote before storing it. Each field is atomic
  // by itself only: during a registration, an export may find one field new and the next still
  // old.
  std::atomic<F> f{nullptr};
  // Gives the pointer and doesn't call it. The exports load it once into a local and then test and
  // call that copy, so a registration in between can't turn a tested pointer into null.
  F operator()() const { return f.load(std::memory_order_acquire); }
  void operator=(F v) { f.store(v, std::memory_order_release); }
};

std::atomic<HWND> notifyHWND{nullptr};

TField<TChoose> cbChoseTele, cbChoseFocuser, cbChoseDome, cbChooseCamera, cbChooseFilterWheel;
TField<TCreate> cbCreateTeleDriver, cbCreateFocuserDriver, cbCreateDomeDriver;
TField<TCreateHandle> cbCreateCameraDriver, cbCreateFilterWheelDriver;
TField<TVoid> cbDeleteTeleDriver, cbDeleteFocuserDriver, cbDeleteDomeDriver, cbFocuserStop;
TField<TVoid> cbCancelTeleRequests, cbCancelFocuserRequests, cbCancelDomeRequests;
TField<THandleVoid> cbDeleteCameraDriver, cbDeleteFilterWheelDriver;
TField<TCommandCard> cbCommandCard;
TField<TCommandReal> cbCommandReal;
TField<TIndexText> cbEnumerateSpeed, cbTeleGetStringParameter, cbFocuserGetStringParameter, cbDomeGetStringParameter;
TField<TIndexDouble> cbTeleGetValue, cbFocuserGetValue, cbDomeGetValue;
TField<TIndexInt> cbTeleGetIntegerParameter, cbFocuserGetIntegerParameter, cbDomeGetIntegerParameter;
TField<TIndexBool> cbTeleGetBooleanParameter, cbFocuserGetBooleanParameter, cbDomeGetBooleanParameter;
TField<TTeleState> cbTeleGetState;
TField<THMessage> cbCameraErrorMessage;
TField<TFocuserMove> cbFocuserMove;
TField<TDomeCommand> cbDomeCommand;
TField<THGetDouble> cbGetValue;
TField<THGetText> cbGetStringParameter, cbEnumerateReadModes;
TField<THGetInt> cbGetIntegerParameter;
TField<THGetBool> cbGetBooleanParameter;
TField<THSet> cbSetGain, cbSetReadMode;
TField<THSet2> cbSetBinning, cbMoveTelescope;
TField<THImage> cbGetImage;
TField<THStart> cbStartImageExposure;
TField<THReady> cbImageReady;
TField<THFlag> cbAbortExposure;
TField<THTemp> cbSetTemperature;
TField<THDo> cbDoSetupDialog;
TField<THSetVoid> cbSetFilterWheelPosition;
TField<THGetIntOut> cbGetFilterWheelPosition, cbGetFilterWheelCount;
TField<THFilterName> cbEnumFilterNames;

// The longest time, in milliseconds, that SetFilterWheelPosition goes on polling after the move
// was ordered; 60000 is one minute.
std::atomic<int> wheelWaitMs{60000};

// What text points to before a callback sets it, so a missing callback, or one that leaves the
// pointer alone, gives an empty string. It is an array because callbacks take a char**, and a
// string literal doesn't convert to char*. All calls share it, so nothing may write to it.
char empty[1] = {0};

// At most high characters; the terminator only where the text ends before high.
void CopyOpen(uint32_t high, char* out, const char* text) {
  // With high 3, "ab" gives a, b and a terminator, while "abcd" gives a, b, c and no terminator.
  // So out needs only high bytes, and the caller must stop reading at high by itself. A null text
  // counts as empty; with high 0 nothing is written.
  uint32_t i = 0;
  for (; i < high && text && text[i]; ++i) out[i] = text[i];
  if (i < high) out[i] = 0;
}

// At most high characters and always a terminator at high or before.
void CopyClosed(uint32_t high, char* out, const char* text) {
  // out needs high + 1 bytes, as the terminator may land at index high: with high 3, "abcd"
  // becomes "abc" and a 0 in out[3].
  CopyOpen(high, out, text);
  out[high] = 0;
}

// Brings any nonzero value to exactly 1, for the results given to plug-ins and for the flags
// passed on to callbacks.
uint8_t Bool(uint8_t b) { return b ? 1 : 0; }

}  // namespace

namespace bridgeclr {
// Takes effect with the next SetFilterWheelPosition; a wait already running has its end fixed.
void SetWheelWaitMs(int ms) { wheelWaitMs = ms; }
}  // namespace bridgeclr

extern "C" {

// ---- module ----

BRIDGE_EXPORT uint8_t TestAscom() {
  // Our Alpaca client is linked in and always ready.
  return 1;
}

BRIDGE_EXPORT void InitModule() { RegisterAlpaca(); }

BRIDGE_EXPORT void RegisterNotifyHWND(HWND window) { notifyHWND = window; }

// The callbacks are told apart by position alone. f and h have the same type, so the compiler
// won't notice if they are swapped: f lists speeds, h reads string parameters. Passing null puts
// an export back to its unregistered result.
void RegisterTele(TChoose a, TCreate b, TVoid c, TCommandCard d, TCommandReal e, TIndexText f, TIndexDouble g,
                  TIndexText h, TIndexInt i, TIndexBool j, TTeleState k) {
  cbChoseTele = a;
  cbCreateTeleDriver = b;
  cbDeleteTeleDriver = c;
  cbCommandCard = d;
  cbCommandReal = e;
  cbEnumerateSpeed = f;
  cbTeleGetValue = g;
  cbTeleGetStringParameter = h;
  cbTeleGetIntegerParameter = i;
  cbTeleGetBooleanParameter = j;
  cbTeleGetState = k;
}

// The getters come in another order than in RegisterTele: double, text, integer, boolean. c and i
// share a type, c deleting the driver and i stopping the focuser.
void RegisterFocuser(TChoose a, TCreate b, TVoid c, TIndexDouble d, TIndexText e, TIndexInt f, TIndexBool g,
                     TFocuserMove h, TVoid i) {
  cbChoseFocuser = a;
  cbCreateFocuserDriver = b;
  cbDeleteFocuserDriver = c;
  cbFocuserGetValue = d;
  cbFocuserGetStringParameter = e;
  cbFocuserGetIntegerParameter = f;
  cbFocuserGetBooleanParameter = g;
  cbFocuserMove = h;
  cbFocuserStop = i;
}

// One call sets both cameras and filter wheels: a to r belong to the camera, s to y to the wheel.
// Several types occur twice, so a swap would compile: e and o, h and p, i and r, w and x, and the
// choosers, creators and deleters of the two devices.
void RegisterCamera(TChoose a, TCreateHandle b, THandleVoid c, THGetDouble d, THGetText e, THGetInt f, THGetBool g,
                    THSet h, THSet2 i, THStart j, THReady k, THImage l, THFlag m, THTemp n, THGetText o, THSet p,
                    THDo q, THSet2 r, TChoose s, TCreateHandle t, THandleVoid u, THSetVoid v, THGetIntOut w,
                    THGetIntOut x, THFilterName y) {
  cbChooseCamera = a;
  cbCreateCameraDriver = b;
  cbDeleteCameraDriver = c;
  cbGetValue = d;
  cbGetStringParameter = e;
  cbGetIntegerParameter = f;
  cbGetBooleanParameter = g;
  cbSetGain = h;
  cbSetBinning = i;
  cbStartImageExposure = j;
  cbImageReady = k;
  cbGetImage = l;
  cbAbortExposure = m;
  cbSetTemperature = n;
  cbEnumerateReadModes = o;
  cbSetReadMode = p;
  cbDoSetupDialog = q;
  cbMoveTelescope = r;
  cbChooseFilterWheel = s;
  cbCreateFilterWheelDriver = t;
  cbDeleteFilterWheelDriver = u;
  cbSetFilterWheelPosition = v;
  cbGetFilterWheelPosition = w;
  cbGetFilterWheelCount = x;
  cbEnumFilterNames = y;
}

// Set apart from RegisterCamera: where only that one was called, GetCameraErrorMessage answers 0
// with an empty text.
void RegisterCameraMessage(THMessage a) { cbCameraErrorMessage = a; }

void RegisterCancels(TVoid tele, TVoid focuser, TVoid dome) {
  cbCancelTeleRequests = tele;
  cbCancelFocuserRequests = focuser;
  cbCancelDomeRequests = dome;
}

// Same order as RegisterFocuser up to g; only the last part differs.
void RegisterDome(TChoose a, TCreate b, TVoid c, TIndexDouble d, TIndexText e, TIndexInt f, TIndexBool g,
                  TDomeCommand h) {
  cbChoseDome = a;
  cbCreateDomeDriver = b;
  cbDeleteDomeDriver = c;
  cbDomeGetValue = d;
  cbDomeGetStringParameter = e;
  cbDomeGetIntegerParameter = f;
  cbDomeGetBooleanParameter = g;
  cbDomeCommand = h;
}

// ---- choosers and drivers ----

#define BRIDGE_CHOOSE(Export, field)                          \
  BRIDGE_EXPORT void Export(uint32_t high, char* name) {      \
    char* text = empty;                                       \
    if (auto cb = field()) cb(&text);                         \
    CopyOpen(high, name, text);                               \
  }
// These exports have no status result: a missing callback shows only as an empty name. The copy is
// open, so a name that fills high characters arrives without a terminator.
BRIDGE_CHOOSE(ChoseTele, cbChoseTele)
BRIDGE_CHOOSE(ChoseFocuser, cbChoseFocuser)
BRIDGE_CHOOSE(ChoseDome, cbChoseDome)
BRIDGE_CHOOSE(ChoseCamera, cbChooseCamera)
BRIDGE_CHOOSE(ChooseFilterWheel, cbChooseFilterWheel)

#define BRIDGE_CREATE(Export, field)                                  \
  BRIDGE_EXPORT uint8_t Export(uint32_t, const char* name) {          \
    auto cb = field();                                                \
    return cb ? Bool(cb(name)) : 0;                                   \
  }
BRIDGE_CREATE(CreateTeleDriver, cbCreateTeleDriver)
BRIDGE_CREATE(CreateFocuserDriver, cbCreateFocuserDriver)
BRIDGE_CREATE(CreateDomeDriver, cbCreateDomeDriver)

BRIDGE_EXPORT uint8_t CreateCameraDriver(uint32_t, const char* name, int32_t* handle) {
  // The unnamed length isn't passed on; the callback gets the name pointer alone. Without a
  // callback *handle keeps what the caller had in it, so only the result tells whether it can be
  // used.
  auto cb = cbCreateCameraDriver();
  return cb ? Bool(cb(name, handle)) : 0;
}

// Unlike CreateCameraDriver this reports no success. Without a callback *handle isn't written, so
// a caller that wants to notice this must preset it.
BRIDGE_EXPORT void CreateFilterWheelDriver(uint32_t, const char* name, int32_t* handle) {
  if (auto cb = cbCreateFilterWheelDriver()) cb(name, handle);
}

// For exports without arguments or result: with no callback registered the call does nothing, and
// the caller can't tell.
#define BRIDGE_VOID(Export, field) \
  BRIDGE_EXPORT void Export() {    \
    if (auto cb = field()) cb();   \
  }
BRIDGE_VOID(DeleteTeleDriver, cbDeleteTeleDriver)
BRIDGE_VOID(DeleteFocuserDriver, cbDeleteFocuserDriver)
BRIDGE_VOID(DeleteDomeDriver, cbDeleteDomeDriver)
BRIDGE_VOID(FocuserStop, cbFocuserStop)
// Any thread, while a request of the device runs: it ends within milliseconds.
BRIDGE_VOID(CancelTeleRequests, cbCancelTeleRequests)
BRIDGE_VOID(CancelFocuserRequests, cbCancelFocuserRequests)
BRIDGE_VOID(CancelDomeRequests, cbCancelDomeRequests)

BRIDGE_EXPORT void DeleteCameraDriver(int32_t handle) {
  if (auto cb = cbDeleteCameraDriver()) cb(handle);
}
BRIDGE_EXPORT void DeleteFilterWheelDriver(int32_t handle) {
  if (auto cb = cbDeleteFilterWheelDriver()) cb(handle);
}

// ---- telescope, focuser, dome ----

BRIDGE_EXPORT uint8_t CommandCard(uint32_t command, uint32_t value) {
  auto cb = cbCommandCard();
  return cb ? Bool(cb(command, value)) : 0;
}

BRIDGE_EXPORT uint8_t CommandReal(uint32_t command, double v1, double v2) {
  auto cb = cbCommandReal();
  return cb ? Bool(cb(command, v1, v2)) : 0;
}

BRIDGE_EXPORT uint8_t EnumerateSpeed(int32_t index, uint32_t high, char* name) {
  auto cb = cbEnumerateSpeed();
  char* text = empty;
  // On 0 the name buffer stays untouched, so the caller must look at the result before reading it.
  if (!cb || !cb(index, &text)) return 0;
  CopyOpen(high, name, text);
  return 1;
}

// The caller's pointer goes straight to the callback, so without one *value keeps its old content.
// T must be the type that the export list declares for the function.
#define BRIDGE_INDEX(Export, field, T)                  \
  BRIDGE_EXPORT uint8_t Export(int32_t index, T* value) { \
    auto cb = field();                                  \
    return cb ? Bool(cb(index, value)) : 0;             \
  }
BRIDGE_INDEX(TeleGetValue, cbTeleGetValue, double)
BRIDGE_INDEX(FocuserGetValue, cbFocuserGetValue, double)
BRIDGE_INDEX(DomeGetValue, cbDomeGetValue, double)
BRIDGE_INDEX(TeleGetIntegerParameter, cbTeleGetIntegerParameter, int32_t)
BRIDGE_INDEX(FocuserGetIntegerParameter, cbFocuserGetIntegerParameter, int32_t)
BRIDGE_INDEX(DomeGetIntegerParameter, cbDomeGetIntegerParameter, int32_t)

#define BRIDGE_INDEX_BOOL(Export, field)                         \
  BRIDGE_EXPORT uint8_t Export(int32_t index, uint8_t* value) {  \
    auto cb = field();                                           \
    if (!cb) return 0;                                           \
    bool local = false;                                          \
    uint8_t r = Bool(cb(index, &local));                         \
    *value = local ? 1 : 0;                                      \
    return r;                                                    \
  }
BRIDGE_INDEX_BOOL(TeleGetBooleanParameter, cbTeleGetBooleanParameter)
BRIDGE_INDEX_BOOL(FocuserGetBooleanParameter, cbFocuserGetBooleanParameter)
BRIDGE_INDEX_BOOL(DomeGetBooleanParameter, cbDomeGetBooleanParameter)

BRIDGE_EXPORT uint8_t TeleGetStringParameter(int32_t index, uint32_t high, char* value) {
  auto cb = cbTeleGetStringParameter();
  char* text = empty;
  // Open copy, and value stays untouched on 0. The focuser and dome versions below differ in both:
  // they end the text with a terminator and write it on failure too.
  if (!cb || !cb(index, &text)) return 0;
  CopyOpen(high, value, text);
  return 1;
}

// Without a callback this still answers 1, with "ASCOM" for index 0 and an empty text for any
// other index; high 3 would give "ASC". With a callback the text is copied even when the result is
// 0, so value always ends up terminated. It needs high + 1 bytes.
#define BRIDGE_NAMED_STRING(Export, field)                                      \
  BRIDGE_EXPORT uint8_t Export(int32_t index, uint32_t high, char* value) {     \
    auto cb = field();                                                          \
    if (!cb) {                                                                  \
      CopyClosed(high, value, index == 0 ? "ASCOM" : "");                       \
      return 1;                                                                 \
    }                                                                           \
    char* text = empty;                                                         \
    uint8_t r = Bool(cb(index, &text));                                         \
    CopyClosed(high, value, text);                                              \
    return r;                                                                   \
  }
BRIDGE_NAMED_STRING(FocuserGetStringParameter, cbFocuserGetStringParameter)
BRIDGE_NAMED_STRING(DomeGetStringParameter, cbDomeGetStringParameter)

BRIDGE_EXPORT uint8_t TeleGetState(double* ra, double* dec, double* alt, double* az, double* lon, double* lat,
                                   SYSTEMTIME* st, double* speed, double* tracking, double* pierSide,
                                   double* hemisphere) {
  auto cb = cbTeleGetState();
  if (!cb) return 0;
  // The callback gives the time as one 64-bit number where the plug-in expects a SYSTEMTIME. If it
  // leaves the number at 0, st becomes the start of the FILETIME scale, 1 January 1601.
  uint64_t fileTime = 0;
  uint8_t r = Bool(cb(ra, dec, alt, az, lon, lat, &fileTime, speed, tracking, pierSide, hemisphere));
  // The low half goes first: the cast keeps the lower 32 bits and the shift brings down the upper
  // ones, so 0x0000000500000007 gives low 7 and high 5.
  FILETIME ft{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  FileTimeToSystemTime(&ft, st);
  return r;
}

BRIDGE_EXPORT void FocuserMove(int32_t steps) {
  if (auto cb = cbFocuserMove()) cb(steps);
}

BRIDGE_EXPORT void DomeCommand(int32_t index, double value) {
  if (auto cb = cbDomeCommand()) cb(index, value);
}

// ---- cameras and filter wheels ----

BRIDGE_EXPORT uint8_t GetValue(int32_t handle, int32_t index, double* value) {
  auto cb = cbGetValue();
  return cb ? Bool(cb(handle, index, value)) : 0;
}

BRIDGE_EXPORT uint8_t GetStringParameter(int32_t handle, int32_t index, uint32_t high, char* value) {
  auto cb = cbGetStringParameter();
  // text starts as the empty string, so value is written and terminated in every case, also
  // without a callback or when it fails. value needs high + 1 bytes.
  char* text = empty;
  uint8_t r = cb ? Bool(cb(handle, index, &text)) : 0;
  CopyClosed(high, value, text);
  return r;
}

BRIDGE_EXPORT uint8_t GetIntegerParameter(int32_t handle, int32_t index, int32_t* value) {
  auto cb = cbGetIntegerParameter();
  return cb ? Bool(cb(handle, index, value)) : 0;
}

BRIDGE_EXPORT uint8_t GetBooleanParameter(int32_t handle, int32_t index, uint8_t* value) {
  auto cb = cbGetBooleanParameter();
  if (!cb) return 0;
  // The callback fills a bool, the plug-in passes a byte; the local keeps the two types apart and
  // lets only 0 or 1 out. It starts false, so a callback that sets nothing gives 0. *value is
  // written even when the result is 0, but not when no callback is registered.
  bool local = false;
  uint8_t r = Bool(cb(handle, index, &local));
  *value = local ? 1 : 0;
  return r;
}

BRIDGE_EXPORT uint8_t SetGain(int32_t handle, int32_t gain) {
  auto cb = cbSetGain();
  return cb ? Bool(cb(handle, gain)) : 0;
}

BRIDGE_EXPORT uint8_t SetBinning(int32_t handle, int32_t x, int32_t y) {
  auto cb = cbSetBinning();
  return cb ? Bool(cb(handle, x, y)) : 0;
}

BRIDGE_EXPORT uint8_t StartImageExposure(int32_t handle, double seconds, uint8_t shutter, int32_t x, int32_t y,
                                         int32_t w, int32_t d) {
  auto cb = cbStartImageExposure();
  // The shutter byte is brought to 0 or 1 first, so the callback never sees another value.
  return cb ? Bool(cb(handle, seconds, Bool(shutter), x, y, w, d)) : 0;
}

BRIDGE_EXPORT uint8_t ImageReady(int32_t handle, uint8_t* ready) {
  auto cb = cbImageReady();
  if (!cb) return 0;
  // Same bridge from bool to byte as in GetBooleanParameter: *ready is written whenever a callback
  // exists, whatever it answers.
  bool local = false;
  uint8_t r = Bool(cb(handle, &local));
  *ready = local ? 1 : 0;
  return r;
}

// Why the camera's last failed call did: the server's ErrorMessage when it
// gave one; empty when nothing failed.
BRIDGE_EXPORT uint8_t GetCameraErrorMessage(int32_t handle, uint32_t high, char* text) {
  auto cb = cbCameraErrorMessage();
  char* got = empty;
  uint8_t r = cb ? Bool(cb(handle, &got)) : 0;
  // Cut where a character starts: the text stays valid UTF-8.
  uint32_t n = static_cast<uint32_t>(strnlen(got, size_t(high) + 1));
  // strnlen looked one byte past high, so n > high means the text is too long and got[high] can be
  // read. Bytes of the form 10xxxxxx continue a character. With high 4 and "abc" followed by a
  // two-byte character, n is 5, then 4, where the second byte of that character stands, then 3:
  // the result is "abc".
  if (n > high) {
    n = high;
    while (n > 0 && (static_cast<unsigned char>(got[n]) & 0xC0) == 0x80) --n;
  }
  // Done whatever r is, so text is always terminated; it needs high + 1 bytes.
  std::memcpy(text, got, n);
  text[n] = 0;
  return r;
}

BRIDGE_EXPORT uint8_t GetImage(int32_t handle, int32_t length, void* buffer) {
  auto cb = cbGetImage();
  return cb ? Bool(cb(handle, length, buffer)) : 0;
}

BRIDGE_EXPORT uint8_t AbortExposure(int32_t handle, uint8_t download) {
  auto cb = cbAbortExposure();
  return cb ? Bool(cb(handle, Bool(download))) : 0;
}

BRIDGE_EXPORT uint8_t SetTemperature(int32_t handle, double celsius) {
  auto cb = cbSetTemperature();
  return cb ? Bool(cb(handle, celsius)) : 0;
}

BRIDGE_EXPORT uint8_t EnumerateReadModes(int32_t handle, int32_t index, uint32_t high, char* name) {
  auto cb = cbEnumerateReadModes();
  char* text = empty;
  // As in EnumerateSpeed, name is written only when the answer is 1, and without a terminator if
  // it fills high characters.
  if (!cb || !cb(handle, index, &text)) return 0;
  CopyOpen(high, name, text);
  return 1;
}

BRIDGE_EXPORT uint8_t SetReadMode(int32_t handle, int32_t index) {
  auto cb = cbSetReadMode();
  return cb ? Bool(cb(handle, index)) : 0;
}

BRIDGE_EXPORT uint8_t DoSetupDialog(int32_t handle) {
  auto cb = cbDoSetupDialog();
  return cb ? Bool(cb(handle)) : 0;
}

BRIDGE_EXPORT uint8_t MoveTelescope(int32_t handle, int32_t raMs, int32_t decMs) {
  auto cb = cbMoveTelescope();
  return cb ? Bool(cb(handle, raMs, decMs)) : 0;
}

// Waits, bounded, for the wheel to stop reporting -1 (moving); answers
// whether it reached a position. A failed read ends the wait too.
BRIDGE_EXPORT uint8_t SetFilterWheelPosition(int32_t handle, int32_t pos) {
  auto set = cbSetFilterWheelPosition();
  auto get = cbGetFilterWheelPosition();
  // Both callbacks are needed before anything moves: without get there would be no way to see the
  // wheel stop.
  if (!set || !get) return 0;
  set(handle, pos);
  // The time starts after set has returned, so a slow set doesn't shorten the wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wheelWaitMs.load());
  for (;;) {
    // pos now serves as the output. It is reset each round, so a get that succeeds without writing
    // counts as still moving.
    pos = -1;
    if (!get(handle, &pos)) return 0;
    if (pos != -1) return 1;
    // Tested after the read, so the position is read at least once even with a wait of 0. With 250
    // ms and quick reads, they fall at about 0, 100, 200 and 300 ms, and the last one gives up.
    if (std::chrono::steady_clock::now() >= end) return 0;
    // Sleeps on the caller's thread, which stays blocked until the wheel stops, a read fails or
    // the time is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// No result here: without a callback *pos keeps the caller's value.
BRIDGE_EXPORT void GetFilterWheelPosition(int32_t handle, int32_t* pos) {
  if (auto cb = cbGetFilterWheelPosition()) cb(handle, pos);
}

BRIDGE_EXPORT void GetFilterWheelCount(int32_t handle, int32_t* count) {
  if (auto cb = cbGetFilterWheelCount()) cb(handle, count);
}

BRIDGE_EXPORT uint8_t EnumFilterNames(int32_t handle, int32_t index, uint32_t high, char* name, uint32_t* colour,
                                      int32_t* offset) {
  auto cb = cbEnumFilterNames();
  char* text = empty;
  // colour and offset go directly to the callback, while name is copied only on success; without a
  // callback none of the three is written.
  if (!cb || !cb(handle, index, &text, colour, offset)) return 0;
  CopyOpen(high, name, text);
  return 1;
}

}  // extern "C"
