// Reading and writing FITS images.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "numwork/team.h"
#include "fits/fitsdata.h"
#include "image/pixels.h"
#include "runlib/FIOR.h"
#include "win/atomicfile.h"
#include "views/vdlg.h"
#include "views/vgr.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "runlib/Storage.h"

namespace qimg {

namespace {

inline uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

void Error(const char* line1, uint32_t high, const char* name, const char* line2 = nullptr) {
  if (line2)
    appcore::ShowMessage(appcore::mtError, 256, line1, 256, line2, high, name);
  else
    appcore::ShowMessage(appcore::mtError, 256, line1, high, name);
}

// The wait cursor while a file is read on the GUI thread, back to the arrow
// on every way out; a worker's read leaves the cursor alone.
struct TWaitCursor {
  bool shown;
  TWaitCursor() : shown(appcore::PTAVO && appcore::PTAVO->OnGUIThread()) {
    if (shown) vgr::SetStockMouse(11);
  }
  ~TWaitCursor() {
    if (shown) vgr::SetStockMouse(0);
  }
};

constexpr char kClippedPixels1[] = "%llu pixels of this file lie outside 0 ... %s";
constexpr char kClippedPixels2[] = "TAVO clipped them to this range";
constexpr char kConvertedCaption[] = "Image converted on reading";
constexpr char kConverted[] = "was converted or clipped when it was read.";
constexpr char kOverwriteConverted[] = "Overwrite the file with %u-bit integer pixels?";

// Integer samples from offset on whose value bscale · raw + bzero lies outside
// the pixels' range 0 ... max and so was clipped on reading.
uint64_t CountClipped(int fd, uint64_t offset, uint64_t samples, uint32_t bytes, double bscale, double bzero) {
  const double max = bytes == 2 ? 65535.0 : 4294967295.0;
  // The usual offsets cover the whole range of the samples: nothing clipped.
  if (bscale == 1.0 && bzero == (bytes == 2 ? 32768.0 : 2147483648.0)) return 0;
  constexpr uint64_t kBlock = uint64_t(1) << 18;
  std::vector<uint8_t> raw(kBlock * bytes);
  uint64_t clipped = 0;
  for (uint64_t first = 0; first < samples; first += kBlock) {
    const uint64_t count = std::min(kBlock, samples - first);
    const uint64_t want = count * bytes;
    uint64_t got = 0;
    while (got < want) {
      const ssize_t r = pread(fd, raw.data() + got, want - got, off_t(offset + first * bytes + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return clipped;
      got += uint64_t(r);
    }
    for (uint64_t i = 0; i < count; ++i) {
      int64_t r;
      if (bytes == 2)
        r = int16_t(uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]));
      else
        r = int32_t(uint32_t(raw[4 * i]) << 24 | uint32_t(raw[4 * i + 1]) << 16 | uint32_t(raw[4 * i + 2]) << 8 |
                    raw[4 * i + 3]);
      const double v = double(r) * bscale + bzero;
      clipped += v < -0.5 || v > max + 0.5;
    }
  }
  return clipped;
}

}  // namespace

BOOLEAN CPixels::OpenFITS(uint32_t high, const char* path) {
  char p[4096];
  const size_t n = strnlen(path, high < sizeof p - 1 ? high : sizeof p - 1);
  std::memcpy(p, path, n);
  p[n] = 0;
  struct stat st{};
  if (stat(p, &st) != 0 || S_ISDIR(st.st_mode)) {
    Error(qmsg::FileDoesNotExists, sizeof p, p);
    return FALSE;
  }
  const int fd = open(p, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error(qmsg::CannotOpenFile, sizeof p, p);
    return FALSE;
  }
  const BOOLEAN ok = ReadFITS(fd, sizeof p, p, FALSE);
  close(fd);
  return ok;
}

const char* FITSErrorText(TFITSError e, const char** line2) {
  *line2 = nullptr;
  switch (e) {
    case TFITSError::None: return nullptr;
    case TFITSError::NotFITS: *line2 = qmsg::ProbablyNotFITS2; return qmsg::ProbablyNotFITS1;
    case TFITSError::NoHeaderEnd: return qmsg::CannotFindHeaderEnd;
    case TFITSError::NotSimple: return qmsg::NotSimpleFITS;
    case TFITSError::UnsupportedBits: return qmsg::Only16or32Bits;
    case TFITSError::BadDimensions: return qmsg::DimensionsLessThanZero;
    case TFITSError::UnsupportedAxes: return qmsg::Only2Axes;
    case TFITSError::BscaleZero: return qmsg::FITSBscaleZero;
    case TFITSError::TooLarge: return qmsg::FITSTooLarge;
    case TFITSError::FileTooShort: return qmsg::FITSFileTooShort;
    case TFITSError::NoExtend: return qmsg::ExpectedExtend;
    case TFITSError::TooMuchMemory: return qmsg::FITSTooManyImages;
    case TFITSError::UnreadableCard:
    case TFITSError::ReadFailed: return qmsg::ErrorReadingFile;
  }
  return qmsg::ErrorReadingFile;
}

void ShowFITSStatus(const TFITSStatus& st, uint32_t high, const char* fileName) {
  if (st.rawKeyword[0]) {
    char first[80];
    std::snprintf(first, sizeof first, "%-8.8s%s", st.rawKeyword, qmsg::CorruptedFITSHeader);
    appcore::ShowMessage(appcore::mtInfo, sizeof first, first, high, fileName);
  }
  const char* line2;
  if (const char* line1 = FITSErrorText(st.error, &line2)) Error(line1, high, fileName, line2);
}

BOOLEAN CPixels::ReadFITS(int fd, uint32_t high, const char* fileName, BOOLEAN extension) {
  const TWaitCursor wait;
  SwapIn();
  TFITSStatus status;
  const BOOLEAN ok = ReadFITS(fd, extension, &status);
  ShowFITSStatus(status, high, fileName);
  if (!ok) return FALSE;
  if (status.converted)
    appcore::ShowMessage(appcore::mtWarning, high, fileName, sizeof qmsg::ConvertFromReal1,
                         qmsg::ConvertFromReal1, sizeof qmsg::ConvertFromReal2, qmsg::ConvertFromReal2);
  // Values that did not fit the pixels were clipped: said as the conversion is.
  if (status.clipped) {
    char line1[96];
    std::snprintf(line1, sizeof line1, kClippedPixels1, (unsigned long long)status.clipped,
                  BytesPerPixel == 2 ? "65535" : "4294967295");
    appcore::ShowMessage(appcore::mtWarning, high, fileName, sizeof line1, line1, sizeof kClippedPixels2,
                         kClippedPixels2);
  }
  std::memset(Path, 0, sizeof Path);
  const size_t n = strnlen(fileName, high);
  if (n < sizeof Path) std::memcpy(Path, fileName, n);
  return TRUE;
}

BOOLEAN CPixels::ReadFITS(int fd, BOOLEAN extension, TFITSStatus* status) {
  auto fail = [&](TFITSError e) {
    if (status->error == TFITSError::None) status->error = e;
    ClearData(0, 0, 0);
    return FALSE;
  };
  TFITSLayout layout;
  if (!ReadFITSHeader(fd, &Header, extension, &layout, status)) return fail(TFITSError::ReadFailed);
  TFITSStructure s;
  ScanFITSHead(&Header, &s, this);
  const uint32_t headerDataMax = DataMax;
  const uint32_t bytes = layout.bytes;
  const bool color = layout.color, isFloat = layout.isFloat;
  if (isFloat) {
    SetHeadBitpix(&Header, 32);
    // The samples are rescaled: a DATAMAX of the file's units describes them no more.
    RemoveHeadKeyword(&Header, "DATAMAX ");
  }
  const uint32_t typeMax = bytes == 2 ? 65535u : 4294967295u;
  const off_t dataStart = lseek(fd, 0, SEEK_CUR);
  // 16-bit pixels are counted by value as they are read, for their statistics.
  std::vector<uint32_t> counts(bytes == 2 ? 65536 : 0);
  uint32_t* const counts16 = counts.empty() ? nullptr : counts.data();
  // Float planes are summed as they are rescaled, for the same.
  TPixelSums32 sums32;
  if (color) {
    // The parent keeps no buffer of its own until the luminance is computed.
    ClearData(0, 0, 0);
    InitRGB(s.naxis1, s.naxis2, bytes);
    for (CPixels* p : {Red, Green, Blue}) {
      if (!ReadMatrix(fd, p->Data, p->DataSize, s.naxis1, s.naxis2, bytes, s.bscale, s.bzero, isFloat, TRUE,
                      counts16, &sums32))
        return fail(TFITSError::ReadFailed);
      if (sums32.valid)
        p->CalculateNewProperties(sums32);
      else
        p->CalculateNewProperties(counts16);
    }
    CalculateLuminance();
  } else {
    if (Red || Green || Blue) ClearData(0, 0, 0);  // a monochrome file drops the planes
    // Every pixel comes from the file, or the image is cleared on failure.
    ClearData(s.naxis1, s.naxis2, bytes, false);
    if (!ReadMatrix(fd, Data, DataSize, s.naxis1, s.naxis2, bytes, s.bscale, s.bzero, isFloat, TRUE, counts16,
                    &sums32))
      return fail(TFITSError::ReadFailed);
  }
  // The header's DATAMAX, unless the file had none or the samples were rescaled.
  const bool hasDataMax = FindHeadLine(&Header, fkDataMax) != nullptr;
  DataMax = (hasDataMax && !isFloat) ? (headerDataMax > typeMax ? typeMax : headerDataMax) : typeMax;
  for (CPixels* p : {Red, Green, Blue})
    if (p) p->DataMax = DataMax;
  if (!color && sums32.valid)
    CalculateNewProperties(sums32);
  else if (!color)
    CalculateNewProperties(counts16);
  if (!isFloat && dataStart >= 0)
    status->clipped = CountClipped(fd, uint64_t(dataStart), layout.planeBytes / bytes * layout.Planes(), bytes,
                                   s.bscale, s.bzero);
  ConvertedOnRead = isFloat || status->clipped;
  Modified = false;
  return TRUE;
}

void CPixels::FillFITSBasicHead() { FillFITSHead(0); }

namespace {

// The header of a save, once the pixels are found fit to be saved: the cards
// that describe the pixels replaced, the blocks in head (Storage::Free).
BOOLEAN SaveHeader(CPixels& image, uint32_t high, const char* path, char** head, uint64_t* size) {
  *head = nullptr;
  *size = 0;
  image.SwapIn();
  const bool color = image.IsColor();
  bool havePixels = image.HasPixels() || color;
  if (color)
    for (CPixels* p : {image.Red, image.Green, image.Blue})
      havePixels = havePixels && p->HasPixels() && p->Width == image.Width &&
                   p->Depth == image.Depth && p->BytesPerPixel == image.BytesPerPixel;
  if (!havePixels || (image.BytesPerPixel != 2 && image.BytesPerPixel != 4)) {
    Error(qmsg::ImageHasNoPixels, high, path);
    return FALSE;
  }
  TFITSStructure s;
  if (!FindHeadLine(&image.Header, fkEnd)) image.FillFITSBasicHead();
  // A saved file is always a primary HDU of our own pixel form.
  for (const char* kw : {"XTENSION", "PCOUNT  ", "GCOUNT  "}) RemoveHeadKeyword(&image.Header, kw);
  InsertSimple(&image.Header);
  SetHeadNaxis(&image.Header, color ? 3 : 2);
  SetHeadBitpix(&image.Header, int32_t(8 * image.BytesPerPixel));
  SetHeadBzero(&image.Header, image.BytesPerPixel == 2 ? 32768.0 : 2147483648.0);
  SetHeadBscale(&image.Header, 1.0);
  if (!ScanFITSHead(&image.Header, &s, nullptr)) return FALSE;
  if (!s.simple) {
    Error(qmsg::NotSimpleFITS, high, path);
    return FALSE;
  }
  if (s.naxis1 != image.Width || s.naxis2 != image.Depth) {
    Error(qmsg::DimensionsDoNotFit, high, path);
    return FALSE;
  }
  StoreFITSHead(head, size, &image.Header);
  return TRUE;
}

// Pixels first .. first + count - 1 of a plane as big-endian samples with the
// usual offset.
template <class T>
void EncodeRun(const T* src, uint8_t* d, int64_t begin, int64_t end) {
#pragma omp simd
  for (int64_t i = begin; i < end; ++i) {
    const T v = sizeof(T) == 2 ? T(Swap16(uint16_t(src[i] ^ 0x8000u))) : T(Swap32(uint32_t(src[i] ^ 0x80000000u)));
    std::memcpy(d + sizeof(T) * i, &v, sizeof(T));
  }
}

// Whole planes split over threads in runs of 256 KiB.
template <class T>
void EncodeT(const T* src, uint64_t count, uint8_t* d, bool threads) {
  constexpr int64_t kRun = (int64_t(1) << 18) / int64_t(sizeof(T));
  const int64_t m = int64_t(count), runs = (m + kRun - 1) / kRun;
#pragma omp parallel for schedule(static) if (threads) num_threads(numwork::TeamFor(count))
  for (int64_t k = 0; k < runs; ++k) EncodeRun(src, d, k * kRun, std::min(m, (k + 1) * kRun));
}

void EncodePixels(const CPixels* p, uint64_t first, uint64_t count, uint8_t* d, bool threads) {
  if (p->BytesPerPixel == 2)
    EncodeT(static_cast<const uint16_t*>(p->Data) + first, count, d, threads);
  else
    EncodeT(static_cast<const uint32_t*>(p->Data) + first, count, d, threads);
}

const CPixels* PlaneOf(const CPixels& image, uint64_t k) {
  if (!image.IsColor()) return &image;
  return k == 0 ? image.Red : k == 1 ? image.Green : image.Blue;
}

}  // namespace

BOOLEAN CPixels::FormatFITS(uint32_t high, const char* path, char** buffer, uint64_t* size) {
  *buffer = nullptr;
  *size = 0;
  char* head = nullptr;
  uint64_t headSize = 0;
  if (!SaveHeader(*this, high, path, &head, &headSize)) return FALSE;
  const uint64_t planes = IsColor() ? 3 : 1;
  const uint64_t dataBytes = uint64_t(DataSize) * planes;
  const uint64_t padded = (dataBytes + FITSBlockSize - 1) / FITSBlockSize * FITSBlockSize;
  char* out = nullptr;
  Storage::Reallocate(&out, headSize + padded);  // unfilled: every byte is written below
  std::memcpy(out, head, headSize);
  Storage::Free(&head);
  uint8_t* d = reinterpret_cast<uint8_t*>(out + headSize);
  const uint64_t n = uint64_t(Width) * uint64_t(Depth);
  for (uint64_t k = 0; k < planes; ++k, d += DataSize) EncodePixels(PlaneOf(*this, k), 0, n, d, true);
  std::memset(d, 0, padded - dataBytes);
  *buffer = out;
  *size = headSize + padded;
  return TRUE;
}

BOOLEAN CPixels::SaveFITS(uint32_t high, const char* path) {
  char p[4096];
  const size_t len = strnlen(path, high < sizeof p - 1 ? high : sizeof p - 1);
  std::memcpy(p, path, len);
  p[len] = 0;
  char* head = nullptr;
  uint64_t headSize = 0;
  if (!SaveHeader(*this, sizeof p, p, &head, &headSize)) return FALSE;
  // Encoded in blocks that stay in cache and written as they are made, through
  // the atomic writer: no second copy of the image in memory.
  constexpr uint64_t kBlock = uint64_t(1) << 20;
  int err = len == 0 || len > 259 ? ENAMETOOLONG : 0;
  winfile::CAtomicFile file;
  if (!err) err = file.Begin(p);
  if (!err) err = file.Write(head, headSize);
  Storage::Free(&head);
  const uint64_t planes = IsColor() ? 3 : 1;
  const uint64_t n = uint64_t(Width) * uint64_t(Depth), step = kBlock / BytesPerPixel;
  std::vector<uint8_t> block(kBlock);
  for (uint64_t k = 0; k < planes && !err; ++k)
    for (uint64_t first = 0; first < n && !err; first += step) {
      const uint64_t count = n - first < step ? n - first : step;
      EncodePixels(PlaneOf(*this, k), first, count, block.data(), false);
      err = file.Write(block.data(), count * BytesPerPixel);
    }
  const uint64_t dataBytes = uint64_t(DataSize) * planes;
  const uint64_t pad = (FITSBlockSize - dataBytes % FITSBlockSize) % FITSBlockSize;
  if (!err && pad) {
    std::memset(block.data(), 0, pad);
    err = file.Write(block.data(), pad);
  }
  if (!err) err = file.Commit();
  if (err) {
    file.Abort();
    Error(qmsg::ErrorWritingFile, sizeof p, p);
    return FALSE;
  }
  const bool renamed = len < sizeof Path && std::strcmp(Path, p) != 0;
  if (len < sizeof Path) {
    std::memset(Path, 0, sizeof Path);
    std::memcpy(Path, p, len);
  }
  ConvertedOnRead = false;  // the file now holds these pixels
  // The title shows the new name also when the image was not modified.
  if (renamed && !Modified) NotifyWindow(inName);
  SetModified(false);
  if (appcore::PTAVO) appcore::PTAVO->BroadcastNotification(this, appcore::ntImageSaved);
  return TRUE;
}

BOOLEAN CPixels::Save() {
  if (!Path[0]) return SaveAs();
  // The file's own values would be lost for good: only when the user says so,
  // else the save goes to a file of its own.
  if (ConvertedOnRead) {
    char name[81], line3[64];
    GetName(sizeof name, name);
    std::snprintf(line3, sizeof line3, kOverwriteConverted, unsigned(8 * BytesPerPixel));
    if (vdlg::DoMessageBox(appcore::PTAVO, 0, vdlg::mbYesNo, 2, 0, kConvertedCaption, name,
                           kConverted, line3, vstock::piQMarkBlue32) != vdlg::anYes)
      return SaveAs();
  }
  return SaveFITS(sizeof Path, Path);
}

BOOLEAN CPixels::SaveAs() {
  appcore::CTAVO* app = appcore::PTAVO;
  char path[260];
  if (Path[0]) {
    std::snprintf(path, sizeof path, "%s", Path);
    FIOR::WildcardTailA(sizeof path, path);
  } else {
    std::snprintf(path, sizeof path, "%s", app ? app->settings.Main.LastSavePath : "");
  }
  vlist::CList masks;
  vdlg::AddFileMask(&masks, qmsg::FITSFiles, "*.fits");
  const uint32_t answer = vdlg::GetOutFileName(app, vmsg_::_FileSaveAs, sizeof path, path, &masks, nullptr, TRUE);
  masks.DisposeList();
  if (answer != vdlg::anOK) return FALSE;
  const BOOLEAN ok = SaveFITS(sizeof path, path);
  if (app) {
    char dir[260], name[260];
    FIOR::SplitPathA(sizeof path, path, sizeof dir, dir, sizeof name, name);
    std::snprintf(app->settings.Main.LastSavePath, sizeof app->settings.Main.LastSavePath, "%s", dir);
  }
  return ok;
}

}  // namespace qimg
