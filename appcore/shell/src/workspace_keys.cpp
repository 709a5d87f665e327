// Every key of the settings file, section by section, in the order Save
// writes them. Load, Save and the defaults of CWorkspace all walk these.
#include "workspace_keys.h"

#include <cstdint>

#include "shell/workspace.h"

namespace appcore {
namespace {

// Gives the declared type of member m of T. The null pointer sits inside decltype and is never
// evaluated, so no object is needed. Nested names such as Guide.ScaleRA work too. An array element
// such as ApertureRadius[0] yields a double&, so the reference has to be stripped before the type
// can be matched with a plain double.
#define FT(T, m) std::remove_reference_t<decltype(static_cast<T*>(nullptr)->m)>
// Hands CheckedOffset the member's real type together with W, the type that the row's type code
// stands for, plus the byte offset. A row keeps only the offset and the code, so the two types
// meet nowhere else. Go through this macro when writing a numeric row by hand.
#define OFF(T, m, W) CheckedOffset<FT(T, m), W>(offsetof(T, m))
// A row reads: key text, type code, flags, longest string length, offset, numeric default, string
// default, then two numbers that the flagged rows use. The KBOOL to KMILLI macros leave the flags
// at 0 and the string default null, so a row that needs a flag is written out in full. Boolean
// members are matched with uint8_t, one byte.
#define KBOOL(T, m, key, d) {key, ktBool, 0, 0, OFF(T, m, uint8_t), d, nullptr, 0, 0}
// For signed 32-bit members. The choice between this and KCARD follows the member's declared type
// and not the values expected in it.
#define KINT(T, m, key, d) {key, ktInt, 0, 0, OFF(T, m, int32_t), d, nullptr, 0, 0}
// For unsigned 32-bit members. Defaults above INT32_MAX, such as 0xFF7F7F7F for Color Star, fit
// here but not in a KINT member.
#define KCARD(T, m, key, d) {key, ktCard, 0, 0, OFF(T, m, uint32_t), d, nullptr, 0, 0}
// For double members. A float member needs KFLOAT, because code that goes by ktReal would touch
// eight bytes where the member has four.
#define KREAL(T, m, key, d) {key, ktReal, 0, 0, OFF(T, m, double), d, nullptr, 0, 0}
#define KFLOAT(T, m, key, d) {key, ktFloat, 0, 0, OFF(T, m, float), d, nullptr, 0, 0}
// The member is a double, just as with KREAL, and only the type code differs. The types passed to
// CheckedOffset are therefore the same for both, and picking the wrong one of the two does not
// show up there.
#define KMILLI(T, m, key, d) {key, ktMilli, 0, 0, OFF(T, m, double), d, nullptr, 0, 0}
// The member must be a char array, not a pointer: its sizeof, less one for the terminating zero,
// becomes the longest text. A char[64], for example, gives 63. The element type is checked in
// place of the array type, because the array's length varies from key to key. The default text
// goes in the string slot, and the numeric default stays 0.
#define KSTR(T, m, key, d)                                                                          \
  {key, ktStr, 0, uint32_t(sizeof(FT(T, m)) - 1),                                                   \
   CheckedOffset<std::remove_extent_t<FT(T, m)>, char>(offsetof(T, m)), 0, d, 0, 0}

// Window keys: fixed-size windows and sizeable ones.
#define WIN(T, x0, y0) \
  KBOOL(T, Window.Opened, "Opened", 0), KINT(T, Window.x, "Window x", x0), KINT(T, Window.y, "Window y", y0)
// Adds Maximized and the size to the keys of WIN. Maximized stands second, before the position,
// and that place is part of the order in the file. The tables built with WINS are marked sizeable
// in kSectionTables and those built with WIN are not, so switching a table from one to the other
// means changing its row there as well.
#define WINS(T, x0, y0, w0, d0)                                                                   \
  KBOOL(T, Window.Opened, "Opened", 0), KBOOL(T, Window.Maximized, "Maximized", 0),               \
      KINT(T, Window.x, "Window x", x0), KINT(T, Window.y, "Window y", y0),                       \
      KINT(T, Window.w, "Window w", w0), KINT(T, Window.d, "Window d", d0)

// Used by the three camera sections. The settings type passed in must have a Role member with
// these three fields. Like the other group macros, it ends without a comma, so a table lists it
// just like a single key.
#define ROLE(T)                                                              \
  KBOOL(T, Role.UseSelectedOnly, "Use selected camera only", 0),             \
      KSTR(T, Role.SelectedDriver, "Selected camera driver", ""),            \
      KSTR(T, Role.SelectedId, "Selected camera id", "")

// The guiding parameter block, in the pieces the two camera sections order
// differently.
#define GUIDE_MINMAX(T)                                                                          \
  KREAL(T, Guide.MinPulseRA, "Minimal Pulse RA", 0.0), KREAL(T, Guide.MinPulseDec, "Minimal Pulse Dec", 0.0), \
      KREAL(T, Guide.MaxPulseRA, "Maximal Pulse RA", 5.0),                                       \
      KREAL(T, Guide.MaxPulseDec, "Maximal Pulse Dec", 5.0)
// Kept apart from the minimum and maximum pulses because its place differs: kGuider lists it
// straight after them, while kImager lists it near its end, after the calibration exposure time.
#define GUIDE_CALPULSE(T)                                      \
  KREAL(T, Guide.CalibratePulseRA, "Calibrate Pulse RA", 5.0), \
      KREAL(T, Guide.CalibratePulseDec, "Calibrate Pulse Dec", 5.0)
// The block that both camera sections keep whole. It ends at the sound file because kGuider puts
// its guide star position between this block and GUIDE_TAIL. The defaults describe an uncalibrated
// state: both scales are 1 and the two axis angles are 90 degrees apart.
#define GUIDE_MID(T)                                                                             \
  KREAL(T, Guide.BacklashRA, "Backlash RA", 0.0), KREAL(T, Guide.BacklashDec, "Backlash Dec", 0.0), \
      KREAL(T, Guide.ScaleRA, "Scale RA", 1.0), KREAL(T, Guide.ScaleDec, "Scale Dec", 1.0),      \
      KREAL(T, Guide.AngleRA, "Angle RA", 0.0), KREAL(T, Guide.AngleDec, "Angle Dec", 90.0),     \
      KINT(T, Guide.Aggressivity, "Aggressivity", 100), KINT(T, Guide.StarLostCount, "Star Lost Count", 5), \
      KINT(T, Guide.LongPulseCount, "Long Pulse Count", 5),                                      \
      KSTR(T, Guide.GuideSoundFile, "Guide Sound File", "")
// Closes the guiding block in both camera sections. Dithering Method is unsigned, unlike the
// integers around it, and so needs KCARD. A key added here appears in both sections and needs a
// field in the Guide member of both settings types.
#define GUIDE_TAIL(T)                                                                            \
  KBOOL(T, Guide.GEMSwap, "GEM Swap", 0), KBOOL(T, Guide.CalibrateGEMSwap, "Calibrate GEM Swap", 0), \
      KREAL(T, Guide.CalibrateDec, "Calibrate Dec", 0.0),                                        \
      KREAL(T, Guide.CalibrateScaleRA, "Calibrate Scale RA", -1.0),                              \
      KCARD(T, Guide.DitheringMethod, "Dithering Method", 1),                                    \
      KINT(T, Guide.DitheringRange, "Dithering Range", 7), KINT(T, Guide.DitheringStep, "Dithering Step", 1), \
      KINT(T, Guide.GraphHistory, "Graph history", 480), KINT(T, Guide.GraphRange, "Graph range", 3)

// Builds four keys for one kind of frame. The parameter kind must be a string literal, since the
// key is formed by joining adjacent literals: "Dark" gives "Dark Options", "Dark File Name", "Dark
// Image Directory" and "Dark Sound File". The parameter m names the member that holds the four
// fields.
#define FRAME_KIND(T, m, kind)                                                                   \
  KINT(T, m.Options, kind " Options", 73), KSTR(T, m.FileName, kind " File Name", ""),            \
      KSTR(T, m.Directory, kind " Image Directory", ""), KSTR(T, m.SoundFile, kind " Sound File", "")

// Shared by the blink and photometry tables and, through COMBINE, by the three combining tables.
// Any settings type passed in must have both fields directly, not in a nested member.
#define STRETCH(T)                                                         \
  KBOOL(T, ForwardStretchLimits, "Forward Stretch Limits", 0),             \
      KBOOL(T, AutomaticStretchLimits, "Automatic Stretch Limits", 1)

// Shared by kTransform and kNewTransform, so a changed default here moves both. Binning and
// resampling start at 1, the factor that changes nothing. A 0 would not be a neutral value for
// them.
#define TRANSFORM(T)                                                                             \
  KINT(T, Transform.ImageTransform, "Image Transform", 0),                                       \
      KINT(T, Transform.DebayerMethod, "Debayer method", 2),                                     \
      KINT(T, Transform.SoftBinningX, "Soft Binning X", 1), KINT(T, Transform.SoftBinningY, "Soft Binning Y", 1), \
      KINT(T, Transform.ResampleX, "Resample X", 1), KINT(T, Transform.ResampleY, "Resample Y", 1), \
      KINT(T, Transform.ChessboardBox, "Chessboard Box", 100)

// Used by the telescope, dome, GPS and focuser tables, in each of them as the last entry. A key
// added to one of those tables before this macro leaves the driver keys at the end of the section.
#define DRIVER(T)                                                          \
  KSTR(T, Driver.SelectedDriverName, "Selected Driver Name", ""),          \
      KBOOL(T, Driver.UseSelectedDriver, "Use Selected Driver", 0)

// The whole body of the three combining tables apart from their window keys. STRETCH is expanded
// in the middle, so its two keys are written between Auto 32 bits and Allow Rotation. That makes
// eight keys for each table.
#define COMBINE(T)                                                                               \
  KINT(T, SplitPosition, "Split Position", 256), KBOOL(T, Force32Bits, "Force 32 bits", 0),      \
      KBOOL(T, Auto32Bits, "Auto 32 bits", 1), STRETCH(T), KBOOL(T, AllowRotation, "Allow Rotation", 0), \
      KBOOL(T, CropResultingImage, "Crop resulting image", 0), KBOOL(T, LevelAverage, "Level Average", 1)

// Like KREAL, but with the kfCurvature flag, which KREAL cannot carry. The parameter key comes
// last because the calls below pair an array element with its key name, and the default is 0 for
// every coefficient.
#define CURVE(T, m, key) {key, ktReal, kfCurvature, 0, OFF(T, m, double), 0.0, nullptr, 0, 0}

using M = TMainSettings;
// Opened is a constant here: kfConst with the value 1 and no member behind it, so its offset of 0
// does not point at a field of that name. The window rectangle uses the same key names as WINS but
// lives in Rect, under other field names, which is why it is spelled out.
const TKey kMain[] = {
    {"Opened", ktBool, kfConst, 0, 0, 1, nullptr, 0, 0},
    KBOOL(M, Maximized, "Maximized", 0),
    KINT(M, Rect.left, "Window x", 10),
    KINT(M, Rect.top, "Window y", 10),
    KINT(M, Rect.width, "Window w", 790),
    KINT(M, Rect.height, "Window d", 560),
    KSTR(M, LastOpenPath, "Last open path", ""),
    KSTR(M, LastSavePath, "Last Save path", ""),
    KSTR(M, LastImportPath, "Last import path", ""),
    KSTR(M, LastExportPath, "Last export path", ""),
    KINT(M, MessageLevel, "Message level", 3),
    KINT(M, Aperture, "Aperture", 11),
    KINT(M, Aperture2, "Aperture2", 27),
    KMILLI(M, DeviationCount, "Deviation count", 3.0),
    KINT(M, NumberOfStarPixels, "Number of star pixels", 3),
    KINT(M, SearchOptions, "Search options", 0),
    KINT(M, GuiderAperture, "Guider aperture", 5),
    KMILLI(M, GuiderDeviationCount, "Guider deviation count", 2.0),
    KINT(M, GuiderNumberOfStarPixels, "Guider number of star pixels", 3),
    KINT(M, FittedStars, "Fitted stars", 15),
    KINT(M, FittedCatalogStars, "Fitted catalog stars", 20),
    KINT(M, SkippedCatalogStars, "Skipped catalog stars", 0),
    KREAL(M, DistanceLimit, "Distance limit", 0.005),
    KREAL(M, FluxLimit, "Flux limit", 0.15),
    KREAL(M, CatalogPlateSpan, "Catalog plate span", 5.0),
    KINT(M, PaintOptions, "Paint options", 73),
    KBOOL(M, ShowTabs, "Show tabs", 0),
    KBOOL(M, ShowCenterCross, "Show center cross", 0),
    KBOOL(M, DarkSkin, "Dark skin", 0),
    KBOOL(M, Trace, "Trace", 0),
    KBOOL(M, CheckVersion, "Check version", 1),
    KSTR(M, UpdateHost, "Update host", ""),
    KSTR(M, DownloadAddress, "Download address", ""),
};

// The shortest kind of table: the window keys plus one setting. With WIN there is only a position,
// starting at 100, 80, and no size to keep.
const TKey kHistogram[] = {
    WIN(THistogramSettings, 100, 80),
    KINT(THistogramSettings, AutoHistogramType, "Auto Histogram type", 4),
};

using I = TImagerSettings;
// Key names need to be unique only within their own section: Stream Quality and Stream Codec occur
// again in kContext. Within this table the prefixes from FRAME_KIND do that work, keeping
// "Options" apart from "Light Options" and the rest. The guiding pieces come in another order than
// in kGuider, so the two lists cannot be merged into one macro without changing the order written.
const TKey kImager[] = {
    WIN(I, 20, 40),
    ROLE(I),
    KINT(I, Options, "Options", 128),
    KREAL(I, ExposureTime, "Exposure Time", 1.0),
    KINT(I, FrameType, "Frame Type", 1),
    KREAL(I, PreflashTime, "Preflash Time", 0.0),
    KINT(I, PreflashNumClears, "Preflash Num Clears", 2),
    FRAME_KIND(I, Light, "Light"),
    FRAME_KIND(I, Dark, "Dark"),
    FRAME_KIND(I, Flat, "Flat"),
    FRAME_KIND(I, Bias, "Bias"),
    FRAME_KIND(I, Stream, "Stream"),
    KINT(I, StreamQuality, "Stream Quality", 75),
    KSTR(I, StreamCodec, "Stream Codec", ""),
    KSTR(I, SeriesSoundFile, "Series Sound File", ""),
    KSTR(I, SeriesPath, "Series Path", ""),
    KREAL(I, FocusExposureTime, "Focus Exposure Time", 2.0),
    KINT(I, AutofocusSteps, "Autofocus Steps", 10),
    KBOOL(I, FocusByFWHM, "Focus by FWHM", 0),
    KREAL(I, SetTemperature, "Set Temperature", 25.0),
    KREAL(I, MaxDT, "Max dT", 3.0),
    KINT(I, Heating, "Heating", 100),
    KINT(I, Fan, "Fan", 100),
    KCARD(I, GuidingFrame, "Guiding Frame", 1),
    GUIDE_MINMAX(I),
    GUIDE_MID(I),
    GUIDE_TAIL(I),
    KREAL(I, CalibrateExposureTime, "Calibrate exposure time", 3.0),
    GUIDE_CALPULSE(I),
    KBOOL(I, CompactFileNames, "Compact File Names", 0),
};

using G = TGuiderSettings;
// Options is written out to carry kfClearBits with the mask 12, which is bits 2 and 3. A value of
// 13 (8 + 4 + 1) with those bits cleared is 1. The default of 0 has neither bit, and a new default
// should keep them clear too. Guide Star X and Y have to stay between GUIDE_MID and GUIDE_TAIL to
// keep the order of the file.
const TKey kGuider[] = {
    WINS(G, 40, 50, 512, 750),
    ROLE(G),
    {"Options", ktInt, kfClearBits, 0, OFF(G, Options, int32_t), 0, nullptr, 12, 0},
    KBOOL(G, LeftPaneVisible, "Left Pane Visible", 1),
    KINT(G, HorizontalSplitPosition1, "Horizontal Split Position 1", 200),
    KINT(G, HorizontalSplitPosition2, "Horizontal Split Position 2", 300),
    KCARD(G, GuiderDevice, "Guider Device", 1),
    KCARD(G, GuiderMethod, "Guider Method", 1),
    KREAL(G, GuiderExposureTime, "Guider Exposure Time", 5.0),
    KREAL(G, SettleTime, "Settle Time", 1.0),
    GUIDE_MINMAX(G),
    GUIDE_CALPULSE(G),
    GUIDE_MID(G),
    KREAL(G, GuideStarX, "Guide Star X", 0.0),
    KREAL(G, GuideStarY, "Guide Star Y", 0.0),
    GUIDE_TAIL(G),
    KINT(G, NoGoPosX, "NoGoPosX", 0),
    KINT(G, NoGoPosY, "NoGoPosY", 0),
    KINT(G, NoGoSizeW, "NoGoSizeW", 640),
    KINT(G, NoGoSizeD, "NoGoSizeD", 480),
    KINT(G, AlertPosX, "AlertPosX", 0),
    KINT(G, AlertPosY, "AlertPosY", 0),
    KINT(G, AlertSizeW, "AlertSizeW", 640),
    KINT(G, AlertSizeD, "AlertSizeD", 480),
    KBOOL(G, DoNotGuideWhenGuarding, "DoNotGuideWhenGuarding", 0),
};

using C = TContextSettings;
// The two binning rows are written out because KINT has no room for kfClamp and its bounds. With
// bounds of 1 and INT32_MAX, a value of 0 or -3 is held to 1, while 4 stays as it is. The exposure
// keys have the word Context in their text although the fields do not, so a key cannot be derived
// from its field name.
const TKey kContext[] = {
    WINS(C, 60, 60, 512, 384),
    ROLE(C),
    KBOOL(C, LeftPaneVisible, "Left Pane Visible", 1),
    KREAL(C, ExposureTime, "Context Exposure Time", 1.0),
    KREAL(C, ExposureDelay, "Context Exposure Delay", 10.0),
    KREAL(C, MaximumAutoExposureTime, "Maximum Auto Exposure Time", 5.0),
    KBOOL(C, AutoExposureTime, "Auto Exposure Time", 1),
    KCARD(C, AutoExposureMean, "Auto Exposure Mean", 8192),
    KREAL(C, Brightness, "Brightness", 0.0),
    KREAL(C, Contrast, "Contrast", 0.0),
    // The binned chip size divides by the binning: never below 1.
    {"BinningX", ktInt, kfClamp, 0, OFF(C, BinningX, int32_t), 1, nullptr, 1, INT32_MAX},
    {"BinningY", ktInt, kfClamp, 0, OFF(C, BinningY, int32_t), 1, nullptr, 1, INT32_MAX},
    KINT(C, FrameX, "FrameX", 0),
    KINT(C, FrameY, "FrameY", 0),
    KINT(C, FrameW, "FrameW", 640),
    KINT(C, FrameD, "FrameD", 480),
    KINT(C, Gamma, "Gamma", 0),
    KSTR(C, StreamFileName, "Stream File Name", ""),
    KINT(C, StreamQuality, "Stream Quality", 75),
    KSTR(C, StreamCodec, "Stream Codec", ""),
};

using Cal = TCalibrationSettings;
// Options starts at 512, which is bit 9, and its clear mask is 1: a value of 513 with the mask
// applied is 512 again. The spellings "HDR threhold" and "Median Offest" are the key text as it
// stands in settings files. Changing either makes it a different key, and values saved under the
// present one would no longer match it.
const TKey kCalibration[] = {
    WIN(Cal, 80, 70),
    {"Options", ktInt, kfClearBits, 0, OFF(Cal, Options, int32_t), 512, nullptr, 1, 0},
    KINT(Cal, HDRThreshold, "HDR threhold", 3600),
    KREAL(Cal, HDRk, "HDR k", 21.2),
    KINT(Cal, HDRq, "HDR q", -1900),
    KINT(Cal, MedianRadius, "Median Radius", 15),
    KINT(Cal, MedianOffset, "Median Offest", 1000),
    KSTR(Cal, SaveFolder, "Save Folder", ""),
    KSTR(Cal, SaveNameSuffix, "Save Name Suffix", ""),
};

// TWindowOnlySettings also serves kMath, kFind and kOCLEditor. A table holds offsets and defaults
// but no pointer to an object, so several sections can share one type and still open at different
// places.
const TKey kFITSEditor[] = {WINS(TWindowOnlySettings, 220, 140, 320, 320)};

using NF = TNewFITSSettings;
// The window keys are spelled out because Maximized is a constant 0 here with no field behind it.
// The two header masks are 64 bits wide: the default 0x1801003FF sets bits 0 to 9, 20, 31 and 32,
// and bit 32 would be lost in a KCARD member. The clear mask 0x3C000 covers bits 14 to 17, none of
// which the default sets. A longitude of 361 and a latitude of 91 lie outside the valid degrees,
// so they cannot be confused with a real site, as 0, 0 could.
const TKey kNewFITS[] = {
    KBOOL(NF, Window.Opened, "Opened", 0),
    {"Maximized", ktBool, kfConst, 0, 0, 0, nullptr, 0, 0},
    KINT(NF, Window.x, "Window x", 200),
    KINT(NF, Window.y, "Window y", 130),
    KINT(NF, Window.w, "Window w", 300),
    KINT(NF, Window.d, "Window d", 300),
    {"Defined Headers", ktCard64, kfClearBits, 0, OFF(NF, DefinedHeaders, uint64_t), double(0x1801003FFull),
     nullptr, 0x3C000, 0},
    {"Auto Update Headers", ktCard64, 0, 0, OFF(NF, AutoUpdateHeaders, uint64_t), 0, nullptr, 0, 0},
    KSTR(NF, Object, "Object", ""),
    KREAL(NF, PixelWidth, "Pixel Width", 10.0),
    KREAL(NF, PixelDepth, "Pixel Depth", 10.0),
    KREAL(NF, FocalLength, "Focal Length", 1000.0),
    KREAL(NF, Longitude, "Longitude", 361.0),
    KREAL(NF, Latitude, "Latitude", 91.0),
    KREAL(NF, Elevation, "Elevation", -1.0),
    KREAL(NF, LongitudeDeg, "Longitude Deg", 361.0),
    KREAL(NF, LatitudeDeg, "Latitude Deg", 91.0),
    KSTR(NF, Telescope, "Telescope", ""),
    KSTR(NF, Instrument, "Instrument", ""),
    KSTR(NF, Observer, "Observer", ""),
    KSTR(NF, Observatory, "Observatory", ""),
};

// Nothing but the three window keys. A first setting of its own would need a new settings type,
// since TWindowOnlySettings is shared with other sections.
const TKey kMath[] = {WIN(TWindowOnlySettings, 180, 120)};

// Opacity and Cursor Space are plain integers without kfClamp, so this table states a default for
// them but no bounds.
const TKey kImageInfo[] = {
    WIN(TImageInfoSettings, 240, 150),
    KINT(TImageInfoSettings, Opacity, "Opacity", 75),
    KINT(TImageInfoSettings, CursorSpace, "Cursor Space", 8),
    KBOOL(TImageInfoSettings, ShowPixelPopUp, "Show Pixel PopUp", 0),
};

// Both strings start empty. Their longest length comes from the arrays in TPaletteSettings, so
// enlarging an array there is enough and nothing here needs to follow.
const TKey kPalette[] = {
    WIN(TPaletteSettings, 120, 90),
    KSTR(TPaletteSettings, ActivePalette, "Active Palette", ""),
    KSTR(TPaletteSettings, PaletteFilePath, "Palette File Path", ""),
};

// A sizeable window with one setting. The last two arguments of WINS are the width, 400, and the
// depth, 300, in that order.
const TKey kProfile[] = {
    WINS(TProfileSettings, 260, 160, 400, 300),
    KBOOL(TProfileSettings, ScaleProfiles, "Scale Profiles", 0),
};

// Split Position starts at 240, inside the default width of 400. When the default window size is
// changed, check that the split still falls within it.
const TKey kGradient[] = {
    WINS(TGradientSettings, 280, 170, 400, 300),
    KINT(TGradientSettings, SplitPosition, "Split Position", 240),
};

// Image Zoom is clamped to -7 through 7: a value of 9 is held to 7 and -20 to -7, while the
// default 0 sits in the middle. The photometry section has a key of the same name without these
// bounds, so the limit belongs to this row and not to the key name.
const TKey kTransform[] = {
    WIN(TTransformSettings, 160, 110),
    {"Image Zoom", ktInt, kfClamp, 0, OFF(TTransformSettings, ImageZoom, int32_t), 0, nullptr, -7, 7},
    TRANSFORM(TTransformSettings),
};

// Has the same transform keys as kTransform but no Image Zoom. It uses a settings type of its own,
// so the offsets of the two tables are not interchangeable even where the keys agree.
const TKey kNewTransform[] = {
    WIN(TNewTransformSettings, 140, 100),
    TRANSFORM(TNewTransformSettings),
};

// Shares several keys with the combining tables but not the 32-bit, cropping and averaging ones.
// That is why it lists its keys itself instead of using COMBINE.
const TKey kBlink[] = {
    WINS(TBlinkSettings, 300, 180, 384, 256),
    KINT(TBlinkSettings, SplitPosition, "Split Position", 256),
    STRETCH(TBlinkSettings),
    KBOOL(TBlinkSettings, AllowRotation, "Allow Rotation", 0),
};

// This table and the next two share one settings type and one set of keys. Only the starting
// position differs, moving by 20 and 10 each time (320, 190, then 340, 200, then 360, 210), so the
// windows do not open exactly on top of each other.
const TKey kImageAdd[] = {WINS(TCombineSettings, 320, 190, 384, 256), COMBINE(TCombineSettings)};
const TKey kRGBAdd[] = {WINS(TCombineSettings, 340, 200, 384, 256), COMBINE(TCombineSettings)};
const TKey kRGBCombine[] = {WINS(TCombineSettings, 360, 210, 384, 256), COMBINE(TCombineSettings)};

using A = TAstrometrySettings;
// The last 23 rows carry kfCurvature: the file name, the two field sizes and ten coefficients each
// for X and Y. Folder, To Image and Defined are ordinary keys without the flag. The coefficient
// keys tie each index to a term, the same way for both arrays: index 2 is x_x2y and y_x2y, index 9
// is x_c and y_c. Code that evaluates the arrays must use this order, and swapping two keys would
// silently exchange coefficients. The Manual Match rectangle has keys of its own because "Window
// x" and the others are already taken in this section.
const TKey kAstrometry[] = {
    WINS(A, 380, 220, 384, 256),
    KREAL(A, LimitMagnitude, "Limit magnitude", 30.0),
    KINT(A, CatalogType, "Catalog Type", 0),
    KSTR(A, CatalogPath, "CatalogPath", ""),
    KREAL(A, CatalogLimitMagnitude, "Catalog limit magnitude", 100.0),
    KINT(A, CatalogType2, "Catalog Type 2", 0),
    KSTR(A, CatalogPath2, "CatalogPath 2", ""),
    KREAL(A, CatalogLimitMagnitude2, "Catalog limit magnitude 2", 100.0),
    KSTR(A, FieldCurvatureFolder, "Field Curvature Folder", ""),
    KINT(A, ManualMatchX, "Manual Match X", 400),
    KINT(A, ManualMatchY, "Manual Match Y", 400),
    KINT(A, ManualMatchW, "Manual Match W", 640),
    KINT(A, ManualMatchD, "Manual Match D", 400),
    KSTR(A, NeuralNetworkFindStarFolder, "Neural Network Find Star Folder", ""),
    KBOOL(A, NeuralNetworkFindStars, "Neural Network Find Stars", 0),
    KBOOL(A, ManualMatchMaximized, "Manual Match Maximized", 0),
    KBOOL(A, ManualMatchAutoToggle, "Manual Match Auto Toggle", 1),
    KBOOL(A, FieldCurvatureToImage, "Field Curvature To Image", 1),
    KBOOL(A, FieldCurvatureDefined, "Field Curvature Defined", 0),
    {"Field Curvature File Name", ktStr, kfCurvature, uint32_t(sizeof(A::FieldCurvatureFileName) - 1),
     offsetof(A, FieldCurvatureFileName), 0, "", 0, 0},
    {"field_width", ktInt, kfCurvature, 0, OFF(A, FieldCurvature.FieldWidth, int32_t), 0, nullptr, 0, 0},
    {"field_depth", ktInt, kfCurvature, 0, OFF(A, FieldCurvature.FieldDepth, int32_t), 0, nullptr, 0, 0},
    CURVE(A, FieldCurvature.X[0], "x_x3"), CURVE(A, FieldCurvature.X[1], "x_y3"),
    CURVE(A, FieldCurvature.X[2], "x_x2y"), CURVE(A, FieldCurvature.X[3], "x_xy2"),
    CURVE(A, FieldCurvature.X[4], "x_x2"), CURVE(A, FieldCurvature.X[5], "x_y2"),
    CURVE(A, FieldCurvature.X[6], "x_xy"), CURVE(A, FieldCurvature.X[7], "x_x"),
    CURVE(A, FieldCurvature.X[8], "x_y"), CURVE(A, FieldCurvature.X[9], "x_c"),
    CURVE(A, FieldCurvature.Y[0], "y_x3"), CURVE(A, FieldCurvature.Y[1], "y_y3"),
    CURVE(A, FieldCurvature.Y[2], "y_x2y"), CURVE(A, FieldCurvature.Y[3], "y_xy2"),
    CURVE(A, FieldCurvature.Y[4], "y_x2"), CURVE(A, FieldCurvature.Y[5], "y_y2"),
    CURVE(A, FieldCurvature.Y[6], "y_xy"), CURVE(A, FieldCurvature.Y[7], "y_x"),
    CURVE(A, FieldCurvature.Y[8], "y_y"), CURVE(A, FieldCurvature.Y[9], "y_c"),
};

using P = TPhotometrySettings;
// The ten aperture radii rise from 2.0 to 13.426 and stay below the inner radius of 20, which is
// below the outer radius of 30. Keep that order when changing defaults. Image Format carries
// kfRange with 0 and 3, a different flag from kfClamp, so do not swap one for the other. The
// colours are unsigned because Color Star has its top byte set and would not fit a signed 32-bit
// value. The space at the end of the Comment Prefix default is part of the value.
const TKey kPhotometry[] = {
    // Large enough for its tool bar, both rows and the tool strips above the
    // list and the sheets (600 x 400 left the star sheet no rows).
    WINS(P, 100, 60, 900, 640),
    KINT(P, HorizontalSplitPosition, "Horizontal Split Position", 280),
    KINT(P, VerticalSplitPosition1a, "Vertical Split Position 1a", 200),
    KINT(P, VerticalSplitPosition1b, "Vertical Split Position 1b", 560),
    KINT(P, VerticalSplitPosition2a, "Vertical Split Position 2a", 200),
    KINT(P, VerticalSplitPosition2b, "Vertical Split Position 2b", 560),
    KREAL(P, InnerRadius, "Inner radius", 20.0),
    KREAL(P, OuterRadius, "Outer radius", 30.0),
    KREAL(P, ApertureRadius[0], "Aperture radius 0", 2.0),
    KREAL(P, ApertureRadius[1], "Aperture radius 1", 2.77),
    KREAL(P, ApertureRadius[2], "Aperture radius 2", 3.664),
    KREAL(P, ApertureRadius[3], "Aperture radius 3", 4.684),
    KREAL(P, ApertureRadius[4], "Aperture radius 4", 5.828),
    KREAL(P, ApertureRadius[5], "Aperture radius 5", 7.098),
    KREAL(P, ApertureRadius[6], "Aperture radius 6", 8.493),
    KREAL(P, ApertureRadius[7], "Aperture radius 7", 10.012),
    KREAL(P, ApertureRadius[8], "Aperture radius 8", 11.657),
    KREAL(P, ApertureRadius[9], "Aperture radius 9", 13.426),
    KREAL(P, AutoRadiusRMSLimit, "Auto radius RMS limit", 2.0),
    KREAL(P, MinimalAutoRadius, "Minimal auto radius", 2.0),
    KINT(P, VarApertureIndex, "Var Aperture index", 5),
    KINT(P, CmpApertureIndex, "Cmp Aperture index", 5),
    KINT(P, ChkApertureIndex, "Chk Aperture index", 5),
    KINT(P, StarMaskIterations, "Star Mask Iterations", 2),
    KINT(P, FrameKeepOutBorder, "Frame Keep Out Border", 2),
    KCARD(P, RMSPaneNumStars, "RMS Pane Num Stars", 5000),
    KCARD(P, ColorVar, "Color VAR", 0x0000DF),
    KCARD(P, ColorCmp, "Color CMP", 0x00DF00),
    KCARD(P, ColorChk, "Color CHK", 0xDF00DF),
    KCARD(P, ColorStar, "Color Star", 0xFF7F7F7Fu),
    KCARD(P, ColorBackgroundRing, "Color Background Ring", 0xDF0000),
    KSTR(P, ReportFolder, "Report Folder", ""),
    KSTR(P, PhotometryTaskFolder, "Photometry Task Folder", ""),
    KSTR(P, CSVFolder, "CSV Folder", ""),
    KCARD(P, CSVNumStars, "CSV Num Stars", 50000),
    KINT(P, CSVOptions, "CSV Options", 317),
    KINT(P, ImageZoom, "Image Zoom", 0),
    {"Image Format", ktCard, kfRange, 0, OFF(P, ImageFormat, uint32_t), 0, nullptr, 0, 3},
    KSTR(P, FieldDescriptionFolder, "Field Description Folder", ""),
    KSTR(P, UserComment, "User Comment", ""),
    KSTR(P, CommentPrefix, "Comment Prefix", "# "),
    KSTR(P, AAVSOObsCode, "AAVSO ObsCode", ""),
    KSTR(P, AAVSOObsType, "AAVSO ObsType", "CCD"),
    KBOOL(P, CatalogLookupMaximized, "Catalog Lookup Maximized", 0),
    KINT(P, CatalogLookupX, "Catalog Lookup Rect x", 500),
    KINT(P, CatalogLookupY, "Catalog Lookup Rect y", 500),
    KINT(P, CatalogLookupW, "Catalog Lookup Rect w", 270),  // 250 cannot show the window's title
    KINT(P, CatalogLookupD, "Catalog Lookup Rect d", 250),
    KREAL(P, VSXLimitMag, "VSX Limit Mag", 100.0),
    KSTR(P, VSXServer, "VSX Server", "https://www.aavso.org"),
    KSTR(P, VSXCAFile, "VSX CA File", ""),
    KSTR(P, NeuralNetworkLearningSetFolder, "Neural Network Learning Set Folder", ""),
    KSTR(P, NeuralNetworkFindVariablesPath, "Neural Network Find Variables Path", ""),
    KCARD(P, NeuralNetworkIterations, "Neural Network Iterations", 30),
    KCARD(P, NeuralNetworkBatchSize, "Neural Network BatchSize", 30),
    KREAL(P, NeuralNetworkLearningRate, "Neural Network LearningRate", 0.25),
    KREAL(P, NeuralNetworkRegularization, "Neural Network Regularization", 0.0),
    KBOOL(P, RobustMean, "Robust Mean", 0),
    KBOOL(P, AppendDate, "Append Date", 0),
    KBOOL(P, AppendTime, "Append Time", 0),
    KBOOL(P, AppendFilter, "Append Filter", 0),
    KBOOL(P, ConvertToHJD, "Convert To HJD", 1),
    KBOOL(P, AAVSOFormat, "AAVSO Format", 0),
    KBOOL(P, IncludeComments, "Include Comments", 1),
    KBOOL(P, IncludeMetadata, "Include Metadata", 0),
    KBOOL(P, AlsoSaveImage, "Also Save Image", 1),
    KBOOL(P, SameImageName, "Same Image Name", 1),
    KBOOL(P, OverwriteExistingReport, "Overwrite Existing Report", 1),
    KBOOL(P, OverwriteExistingCSV, "Overwrite Existing CSV", 1),
    KBOOL(P, OneAperture, "One Aperture", 1),
    KBOOL(P, ShowAirMass, "Show Air Mass", 1),
    KBOOL(P, ShowFWHMX, "Show FWHM X", 0),
    KBOOL(P, ShowFWHMY, "Show FWHM Y", 0),
    KBOOL(P, ShowDeviation, "Show Deviation", 1),
    KBOOL(P, ShowLegend, "Show Legend", 1),
    KBOOL(P, UseFlux, "Use Flux", 0),
    KBOOL(P, AddCameraImages, "Add Camera Images", 0),
    KCARD(P, VariabilityDetection, "Variability Detection", 1),
    KBOOL(P, UseLogScale, "Use Log Scale", 0),
    KBOOL(P, ForwardPlateParameters, "Forward Plate Parameters", 0),
    STRETCH(P),
    KBOOL(P, NeuralNetworkLearning, "Neural Network Learning", 0),
};

using T = TTelescopeSettings;
// The alias T declared just above does not disturb the macros, whose own parameter T is replaced
// before the compiler looks up any name. As in kNewFITS, 361 and 91 are impossible coordinates.
// The two limits start at 0 with their sounds switched off.
const TKey kTelescope[] = {
    WIN(T, 420, 240),
    KREAL(T, Longitude, "Longitude", 361.0),
    KREAL(T, Latitude, "Latitude", 91.0),
    KSTR(T, LimitSoundFile, "Limit Sound File", ""),
    KBOOL(T, SwapRAButtons, "Swap RA buttons", 0),
    KBOOL(T, SwapDecButtons, "Swap Dec buttons", 0),
    KREAL(T, AltitudeLimit, "Altitude Limit", 0.0),
    KBOOL(T, AltitudeSoundOn, "Altitude Sound On", 0),
    KBOOL(T, AltitudeLessThan, "Altitude Less Than", 1),
    KREAL(T, AzimuthLimit, "Azimuth Limit", 0.0),
    KBOOL(T, AzimuthSoundOn, "Azimuth Sound On", 0),
    KBOOL(T, AzimuthLessThan, "Azimuth Less Than", 1),
    DRIVER(T),
};

using D = TDomeSettings;
// The five lengths are float members, hence KFLOAT. The default 0.1 for GEM Offset has no exact
// float form, so the stored value differs slightly from the double in the table, and an equality
// test between the two would fail.
const TKey kDome[] = {
    WIN(D, 460, 250),
    KFLOAT(D, DomeRadius, "Dome Radius", 1.0),
    KFLOAT(D, MountCenterX, "Mount Center X", 0.0),
    KFLOAT(D, MountCenterY, "Mount Center Y", 0.0),
    KFLOAT(D, MountCenterZ, "Mount Center Z", 0.0),
    KFLOAT(D, GEMOffset, "GEM Offset", 0.1),
    KINT(D, Hemisphere, "Hemisphere", 0),
    KBOOL(D, SyncToTelescope, "Sync to Telescope", 1),
    KBOOL(D, PierSideFromTelescope, "Pier Side from Telescope", 1),
    DRIVER(D),
};

// Sync Time Threshold is a double, so its 0.1 is kept as the same double value that the table
// holds, unlike the float fields of kDome.
const TKey kGPS[] = {
    WIN(TGPSSettings, 500, 270),
    KREAL(TGPSSettings, SyncTimeThreshold, "Sync Time Threshold", 0.1),
    KBOOL(TGPSSettings, SyncPCTime, "Sync PC Time", 1),
    DRIVER(TGPSSettings),
};

// Backlash is a signed integer here, whereas the guiding keys Backlash RA and Backlash Dec are
// doubles. The similar names do not imply the same type code.
const TKey kFocuser[] = {
    WIN(TFocuserSettings, 480, 260),
    KINT(TFocuserSettings, Backlash, "Backlash", 0),
    KINT(TFocuserSettings, TempCompSteps, "Temp Comp Steps", 0),
    KBOOL(TFocuserSettings, TempCompEnabled, "Temp Comp Enabled", 0),
    DRIVER(TFocuserSettings),
};

// Only a position is kept, so the table has three rows, while the table after it has six with the
// same settings type.
const TKey kFind[] = {WIN(TWindowOnlySettings, 520, 280)};
const TKey kOCLEditor[] = {WINS(TWindowOnlySettings, 540, 300, 620, 300)};

using W = TWebServerSettings;
// The server listens on the loopback addresses at unprivileged ports until
// the user widens it.
const TKey kWebServer[] = {
    WINS(W, 580, 330, 620, 300),
    KCARD(W, MaxConnections, "Max Connections", 32),
    KCARD(W, HTTPPort, "HTTP Port", 8080),
    KCARD(W, HTTPSPort, "HTTPS Port", 8443),
    KSTR(W, CertificateName, "Certificate Name", ""),
    KSTR(W, CertificateKeyFile, "Certificate Key File", ""),
    {"IPv4 Address", ktAddr4, 0, 0, offsetof(W, IPv4Address), 0, "127.0.0.1", 0, 0},
    {"IPv6 Address", ktAddr6, 0, 0, offsetof(W, IPv6Address), 0, "::1", 0, 0},
    KCARD(W, DefaultAccess, "Default Access", 1),
    KSTR(W, LocalStoragePath, "Local Storage Path", ""),
    KBOOL(W, RunState, "Run State", 0),
    KBOOL(W, LocalStorageEnabled, "Local Storage Enabled", 0),
    KBOOL(W, RemoteAdministrationEnabled, "Remote Administration Enabled", 0),
    KBOOL(W, HTTPEnabled, "HTTP Enabled", 1),
    KBOOL(W, HTTPSEnabled, "HTTPS Enabled", 0),
    KBOOL(W, RedirectToHTTPS, "Redirect To HTTPS", 0),
    KBOOL(W, IPv4Enabled, "IPv4 Enabled", 1),
    KBOOL(W, IPv6Enabled, "IPv6 Enabled", 0),
};

// Counts the rows at compile time, so a key added to a table is picked up without further edits.
// The argument must be the array itself: with a pointer, sizeof would give the pointer's size and
// a wrong count. kFind, for example, comes out as 3.
#define SECTION(name, table, sizeable) {name, table, uint32_t(sizeof(table) / sizeof(table[0])), sizeable}

}  // namespace

// The tables above are local to this source file and are reached through this array. Rows are
// matched by position, so a new section needs its row at the place its number has in the section
// list behind wsSectionCount. Too many rows fail to compile, but a missing one only leaves a
// zeroed entry at the end, with a null name. "MRU Files" has no table and a count of 0: a walk
// over its keys visits nothing, so its contents have to be handled apart from these tables.
const TSectionTable kSectionTables[wsSectionCount] = {
    SECTION("TAVO", kMain, true),
    {"MRU Files", nullptr, 0, false},
    SECTION("Histogram Tool", kHistogram, false),
    SECTION("Imaging Camera Tool", kImager, false),
    SECTION("Guiding Camera Tool", kGuider, true),
    SECTION("Context Camera Tool", kContext, true),
    SECTION("Calibration Tool", kCalibration, false),
    SECTION("FITS Header Editor Tool", kFITSEditor, true),
    SECTION("New FITS Parameters Tool", kNewFITS, true),
    SECTION("Math Tool", kMath, false),
    SECTION("Image Info Tool", kImageInfo, false),
    SECTION("Palette Tool", kPalette, false),
    SECTION("Image Profile Tool", kProfile, true),
    SECTION("Gradient Removal Tool", kGradient, true),
    SECTION("Image Transform Tool", kTransform, false),
    SECTION("New Image Transform Tool", kNewTransform, false),
    SECTION("Image Blink Tool", kBlink, true),
    SECTION("Image Add Tool", kImageAdd, true),
    SECTION("RGB Add Tool", kRGBAdd, true),
    SECTION("RGB Combine Tool", kRGBCombine, true),
    SECTION("Astrometry Tool", kAstrometry, true),
    SECTION("Photometry Tool", kPhotometry, true),
    SECTION("Telescope Control Tool", kTelescope, false),
    SECTION("Dome Control Tool", kDome, false),
    SECTION("GPS Tool", kGPS, false),
    SECTION("Focuser Tool", kFocuser, false),
    SECTION("Find Tool", kFind, false),
    SECTION("OCL Editor Tool", kOCLEditor, true),
    SECTION("Web Server Tool", kWebServer, true),
};

}  // namespace appcore
