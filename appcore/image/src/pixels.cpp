// The image object: construction, buffers, names, notices and swap files.
#include "image/pixels.h"
#include "pixelbuffer.h"
#include "catalog/catalog.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "runlib/FIOR.h"
#include "runlib/Storage.h"
#include "shell/qerr.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/view.h"
#include "views/vimage.h"
#include "views/vwin.h"
#include "win/debug.h"
#include "win/message.h"

namespace qimg {

namespace {

// Posting returns before the window handles the notice, so the thread that raised it is not held
// up. Without an application object or a main window the notice is dropped.
void PostToMainWindow(uint32_t code, CPixels* image) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (app && app->hwnd) PostMessageA(app->hwnd, appcore::WM_TAVONOTICE, WPARAM(code), LPARAM(image));
}

// Atomic, so the sink can be swapped while another thread is notifying. It starts with a real
// function and SetNoticeSink never stores null, which is why NotifyWindow calls it untested.
std::atomic<TNoticeSink> noticeSink{PostToMainWindow};

}  // namespace

void Init_() {
  static std::atomic<uint32_t> count{0};
  // fetch_add returns the count before the addition: the first caller gets 0 and goes on, later
  // callers get 1 or more and leave.
  if (count.fetch_add(1) >= 1) return;
  vgr::Init_();
  vfont::Init_();
  vcore::Init_();
  view::Init_();
  vcont::Init_();
  vwin::Init_();
  vimage::Init_();
  qcat::Init_();
  vdlg::Init_();
  appcore::Init_();
  qtool::Init_();
  qmsg::Init_();
  qerr::Init_();
}

// Null restores the default sink. The previous sink is returned so that a caller can put it back
// afterwards.
TNoticeSink SetNoticeSink(TNoticeSink sink) { return noticeSink.exchange(sink ? sink : PostToMainWindow); }

// Without an application object the folder is empty, which SwapOut takes as a sign not to swap.
const char* SwapFolder() {
  appcore::CTAVO* app = appcore::PTAVO;
  return app ? app->swap.folder : "";
}

namespace {
// Counting starts at 1, so 0, the initial value of AlignedTo, is not the serial of a new image.
uint64_t NextSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}
}  // namespace

// Several fields start outside their possible range so that they cannot pass for a measurement:
// Dec and Altitude at 91, Azimuth and Longitude at 361, Temperature at -274, below absolute zero.
CPixels::CPixels()
    : RefCount(0), Path{}, Number(0), BytesPerPixel(0), Width(0), Depth(0), DataSize(0),
      Data(nullptr), ShiftedWidth(0), ShiftedDepth(0), ShiftedDataSize(0), ShiftedData(nullptr),
      LastAccess(vcore::GetTimeMS()), Red(nullptr), Green(nullptr), Blue(nullptr),
      LookupTable(nullptr), LookupTableSize(0), LookupShift(0), Histogram{}, HistogramPeak(0),
      Mode(0), Minimum(0), Maximum(0), DataMax(0), Low(0), High(0), Bits(16), Curve(0), Mean(-1),
      Sigma(-1), Zoom(0), MaxZoom(7), ImageType(itUnknown), ExposureTime(0), ExposureBegin{},
      ExposureEnd{}, XBinning(1), YBinning(1), FrameX(0), FrameY(0), SensorWidth(0),
      SensorHeight(0), Temperature(-274), Filter{}, Gain(0), SecPixX(0), SecPixY(0),
      PixelSizeX(0), PixelSizeY(0), FocalLength(0), OperationNote{}, RA(-1), Dec(91),
      Astrometry(nullptr), FieldCurvature(nullptr), StarMask(nullptr), MatchedCount(0),
      Azimuth(361), Altitude(91), Airmass(-1), Latitude(91), Longitude(361), Elevation(-1),
      Window(nullptr), Palette(nullptr), Modified(false), Aligned(false), Serial(NextSerial()), AlignedTo(0), CatalogMatched(false),
      StarMaskRefined(false), PhotometryMeasured(false), Busy(false), ConvertedOnRead(false), Held(false),
      SwappedOut(false), ShiftedSwappedOut(false), Unusable(false), PinCount(0) {
  InitializeCriticalSection(&Lock);
}

CPixels::~CPixels() {
  // A zero size takes the empty branch, which releases the pixels, deletes the swap files and the
  // colour planes, and frees the lookup table.
  ClearData(0, 0, 0);
  EmptyStars(false);
  // Marks may exist without stars.
  Marks.DisposeList();
  delete Astrometry;
  delete FieldCurvature;
  Header.DisposeList();
  DeleteCriticalSection(&Lock);
}

void CPixels::Init(int32_t width, int32_t depth, uint32_t bytesPerPixel) {
  SwapIn();
  ClearData(width, depth, bytesPerPixel);
}

// Drops the pixels wherever they are: in memory or in a swap file.
void CPixels::FreeBuffers() {
  char path[300];
  // A swap file is named after this object's address and belongs to it alone, so it has to go with
  // the pixels or it would stay on disk with no owner.
  if (SwappedOut) {
    SwapFileName(false, sizeof path, path);
    unlink(path);
    SwappedOut = false;
  }
  if (ShiftedSwappedOut) {
    SwapFileName(true, sizeof path, path);
    unlink(path);
    ShiftedSwappedOut = false;
  }
  // The flag records a failed swap-in. Once the pixels are given up there is nothing left to read
  // back.
  Unusable = false;
  // The pixels serve the next image or result of their size warm.
  pixelbuffer::Retire(&Data, DataSize);
}

void CPixels::ClearData(int32_t width, int32_t depth, uint32_t bytesPerPixel) {
  ClearData(width, depth, bytesPerPixel, true);
}

void CPixels::ClearData(int32_t width, int32_t depth, uint32_t bytesPerPixel, bool zeroed) {
  Mean = -1;
  // Planes that already exist follow the size of the image; missing ones are not created here but
  // in InitRGB.
  for (CPixels* p : {Red, Green, Blue})
    if (p) p->ClearData(width, depth, bytesPerPixel, zeroed);
  // The product is taken in 64 bits because DataSize holds only 32. For 70000 x 70000 at 2 bytes
  // it is 9,800,000,000, over the limit and refused; in 32 bits it would wrap to 1,210,065,408 and
  // look valid.
  const uint64_t size = (width > 0 && depth > 0) ? uint64_t(width) * uint64_t(depth) * bytesPerPixel : 0;
  // An unsupported pixel size or too large an image ends like a deliberately empty one. No error
  // is returned, so a caller can tell only from Width and Depth being 0.
  const bool empty = width < 1 || depth < 1 || (bytesPerPixel != 2 && bytesPerPixel != 4) ||
                     size > 0xFFFFFFFFull;
  if (empty) {
    FreeBuffers();
    Width = Depth = 0;
    DataSize = 0;
    for (CPixels** p : {&Red, &Green, &Blue}) {
      delete *p;
      *p = nullptr;
    }
    SetMaxZoom();
  } else {
    // Compared before the fields are overwritten. With an unchanged size and format, DataMax and
    // Bits keep their current values instead of going back to the defaults.
    const bool same = width == Width && depth == Depth && bytesPerPixel == BytesPerPixel;
    // A swapped-out buffer is stale once the image is cleared: drop it rather than read it back.
    FreeBuffers();
    if (!same) {
      DataSize = uint32_t(size);
      Width = width;
      BytesPerPixel = bytesPerPixel;
      SetMaxZoom();
      Depth = depth;
      DataMax = bytesPerPixel == 2 ? 65535u : 4294967295u;
      Bits = bytesPerPixel == 2 ? 12 : 16;
    }
    // Without the runtime's fill byte: one pass less when the pixels are
    // zeroed or written next; the pixels just given up when they fit.
    Data = pixelbuffer::Buffer(DataSize);
    // Without zeroing, the buffer may hold old pixels, so a caller that passes false must write
    // every pixel itself.
    if (zeroed) std::memset(Data, 0, DataSize);
  }
  ClearShiftedData();
  if (LookupTable) Storage::Free(&LookupTable);
  LookupTableSize = 0;
  // New pixels: the stars and their measurements no longer describe them.
  EmptyStars(true);
  StarMaskRefined = false;
  PhotometryMeasured = false;
  CatalogMatched = false;
  MatchedCount = 0;
}

// Discards the shifted copy whether it is in memory or in a swap file, together with the
// transforms that belong to it, and does the same in the planes. The unshifted pixels stay.
void CPixels::ClearShiftedData() {
  if (ShiftedSwappedOut) {
    char path[300];
    SwapFileName(true, sizeof path, path);
    unlink(path);
    ShiftedSwappedOut = false;
    ShiftedDataSize = 0;
    ShiftTransform.Clear();
    ShiftInverse.Clear();
  }
  if (ShiftedData) {
    Storage::Free(&ShiftedData);
    ShiftedDataSize = 0;
    ShiftTransform.Clear();
    ShiftInverse.Clear();
  }
  for (CPixels* p : {Red, Green, Blue})
    if (p) p->ClearShiftedData();
  Aligned = false;
}

// Creates the planes that are missing and reuses the others, zeroing each at the given size. The
// image's own Width, Depth and Data are not changed.
void CPixels::InitRGB(int32_t width, int32_t depth, uint32_t bytesPerPixel) {
  SwapIn();
  for (CPixels** p : {&Red, &Green, &Blue}) {
    if (!*p) *p = new CPixels;
    (*p)->SwapIn();
    (*p)->ClearData(width, depth, bytesPerPixel);
  }
  SetHeadNaxis3(&Header);
}

uint32_t CPixels::GetPixel(int32_t x, int32_t y) {
  SwapIn();
  // Coordinates outside the image and an image without pixels give 0, which a caller cannot tell
  // from a pixel of value 0.
  if (!HasPixels() || x < 0 || y < 0 || x >= Width || y >= Depth) return 0;
  // Rows are stored one after another: x 3, y 2 in an image 100 wide is index 203.
  const uint64_t i = uint64_t(y) * uint64_t(Width) + uint64_t(x);
  return BytesPerPixel == 2 ? static_cast<const uint16_t*>(Data)[i] : static_cast<const uint32_t*>(Data)[i];
}

// Being const, this does not swap anything in. The shifted size is known even while those pixels
// are on disk; without a shifted copy the unshifted size is used. On FALSE the outputs are left
// untouched.
BOOLEAN CPixels::GetWD(BOOLEAN shifted, int32_t zoom, int32_t* w, int32_t* d, int32_t* zw, int32_t* zd) const {
  int32_t ww, dd;
  if (shifted && (ShiftedData || ShiftedSwappedOut)) {
    ww = int32_t(ShiftedWidth);
    dd = int32_t(ShiftedDepth);
  } else {
    if (!Data) return FALSE;
    ww = Width;
    dd = Depth;
  }
  *w = ww;
  *d = dd;
  *zw = ZoomValueToView(ww, zoom);
  *zd = ZoomValueToView(dd, zoom);
  return TRUE;
}

void CPixels::GetName2(uint32_t high, char* text, uint32_t width) const {
  if (!high) return;
  if (!Path[0]) {
    std::snprintf(text, high, "%s%u]", qmsg::ImageWindowTitle, Number);
    return;
  }
  // The path is shortened in place, so this works on a copy and Path stays whole.
  char p[260];
  std::snprintf(p, sizeof p, "%s", Path);
  vwin::CompressPathToLength(p, width < 6 ? 6 : width);
  std::snprintf(text, high, "%s", p);
}

void CPixels::GetName(uint32_t high, char* text) const { GetName2(high, text, 80); }

void CPixels::GetTabName(uint32_t high, char* text) const {
  GetName2(high, text, 24);
  if (Modified && high) {
    // The marker gets only the room that is left. With high 10 and a name of 9 characters, one
    // byte remains for the terminator and no marker appears.
    const size_t n = strnlen(text, high - 1);
    std::snprintf(text + n, high - n, " *");
  }
}

void CPixels::GetNameNoPath(uint32_t high, char* text) const {
  if (!Path[0]) return GetName2(high, text, 80);
  char dir[260], name[260];
  FIOR::SplitPathA(sizeof Path, Path, sizeof dir, dir, sizeof name, name);
  if (high) std::snprintf(text, high, "%s", name);
}

// Puts the number before the extension: "/a/m31.fits" with 2 becomes "/a/m31(2).fits". A second
// call adds another number rather than replacing the first.
void CPixels::UpdatePathIndex(uint32_t n) {
  char out[300];
  if (!Path[0]) {
    std::snprintf(out, sizeof out, "(%u).fits", n);
  } else {
    const char* slash = std::strrchr(Path, '/');
    const char* dot = std::strrchr(Path, '.');
    // A dot before the last slash belongs to a folder: "/a.b/m31" has no extension and becomes
    // "/a.b/m31(2)".
    if (dot && slash && dot < slash) dot = nullptr;
    const size_t stem = dot ? size_t(dot - Path) : std::strlen(Path);
    std::snprintf(out, sizeof out, "%.*s(%u)%s", int(stem), Path, n, dot ? dot : "");
  }
  // A result that does not fit leaves Path as it was, since a cut path would name a different
  // file.
  if (std::strlen(out) < sizeof Path) std::snprintf(Path, sizeof Path, "%s", out);
}

void CPixels::SetModified(bool flag) {
  // Only a real change sends a notice, so setting the same state repeatedly costs nothing.
  if (Modified == flag) return;
  Modified = flag;
  NotifyWindow(inName);
}

void CPixels::NotifyWindow(uint32_t code) { noticeSink.load()(code, this); }

// ---- Swap files -------------------------------------------------------------------

void CPixels::SwapFileName(bool shifted, uint32_t high, char* path) const {
  // The object's address keeps names apart among live images, planes included, so no name is
  // stored. It is rebuilt at each use, so the folder must not change while an image is swapped
  // out, and it must end with a separator.
  std::snprintf(path, high, "%sswap_%llX%s.dat", SwapFolder(),
                (unsigned long long)reinterpret_cast<uintptr_t>(this), shifted ? "_sh" : "");
}

namespace {

// The whole buffer into a new file; TRUE only when every byte was written and
// the file closed. A failure leaves no file.
bool WriteSwapFile(const char* path, const void* data, uint64_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t done = 0;
  bool ok = true;
  while (done < size) {
    // One write may take fewer bytes than asked, so the loop advances by what was accepted, asking
    // for at most 1 GiB at a time.
    const ssize_t n = write(fd, p + done, size - done > (1u << 30) ? (1u << 30) : size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += uint64_t(n);
  }
  // Some write errors are reported only on closing, so a failed close also counts as a failed
  // file.
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);
  return ok;
}

// Reads exactly size bytes of the file into a new buffer; deletes the file.
bool ReadSwapFile(const char* path, void** data, uint64_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  // A file of the wrong size is refused before any memory is allocated for it.
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) != size) {
    close(fd);
    return false;
  }
  void* buf = nullptr;
  Storage::Allocate(&buf, size ? size : 1);
  auto* p = static_cast<uint8_t*>(buf);
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, p + done, size - done > (1u << 30) ? (1u << 30) : size - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early; the byte count below then turns this into a failure.
    if (n <= 0) break;
    done += uint64_t(n);
  }
  close(fd);
  if (done != size) {
    Storage::Free(&buf);
    return false;
  }
  // The file is deleted only after a complete read. After a failure it stays and the caller's
  // pointer is unchanged, so a later swap-in can try again.
  unlink(path);
  *data = buf;
  return true;
}

// Swapping out and in of one image never overlap, nor two swap-ins of a
// frame that several workers share (a master dark in a batch): each would
// read the file into a buffer of its own.
std::recursive_mutex swapLock;

}  // namespace

void CPixels::SwapOut() {
  OutputDebugStringA("SwapOut");
  // The lock is recursive because the planes' SwapOut takes it again while it is held here.
  std::lock_guard<std::recursive_mutex> hold(swapLock);
  for (CPixels* p : {Red, Green, Blue})
    if (p) p->SwapOut();
  const char* folder = SwapFolder();
  if (!folder[0] || Held || Pinned()) return;
  char path[300];
  if (!SwappedOut && Data) {
    SwapFileName(false, sizeof path, path);
    // Memory is released only once the file is complete. If writing fails, the pixels stay in
    // memory and the flag stays clear.
    if (WriteSwapFile(path, Data, DataSize)) {
      char line[340];
      std::snprintf(line, sizeof line, "SwapOut Path = %s", path);
      OutputDebugStringA(line);
      SwappedOut = true;
      Storage::Free(&Data);
    }
  }
  if (!ShiftedSwappedOut && ShiftedData) {
    SwapFileName(true, sizeof path, path);
    if (WriteSwapFile(path, ShiftedData, ShiftedDataSize)) {
      ShiftedSwappedOut = true;
      Storage::Free(&ShiftedData);
    }
  }
}

// Brings the buffers of this image and its planes back; TRUE when a file was read.
bool CPixels::SwapInBuffers() {
  LastAccess = vcore::GetTimeMS();
  bool read = false;
  // The call stands before the "or" on purpose: the other way round, one plane that was read would
  // keep the remaining planes from being brought back.
  for (CPixels* p : {Red, Green, Blue})
    if (p) read = p->SwapInBuffers() || read;
  // Checked before locking so that frequent callers such as GetPixel do not take the lock when
  // everything is in memory.
  if (!SwappedOut && !ShiftedSwappedOut) return read;
  std::unique_lock<std::recursive_mutex> hold(swapLock);
  if (!SwappedOut && !ShiftedSwappedOut) return read;  // another thread brought it back
  char path[300];
  const bool wasUnusable = Unusable;
  if (SwappedOut) {
    SwapFileName(false, sizeof path, path);
    if (ReadSwapFile(path, &Data, DataSize)) {
      SwappedOut = false;
      read = true;
    } else {
      Unusable = true;
    }
  }
  if (ShiftedSwappedOut) {
    SwapFileName(true, sizeof path, path);
    if (ReadSwapFile(path, &ShiftedData, ShiftedDataSize)) {
      ShiftedSwappedOut = false;
      read = true;
    } else {
      Unusable = true;
    }
  }
  if (!SwappedOut && !ShiftedSwappedOut) Unusable = false;
  // Only the first failure is reported. While the image stays unusable, further accesses retry the
  // read without another message.
  const bool failed = Unusable && !wasUnusable;
  // Released before the message so that other threads can go on swapping however long it is shown.
  hold.unlock();
  if (failed) {
    char name[300];
    GetName(sizeof name, name);
    appcore::ShowMessage(appcore::mtError, sizeof qmsg::SwapInFailed, qmsg::SwapInFailed,
                         sizeof name, name);
  }
  return read;
}

void CPixels::SwapIn() {
  // The memory test runs once, for the whole image and after its planes are
  // back, so it never picks the image that is being brought in.
  if (SwapInBuffers() && appcore::PTAVO) appcore::PTAVO->TestMemoryUsage(this);
}

}  // namespace qimg
