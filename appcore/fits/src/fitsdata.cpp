// FITS headers and data units read from a file descriptor, without the GUI.
#include "fits/fitsdata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "numwork/frame.h"
#include "numwork/team.h"

namespace qimg {

namespace {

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

// Integer samples with BSCALE 1 add an integer offset; one beyond ±2⁴⁰ gives
// the same clamped pixels as the offset itself and keeps the sum in range.
inline bool IntegerOffset(double bscale, double bzero, int64_t* offset) {
  if (bscale != 1.0 || bzero != std::floor(bzero)) return false;
  *offset = int64_t(std::clamp(bzero, -1099511627776.0, 1099511627776.0));
  return true;
}

// The finite range of float samples: per block, then over the blocks.
struct TRange {
  float mn = 0, mx = 0;
  bool any = false;
  void Add(const TRange& o) {
    if (!o.any) return;
    if (!any || o.mn < mn) mn = o.mn;
    if (!any || o.mx > mx) mx = o.mx;
    any = true;
  }
};

// A float's bits are finite unless its exponent is all ones.
inline bool FiniteBits(uint32_t u) { return (u & 0x7F800000u) != 0x7F800000u; }

// Big- or little-endian float samples into host floats in place of the
// pixels (out may be raw), and their finite range. Without branches, so
// the loops are vectorised; the range of finite floats does not depend on
// the order they are met in.
TRange DecodeFloats(const uint8_t* raw, uint32_t* out, uint64_t n, bool bigEndian) {
  float mn = std::numeric_limits<float>::infinity(), mx = -mn;
  uint32_t finite = 0;
  const auto scan = [&](uint32_t u, uint64_t i) {
    out[i] = u;
    float f;
    std::memcpy(&f, &u, 4);
    const bool ok = FiniteBits(u);
    mn = ok && f < mn ? f : mn;
    mx = ok && f > mx ? f : mx;
    finite |= ok;
  };
  if (bigEndian)
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t u;
      std::memcpy(&u, raw + 4 * i, 4);
      scan(Swap32(u), i);
    }
  else
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t u;
      std::memcpy(&u, raw + 4 * i, 4);
      scan(u, i);
    }
  if (!finite) return TRange{};
  return TRange{mn, mx, true};
}

// Host floats (as the pixels' bits) rescaled in place so that the range maps
// onto 0 … 4294967295; the non-finite samples and a range of one value give 0.
void RescaleFloats(uint32_t* data, uint64_t n, const TRange& r) {
  const double span = double(r.mx) - double(r.mn);
  const double wide = (r.any && span > 0) ? 4294967295.0 / span : 0;
  const float factor = float(wide);
  const float mn = r.mn;
  if (wide == 0) {
    std::memset(data, 0, n * 4);
    return;
  }
  if (std::isfinite(factor)) {
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t u = data[i];
      float f;
      std::memcpy(&f, &u, 4);
      // Non-finite samples compute on 0 and give 0.
      const bool ok = FiniteBits(u);
      const float s = ((ok ? f : mn) - mn) * factor + 0.5f;
      const uint32_t v = s >= 4294967295.0f ? 4294967295u : uint32_t(s);
      data[i] = ok ? v : 0;
    }
    return;
  }
  // A range so narrow that the factor is past a float's range: in doubles.
  for (uint64_t i = 0; i < n; ++i) {
    float f;
    std::memcpy(&f, data + i, 4);
    if (!std::isfinite(f)) {
      data[i] = 0;
      continue;
    }
    const double s = (double(f) - double(mn)) * wide + 0.5;
    data[i] = s >= 4294967295.0 ? 4294967295u : uint32_t(s);
  }
}

// Float samples of a regular file: blocks read and decoded by the threads as
// they come free, each with its range, then rescaled in place.
bool ReadFloatBlocks(int fd, uint32_t* out, uint64_t n, uint64_t base, bool bigEndian) {
  constexpr uint64_t kBlock = uint64_t(1) << 17;  // samples
  const int64_t blocks = int64_t((n + kBlock - 1) / kBlock);
  std::vector<TRange> ranges(static_cast<size_t>(blocks));
  std::atomic<bool> ok{true};
#pragma omp parallel for schedule(dynamic) num_threads(numwork::TeamFor(n))
  for (int64_t k = 0; k < blocks; ++k) {
    if (!ok.load(std::memory_order_relaxed)) continue;
    const uint64_t first = uint64_t(k) * kBlock, count = std::min(kBlock, n - first);
    uint32_t* p = out + first;
    if (!PReadAll(fd, p, count * 4, base + first * 4)) {
      ok.store(false, std::memory_order_relaxed);
      continue;
    }
    ranges[size_t(k)] = DecodeFloats(reinterpret_cast<const uint8_t*>(p), p, count, bigEndian);
  }
  if (!ok.load()) return false;
  TRange all;
  for (const TRange& r : ranges) all.Add(r);
#pragma omp parallel for schedule(static) num_threads(numwork::TeamFor(n))
  for (int64_t k = 0; k < blocks; ++k) {
    const uint64_t first = uint64_t(k) * kBlock;
    RescaleFloats(out + first, std::min(kBlock, n - first), all);
  }
  return true;
}

}  // namespace

BOOLEAN DecodeMatrix(const uint8_t* raw, void* buffer, uint64_t bufferSize, int32_t width,
                     int32_t depth, uint32_t bytes, double bscale, double bzero, BOOLEAN floatData,
                     BOOLEAN bigEndian) {
  if (width < 1 || depth < 1 || (bytes != 1 && bytes != 2 && bytes != 4)) return FALSE;
  if (floatData && bytes != 4) return FALSE;
  const uint64_t n = uint64_t(width) * uint64_t(depth);
  const uint32_t pixelBytes = bytes == 1 ? 2 : bytes;
  if (bufferSize != n * pixelBytes || !std::isfinite(bscale) || bscale == 0 || !std::isfinite(bzero))
    return FALSE;
  if (floatData) {
    auto* out = static_cast<uint32_t*>(buffer);
    RescaleFloats(out, n, DecodeFloats(raw, out, n, bigEndian));
    return TRUE;
  }
  int64_t offset = 0;
  const bool integer = IntegerOffset(bscale, bzero, &offset);
  if (bytes == 1) {
    auto* out = static_cast<uint16_t*>(buffer);
    for (uint64_t i = 0; i < n; ++i) {
      const int64_t r = int8_t(raw[i]);
      out[i] = integer ? ClampInt<uint16_t>(r + offset, 65535)
                       : Clamp<uint16_t>(double(r) * bscale + bzero, 65535.0);
    }
    return TRUE;
  }
  if (bytes == 2) {
    auto* out = static_cast<uint16_t*>(buffer);
    const auto* in = reinterpret_cast<const uint16_t*>(raw);
    if (integer && offset == 32768 && bigEndian) {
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
      out[i] = integer ? ClampInt<uint16_t>(r + offset, 65535)
                       : Clamp<uint16_t>(double(r) * bscale + bzero, 65535.0);
    }
    return TRUE;
  }
  auto* out = static_cast<uint32_t*>(buffer);
  const auto* in = reinterpret_cast<const uint32_t*>(raw);
  if (integer && offset == 2147483648LL && bigEndian) {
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
    out[i] = integer ? ClampInt<uint32_t>(r + offset, 4294967295LL)
                     : Clamp<uint32_t>(double(r) * bscale + bzero, 4294967295.0);
  }
  return TRUE;
}

BOOLEAN ReadMatrix(int fd, void* buffer, uint64_t bufferSize, int32_t width, int32_t depth,
                   uint32_t bytes, double bscale, double bzero, BOOLEAN floatData, BOOLEAN bigEndian,
                   uint32_t* counts16) {
  if (width < 1 || depth < 1 || (bytes != 1 && bytes != 2 && bytes != 4) || !buffer) return FALSE;
  if (floatData && bytes != 4) return FALSE;
  if (!std::isfinite(bscale) || bscale == 0 || !std::isfinite(bzero)) return FALSE;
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
  const bool regular = base >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && floatData) {
    return ReadFloatBlocks(fd, static_cast<uint32_t*>(buffer), n, uint64_t(base), bigEndian) &&
           lseek(fd, base + off_t(rawSize), SEEK_SET) >= 0;
  }
  if (regular) {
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

BOOLEAN ReadFITSHeader(int fd, vlist::CList* header, BOOLEAN extension, TFITSLayout* layout, TFITSStatus* status) {
  *layout = TFITSLayout{};
  auto fail = [&](TFITSError e) {
    status->error = e;
    return FALSE;
  };
  header->DisposeList();
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (!extension) {
    char first[10];
    const bool ok = ReadAll(fd, first, 10) && std::memcmp(first, "SIMPLE  = ", 10) == 0;
    if (start >= 0) lseek(fd, start, SEEK_SET);
    if (!ok) return fail(TFITSError::NotFITS);
  }
  char block[FITSBlockSize];
  BOOLEAN end = FALSE;
  uint64_t headerBytes = 0;
  while (!end) {
    if (!ReadAll(fd, block, FITSBlockSize)) return fail(TFITSError::NoHeaderEnd);
    headerBytes += FITSBlockSize;
    if (!LoadFITSHead(block, header, &end, status->rawKeyword)) return fail(TFITSError::UnreadableCard);
  }
  TFITSStructure& s = layout->s;
  if (!ScanFITSStructure(header, &s)) return fail(TFITSError::NoHeaderEnd);
  if (!extension && !s.simple) return fail(TFITSError::NotSimple);
  if (s.bitpix != 16 && s.bitpix != 32 && s.bitpix != -32) return fail(TFITSError::UnsupportedBits);
  if (s.naxis1 < 1 || s.naxis2 < 1) return fail(TFITSError::BadDimensions);
  layout->color = s.naxis == 3 && s.naxis3 == 3;
  if (s.naxis != 2 && !layout->color) return fail(TFITSError::UnsupportedAxes);
  if (s.bscale == 0) return fail(TFITSError::BscaleZero);
  layout->bytes = s.bitpix == 16 ? 2 : 4;
  layout->isFloat = s.bitpix == -32;
  layout->planeBytes = uint64_t(s.naxis1) * uint64_t(s.naxis2) * layout->bytes;
  if (layout->planeBytes > 0xFFFFFFFFull) return fail(TFITSError::TooLarge);
  // The data unit must be there before anything is allocated.
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const uint64_t need = uint64_t(start < 0 ? 0 : start) + headerBytes + layout->planeBytes * layout->Planes();
    if (uint64_t(st.st_size) < need) return fail(TFITSError::FileTooShort);
  }
  status->converted = layout->isFloat;
  return TRUE;
}

uint64_t FITSImageMemory(const TFITSLayout& layout, uint64_t headerBlocks) {
  // A colour image keeps its luminance beside the three planes.
  return layout.planeBytes * (layout.color ? 4 : 1) + headerBlocks * sizeof(CFITSHeadListElem);
}

BOOLEAN ListFITSParts(int fd, vlist::CList* primary, std::vector<TFITSPart>* parts, TFITSStatus* status) {
  parts->clear();
  auto fail = [&](TFITSError e) {
    status->error = e;
    return FALSE;
  };
  primary->DisposeList();
  char block[FITSBlockSize];
  BOOLEAN end = FALSE;
  while (!end) {
    if (!ReadAll(fd, block, FITSBlockSize)) return fail(TFITSError::NoHeaderEnd);
    if (!LoadFITSHead(block, primary, &end, status->rawKeyword)) return fail(TFITSError::UnreadableCard);
  }
  TFITSStructure s;
  if (!ScanFITSStructure(primary, &s)) return fail(TFITSError::NoHeaderEnd);
  if (!s.simple) return fail(TFITSError::NotSimple);
  if (!s.extend) return fail(TFITSError::NoExtend);
  struct stat st{};
  if (fstat(fd, &st) != 0) return fail(TFITSError::ReadFailed);
  const uint64_t size = uint64_t(st.st_size);
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return fail(TFITSError::ReadFailed);
  uint64_t at = uint64_t(pos);
  vlist::CList header;
  while (at < size) {
    if (lseek(fd, off_t(at), SEEK_SET) < 0) return fail(TFITSError::ReadFailed);
    TFITSPart part;
    part.offset = at;
    if (!ReadFITSHeader(fd, &header, TRUE, &part.layout, status)) {
      header.DisposeList();
      return FALSE;
    }
    status->converted = status->converted || part.layout.isFloat;
    const uint64_t data = part.layout.planeBytes * part.layout.Planes();
    part.headerBlocks = header.count;
    at = part.offset + part.headerBlocks * FITSBlockSize +
         (data + FITSBlockSize - 1) / FITSBlockSize * FITSBlockSize;
    parts->push_back(part);
  }
  header.DisposeList();
  return TRUE;
}

}  // namespace qimg
