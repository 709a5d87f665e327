/*
 * Keeps the bridge's interface as lists of macro calls, which the includer expands by passing its
 * own macro as X. The parameters sit in their own parentheses so that their commas stay within one
 * macro argument. Expanded here, the lists give one pointer type per export; BRIDGECLR_DECLARE
 * turns an entry into a declaration, while BRIDGECLR_FIELD and BRIDGECLR_BIND make a table member
 * and fill it. The last two use the pointer types, so an export has to be in BRIDGECLR_ALL_EXPORTS
 * before a table can hold it.
 */
#pragma once
// The exports the bridge library gives the bridge plug-ins, listed once: the
// library declares what it defines from these lists, and each plug-in makes
// its table of entry points from them, so a changed signature fails to
// compile on both sides instead of being cast over by name.
//
// Per device one list X(name, result, (parameters)).

#include <cstdint>

#include "win/base.h"

// Every plug-in: is the client ready, and start it.
#define BRIDGECLR_MODULE_EXPORTS(X) \
  X(TestAscom, uint8_t, ())         \
  X(InitModule, void, ())

// These calls take no handle, so the library side has to remember which telescope CreateTeleDriver
// set up until DeleteTeleDriver. TeleGetState hands back everything through pointers, ten of them
// double*, with tracking, pier side and hemisphere among them. The compiler cannot notice two
// double* swapped, so their order must be kept the same in the definition and in each call.
#define BRIDGECLR_TELE_EXPORTS(X)                                                                              \
  X(ChoseTele, void, (uint32_t high, char* name))                                                              \
  X(CreateTeleDriver, uint8_t, (uint32_t high, const char* name))                                              \
  X(DeleteTeleDriver, void, ())                                                                                \
  X(CancelTeleRequests, void, ())                                                                              \
  X(CommandCard, uint8_t, (uint32_t command, uint32_t value))                                                  \
  X(CommandReal, uint8_t, (uint32_t command, double v1, double v2))                                            \
  X(EnumerateSpeed, uint8_t, (int32_t index, uint32_t high, char* name))                                       \
  X(TeleGetState, uint8_t,                                                                                     \
    (double* ra, double* dec, double* alt, double* az, double* lon, double* lat, SYSTEMTIME* st, double* speed, \
     double* tracking, double* pierSide, double* hemisphere))                                                  \
  X(RegisterNotifyHWND, void, (HWND window))                                                                   \
  X(TeleGetValue, uint8_t, (int32_t index, double* value))                                                     \
  X(TeleGetStringParameter, uint8_t, (int32_t index, uint32_t high, char* value))                              \
  X(TeleGetIntegerParameter, uint8_t, (int32_t index, int32_t* value))                                         \
  X(TeleGetBooleanParameter, uint8_t, (int32_t index, uint8_t* value))

// Like the telescope list, this one works without a handle. The names carry the device because all
// exports share one set of C names: a second plain GetValue with other parameters would clash with
// the camera's, as C linkage has no overloads. FocuserMove and FocuserStop return nothing, so a
// caller learns of their effect only through the getters.
#define BRIDGECLR_FOCUSER_EXPORTS(X)                                                \
  X(ChoseFocuser, void, (uint32_t high, char* name))                                \
  X(CreateFocuserDriver, uint8_t, (uint32_t high, const char* name))                \
  X(DeleteFocuserDriver, void, ())                                                  \
  X(CancelFocuserRequests, void, ())                                                \
  X(FocuserGetValue, uint8_t, (int32_t index, double* value))                       \
  X(FocuserGetStringParameter, uint8_t, (int32_t index, uint32_t high, char* value)) \
  X(FocuserGetIntegerParameter, uint8_t, (int32_t index, int32_t* value))           \
  X(FocuserGetBooleanParameter, uint8_t, (int32_t index, uint8_t* value))           \
  X(FocuserMove, void, (int32_t steps))                                             \
  X(FocuserStop, void, ())

// Actions go through the single DomeCommand, chosen by index with one double as its argument,
// where the focuser has an export for each action. A new dome action therefore needs no new entry
// here, but both sides have to agree on the index. DomeCommand has no result to report a refusal
// with.
#define BRIDGECLR_DOME_EXPORTS(X)                                                \
  X(ChoseDome, void, (uint32_t high, char* name))                                \
  X(CreateDomeDriver, uint8_t, (uint32_t high, const char* name))                \
  X(DeleteDomeDriver, void, ())                                                  \
  X(CancelDomeRequests, void, ())                                                \
  X(DomeGetValue, uint8_t, (int32_t index, double* value))                       \
  X(DomeGetStringParameter, uint8_t, (int32_t index, uint32_t high, char* value)) \
  X(DomeGetIntegerParameter, uint8_t, (int32_t index, int32_t* value))           \
  X(DomeGetBooleanParameter, uint8_t, (int32_t index, uint8_t* value))           \
  X(DomeCommand, void, (int32_t index, double value))

// Here the create calls give back a handle, and the calls that work on a camera or wheel take it
// first, so the interface can tell several devices apart. A filter wheel has its own create and
// delete calls, apart from the camera's. CreateFilterWheelDriver returns void, so *handle is its
// only answer, unlike CreateCameraDriver, which also returns a result. The spelling of each name,
// ChoseCamera beside ChooseFilterWheel, is part of the interface, since BRIDGECLR_BIND looks
// exports up by that text.
#define BRIDGECLR_CAMERA_EXPORTS(X)                                                                             \
  X(ChoseCamera, void, (uint32_t high, char* name))                                                             \
  X(CreateCameraDriver, uint8_t, (uint32_t high, const char* name, int32_t* handle))                            \
  X(DeleteCameraDriver, void, (int32_t handle))                                                                 \
  X(GetValue, uint8_t, (int32_t handle, int32_t index, double* value))                                          \
  X(GetStringParameter, uint8_t, (int32_t handle, int32_t index, uint32_t high, char* value))                   \
  X(GetIntegerParameter, uint8_t, (int32_t handle, int32_t index, int32_t* value))                              \
  X(GetBooleanParameter, uint8_t, (int32_t handle, int32_t index, uint8_t* value))                              \
  X(SetGain, uint8_t, (int32_t handle, int32_t gain))                                                           \
  X(SetBinning, uint8_t, (int32_t handle, int32_t x, int32_t y))                                                \
  X(StartImageExposure, uint8_t,                                                                                \
    (int32_t handle, double seconds, uint8_t shutter, int32_t x, int32_t y, int32_t w, int32_t d))              \
  X(ImageReady, uint8_t, (int32_t handle, uint8_t* ready))                                                      \
  X(GetImage, uint8_t, (int32_t handle, int32_t length, void* buffer))                                          \
  X(AbortExposure, uint8_t, (int32_t handle, uint8_t download))                                                 \
  X(SetTemperature, uint8_t, (int32_t handle, double celsius))                                                  \
  X(EnumerateReadModes, uint8_t, (int32_t handle, int32_t index, uint32_t high, char* name))                    \
  X(SetReadMode, uint8_t, (int32_t handle, int32_t index))                                                      \
  X(DoSetupDialog, uint8_t, (int32_t handle))                                                                   \
  X(MoveTelescope, uint8_t, (int32_t handle, int32_t raMs, int32_t decMs))                                      \
  X(ChooseFilterWheel, void, (uint32_t high, char* name))                                                       \
  X(CreateFilterWheelDriver, void, (uint32_t high, const char* name, int32_t* handle))                          \
  X(DeleteFilterWheelDriver, void, (int32_t handle))                                                            \
  X(SetFilterWheelPosition, uint8_t, (int32_t handle, int32_t pos))                                             \
  X(GetFilterWheelPosition, void, (int32_t handle, int32_t* pos))                                               \
  X(GetFilterWheelCount, void, (int32_t handle, int32_t* count))                                                \
  X(EnumFilterNames, uint8_t, (int32_t handle, int32_t index, uint32_t high, char* name, uint32_t* colour,     \
                               int32_t* offset))                                                                \
  X(GetCameraErrorMessage, uint8_t, (int32_t handle, uint32_t high, char* text))

// A new device list has to be added here as well; otherwise its exports get no pointer types and a
// table made from it does not compile. A name may stand in two lists only with the same signature,
// because the pointer type would otherwise be defined twice with different meanings.
#define BRIDGECLR_ALL_EXPORTS(X) \
  BRIDGECLR_MODULE_EXPORTS(X)    \
  BRIDGECLR_TELE_EXPORTS(X)      \
  BRIDGECLR_FOCUSER_EXPORTS(X)   \
  BRIDGECLR_DOME_EXPORTS(X)      \
  BRIDGECLR_CAMERA_EXPORTS(X)

namespace bridgeclr {

// One function type per export: bridgeclr::P<name>.
#define BRIDGECLR_POINTER(name, result, params) using P##name = result(*) params;
// For example, X(SetGain, uint8_t, (int32_t handle, int32_t gain)) becomes using PSetGain =
// uint8_t(*)(int32_t handle, int32_t gain). The helper macro is dropped right after, while the
// lists and the macros below stay defined for the includer.
BRIDGECLR_ALL_EXPORTS(BRIDGECLR_POINTER)
#undef BRIDGECLR_POINTER

}  // namespace bridgeclr

// The library: one declaration per export, inside its extern "C" block; a
// definition that differs from its list entry does not compile.
#define BRIDGECLR_DECLARE(name, result, params) __attribute__((visibility("default"))) result name params;

// A plug-in's table: a member per export of the lists it names, and its Bind.
#define BRIDGECLR_FIELD(name, result, params) bridgeclr::P##name name = nullptr;
// For GetValue this gives GetValue = reinterpret_cast<bridgeclr::PGetValue>(lookup("GetValue")).
// It has to be expanded where the table's members and something callable as lookup, taking the
// name as text, are in scope. The cast takes the address as it comes, so the signatures agree only
// if the library and the plug-in were built from the same lists. Until this has run, the members
// hold the nullptr that BRIDGECLR_FIELD gave them.
#define BRIDGECLR_BIND(name, result, params) name = reinterpret_cast<bridgeclr::P##name>(lookup(#name));
