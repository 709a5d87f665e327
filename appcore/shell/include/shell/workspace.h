// The persistent settings of the main program: one plain record, filled with
// defaults when built, read once at start-up (Load) and written once at
// shutdown (Save). Owners read and change the fields directly.
//
// Each section of the settings file is one group struct below; a key table per
// section (workspace_keys.cpp) names its keys, their types, defaults and
// conversions, and drives the defaults, Load and Save alike.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "basetools/vlist.h"
#include "runlib/types.h"

namespace appcore {

// One entry of the recent-files list.
class CTextListElem : public vlist::CBListElem {
 public:
  char text[260];  // Str(259)
  CTextListElem() { text[0] = 0; }
};

// The window keys that open every tool section.
struct TWindowKeys {
  uint8_t Opened;
  uint8_t Maximized;  // sizeable windows only
  int32_t x, y, w, d;
};

struct TMainSettings {
  vcom::CRect Rect;  // the main window's normal rectangle
  uint8_t Maximized;
  uint8_t ShowTabs;
  uint8_t ShowCenterCross;
  uint8_t DarkSkin;
  uint8_t Trace;
  uint8_t CheckVersion;
  int32_t MessageLevel;
  // The version check asks this host; empty means no check and no network.
  char UpdateHost[260];
  char DownloadAddress[260];
  char LastOpenPath[260];
  char LastSavePath[260];
  char LastImportPath[260];
  char LastExportPath[260];
  int32_t Aperture;
  int32_t Aperture2;
  double DeviationCount;  // stored in thousandths
  int32_t NumberOfStarPixels;
  int32_t SearchOptions;
  int32_t GuiderAperture;
  double GuiderDeviationCount;  // stored in thousandths
  int32_t GuiderNumberOfStarPixels;
  int32_t FittedStars;
  int32_t FittedCatalogStars;
  int32_t SkippedCatalogStars;
  double DistanceLimit;
  double FluxLimit;
  double CatalogPlateSpan;
  int32_t PaintOptions;
};

// Camera role choice, remembered per camera window.
struct TCameraRole {
  uint8_t UseSelectedOnly;
  char SelectedDriver[128];
  char SelectedId[128];
};

// Guiding parameters, one copy in the imager and one in the guider section.
struct TGuideParams {
  double MinPulseRA, MinPulseDec;
  double MaxPulseRA, MaxPulseDec;
  double CalibratePulseRA, CalibratePulseDec;
  double BacklashRA, BacklashDec;
  double ScaleRA, ScaleDec;
  double AngleRA, AngleDec;
  int32_t Aggressivity;
  int32_t StarLostCount;
  int32_t LongPulseCount;
  char GuideSoundFile[260];
  uint8_t GEMSwap;
  uint8_t CalibrateGEMSwap;
  double CalibrateDec;
  double CalibrateScaleRA;
  uint32_t DitheringMethod;
  int32_t DitheringRange;
  int32_t DitheringStep;
  int32_t GraphHistory;
  int32_t GraphRange;
};

// Options, saved-file name, folder and end sound of one kind of frame.
struct TFrameKind {
  int32_t Options;
  char FileName[260];
  char Directory[260];
  char SoundFile[260];
};

struct THistogramSettings {
  TWindowKeys Window;
  int32_t AutoHistogramType;
};

struct TImagerSettings {
  TWindowKeys Window;
  TCameraRole Role;
  int32_t Options;
  double ExposureTime;
  int32_t FrameType;
  double PreflashTime;
  int32_t PreflashNumClears;
  TFrameKind Light, Dark, Flat, Bias, Stream;
  int32_t StreamQuality;
  char StreamCodec[64];
  char SeriesSoundFile[260];
  char SeriesPath[260];
  double FocusExposureTime;
  int32_t AutofocusSteps;
  uint8_t FocusByFWHM;
  double SetTemperature;
  double MaxDT;
  int32_t Heating;
  int32_t Fan;
  uint32_t GuidingFrame;
  TGuideParams Guide;
  double CalibrateExposureTime;
  uint8_t CompactFileNames;
};

struct TGuiderSettings {
  TWindowKeys Window;
  TCameraRole Role;
  int32_t Options;
  uint8_t LeftPaneVisible;
  int32_t HorizontalSplitPosition1;
  int32_t HorizontalSplitPosition2;
  uint32_t GuiderDevice;
  uint32_t GuiderMethod;
  double GuiderExposureTime;
  double SettleTime;
  TGuideParams Guide;
  double GuideStarX, GuideStarY;
  int32_t NoGoPosX, NoGoPosY, NoGoSizeW, NoGoSizeD;
  int32_t AlertPosX, AlertPosY, AlertSizeW, AlertSizeD;
  uint8_t DoNotGuideWhenGuarding;
};

struct TContextSettings {
  TWindowKeys Window;
  TCameraRole Role;
  uint8_t LeftPaneVisible;
  double ExposureTime;
  double ExposureDelay;
  double MaximumAutoExposureTime;
  uint8_t AutoExposureTime;
  uint32_t AutoExposureMean;
  double Brightness;
  double Contrast;
  int32_t BinningX, BinningY;
  int32_t FrameX, FrameY, FrameW, FrameD;
  int32_t Gamma;
  char StreamFileName[260];
  int32_t StreamQuality;
  char StreamCodec[64];
};

struct TCalibrationSettings {
  TWindowKeys Window;
  int32_t Options;
  int32_t HDRThreshold;
  double HDRk;
  int32_t HDRq;
  int32_t MedianRadius;
  int32_t MedianOffset;
  char SaveFolder[260];
  char SaveNameSuffix[32];
};

// Tools whose section holds the window keys only.
struct TWindowOnlySettings {
  TWindowKeys Window;
};

struct TNewFITSSettings {
  TWindowKeys Window;
  uint64_t DefinedHeaders;
  uint64_t AutoUpdateHeaders;
  char Object[68];
  double PixelWidth, PixelDepth;
  double FocalLength;
  double Longitude, Latitude, Elevation;
  double LongitudeDeg, LatitudeDeg;
  char Telescope[68];
  char Instrument[68];
  char Observer[68];
  char Observatory[68];
};

struct TImageInfoSettings {
  TWindowKeys Window;
  int32_t Opacity;
  int32_t CursorSpace;
  uint8_t ShowPixelPopUp;
};

struct TPaletteSettings {
  TWindowKeys Window;
  char ActivePalette[64];
  char PaletteFilePath[260];
};

struct TProfileSettings {
  TWindowKeys Window;
  uint8_t ScaleProfiles;
};

struct TGradientSettings {
  TWindowKeys Window;
  int32_t SplitPosition;
};

struct TTransformKeys {
  int32_t ImageTransform;
  int32_t DebayerMethod;
  int32_t SoftBinningX, SoftBinningY;
  int32_t ResampleX, ResampleY;
  int32_t ChessboardBox;
};

struct TTransformSettings {
  TWindowKeys Window;
  int32_t ImageZoom;  // -7 ... 7
  TTransformKeys Transform;
};

struct TNewTransformSettings {
  TWindowKeys Window;
  TTransformKeys Transform;
};

struct TBlinkSettings {
  TWindowKeys Window;
  int32_t SplitPosition;
  uint8_t ForwardStretchLimits;
  uint8_t AutomaticStretchLimits;
  uint8_t AllowRotation;
};

// "Image Add Tool", "RGB Add Tool" and "RGB Combine Tool".
struct TCombineSettings {
  TWindowKeys Window;
  int32_t SplitPosition;
  uint8_t Force32Bits;
  uint8_t Auto32Bits;
  uint8_t ForwardStretchLimits;
  uint8_t AutomaticStretchLimits;
  uint8_t AllowRotation;
  uint8_t CropResultingImage;
  uint8_t LevelAverage;
};

// Cubic polynomials of the field curvature, in the order X^3, Y^3, X^2Y,
// XY^2, X^2, Y^2, XY, X, Y, 1.
struct TFieldCurvature {
  int32_t FieldWidth, FieldDepth;
  double X[10];
  double Y[10];
};

struct TAstrometrySettings {
  TWindowKeys Window;
  double LimitMagnitude;
  int32_t CatalogType;
  char CatalogPath[260];
  double CatalogLimitMagnitude;
  int32_t CatalogType2;
  char CatalogPath2[260];
  double CatalogLimitMagnitude2;
  char FieldCurvatureFolder[260];
  int32_t ManualMatchX, ManualMatchY, ManualMatchW, ManualMatchD;
  char NeuralNetworkFindStarFolder[260];
  uint8_t NeuralNetworkFindStars;
  uint8_t ManualMatchMaximized;
  uint8_t ManualMatchAutoToggle;
  uint8_t FieldCurvatureToImage;
  uint8_t FieldCurvatureDefined;  // the keys below are stored only when set
  char FieldCurvatureFileName[260];
  TFieldCurvature FieldCurvature;
};

struct TPhotometrySettings {
  TWindowKeys Window;
  int32_t HorizontalSplitPosition;
  int32_t VerticalSplitPosition1a, VerticalSplitPosition1b;
  int32_t VerticalSplitPosition2a, VerticalSplitPosition2b;
  double InnerRadius, OuterRadius;
  double ApertureRadius[10];
  double AutoRadiusRMSLimit;
  double MinimalAutoRadius;
  int32_t VarApertureIndex, CmpApertureIndex, ChkApertureIndex;
  int32_t StarMaskIterations;
  int32_t FrameKeepOutBorder;
  uint32_t RMSPaneNumStars;
  uint32_t ColorVar, ColorCmp, ColorChk;
  uint32_t ColorVarLight, ColorCmpLight, ColorChkLight;  // derived, not stored
  uint32_t ColorStar;
  uint32_t ColorBackgroundRing;
  char ReportFolder[260];
  char PhotometryTaskFolder[260];
  char CSVFolder[260];
  uint32_t CSVNumStars;
  int32_t CSVOptions;
  int32_t ImageZoom;
  uint32_t ImageFormat;  // 0 ... 3
  char FieldDescriptionFolder[260];
  char UserComment[128];
  char CommentPrefix[16];
  char AAVSOObsCode[16];
  char AAVSOObsType[16];
  uint8_t CatalogLookupMaximized;
  int32_t CatalogLookupX, CatalogLookupY, CatalogLookupW, CatalogLookupD;
  double VSXLimitMag;
  char VSXServer[260];  // "https://host[:port]"; http only to loopback; empty: no query
  char VSXCAFile[260];  // empty: the system's certificate store
  char NeuralNetworkLearningSetFolder[260];
  char NeuralNetworkFindVariablesPath[260];
  uint32_t NeuralNetworkIterations;
  uint32_t NeuralNetworkBatchSize;
  double NeuralNetworkLearningRate;
  double NeuralNetworkRegularization;
  uint8_t RobustMean, AppendDate, AppendTime, AppendFilter;
  uint8_t ConvertToHJD;
  uint8_t AAVSOFormat;
  uint8_t IncludeComments, IncludeMetadata;
  uint8_t AlsoSaveImage, SameImageName, OverwriteExistingReport, OverwriteExistingCSV, OneAperture,
      ShowAirMass;
  uint8_t ShowFWHMX, ShowFWHMY;
  uint8_t ShowDeviation, ShowLegend;
  uint8_t UseFlux;
  uint8_t AddCameraImages;
  uint32_t VariabilityDetection;
  uint8_t UseLogScale;
  uint8_t ForwardPlateParameters;
  uint8_t ForwardStretchLimits, AutomaticStretchLimits;
  uint8_t NeuralNetworkLearning;
};

// Driver choice that ends every device section.
struct TDriverChoice {
  char SelectedDriverName[64];
  uint8_t UseSelectedDriver;
};

struct TTelescopeSettings {
  TWindowKeys Window;
  double Longitude, Latitude;  // degrees; 361 and 91 when not known
  char LimitSoundFile[260];
  uint8_t SwapRAButtons, SwapDecButtons;
  double AltitudeLimit;
  uint8_t AltitudeSoundOn, AltitudeLessThan;
  double AzimuthLimit;
  uint8_t AzimuthSoundOn, AzimuthLessThan;
  TDriverChoice Driver;
};

struct TDomeSettings {
  TWindowKeys Window;
  float DomeRadius;
  float MountCenterX, MountCenterY, MountCenterZ;
  float GEMOffset;
  int32_t Hemisphere;
  uint8_t SyncToTelescope;
  uint8_t PierSideFromTelescope;
  TDriverChoice Driver;
};

struct TGPSSettings {
  TWindowKeys Window;
  double SyncTimeThreshold;
  uint8_t SyncPCTime;
  TDriverChoice Driver;
};

struct TFocuserSettings {
  TWindowKeys Window;
  int32_t Backlash;
  int32_t TempCompSteps;
  uint8_t TempCompEnabled;
  TDriverChoice Driver;
};

// A listen address kept as the user wrote it: a text that does not parse
// stays in the file and marks the address invalid, so the server refuses that
// listener rather than listening on every address.
struct TListenAddress {
  char Text[128];   // "*" for any address
  uint8_t Valid;
  uint8_t Any;      // "*": every address
  uint8_t Bytes[16];  // IPv4 in the first four, network order
};

struct TWebServerSettings {
  TWindowKeys Window;
  uint32_t MaxConnections;
  uint32_t HTTPPort;
  uint32_t HTTPSPort;
  char CertificateName[260];     // the HTTPS certificate file (PEM)
  char CertificateKeyFile[260];  // its private key (PEM), readable by its owner only
  TListenAddress IPv4Address;
  TListenAddress IPv6Address;
  uint32_t DefaultAccess;
  char LocalStoragePath[260];
  uint8_t RunState;
  uint8_t LocalStorageEnabled;
  uint8_t RemoteAdministrationEnabled;
  uint8_t HTTPEnabled, HTTPSEnabled;
  uint8_t RedirectToHTTPS;
  uint8_t IPv4Enabled, IPv6Enabled;
};

// Camera geometry of a role, filled when a camera takes it; not stored.
struct TCameraWork {
  int32_t ChipW, ChipD;
  int32_t MaxBinX, MaxBinY;
  int32_t BinX, BinY;
  int32_t FrameX, FrameY, FrameW, FrameD;
};

// The sections in file order.
enum TSection : uint32_t {
  wsMain, wsMRU, wsHistogram, wsImager, wsGuider, wsContext, wsCalibration, wsFITSEditor, wsNewFITS,
  wsMath, wsImageInfo, wsPalette, wsProfile, wsGradient, wsTransform, wsNewTransform, wsBlink,
  wsImageAdd, wsRGBAdd, wsRGBCombine, wsAstrometry, wsPhotometry, wsTelescope, wsDome, wsGPS,
  wsFocuser, wsFind, wsOCLEditor, wsWebServer, wsSectionCount
};

class CWorkspace {
 public:
  TMainSettings Main;
  vlist::CBList MRUList;  // of CTextListElem
  THistogramSettings Histogram;
  TImagerSettings Imager;
  TGuiderSettings Guider;
  TContextSettings Context;
  TCalibrationSettings Calibration;
  TWindowOnlySettings FITSEditor;
  TNewFITSSettings NewFITS;
  TWindowOnlySettings Math;
  TImageInfoSettings ImageInfo;
  TPaletteSettings Palette;
  TProfileSettings Profile;
  TGradientSettings Gradient;
  TTransformSettings Transform;
  TNewTransformSettings NewTransform;
  TBlinkSettings Blink;
  TCombineSettings ImageAdd;
  TCombineSettings RGBAdd;
  TCombineSettings RGBCombine;
  TAstrometrySettings Astrometry;
  TPhotometrySettings Photometry;
  TTelescopeSettings Telescope;
  TDomeSettings Dome;
  TGPSSettings GPS;
  TFocuserSettings Focuser;
  TWindowOnlySettings Find;
  TWindowOnlySettings OCLEditor;
  TWebServerSettings WebServer;

  TCameraWork ImagerCamera;
  TCameraWork GuiderCamera;
  TCameraWork ContextCamera;

  char Path[260];     // the settings file, computed by Load
  uint8_t Clean;      // start without reading the file
  uint8_t Volatile;   // never write the file

  CWorkspace();
  CWorkspace(const CWorkspace&) = delete;
  CWorkspace& operator=(const CWorkspace&) = delete;

  // Computes Path for configuration n (0 ... 9 give tavoN.ini, anything
  // else tavo.ini) and, unless Clean, reads every section present.
  void Load(uint32_t configuration);
  // Unless Volatile, writes the whole file anew from the record. A failed
  // write is reported and leaves the old file as it was.
  void Save();
  // Frees the recent-files entries.
  void Done();

  // The window keys of a tool section; null for the main and recent-files
  // sections and numbers out of range.
  TWindowKeys* WindowKeys(uint32_t section);
  static const char* SectionName(uint32_t section);
  static bool Sizeable(uint32_t section);

  // Appends a recent file; FALSE (nothing added) for an empty path or one
  // longer than 259 characters.
  BOOLEAN AddRecentFile(uint32_t high, const char* path);

  // The path of the settings file for configuration n in the folder of the
  // user's application data; empty when that folder is not known.
  static void SettingsPath(uint32_t configuration, uint32_t high, char* path);
};

}  // namespace appcore
