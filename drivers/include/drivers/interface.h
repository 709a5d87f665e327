// The contract between the driver host and the driver plug-ins: the records that
// cross the boundary, device handles, notification messages, the camera parameter
// indices, and per device class every export with its C type and whether the host
// requires it. Host and plug-ins both compile this one header; neither defines a
// record of its own.
//
// Header-only and self-contained: it needs nothing but the basic system types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "win/base.h"

// Exports of a plug-in: plain C names, visible in the library's dynamic table.
#define QDRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace qdrv {

// A device handle is opaque to the host; all bits set means no device.
typedef uint64_t THandle;
inline constexpr THandle NoHandle = ~(THandle)0;

// Results of the exports: one byte, 1 success, 0 failure.
typedef uint8_t TResult;

// Longest last-error text a plug-in keeps.
inline constexpr uint32_t ErrorTextLength = 128;
// Written by the host when it holds no bound GetLastErrorString.
inline constexpr const char* NotInitializedText = "Driver not initialized";

// Notification messages posted by the plug-ins (wParam 0).
enum ENotify : UINT {
  WmCameraConnected = 1034,     // lParam: the handle
  WmCameraDisconnected = 1035,  // lParam: the handle
  WmGPSConnected = 1044,
  WmGPSLost = 1045,
  WmGPSPosition = 1046,    // lParam: qgpsdrv::TGPSPosition*
  WmGPSSatellites = 1047,  // lParam: qgpsdrv::TGPSSatellites*
  WmMountConnected = 1054,
  WmMountNotFound = 1055,  // a connection attempt found no mount
  WmMountDisconnected = 1056,
  WmMountState = 1057,
  WmMountRADec = 1058,
  WmMountLocation = 1059,
  WmMountJD = 1060,
  WmDomeConnected = 1064,
  WmDomeDisconnected = 1065,
  WmDomeState = 1066,
  WmDomeStateMore = 1067,
  WmFocuserConnected = 1074,
  WmFocuserDisconnected = 1076,
  WmFocuserState = 1077,
};
// The host's own messages; plug-ins never post them.
inline constexpr UINT WmCameraRequestDone = 1036;
inline constexpr UINT WmGPSPositionHost = 1048;
inline constexpr UINT WmGPSSatellitesHost = 1049;

// Enumeration callbacks.
typedef void (*TEnumerateCallback)(uint32_t deviceId);
typedef void (*TEnumerateStringCallback)(uint32_t high, const char* text);

// How the host treats an export.
enum class ENeed : uint8_t {
  Optional,
  Required,
  OneOfEnumerate,   // camera: exactly one of Enumerate and EnumerateString
  OneOfInitialize,  // camera: exactly one of Initialize and InitializeString
  Style,            // camera: part of an exposure style
};

struct TExport {
  const char* name;
  ENeed need;
};

}  // namespace qdrv

#pragma pack(push, 1)

namespace qteldrv {

// Status bits of CTelescopeState::Status.
enum : uint16_t {
  StatusSlewing = 0x0001,
  StatusMoving = 0x0002,
  StatusParking = 0x0004,
  StatusAtHome = 0x0008,
  StatusAtPark = 0x0010,
  StatusCanPark = 0x0020,
};
// Change bits of CTelescopeState::Changes, cleared by the plug-in's GetState.
enum : uint16_t {
  ChangedRADec = 0x0001,
  ChangedLocation = 0x0002,
  ChangedJD = 0x0008,
  ChangedAll = ChangedRADec | ChangedLocation | ChangedJD,
};
enum : uint8_t { AlignUnknown, AlignAltAz, AlignPolar, AlignGermanPolar };
enum : uint8_t { TrackUnknown, TrackOff, TrackSidereal, TrackLunar, TrackSolar, TrackOther = 6 };
enum : uint8_t { PierUnknown, PierFork, PierEast, PierWest };
enum : uint8_t { HemisphereUndefined, HemisphereNorth, HemisphereSouth };

// Filled by the mount plug-in's GetState.
struct CTelescopeState {
  uint16_t Status;
  uint8_t Alignment;
  uint8_t Tracking;
  uint8_t PierSide;
  uint8_t Hemisphere;
  uint16_t Changes;

  // A fresh record asks for everything.
  CTelescopeState()
      : Status(0), Alignment(0), Tracking(0), PierSide(0), Hemisphere(0), Changes(ChangedAll) {}
};

// "Unknown" markers of CTelescopeStateEx; impossible values, compared exactly.
inline constexpr double UnknownRA = -1.0;
inline constexpr double UnknownDec = 91.0;
inline constexpr double UnknownLongitude = 361.0;
inline constexpr double UnknownLatitude = 91.0;
inline constexpr double UnknownJD = 0.0;

// The host's full mount state (angles in radians).
struct CTelescopeStateEx {
  CTelescopeState State;
  double RA;
  double Dec;
  double Longitude;  // east positive
  double Latitude;
  double JD;         // mount date and time
  uint32_t Reserved;
  uint32_t Reserved2;
  double HourAngle;
  double Altitude;
  double Azimuth;
  double ForLatitude;  // the latitude SinLatitude and CosLatitude belong to
  double SinLatitude;
  double CosLatitude;

  CTelescopeStateEx()
      : RA(UnknownRA), Dec(UnknownDec), Longitude(UnknownLongitude), Latitude(UnknownLatitude),
        JD(UnknownJD), Reserved(0), Reserved2(0), HourAngle(0), Altitude(0), Azimuth(0),
        ForLatitude(0), SinLatitude(0), CosLatitude(0) {}
};

static_assert(sizeof(CTelescopeState) == 8);
static_assert(offsetof(CTelescopeState, Status) == 0);
static_assert(offsetof(CTelescopeState, Alignment) == 2);
static_assert(offsetof(CTelescopeState, Tracking) == 3);
static_assert(offsetof(CTelescopeState, PierSide) == 4);
static_assert(offsetof(CTelescopeState, Hemisphere) == 5);
static_assert(offsetof(CTelescopeState, Changes) == 6);
static_assert(sizeof(CTelescopeStateEx) == 104);
static_assert(offsetof(CTelescopeStateEx, State) == 0);
static_assert(offsetof(CTelescopeStateEx, RA) == 8);
static_assert(offsetof(CTelescopeStateEx, Dec) == 16);
static_assert(offsetof(CTelescopeStateEx, Longitude) == 24);
static_assert(offsetof(CTelescopeStateEx, Latitude) == 32);
static_assert(offsetof(CTelescopeStateEx, JD) == 40);
static_assert(offsetof(CTelescopeStateEx, Reserved) == 48);
static_assert(offsetof(CTelescopeStateEx, Reserved2) == 52);
static_assert(offsetof(CTelescopeStateEx, HourAngle) == 56);
static_assert(offsetof(CTelescopeStateEx, Altitude) == 64);
static_assert(offsetof(CTelescopeStateEx, Azimuth) == 72);
static_assert(offsetof(CTelescopeStateEx, ForLatitude) == 80);
static_assert(offsetof(CTelescopeStateEx, SinLatitude) == 88);
static_assert(offsetof(CTelescopeStateEx, CosLatitude) == 96);

}  // namespace qteldrv

namespace qfocusdrv {

inline constexpr int32_t PositionUnknown = 0x7FFFFFFF;
inline constexpr float TemperatureNotMeasured = -274.0f;

// Filled by the focuser plug-in's GetState.
struct TFocuserState {
  int32_t Position;     // steps
  float Temperature;    // degrees Celsius
  uint32_t Flag;        // kept by the host, not interpreted
  uint8_t Flag2;        // likewise
  uint8_t Moving;       // 1 while the focuser moves
  uint8_t Reserved[2];
};

static_assert(sizeof(TFocuserState) == 16);
static_assert(offsetof(TFocuserState, Position) == 0);
static_assert(offsetof(TFocuserState, Temperature) == 4);
static_assert(offsetof(TFocuserState, Flag) == 8);
static_assert(offsetof(TFocuserState, Flag2) == 12);
static_assert(offsetof(TFocuserState, Moving) == 13);
static_assert(offsetof(TFocuserState, Reserved) == 14);

}  // namespace qfocusdrv

namespace qgpsdrv {

inline constexpr uint32_t PositionRecordSize = 64;
inline constexpr uint32_t SatellitesRecordSize = 100;
inline constexpr uint32_t SatelliteEntries = 12;

// Reserved bit of a position record whose time must not set the PC clock: the
// receiver gave no date of its own for it, or the fix is too poor to trust.
inline constexpr uint32_t PositionNotForClock = 1;

// Posted with 1046; stays owned by the plug-in. wParam of 1046 may carry the
// tick count (GetTickCount64) at which the fix was read from the line; 0 when
// the plug-in does not say.
struct TGPSPosition {
  uint32_t Size;  // always 64
  uint32_t Reserved;  // PositionNotForClock, other bits 0
  double Latitude;   // radians, north positive
  double Longitude;  // radians, east positive
  float HeightEllipsoid;  // metres above WGS 84
  float HeightMSL;        // metres above mean sea level
  float PositionError;    // metres, or PDOP
  float HorizontalError;  // metres, or HDOP
  float VerticalError;    // metres, or VDOP
  float VelocityNorth;    // metres per second
  float VelocityEast;
  float VelocityUp;
  double FixJD;  // UTC
};

struct TGPSSatellite {
  int16_t SNR;       // -1: none
  int16_t Azimuth;   // degrees
  uint8_t Number;    // 255: no satellite here
  uint8_t Elevation; // degrees; 255 unknown
  uint8_t Status;
  uint8_t Reserved;
};

// Posted with 1047; unused entries are all 0xFF bytes.
struct TGPSSatellites {
  uint32_t Size;  // always 100
  TGPSSatellite Entries[SatelliteEntries];
};

static_assert(sizeof(TGPSPosition) == 64);
static_assert(offsetof(TGPSPosition, Size) == 0);
static_assert(offsetof(TGPSPosition, Reserved) == 4);
static_assert(offsetof(TGPSPosition, Latitude) == 8);
static_assert(offsetof(TGPSPosition, Longitude) == 16);
static_assert(offsetof(TGPSPosition, HeightEllipsoid) == 24);
static_assert(offsetof(TGPSPosition, HeightMSL) == 28);
static_assert(offsetof(TGPSPosition, PositionError) == 32);
static_assert(offsetof(TGPSPosition, HorizontalError) == 36);
static_assert(offsetof(TGPSPosition, VerticalError) == 40);
static_assert(offsetof(TGPSPosition, VelocityNorth) == 44);
static_assert(offsetof(TGPSPosition, VelocityEast) == 48);
static_assert(offsetof(TGPSPosition, VelocityUp) == 52);
static_assert(offsetof(TGPSPosition, FixJD) == 56);
static_assert(sizeof(TGPSSatellite) == 8);
static_assert(offsetof(TGPSSatellite, SNR) == 0);
static_assert(offsetof(TGPSSatellite, Azimuth) == 2);
static_assert(offsetof(TGPSSatellite, Number) == 4);
static_assert(offsetof(TGPSSatellite, Elevation) == 5);
static_assert(offsetof(TGPSSatellite, Status) == 6);
static_assert(offsetof(TGPSSatellite, Reserved) == 7);
static_assert(sizeof(TGPSSatellites) == 100);
static_assert(offsetof(TGPSSatellites, Size) == 0);
static_assert(offsetof(TGPSSatellites, Entries) == 4);

// A posted record is taken only when its leading size is the record's own.
// The size is read byte-wise: the record may sit at any address.
inline bool IsPositionRecord(const void* record) {
  uint32_t size = 0;
  if (!record) return false;
  std::memcpy(&size, record, sizeof size);
  return size == PositionRecordSize;
}
inline bool IsSatellitesRecord(const void* record) {
  uint32_t size = 0;
  if (!record) return false;
  std::memcpy(&size, record, sizeof size);
  return size == SatellitesRecordSize;
}

}  // namespace qgpsdrv

#pragma pack(pop)

// ---------------------------------------------------------------- exports
//
// Per class one list X(name, result, (parameters), need). From each list the
// header makes the function types (P<name>), the export table (Exports) and a
// record of bound entry points (TProcs) with Bind over a name lookup.

namespace qdrv {

#define QDRV_DECLARE_TYPE(name, result, params, need) typedef result(*P##name) params;
#define QDRV_DECLARE_ENTRY(name, result, params, need) {#name, ENeed::need},
#define QDRV_DECLARE_FIELD(name, result, params, need) P##name name = nullptr;
#define QDRV_DECLARE_BIND(name, result, params, need) \
  name = reinterpret_cast<P##name>(lookup(#name));
#define QDRV_DECLARE_INDEX(name, result, params, need) e##name,

// Everything of one class from its list.
#define QDRV_DECLARE_CLASS(LIST)                                  \
  LIST(QDRV_DECLARE_TYPE)                                         \
  enum EExport : uint32_t { LIST(QDRV_DECLARE_INDEX) ExportCount }; \
  inline constexpr TExport Exports[ExportCount] = {LIST(QDRV_DECLARE_ENTRY)}; \
  struct TProcs {                                                 \
    LIST(QDRV_DECLARE_FIELD)                                      \
    /* lookup(name) returns the address or null */                \
    template <class Lookup>                                       \
    void Bind(Lookup&& lookup) {                                  \
      LIST(QDRV_DECLARE_BIND)                                     \
    }                                                             \
  };

namespace cam {

// Camera parameter indices (GetBooleanParameter).
enum EBoolean : uint32_t {
  BoolConnected = 0,
  BoolSubFrames = 1,
  BoolReadModes = 2,
  BoolShutter = 3,
  BoolCooler = 4,
  BoolFan = 5,
  BoolFilterWheel = 6,
  BoolGuidePort = 7,
  BoolWindowHeating = 8,
  BoolPreflash = 9,
  BoolReserved10 = 10,  // the Reserved indices: answered by plug-ins, read by no host
  BoolFilterOffsetsMicrometres = 11,
  BoolReserved12 = 12,
  BoolGain = 13,
  BoolNoCloseNeeded = 14,
  BoolReserved16 = 16,
  BoolColourSensor = 128,
  BoolReserved129 = 129,
  BoolReserved130 = 130,
  BoolColourPhaseX = 131,
  BoolColourPhaseY = 132,
  BoolReserved256 = 256,
  BoolHexVersions = 1024,
  BoolReserved65536 = 65536,
};
// GetIntegerParameter.
enum EInteger : uint32_t {
  IntCameraId = 0,
  IntWidth = 1,
  IntDepth = 2,
  IntPixelWidth = 3,  // nanometres
  IntPixelDepth = 4,
  IntMaxBinX = 5,
  IntMaxBinY = 6,
  IntReadModes = 7,
  IntFilters = 8,
  IntMinExposure = 9,  // microseconds
  IntMaxExposure = 10,  // seconds
  IntReserved11 = 11,   // answered by plug-ins, read by no host
  IntConnectReadMode = 12,
  IntWindowChoice = 13,
  IntMaxWindowHeating = 14,
  IntMaxFan = 15,
  IntMaxGain = 16,
  IntSaturation = 17,
  IntFirmwareMajor = 128,
  IntFirmwareMinor = 129,
  IntFirmwareBuild = 130,
  IntDriverMajor = 131,
  IntDriverMinor = 132,
  IntDriverBuild = 133,
  IntFlashMajor = 134,
  IntFlashMinor = 135,
  IntFlashBuild = 136,
  IntGainFactor = 1024,  // gain calibration
  IntGainOffset = 1025,
};
// GetStringParameter (read by the host with HIGH 63).
enum EString : uint32_t {
  StrDescription = 0,
  StrManufacturer = 1,
  StrSerial = 2,
  StrSensor = 3,
};
inline constexpr uint32_t StringParameterHigh = 63;
// GetValue.
enum EValue : uint32_t {
  ValSensorTemperature = 0,
  ValTemperature1 = 1,
  ValTemperature2 = 2,  // the camera temperature of the history
  ValTemperature3 = 3,
  ValSupplyVoltage = 10,
  ValCoolerPower = 11,  // negative: unknown
  ValGain = 20,         // electrons per count
};
inline constexpr const char* UnsupportedValueText = "Unsupported value index";
// Longest device text of EnumerateString.
inline constexpr uint32_t DeviceTextLength = 127;

#define QDRV_CAMERA_EXPORTS(X)                                                              \
  X(Enumerate, void, (TEnumerateCallback callback), OneOfEnumerate)                         \
  X(EnumerateString, void, (TEnumerateStringCallback callback), OneOfEnumerate)             \
  X(Configure, TResult, (uint32_t deviceId, HWND parent), Optional)                         \
  X(ConfigureString, TResult, (uint32_t high, const char* device, HWND parent), Optional)   \
  X(Initialize, THandle, (uint32_t deviceId), OneOfInitialize)                              \
  X(InitializeString, THandle, (uint32_t high, const char* device), OneOfInitialize)        \
  X(Release, void, (THandle handle), Required)                                              \
  X(RegisterNotifyHWND, TResult, (THandle handle, HWND window), Required)                   \
  X(GetBooleanParameter, TResult, (THandle handle, uint32_t index, uint8_t* value), Required) \
  X(GetIntegerParameter, TResult, (THandle handle, uint32_t index, int32_t* value), Required) \
  X(GetStringParameter, TResult, (THandle handle, uint32_t index, uint32_t high, char* text), \
    Required)                                                                               \
  X(GetValue, TResult, (THandle handle, uint32_t index, float* value), Required)            \
  X(GetLastErrorString, void, (THandle handle, uint32_t high, char* text), Required)        \
  X(ClearSensor, TResult, (THandle handle), Style)                                          \
  X(ClearCCD, TResult, (THandle handle), Style)                                             \
  X(Open, TResult, (THandle handle), Style)                                                 \
  X(Close, TResult, (THandle handle), Style)                                                \
  X(GetImage, TResult,                                                                      \
    (THandle handle, int32_t x, int32_t y, int32_t width, int32_t depth, uint32_t size,     \
     void* buffer),                                                                         \
    Style)                                                                                  \
  X(BeginExposure, TResult, (THandle handle, uint8_t light), Optional)                      \
  X(EndExposure, TResult, (THandle handle, uint8_t shutterOpened, uint8_t flag), Optional)  \
  X(GetImageExposure, TResult,                                                              \
    (THandle handle, double seconds, uint8_t light, int32_t x, int32_t y, int32_t width,    \
     int32_t depth, uint32_t size, void* buffer),                                           \
    Style)                                                                                  \
  X(GetImageTrigger, TResult,                                                               \
    (THandle handle, double seconds, uint8_t light, int32_t x, int32_t y, int32_t width,    \
     int32_t depth, uint32_t size, void* buffer),                                           \
    Optional)                                                                               \
  X(StartExposure, TResult,                                                                 \
    (THandle handle, double seconds, uint8_t light, int32_t x, int32_t y, int32_t width,    \
     int32_t depth),                                                                        \
    Style)                                                                                  \
  X(AbortExposure, TResult, (THandle handle, uint8_t flag), Style)                          \
  X(ImageReady, TResult, (THandle handle, uint8_t* ready), Style)                           \
  X(ReadImage, TResult, (THandle handle, uint32_t size, void* buffer), Style)               \
  X(SetBinning, TResult, (THandle handle, uint32_t x, uint32_t y), Optional)                \
  X(AdjustSubFrame, TResult,                                                                \
    (THandle handle, int32_t * x, int32_t * y, int32_t * width, int32_t * depth), Optional)  \
  X(SetTemperature, TResult, (THandle handle, float celsius), Optional)                     \
  X(SetTemperatureRamp, TResult, (THandle handle, float celsiusPerMinute), Optional)        \
  X(SetFan, TResult, (THandle handle, uint8_t level), Optional)                             \
  X(EnumerateReadModes, TResult, (THandle handle, uint32_t index, uint32_t high, char* text), \
    Optional)                                                                               \
  X(SetReadMode, TResult, (THandle handle, uint32_t mode), Optional)                        \
  X(SetGain, TResult, (THandle handle, uint32_t gain), Optional)                            \
  X(ConvertGain, TResult, (THandle handle, uint32_t gain, double* decibels, double* factor), \
    Optional)                                                                               \
  X(EnumerateFilters, TResult,                                                              \
    (THandle handle, uint32_t index, uint32_t high, char* name, uint32_t* colour), Optional) \
  X(EnumerateFilters2, TResult,                                                             \
    (THandle handle, uint32_t index, uint32_t high, char* name, uint32_t* colour,           \
     int32_t* focusOffset),                                                                 \
    Optional)                                                                               \
  X(SetFilter, TResult, (THandle handle, uint32_t index), Optional)                         \
  X(ReinitFilterWheel, TResult, (THandle handle), Optional)                                 \
  X(MoveTelescope, TResult, (THandle handle, int16_t raMs, int16_t decMs), Optional)        \
  X(MoveInProgress, TResult, (THandle handle, uint8_t* moving), Optional)                   \
  X(SetWindowHeating, TResult, (THandle handle, uint8_t level), Optional)                   \
  X(SetPreflash, TResult, (THandle handle, double seconds, uint32_t clearCount), Optional)

QDRV_DECLARE_CLASS(QDRV_CAMERA_EXPORTS)

// Exposure styles, as bits.
enum EStyle : uint32_t {
  StyleClearAndRead = 1,  // ClearSensor (or ClearCCD), Open, Close, GetImage
  StyleSingleCall = 2,    // GetImageExposure
  StyleStartAndPoll = 4,  // StartExposure, AbortExposure, ImageReady, ReadImage
};

// What a library's exports make of it as a camera driver.
struct TCameraContract {
  bool isCamera = false;    // every condition below holds
  bool textNamed = false;   // EnumerateString (and InitializeString) rather than numbers
  uint32_t styles = 0;      // EStyle bits of the complete styles
  bool clearIsCCD = false;  // the clear-and-read style clears with ClearCCD
  // The first reason it is not a camera driver, null when it is one: an export
  // name, or "Enumerate/EnumerateString" / "Initialize/InitializeString" when not
  // exactly one of the pair is there, or "exposure style".
  const char* missing = nullptr;
};

// lookup(name) returns the export's address, null when the library has none.
template <class Lookup>
TCameraContract CheckCamera(Lookup&& lookup) {
  TCameraContract c;
  auto has = [&](const char* name) { return lookup(name) != nullptr; };
  bool e = has("Enumerate"), es = has("EnumerateString");
  if (e == es) {
    c.missing = "Enumerate/EnumerateString";
    return c;
  }
  c.textNamed = es;
  bool i = has("Initialize"), is = has("InitializeString");
  if (i == is) {
    c.missing = "Initialize/InitializeString";
    return c;
  }
  for (const TExport& x : Exports) {
    if (x.need == ENeed::Required && !has(x.name)) {
      c.missing = x.name;
      return c;
    }
  }
  bool clear = has("ClearSensor");
  if (!clear && has("ClearCCD")) {
    clear = true;
    c.clearIsCCD = true;
  }
  if (clear && has("Open") && has("Close") && has("GetImage")) c.styles |= StyleClearAndRead;
  if (has("GetImageExposure")) c.styles |= StyleSingleCall;
  if (has("StartExposure") && has("AbortExposure") && has("ImageReady") && has("ReadImage"))
    c.styles |= StyleStartAndPoll;
  if (!c.styles) {
    c.missing = "exposure style";
    return c;
  }
  c.isCamera = true;
  return c;
}

// The clear export a camera driver offers: ClearSensor, else ClearCCD.
template <class Lookup>
PClearSensor BindClear(Lookup&& lookup) {
  if (auto p = lookup("ClearSensor")) return reinterpret_cast<PClearSensor>(p);
  return reinterpret_cast<PClearSensor>(lookup("ClearCCD"));
}

}  // namespace cam

namespace gps {

#define QDRV_GPS_EXPORTS(X)                                                           \
  X(Enumerate, void, (TEnumerateCallback callback), Required)                         \
  X(Create, THandle, (uint32_t deviceId), Required)                                   \
  X(Release, void, (THandle handle), Required)                                        \
  X(Initialize, void, (THandle handle), Required)                                     \
  X(UnInitialize, void, (THandle handle), Required)                                   \
  X(GetDriverVersion, void, (THandle handle, uint32_t* major, uint32_t* minor), Required) \
  X(RegisterNotifyHWND, void, (THandle handle, HWND window), Required)                \
  X(GetGPSStatus, uint32_t, (THandle handle), Required)                               \
  X(GetGPSDescription, TResult, (THandle handle, uint32_t size, char* text), Required) \
  X(GetLastErrorString, void, (THandle handle, uint32_t high, char* text), Required)

QDRV_DECLARE_CLASS(QDRV_GPS_EXPORTS)

inline constexpr uint32_t StatusDelivering = 0x0001;  // GetGPSStatus bit 0
inline constexpr uint32_t DescriptionSize = 64;

}  // namespace gps

// The exports that mounts, domes and focusers share, in the order of their tables.
#define QDRV_DEVICE_EXPORTS(X) \
  X(Enumerate, void, (TEnumerateCallback callback), Required)                           \
  X(Create, THandle, (uint32_t deviceId), Required)                                     \
  X(Configure, TResult, (uint32_t deviceId), Optional)                                  \
  X(Release, void, (THandle handle), Required)                                          \
  X(Initialize, void, (THandle handle), Required)                                       \
  X(UnInitialize, void, (THandle handle), Required)                                     \
  X(RegisterNotifyHWND, void, (THandle handle, HWND window), Required)                  \
  X(GetBoolean, TResult, (THandle handle, uint32_t index, uint8_t* value), Required)    \
  X(GetInteger, TResult, (THandle handle, uint32_t index, int32_t* value), Required)    \
  X(GetString, TResult, (THandle handle, uint32_t index, uint32_t high, char* text), Required)

namespace tel {

#define QDRV_MOUNT_EXPORTS(X)                                                           \
  QDRV_DEVICE_EXPORTS(X)                                                                \
  X(GetFloat, TResult, (THandle handle, uint32_t index, float* value), Required)        \
  X(EnumerateSpeed, TResult, (THandle handle, uint32_t index, uint32_t size, char* text), \
    Required)                                                                           \
  X(GetLastErrorString, void, (THandle handle, uint32_t high, char* text), Required)    \
  X(SetSpeed, TResult, (THandle handle, uint32_t index), Required)                      \
  X(StartMove, TResult, (THandle handle, uint32_t direction), Required)                 \
  X(StopMove, TResult, (THandle handle, uint32_t direction), Required)                  \
  X(GoTo, TResult, (THandle handle, double ra, double dec), Required)                   \
  X(Synchronize, TResult, (THandle handle, double ra, double dec), Required)            \
  X(SetJD, TResult, (THandle handle, double jd), Required)                              \
  X(SetLocation, TResult, (THandle handle, double longitude, double latitude), Required) \
  X(InitGetState, TResult, (THandle handle), Required)                                  \
  X(GetState, TResult, (THandle handle, qteldrv::CTelescopeState * state), Required)    \
  X(InitGetRADec, TResult, (THandle handle), Required)                                  \
  X(GetRADec, TResult, (THandle handle, double* ra, double* dec), Required)             \
  X(InitGetLocation, TResult, (THandle handle), Required)                               \
  X(GetLocation, TResult, (THandle handle, double* longitude, double* latitude), Required) \
  X(InitGetJD, TResult, (THandle handle), Required)                                     \
  X(GetJD, TResult, (THandle handle, double* jd), Required)                             \
  X(SetTracking, TResult, (THandle handle, int32_t mode), Optional)                     \
  X(SetAlignment, TResult, (THandle handle, int32_t mode), Optional)                    \
  X(SetHemisphere, TResult, (THandle handle, int32_t hemisphere), Optional)             \
  X(SetPierSide, TResult, (THandle handle, int32_t side), Optional)                     \
  X(PulseGuide, TResult, (THandle handle, int32_t raMs, int32_t decMs), Optional)       \
  X(SetPark, TResult, (THandle handle), Optional)                                       \
  X(Park, TResult, (THandle handle), Optional)                                          \
  X(Unpark, TResult, (THandle handle), Optional)                                        \
  X(Home, TResult, (THandle handle), Optional)

QDRV_DECLARE_CLASS(QDRV_MOUNT_EXPORTS)

// StartMove / StopMove directions; StopMove with StopGoTo ends a slew.
enum EDirection : uint32_t { MoveNorth = 1, MoveSouth = 2, MoveEast = 3, MoveWest = 4, StopGoTo = 5 };
// GetBoolean.
enum EBoolean : uint32_t {
  BoolConnected = 0,
  BoolAtHome = 1,
  BoolAtPark = 2,
  BoolCanPark = 4,
  BoolCanPulseGuide = 7,
  BoolCanSetTracking = 8,
  BoolCanSetPierSide = 10,
  BoolSlewing = 13,
  BoolMoving = 14,
};
inline constexpr uint32_t SpeedNameSize = 16;

}  // namespace tel

namespace dome {

#define QDRV_DOME_EXPORTS(X)                                                            \
  QDRV_DEVICE_EXPORTS(X)                                                                \
  X(GetFloat, TResult, (THandle handle, uint32_t index, float* value), Required)        \
  X(FindHome, void, (THandle handle), Optional)                                         \
  X(Park, void, (THandle handle), Optional)                                             \
  X(SetPark, void, (THandle handle), Optional)                                          \
  X(OpenShutter, void, (THandle handle), Optional)                                      \
  X(CloseShutter, void, (THandle handle), Optional)                                     \
  X(SlewToAltitude, void, (THandle handle, float degrees), Optional)                    \
  X(MoveAltitude, void, (THandle handle, uint8_t direction), Optional)                  \
  X(StopAltitude, void, (THandle handle), Optional)                                     \
  X(SlewToAzimuth, void, (THandle handle, float degrees), Optional)                     \
  X(SyncToAzimuth, void, (THandle handle, float degrees), Optional)                     \
  X(MoveAzimuth, void, (THandle handle, uint8_t direction), Optional)                   \
  X(StopAzimuth, void, (THandle handle), Optional)                                      \
  X(AbortSlew, void, (THandle handle), Optional)

QDRV_DECLARE_CLASS(QDRV_DOME_EXPORTS)

enum EBoolean : uint32_t {
  BoolConnected = 0,
  BoolHomeKnown = 2,
  BoolCanFindHome = 4,
  BoolCanPark = 5,
  BoolCanSlewAltitude = 6,
  BoolCanMoveAltitude = 7,
  BoolCanSlewAzimuth = 8,
  BoolCanMoveAzimuth = 9,
  BoolCanSetPark = 10,
  BoolCanShutter = 11,
  BoolCanSyncAzimuth = 13,
  BoolShutterOpen = 14,
  BoolSlaved = 15,
  BoolSlewing = 16,
};
enum EFloat : uint32_t { FloatAltitude = 0, FloatAzimuth = 1, FloatTemperature = 2, FloatCloudCover = 3 };

}  // namespace dome

namespace focus {

#define QDRV_FOCUSER_EXPORTS(X)                                                         \
  QDRV_DEVICE_EXPORTS(X)                                                                \
  X(InitGetState, TResult, (THandle handle), Required)                                  \
  X(GetState, TResult, (THandle handle, qfocusdrv::TFocuserState * state), Required)    \
  X(Move, TResult, (THandle handle, int32_t steps), Required)                           \
  X(Stop, TResult, (THandle handle), Required)                                          \
  X(StartMove, TResult, (THandle handle, uint8_t direction), Optional)                  \
  X(SetTempCompensation, TResult, (THandle handle, int32_t on), Optional)

QDRV_DECLARE_CLASS(QDRV_FOCUSER_EXPORTS)

inline constexpr uint32_t IntStepMicrometres = 4;  // GetInteger
inline constexpr uint32_t BoolConnected = 0;

}  // namespace focus

// The device classes other than cameras, for MissingRequired.
enum class EClass : uint8_t { GPS, Telescope, Dome, Focuser };

inline const TExport* ExportsOf(EClass cls, uint32_t* count) {
  switch (cls) {
    case EClass::GPS:
      *count = gps::ExportCount;
      return gps::Exports;
    case EClass::Telescope:
      *count = tel::ExportCount;
      return tel::Exports;
    case EClass::Dome:
      *count = dome::ExportCount;
      return dome::Exports;
    case EClass::Focuser:
      *count = focus::ExportCount;
      return focus::Exports;
  }
  *count = 0;
  return nullptr;
}

// The required exports of a class that the library lacks, in table order: up to
// maxNames of their names go to names (may be null); returns how many are missing.
template <class Lookup>
uint32_t MissingRequired(EClass cls, Lookup&& lookup, const char** names, uint32_t maxNames) {
  uint32_t count = 0, missing = 0;
  const TExport* table = ExportsOf(cls, &count);
  for (uint32_t i = 0; i < count; i++) {
    if (table[i].need != ENeed::Required || lookup(table[i].name) != nullptr) continue;
    if (names && missing < maxNames) names[missing] = table[i].name;
    missing++;
  }
  return missing;
}

#undef QDRV_DECLARE_CLASS
#undef QDRV_DECLARE_INDEX
#undef QDRV_DECLARE_BIND
#undef QDRV_DECLARE_FIELD
#undef QDRV_DECLARE_ENTRY
#undef QDRV_DECLARE_TYPE

}  // namespace qdrv
