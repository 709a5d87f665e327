// The save-as job: every image of a set written under a name built from a
// base name, the exposure date, the filter and an ordinal number.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/export.h"
#include "image/pixels.h"
#include "imagesets/jobs.h"
#include "shell/toolwin.h"
#include "runlib/FIOR.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "views/vimage.h"
#include "win/atomicfile.h"
#include "views/vmsg_.h"

namespace qimgset {

namespace {

const char kSaveTitle[] = "Save As all images in set";
const char kFileExists[] = "File already exists:";
const char kSameName[] = "Two images of the set would get the same file name:";
const char kNameTooLong[] = "The file name is too long:";
const char* const kFormats[] = {"FITS", "JPG (JPEG)", "BMP", "PNG", "PNG 16bit", "TIF (TIFF)", "TIF (TIFF) 16bit"};

void Append(std::string& s, const char* sep, BOOLEAN compact) {
  if (!compact) s += sep;
}

void AppendNumber(std::string& s, uint64_t n, int digits) {
  char t[32];
  std::snprintf(t, sizeof t, "%0*llu", digits, static_cast<unsigned long long>(n));
  s += t;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const char* SaveAsExtension(const TSaveAsValues& v) {
  switch (v.format) {
    case 2: return "jpg";
    case 3: return "bmp";
    case 4: case 5: return "png";
    case 6: case 7: return "tif";
    default: return v.compact ? "fit" : "fits";
  }
}

BOOLEAN BuildSaveAsPath(const TSaveAsValues& v, const qimg::CPixels* image, uint32_t k, uint32_t high, char* path) {
  const BOOLEAN c = v.compact;
  std::string s = v.folder;
  if (!s.empty() && s.back() != '/') s += '/';
  s += v.fileName;
  const SYSTEMTIME& t = image->ExposureBegin;
  if (v.appendDate && t.wYear != 0) {
    Append(s, "_", c);
    AppendNumber(s, t.wYear, 4);
    Append(s, "-", c);
    AppendNumber(s, t.wMonth, 2);
    Append(s, "-", c);
    AppendNumber(s, t.wDay, 2);
    Append(s, "_", c);
    AppendNumber(s, t.wHour, 2);
    Append(s, "-", c);
    AppendNumber(s, t.wMinute, 2);
    Append(s, "-", c);
    AppendNumber(s, t.wSecond, 2);
  }
  if (v.appendFilter) {
    Append(s, "_", c);
    // The filter comes from the file: it must not name another folder.
    for (size_t i = 0; i < sizeof image->Filter && image->Filter[i]; ++i) {
      const unsigned char ch = static_cast<unsigned char>(image->Filter[i]);
      s += (ch == '/' || ch < 32 || ch == 127) ? '_' : char(ch);
    }
  }
  if (v.appendOrdinal) {
    Append(s, "_", c);
    AppendNumber(s, uint64_t(v.ordinalStart) + k, c ? 3 : 4);
  }
  s += '.';
  s += SaveAsExtension(v);
  if (s.size() > high) {
    Str::CopyA(high, path, high, s.c_str());
    return FALSE;
  }
  std::memcpy(path, s.c_str(), s.size() + 1);
  return TRUE;
}

namespace {

// The display rendering of an image as a packed DIB: 8-bit grey through the
// image's lookup table, or 24-bit from the colour planes'. Row 0 of the image
// is the DIB's first (bottom) row, as the image view shows it.
vimage::TBitmapInfoHeader* DisplayDIB(qimg::CPixels* image) {
  image->SwapIn();
  if (!image->HasPixels()) return nullptr;
  const bool colour = image->IsColor();
  qimg::CPixels* planes[3] = {colour ? image->Red : image, colour ? image->Green : image,
                              colour ? image->Blue : image};
  for (qimg::CPixels* p : planes)
    if (!p->LookupTable) p->CalculateLookupTable();
  const uint32_t w = uint32_t(image->Width), h = uint32_t(image->Depth);
  const uint32_t bits = colour ? 24 : 8;
  void* block = nullptr;
  Storage::Allocate(&block, qimg::CalcDIBSize(int32_t(w), int32_t(h), bits));
  auto* dib = static_cast<vimage::TBitmapInfoHeader*>(block);
  qimg::InitBitmapInfo(dib, w, h, bits, TRUE);
  uint8_t* rows = qimg::DIBBits(dib);
  const uint32_t stride = ((w * bits / 8) + 3) & ~3u;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = rows + size_t(y) * stride;
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      for (uint32_t c = 0; c < (colour ? 3u : 1u); ++c) {
        qimg::CPixels* p = planes[colour ? 2 - c : 0];  // blue, green, red
        const uint8_t v = p->BytesPerPixel == 4 ? p->Lookup32(static_cast<const uint32_t*>(p->Data) + i)
                                                : p->Lookup16(static_cast<const uint16_t*>(p->Data) + i);
        row[colour ? x * 3 + c : x] = v;
      }
    }
  }
  return dib;
}

// Raster pictures through the image model's encoders and the atomic writer:
// without overwrite only a new file is made, and a save killed half way
// leaves a temporary that the next save of the name removes.
BOOLEAN WriteRaster(qimg::CPixels* image, const TSaveAsValues& v, const char* path, int* err) {
  *err = 0;
  const vimage::TImageFormat format = v.format == 2 ? vimage::ifJPEG
                                      : v.format == 3 ? vimage::ifBMP
                                      : (v.format == 4 || v.format == 5) ? vimage::ifPNG
                                                                          : vimage::ifTIFF;
  const uint32_t option = format == vimage::ifJPEG ? 75 : qimg::ExportOption(format);
  const uint32_t high = uint32_t(strlen(path));
  if (v.format == 5 || v.format == 7) return qimg::ExportPixels16(image, high, path, format, option, v.overwrite != 0);
  vimage::TBitmapInfoHeader* dib = DisplayDIB(image);
  const BOOLEAN ok = dib && qimg::ExportDIBToFile(dib, high, path, format, option, v.overwrite != 0);
  void* d = dib;
  Storage::Free(&d);
  return ok;
}

// One image into one file; the old file is kept on any failure.
BOOLEAN WriteImage(qimg::CPixels* image, const TSaveAsValues& v, const char* path, int* err) {
  *err = 0;
  if (v.format < 2 || v.format > 7) {
    char* buffer = nullptr;
    uint64_t size = 0;
    if (!image->FormatFITS(259, path, &buffer, &size)) return FALSE;  // reported there
    // The atomic writer: replacing keeps the old file's mode and links, and
    // a save killed half way leaves a temporary file that the next save of
    // the name removes.
    *err = winfile::WriteFileAtomic(path, buffer, size_t(size), 0666, false, v.overwrite != 0);
    Storage::Free(&buffer);
    if (*err) return FALSE;
    std::memset(image->Path, 0, sizeof image->Path);
    std::memcpy(image->Path, path, strnlen(path, sizeof image->Path - 1));
    image->SetModified(false);
    // As a save does: the set lists and titles show the new name.
    if (appcore::PTAVO) appcore::PTAVO->BroadcastNotification(image, appcore::ntImageSaved);
    return TRUE;
  }
  return WriteRaster(image, v, path, err);
}

}  // namespace

uint32_t SaveImagesAs(HWND job, const TCancelByte* cancel, const TSaveAsValues& v, uint32_t count,
                      qimg::CPixels* const* images) {
  if (!count) return 0;
  // Every name first: two images under one name would overwrite each other.
  std::vector<std::string> paths(count);
  for (uint32_t k = 0; k < count; ++k) {
    char p[260];
    if (!BuildSaveAsPath(v, images[k], k, sizeof p - 1, p)) {
      appcore::ShowMessage(appcore::mtError, sizeof kNameTooLong, kNameTooLong, sizeof p - 1, p);
      return 0;
    }
    paths[k] = p;
    for (uint32_t j = 0; j < k; ++j)
      if (paths[j] == paths[k]) {
        appcore::ShowMessage(appcore::mtError, sizeof kSameName, kSameName, sizeof p - 1, p);
        return 0;
      }
  }
  uint32_t written = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const char* path = paths[k].c_str();
    char counted[64];
    std::snprintf(counted, sizeof counted, "Images written: %u", written);
    struct stat st;
    if (!v.overwrite && lstat(path, &st) == 0) {
      appcore::ShowMessage(appcore::mtError, sizeof kFileExists, kFileExists, 259, path, sizeof counted, counted);
      break;
    }
    int err = 0;
    if (!WriteImage(images[k], v, path, &err)) {
      if (err == EEXIST)
        appcore::ShowMessage(appcore::mtError, sizeof kFileExists, kFileExists, 259, path, sizeof counted, counted);
      else if (err)
        appcore::ShowMessage(appcore::mtError, sizeof qmsg::ErrorWritingFile, qmsg::ErrorWritingFile, 259, path,
                             sizeof counted, counted);
      break;
    }
    ++written;
    if (job) {
      char name[300];
      images[k]->GetName2(sizeof name, name, 32);
      SendJobProgress(job, uint32_t(uint64_t(written) * JobBarMaximum / count), sizeof name - 1, name);
    }
    if (cancel && cancel->load()) break;
  }
  if (appcore::PTAVO && !paths.empty()) {
    // The folder of the last name built.
    const std::string folder = FolderOf(paths.back());
    Str::CopyA(259, appcore::PTAVO->settings.Main.LastSavePath, uint32_t(folder.size()), folder.c_str());
  }
  return written;
}

CBackgroundSaveAs::CBackgroundSaveAs()
    : nameBox(nullptr), folderBox(nullptr), dateBox(nullptr), filterBox(nullptr), ordinalBox(nullptr),
      ordinalStart(nullptr), overwriteBox(nullptr), formatBox(nullptr), values{}, written(0) {
  startCommand = cmStartSaveAs;
}

void CBackgroundSaveAs::Init() {
  // 20 pixels wider than the layout's 248, so that the ordinal box holds
  // "2147483647"; the controls that reach the right edge grow along.
  constexpr int32_t kMore = 20;
  vcom::CRect r;
  r.Init(0, 0, 248 + kMore, 256);
  InitClient(r, 2819, kSaveTitle);
  auto check = [this](int32_t x, int32_t y, int32_t w, const char* text, BOOLEAN on) {
    auto* b = new vcont::CCheckBox;
    vcom::CRect cr;
    cr.Init(x, y, w, 20);
    b->Init(cr, uint32_t(strlen(text)), text, -1, on);
    Register(b);
    return b;
  };
  AddStatic(8, 10, 70, "File name:");
  nameBox = new vcont::CEditBox;
  r.Init(80, 8, 160 + kMore, 20);
  nameBox->Init(r, 259, "", vcont::efEmpty);
  nameBox->SetRefusedChars("/");
  Register(nameBox);
  AddStatic(8, 34, 70, "Folder:");
  folderBox = new qtool::CDirNameBox;
  r.Init(80, 32, 160 + kMore, 20);
  folderBox->Init(r, 259, appcore::PTAVO ? appcore::PTAVO->settings.Main.LastSavePath : "");
  Register(folderBox);
  dateBox = check(8, 56, 232 + kMore, "Append date and time", FALSE);
  filterBox = check(8, 80, 232 + kMore, "Append filter", FALSE);
  ordinalBox = check(8, 104, 144, "Append ordinal number", TRUE);
  ordinalStart = new vcont::CIntegerCountBox;
  r.Init(160, 104, 80 + kMore, 20);
  ordinalStart->Init(r, 0, 1, 0, 2147483647);
  Register(ordinalStart);
  overwriteBox = check(8, 128, 232 + kMore, "Overwrite existing files", FALSE);
  AddStatic(8, 154, 70, "Image format:");
  formatBox = new vcont::CComboBox;
  r.Init(80, 152, 160 + kMore, 20);
  formatBox->Init(r, 63, 0);
  for (const char* f : kFormats) formatBox->AddItem(uint32_t(strlen(f)), f, nullptr);
  formatBox->SetSelIndex(1);
  Register(formatBox);
  AddStatic(8, 180, 232 + kMore, "Processing:");
  r.Init(8, 198, 232 + kMore, 20);
  MakeBar(r);
  startButton = AddButton(8, 226, 110, cmStartSaveAs, "Save Set Images");
  AddButton(130 + kMore, 226, 110, view::cmCancel, vmsg_::_Cancel);
  AdjustRectToSystemDPI();
}

void CBackgroundSaveAs::TakeControlValues() {
  nameBox->GetText(sizeof values.fileName - 1, values.fileName);
  folderBox->GetDirName(sizeof values.folder - 1, values.folder);
  values.appendDate = dateBox->GetCheck();
  values.appendFilter = filterBox->GetCheck();
  values.appendOrdinal = ordinalBox->GetCheck();
  values.overwrite = overwriteBox->GetCheck();
  values.ordinalStart = uint32_t(ordinalStart->GetValue());
  values.format = formatBox->GetSelIndex() ? formatBox->GetSelIndex() : 1;
  values.compact = appcore::PTAVO ? appcore::PTAVO->settings.Imager.CompactFileNames != 0 : FALSE;
}

DWORD CBackgroundSaveAs::Work() {
  written = SaveImagesAs(jobWindow, &cancel, values, images.count, images.items);
  PostJobFinished(jobWindow);
  return 0;
}

}  // namespace qimgset
