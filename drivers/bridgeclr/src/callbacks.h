/*
 * Defines one function pointer type for each shape of call and declares the exported C functions
 * that receive a device kind's set of them. A provider such as RegisterAlpaca hands over its
 * functions by position, and the forwarding exports then call what was registered. Results come
 * back through pointer arguments, and a uint8_t return tells success (non-zero) from failure (0).
 * Camera and wheel calls carry an int32_t handle first, because several can be open together; the
 * mount, focuser and dome types have none, so each of those is a single current device.
 */
#pragma once
// The callback fields the forwarding exports call, and their registration.

#include <cstdint>

#include "win/base.h"

namespace bridgeclr {

using TChoose = void (*)(char** text);
using TCreate = uint8_t (*)(const char* progId);
using TCreateHandle = uint8_t (*)(const char* progId, int32_t* handle);
using TVoid = void (*)();
using THandleVoid = void (*)(int32_t handle);
using TCommandCard = uint8_t (*)(uint32_t command, uint32_t value);
using TCommandReal = uint8_t (*)(uint32_t command, double v1, double v2);
using TIndexText = uint8_t (*)(int32_t index, char** text);
using TIndexDouble = uint8_t (*)(int32_t index, double* value);
using TIndexInt = uint8_t (*)(int32_t index, int32_t* value);
using TIndexBool = uint8_t (*)(int32_t index, bool* value);
using TTeleState = uint8_t (*)(double* ra, double* dec, double* alt, double* az, double* lon, double* lat,
                               uint64_t* fileTime, double* speed, double* tracking, double* pierSide,
                               double* hemisphere);
using TFocuserMove = void (*)(int32_t steps);
using TDomeCommand = void (*)(int32_t command, double value);
using THGetDouble = uint8_t (*)(int32_t handle, int32_t index, double* value);
using THGetText = uint8_t (*)(int32_t handle, int32_t index, char** text);
using THGetInt = uint8_t (*)(int32_t handle, int32_t index, int32_t* value);
using THGetBool = uint8_t (*)(int32_t handle, int32_t index, bool* value);
using THSet = uint8_t (*)(int32_t handle, int32_t value);
using THSet2 = uint8_t (*)(int32_t handle, int32_t x, int32_t y);
using THImage = uint8_t (*)(int32_t handle, int32_t length, void* buffer);
using THStart = uint8_t (*)(int32_t handle, double seconds, uint8_t shutter, int32_t x, int32_t y, int32_t w,
                            int32_t h);
using THReady = uint8_t (*)(int32_t handle, bool* ready);
using THFlag = uint8_t (*)(int32_t handle, uint8_t flag);
using THTemp = uint8_t (*)(int32_t handle, double celsius);
using THDo = uint8_t (*)(int32_t handle);
using THSetVoid = void (*)(int32_t handle, int32_t value);
using THGetIntOut = uint8_t (*)(int32_t handle, int32_t* value);
using THMessage = uint8_t (*)(int32_t handle, char** text);
using THFilterName = uint8_t (*)(int32_t handle, int32_t index, char** text, uint32_t* colour, int32_t* offset);

// Our own Alpaca devices register these (in place of the outside assembly).
void RegisterAlpaca();

// The longest wait of SetFilterWheelPosition; the tests shorten it.
void SetWheelWaitMs(int ms);

}  // namespace bridgeclr

extern "C" {
// Keeps the symbol visible to other modules even when the library is built with hidden visibility
// as its default.
#define BRIDGE_EXPORT __attribute__((visibility("default")))
// The arguments are told apart by position alone. TIndexText occurs twice here, so swapping those
// two compiles without a warning and mixes up their texts.
BRIDGE_EXPORT void RegisterTele(bridgeclr::TChoose, bridgeclr::TCreate, bridgeclr::TVoid, bridgeclr::TCommandCard,
                                bridgeclr::TCommandReal, bridgeclr::TIndexText, bridgeclr::TIndexDouble,
                                bridgeclr::TIndexText, bridgeclr::TIndexInt, bridgeclr::TIndexBool,
                                bridgeclr::TTeleState);
// TVoid occurs twice, third and last. The compiler cannot tell these two apart, so keep their
// order the same in the declaration, the definition and the caller.
BRIDGE_EXPORT void RegisterFocuser(bridgeclr::TChoose, bridgeclr::TCreate, bridgeclr::TVoid,
                                   bridgeclr::TIndexDouble, bridgeclr::TIndexText, bridgeclr::TIndexInt,
                                   bridgeclr::TIndexBool, bridgeclr::TFocuserMove, bridgeclr::TVoid);
// The first 18 arguments serve the camera and the last 7, from the second TChoose on, the filter
// wheel. Repeated types need care: the first THSet sets the gain and the second the read mode, the
// first THSet2 sets the binning and the second guides, and the two THGetIntOut are the wheel's
// position and then its count. With C linkage the symbol name does not encode the parameters, so a
// changed list still links against a caller built with the old one.
BRIDGE_EXPORT void RegisterCamera(bridgeclr::TChoose, bridgeclr::TCreateHandle, bridgeclr::THandleVoid,
                                  bridgeclr::THGetDouble, bridgeclr::THGetText, bridgeclr::THGetInt,
                                  bridgeclr::THGetBool, bridgeclr::THSet, bridgeclr::THSet2, bridgeclr::THStart,
                                  bridgeclr::THReady, bridgeclr::THImage, bridgeclr::THFlag, bridgeclr::THTemp,
                                  bridgeclr::THGetText, bridgeclr::THSet, bridgeclr::THDo, bridgeclr::THSet2,
                                  bridgeclr::TChoose, bridgeclr::TCreateHandle, bridgeclr::THandleVoid,
                                  bridgeclr::THSetVoid, bridgeclr::THGetIntOut, bridgeclr::THGetIntOut,
                                  bridgeclr::THFilterName);
// Give up the request in flight of the mount, focuser or dome and fail the
// rest until it is created again; callable from any thread.
BRIDGE_EXPORT void RegisterCancels(bridgeclr::TVoid tele, bridgeclr::TVoid focuser, bridgeclr::TVoid dome);
// Why the camera's last failed call did (the server's message).
BRIDGE_EXPORT void RegisterCameraMessage(bridgeclr::THMessage);
// No type is repeated in this list, so here a swapped pair of arguments does fail to compile.
BRIDGE_EXPORT void RegisterDome(bridgeclr::TChoose, bridgeclr::TCreate, bridgeclr::TVoid, bridgeclr::TIndexDouble,
                                bridgeclr::TIndexText, bridgeclr::TIndexInt, bridgeclr::TIndexBool,
                                bridgeclr::TDomeCommand);
}
