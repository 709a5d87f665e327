// Reading and writing FITS images.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "appcore/message.h"
#include "appcore/qmsg.h"
#include "appcore/tavo.h"
#include "numwork/frame.h"
#include "numwork/team.h"
#include "qimg/pixels.h"
#include "runlib/FIOR.h"
#include "win/atomicfile.h"
#include "views/vdlg.h"
#include "views/vgr.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "runlib/Storage.h"

namespace qimg {

namespace {

constexpr uint32_t ntImageSaved = 9005;

bool ReadAll(int fd, void* buffer, uint64_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < n) {
    const uint64_t chunk = n - done > (1u << 30) ? (1u << 30) : n - done;
    const ssize_t r = read(fd, p + done, chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += uint64_t(r);
  }
  return true;
}

bool PReadAll(int fd, void* buffer, uint64_t n, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, p + done, n - done, off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += uint64_t(r);
  }
  return true;
}

inline uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

template <class T>
inline T Clamp(double v, double max) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= max) return T(max);
  return T(v);
}

template <class T>
inline T ClampInt(int64_t v, int64_t max) {
  return T(v < 0 ? 0 : v > max ? max : v);
}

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

}  // namespace

BOOLEAN DecodeMatrix(const uint8_t* raw, void* buffer, uint64_t bufferSize, int32_t width,
                     int32_t depth, uint32_t bytes, double bscale, int64_t bzero, BOOLEAN floatData,
                     BOOLEAN bigEndian) {
  if (width < 1 || depth < 1 || (bytes != 1 && bytes != 2 && bytes != 4)) return FALSE;
  if (floatData && bytes != 4) return FALSE;
  const uint64_t n = uint64_t(width) * uint64_t(depth);
  const uint32_t pixelBytes = bytes == 1 ? 2 : bytes;
  if (bufferSize != n * pixelBytes || !(bscale == bscale) || bscale == 0) return FALSE;
  if (floatData) {
    auto* out = static_cast<uint32_t*>(buffer);
    std::vector<float> v(n);
    float mn = 0, mx = 0;
    bool any = false;
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t u;
      std::memcpy(&u, raw + 4 * i, 4);
      if (bigEndian) u = Swap32(u);
      float f;
      std::memcpy(&f, &u, 4);
      v[i] = f;
      if (!std::isfinite(f)) continue;
      if (!any || f < mn) mn = f;
      if (!any || f > mx) mx = f;
      any = true;
    }
    const float factor = (any && mx > mn) ? float(4294967295.0 / (double(mx) - double(mn))) : 0.0f;
    for (uint64_t i = 0; i < n; ++i) {
      const float f = v[i];
      if (!std::isfinite(f) || factor == 0.0f) {
        out[i] = 0;
        continue;
      }
      const float s = (f - mn) * factor + 0.5f;
      out[i] = s >= 4294967295.0f ? 4294967295u : uint32_t(s);
    }
    return TRUE;
  }
  if (bytes == 1) {
    auto* out = static_cast<uint16_t*>(buffer);
    for (uint64_t i = 0; i < n; ++i) {
      const int64_t r = int8_t(raw[i]);
      out[i] = bscale == 1.0 ? ClampInt<uint16_t>(r + bzero, 65535)
                             : Clamp<uint16_t>(double(r) * bscale + double(bzero), 65535.0);
    }
    return TRUE;
  }
  if (bytes == 2) {
    auto* out = static_cast<uint16_t*>(buffer);
    const auto* in = reinterpret_cast<const uint16_t*>(raw);
    if (bscale == 1.0 && bzero == 32768 && bigEndian) {
      // The usual unsigned 16-bit file: one vectorised pass of swap and sign
      // flip, in place or not, split across threads.
      const int64_t m = int64_t(n);
#pragma omp parallel for simd schedule(static) num_threads(numwork::TeamFor(uint64_t(m)))
      for (int64_t i = 0; i < m; ++i) {
        uint16_t u;
        std::memcpy(&u, in + i, 2);
        out[i] = uint16_t(__builtin_bswap16(u) ^ 0x8000u);
      }
      return TRUE;
    }
    for (uint64_t i = 0; i < n; ++i) {
      uint16_t u;
      std::memcpy(&u, in + i, 2);
      if (bigEndian) u = Swap16(u);
      const int64_t r = int16_t(u);
      out[i] = bscale == 1.0 ? ClampInt<uint16_t>(r + bzero, 65535)
                             : Clamp<uint16_t>(double(r) * bscale + double(bzero), 65535.0);
    }
    return TRUE;
  }
  auto* out = static_cast<uint32_t*>(buffer);
  const auto* in = reinterpret_cast<const uint32_t*>(raw);
  if (bscale == 1.0 && bzero == 2147483648LL && bigEndian) {
    const int64_t m = int64_t(n);
#pragma omp parallel for simd schedule(static) num_threads(numwork::TeamFor(uint64_t(m)))
    for (int64_t i = 0; i < m; ++i) {
      uint32_t u;
      std::memcpy(&u, in + i, 4);
      out[i] = Swap32(u) ^ 0x80000000u;
    }
    return TRUE;
  }
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t u;
    std::memcpy(&u, in + i, 4);
    if (bigEndian) u = Swap32(u);
    const int64_t r = int32_t(u);
    out[i] = bscale == 1.0 ? ClampInt<uint32_t>(r + bzero, 4294967295LL)
                           : Clamp<uint32_t>(double(r) * bscale + double(bzero), 4294967295.0);
  }
  return TRUE;
}

BOOLEAN ReadMatrix(int fd, void* buffer, uint64_t bufferSize, int32_t width, int32_t depth,
                   uint32_t bytes, double bscale, int64_t bzero, BOOLEAN floatData, BOOLEAN bigEndian,
                   uint32_t* counts16) {
  if (width < 1 || depth < 1 || (bytes != 1 && bytes != 2 && bytes != 4) || !buffer) return FALSE;
  if (floatData && bytes != 4) return FALSE;
  const uint64_t n = uint64_t(width) * uint64_t(depth);
  if (bufferSize != n * (bytes == 1 ? 2 : bytes)) return FALSE;
  const uint64_t rawSize = n * bytes;
  if (bytes == 4) counts16 = nullptr;
  auto countAll = [&] {
    unsigned mn, mx;
    double mean, sigma;
    numwork::CountValues16(static_cast<const uint16_t*>(buffer), n, counts16, &mn, &mx, &mean, &sigma);
    return TRUE;
  };
  if (bytes == 1) {
    std::vector<uint8_t> raw(rawSize);
    if (!ReadAll(fd, raw.data(), rawSize) ||
        !DecodeMatrix(raw.data(), buffer, bufferSize, width, depth, bytes, bscale, bzero, floatData, bigEndian))
      return FALSE;
    return counts16 ? countAll() : TRUE;
  }
  // The samples are as wide as the pixels: decoded in place. From a regular
  // file, blocks small enough to stay in cache are read, decoded and counted
  // at once, the blocks handed out to threads as they come free. A mapping of
  // the file would save the kernel's copy, but a file truncated by another
  // process under the map would kill us with SIGBUS.
  const off_t base = lseek(fd, 0, SEEK_CUR);
  struct stat st{};
  if (!floatData && base >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    constexpr uint64_t kBlock = uint64_t(1) << 19;
    const int64_t blocks = int64_t((rawSize + kBlock - 1) / kBlock);
    std::atomic<bool> ok{true};
    if (counts16) std::memset(counts16, 0, 65536 * sizeof *counts16);
#pragma omp parallel num_threads(numwork::TeamFor(n))
    {
      // Each thread counts into its own pair of tables, kept from call to
      // call and cleared only once it has a block: a thread that comes too
      // late for work costs nothing.
      thread_local std::vector<uint32_t> c;
      bool counted = false;
#pragma omp for schedule(dynamic) nowait
      for (int64_t k = 0; k < blocks; ++k) {
        if (!ok.load(std::memory_order_relaxed)) continue;
        const uint64_t offset = uint64_t(k) * kBlock;
        const uint64_t len = rawSize - offset < kBlock ? rawSize - offset : kBlock;
        uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
        if (!PReadAll(fd, p, len, uint64_t(base) + offset) ||
            !DecodeMatrix(p, p, len, int32_t(len / bytes), 1, bytes, bscale, bzero, FALSE, bigEndian)) {
          ok.store(false, std::memory_order_relaxed);
        } else if (counts16) {
          if (!counted) c.assign(2 * 65536, 0);
          counted = true;
          numwork::AddValueCounts16(reinterpret_cast<const uint16_t*>(p), len / 2, c.data(), c.data() + 65536);
        }
      }
      // Integer sums: the same counts whichever thread took which block.
      if (counted) {
#pragma omp critical
        for (size_t v = 0; v < 65536; ++v) counts16[v] += c[v] + c[65536 + v];
      }
    }
    return ok.load() && lseek(fd, base + off_t(rawSize), SEEK_SET) >= 0;
  }
  if (!ReadAll(fd, buffer, rawSize) ||
      !DecodeMatrix(static_cast<const uint8_t*>(buffer), buffer, bufferSize, width, depth, bytes, bscale,
                    bzero, floatData, bigEndian))
    return FALSE;
  return counts16 ? countAll() : TRUE;
}

namespace {

constexpr char kClippedPixels1[] = "%llu pixels of this file lie outside 0 ... %s";
constexpr char kClippedPixels2[] = "TAVO clipped them to this range";
constexpr char kConvertedCaption[] = "Image converted on reading";
constexpr char kConverted[] = "was converted or clipped when it was read.";
constexpr char kOverwriteConverted[] = "Overwrite the file with %u-bit integer pixels?";

// Integer samples from offset on whose value bscale · raw + bzero lies outside
// the pixels' range 0 ... max and so was clipped on reading.
uint64_t CountClipped(int fd, uint64_t offset, uint64_t samples, uint32_t bytes, double bscale, int64_t bzero) {
  const double max = bytes == 2 ? 65535.0 : 4294967295.0;
  // The usual offsets cover the whole range of the samples: nothing clipped.
  if (bscale == 1.0 && bzero == (bytes == 2 ? 32768 : 2147483648LL)) return 0;
  constexpr uint64_t kBlock = uint64_t(1) << 18;
  std::vector<uint8_t> raw(kBlock * bytes);
  uint64_t clipped = 0;
  for (uint64_t first = 0; first < samples; first += kBlock) {
    const uint64_t count = std::min(kBlock, samples - first);
    if (!PReadAll(fd, raw.data(), count * bytes, offset + first * bytes)) return clipped;
    for (uint64_t i = 0; i < count; ++i) {
      int64_t r;
      if (bytes == 2) r = int16_t(uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]));
      else r = int32_t(uint32_t(raw[4 * i]) << 24 | uint32_t(raw[4 * i + 1]) << 16 | uint32_t(raw[4 * i + 2]) << 8 | raw[4 * i + 3]);
      const double v = bscale == 1.0 ? double(r + bzero) : double(r) * bscale + double(bzero);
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

BOOLEAN CPixels::ReadFITS(int fd, uint32_t high, const char* fileName, BOOLEAN extension) {
  const TWaitCursor wait;
  SwapIn();
  auto fail = [&](const char* line1, const char* line2 = nullptr) {
    if (line1) Error(line1, high, fileName, line2);
    ClearData(0, 0, 0);
    return FALSE;
  };
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (!extension) {
    char first[10];
    const bool ok = ReadAll(fd, first, 10) && std::memcmp(first, "SIMPLE  = ", 10) == 0;
    if (start >= 0) lseek(fd, start, SEEK_SET);
    if (!ok) return fail(qmsg::ProbablyNotFITS1, qmsg::ProbablyNotFITS2);
  }
  Header.DisposeList();
  char block[FITSBlockSize];
  BOOLEAN end = FALSE, warned = FALSE;
  uint64_t headerBytes = 0;
  while (!end) {
    if (!ReadAll(fd, block, FITSBlockSize)) return fail(qmsg::CannotFindHeaderEnd);
    headerBytes += FITSBlockSize;
    if (!LoadFITSHead(block, &Header, high, fileName, &end, &warned)) return fail(qmsg::ErrorReadingFile);
  }
  TFITSStructure s;
  if (!ScanFITSHead(&Header, &s, this)) return fail(qmsg::CannotFindHeaderEnd);
  const uint32_t headerDataMax = DataMax;
  if (!extension && !s.simple) return fail(qmsg::NotSimpleFITS);
  if (s.bitpix != 16 && s.bitpix != 32 && s.bitpix != -32) return fail(qmsg::Only16or32Bits);
  if (s.naxis1 < 1 || s.naxis2 < 1) return fail(qmsg::DimensionsLessThanZero);
  const bool color = s.naxis == 3 && s.naxis3 == 3;
  if (s.naxis != 2 && !color) return fail(qmsg::Only2Axes);
  if (s.bscale == 0) return fail(qmsg::FITSBscaleZero);
  const uint32_t bytes = s.bitpix == 16 ? 2 : 4;
  const uint64_t planeBytes = uint64_t(s.naxis1) * uint64_t(s.naxis2) * bytes;
  if (planeBytes > 0xFFFFFFFFull) return fail(qmsg::FITSTooLarge);
  // The data unit must be there before anything is allocated.
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const uint64_t need = uint64_t(start < 0 ? 0 : start) + headerBytes + planeBytes * (color ? 3 : 1);
    if (uint64_t(st.st_size) < need) return fail(qmsg::FITSFileTooShort);
  }
  const bool isFloat = s.bitpix == -32;
  if (isFloat) {
    appcore::ShowMessage(appcore::mtWarning, high, fileName, sizeof qmsg::ConvertFromReal1,
                         qmsg::ConvertFromReal1, sizeof qmsg::ConvertFromReal2, qmsg::ConvertFromReal2);
    SetHeadBitpix(&Header, 32);
  }
  const uint32_t typeMax = bytes == 2 ? 65535u : 4294967295u;
  // 16-bit pixels are counted by value as they are read, for their statistics.
  std::vector<uint32_t> counts(bytes == 2 ? 65536 : 0);
  uint32_t* const counts16 = counts.empty() ? nullptr : counts.data();
  if (color) {
    // The parent keeps no buffer of its own until the luminance is computed.
    ClearData(0, 0, 0);
    InitRGB(s.naxis1, s.naxis2, bytes);
    for (CPixels* p : {Red, Green, Blue}) {
      if (!ReadMatrix(fd, p->Data, p->DataSize, s.naxis1, s.naxis2, bytes, s.bscale, s.bzero, isFloat, TRUE,
                      counts16))
        return fail(qmsg::ErrorReadingFile);
      p->CalculateNewProperties(counts16);
    }
    CalculateLuminance();
  } else {
    if (Red || Green || Blue) ClearData(0, 0, 0);  // a monochrome file drops the planes
    // Every pixel comes from the file, or the image is cleared on failure.
    ClearData(s.naxis1, s.naxis2, bytes, false);
    if (!ReadMatrix(fd, Data, DataSize, s.naxis1, s.naxis2, bytes, s.bscale, s.bzero, isFloat, TRUE, counts16))
      return fail(qmsg::ErrorReadingFile);
  }
  // The header's DATAMAX, unless the file had none or the samples were rescaled.
  const bool hasDataMax = FindHeadLine(&Header, fkDataMax) != nullptr;
  DataMax = (hasDataMax && !isFloat) ? (headerDataMax > typeMax ? typeMax : headerDataMax) : typeMax;
  for (CPixels* p : {Red, Green, Blue})
    if (p) p->DataMax = DataMax;
  if (!color) CalculateNewProperties(counts16);
  // Values that did not fit the pixels were clipped: said as the conversion is.
  const uint64_t clipped =
      isFloat || start < 0 ? 0
                           : CountClipped(fd, uint64_t(start) + headerBytes, planeBytes / bytes * (color ? 3 : 1),
                                          bytes, s.bscale, s.bzero);
  if (clipped) {
    char line1[96];
    std::snprintf(line1, sizeof line1, kClippedPixels1, (unsigned long long)clipped,
                  bytes == 2 ? "65535" : "4294967295");
    appcore::ShowMessage(appcore::mtWarning, high, fileName, sizeof line1, line1, sizeof kClippedPixels2,
                         kClippedPixels2);
  }
  ConvertedOnRead = isFloat || clipped;
  std::memset(Path, 0, sizeof Path);
  const size_t n = strnlen(fileName, high);
  if (n < sizeof Path) std::memcpy(Path, fileName, n);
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
  if (appcore::PTAVO) appcore::PTAVO->BroadcastNotification(this, ntImageSaved);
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
