// Pictures written from images, read back by independent decoders (PIL,
// tifffile, pypng), and the clipboard's private FITS block.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shell/message.h"
#include "shell/tavo.h"
#include "image/clipfits.h"
#include "image/export.h"
#include "fits/fitshead.h"
#include "image/pixels.h"
#include "runlib/FIO.h"
#include "testsupport/testsupport.h"
#include "views/vclip.h"
#include "win/atomicfile.h"
#include "win/clipboard.h"
#include "vtest/vtest.h"
#include "win/memory.h"

namespace {

// Runs a python snippet with argv[1] = path; its output as numbers.
std::vector<long> Decode(const std::string& script, const std::string& path) {
  // The process id in the name keeps test processes that run side by side from overwriting each
  // other's script.
  const std::string py = "/tmp/tavo_export_decode_" + std::to_string(getpid()) + ".py";
  {
    // The inner block ends the stream's life, so the script is flushed and closed before python
    // opens it.
    std::ofstream f(py);
    f << "import sys\n" << script;
  }
  int rc = -1;
  const std::string out = testsupport::Run("/usr/bin/python3 " + py + " '" + path + "' 2>&1", &rc);
  unlink(py.c_str());
  std::vector<long> v;
  std::istringstream in(out);
  // Reading stops at the first word that is not a number. A traceback, which 2>&1 puts into the
  // same output, therefore gives a short or empty vector, and callers check the size before they
  // index.
  long x;
  while (in >> x) v.push_back(x);
  if (rc != 0) ADD_FAILURE() << out;
  return v;
}

// Width, height, then the samples top-down (channels interleaved).
const char kPIL[] =
    "from PIL import Image\nimport numpy as np\n"
    "im = Image.open(sys.argv[1]); im.load()\n"
    "a = np.asarray(im.convert('RGB') if im.mode == 'P' else im)\n"
    "print(im.size[0], im.size[1], *a.reshape(-1).tolist())\n";
// The array's shape is rows first, so shape[1] is the width. The order printed must match the
// other readers: width, height, samples.
const char kTIFF[] =
    "import tifffile\n"
    "a = tifffile.imread(sys.argv[1])\n"
    "print(a.shape[1], a.shape[0], *a.reshape(-1).tolist())\n";
// LZW-compressed TIFF (tifffile needs a codec package for it).
const char kOpenCV[] =
    "import cv2\n"
    "a = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)\n"
    "a = a[:, :, ::-1] if a.ndim == 3 else a\n"
    "print(a.shape[1], a.shape[0], *a.reshape(-1).tolist())\n";
// Used for 16-bit colour, for which PIL has no RGB mode. The assertion makes the script fail if
// the file holds another depth, so reduced samples cannot pass as a decoding.
const char kPyPNG[] =
    "import png\n"
    "w, h, rows, info = png.Reader(filename=sys.argv[1]).read()\n"
    "assert info['bitdepth'] == 16, info\n"
    "print(w, h, *[v for r in rows for v in r])\n";

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Lists all entries except the two dot entries, in whatever order readdir returns them. A folder
// that cannot be opened also gives an empty list.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> v;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) v.push_back(e->d_name);
    closedir(d);
  }
  return v;
}

// Filled by Collect while it is the message sink. SetUp empties it, and tests that loop over cases
// clear it again where they count messages.
std::vector<std::string> boxes;
// Joins the three texts with bars and takes a null text as empty, so each entry has at least two
// bars and a message with two texts ends in one.
void Collect(appcore::TMessageType, uint32_t, const char* t1, uint32_t, const char* t2, uint32_t,
             const char* t3) {
  boxes.push_back(std::string(t1 ? t1 : "") + "|" + (t2 ? t2 : "") + "|" + (t3 ? t3 : ""));
}

// A w x h image of pixel type bytes whose values tell rows and columns apart.
void Fill(qimg::CPixels* p, int32_t w, int32_t h, uint32_t bytes, uint32_t seed, bool colour = false) {
  if (colour) {
    p->InitRGB(w, h, bytes);
  } else {
    p->Init(w, h, bytes);
  }
  // The largest sample value; the pattern below is reduced modulo this plus one. Example for 2
  // bytes with seed 5, row 1, column 2: (1009 + 74 + 39595) * 13 = 528814, which leaves 4526. The
  // sum is formed in 64 bits, as the 4-byte factor 65537 would soon overflow 32.
  const uint32_t max = bytes == 2 ? 65535u : 4294967295u;
  auto plane = [&](qimg::CPixels* q, uint32_t s) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint64_t v = (uint64_t(y) * 1009u + uint64_t(x) * 37u + s * 7919u) * (bytes == 2 ? 13u : 65537u);
        const uint64_t i = uint64_t(y) * uint64_t(w) + uint64_t(x);
        if (bytes == 2) static_cast<uint16_t*>(q->Data)[i] = uint16_t(v % (uint64_t(max) + 1));
        else static_cast<uint32_t*>(q->Data)[i] = uint32_t(v % (uint64_t(max) + 1));
      }
    // The samples were written straight into Data, so the statistics kept with the image must be
    // counted again before anything uses them.
    q->CalculateNewProperties();
  };
  // Each plane gets its own seed, so an export that swaps two channels shows up as wrong samples.
  // The luminance is derived from the planes and has to come after them.
  if (colour) {
    plane(p->Red, seed);
    plane(p->Green, seed + 1);
    plane(p->Blue, seed + 2);
    p->CalculateLuminance();
  } else {
    plane(p, seed);
  }
  p->FillFITSBasicHead();
}

class Export : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    boxes.clear();
    previous = appcore::SetMessageSink(Collect);
  }
  void TearDown() override {
    // The sink is global, so the one found in SetUp goes back in, or later tests would still
    // report into boxes.
    appcore::SetMessageSink(previous);
    winfile::testing::ClearFaults();
    // A test may stop while the folder is read-only; without write permission its files could not
    // be deleted with it.
    chmod(dir.c_str(), 0700);
    if (getenv("TAVO_KEEP_EXPORTS")) folder.Keep();
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // Must stay declared before dir, which is initialised from it: members are built in the order of
  // their declaration.
  testsupport::CTempFolder folder{"tavo_export"};
  std::string dir = folder.Path();
  appcore::TMessageSink previous = nullptr;
};

// The decoded samples of a 16-bit export against the pixels: the picture's
// top row is the image's last row, as the view shows it.
TEST_F(Export, SixteenBitPicturesKeepEverySampleInTheViewsOrientation) {
  struct Case {
    const char* name;
    vimage::TImageFormat format;
    // Passed on to the encoder; the TIFF rows use 0 for plain and 2 for LZW data.
    uint32_t option;
    bool colour;
    const char* reader;
  } cases[] = {
      {"grey.png", vimage::ifPNG, 0, false, kPIL},
      {"grey.tif", vimage::ifTIFF, 0, false, kTIFF},
      {"grey-lzw.tif", vimage::ifTIFF, 2, false, kPIL},
      {"colour.png", vimage::ifPNG, 0, true, kPyPNG},
      {"colour.tif", vimage::ifTIFF, 0, true, kTIFF},
      {"colour-lzw.tif", vimage::ifTIFF, 2, true, kOpenCV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Width and height are odd and differ, so swapped sides or a mistake in row padding would move
    // samples and be noticed.
    qimg::CPixels p;
    Fill(&p, 37, 23, 2, 5, c.colour);
    const std::string path = Path(c.name);
    ASSERT_TRUE(p.Export16bit(uint32_t(path.size()), path.c_str(), c.format, c.option));
    const std::vector<long> v = Decode(c.reader, path);
    const int ch = c.colour ? 3 : 1;
    // Two sizes and then the samples: 853 numbers for grey, 2555 for colour. It must be an ASSERT,
    // because the loops below index v without further checks.
    ASSERT_EQ(v.size(), size_t(2 + 37 * 23 * ch));
    EXPECT_EQ(v[0], 37);
    EXPECT_EQ(v[1], 23);
    size_t bad = 0;
    for (int32_t r = 0; r < 23; ++r)
      for (int32_t x = 0; x < 37; ++x)
        for (int k = 0; k < ch; ++k) {
          qimg::CPixels* q = c.colour ? p.Plane(qimg::TColorIndex(k)) : &p;
          // Picture row r is image row 22 - r: the first row read is compared with row 22, the
          // last with row 0. Mismatches are counted, so a broken format gives one failure and not
          // thousands.
          if (v[2 + (size_t(r) * 37 + x) * ch + k] != long(q->GetPixel(x, 22 - r))) ++bad;
        }
    EXPECT_EQ(bad, 0u);
  }
  EXPECT_TRUE(boxes.empty());
}

// A smooth image, so that JPEG stays close to the display values.
void Gradient(qimg::CPixels* p, int32_t w, int32_t h, bool colour) {
  // Fill allocates the planes and writes the header; its samples are then replaced. The largest
  // value at 30 x 20 is 1000 + 29 * 900 + 19 * 700 + 2 * 5000 = 50400, so the ramp does not wrap
  // in 16 bits.
  Fill(p, w, h, 2, 1, colour);
  // For a grey image only the first entry is used, as the loop then runs once.
  qimg::CPixels* planes[3] = {colour ? p->Red : p, p->Green, p->Blue};
  for (int k = 0; k < (colour ? 3 : 1); ++k) {
    auto* d = static_cast<uint16_t*>(planes[k]->Data);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) d[y * w + x] = uint16_t(1000 + x * 900 + y * 700 + k * 5000);
    planes[k]->CalculateNewProperties();
  }
  if (colour) p->CalculateLuminance();
}

// The display rendering decoded: every sample is the lookup of its pixel, the
// picture's top row the image's last, enlarged by zoom + 1.
TEST_F(Export, EightBitPicturesShowTheDisplayMapping) {
  struct Case {
    const char* name;
    vimage::TImageFormat format;
    bool colour;
    int32_t zoom;
    const char* reader;
    int32_t tolerance;  // JPEG is lossy
  } cases[] = {
      {"grey.png", vimage::ifPNG, false, 0, kPIL, 0},
      {"grey.bmp", vimage::ifBMP, false, 0, kPIL, 0},
      {"grey.gif", vimage::ifGIF, false, 0, kPIL, 0},
      {"grey.tif", vimage::ifTIFF, false, 0, kPIL, 0},
      {"grey.jpg", vimage::ifJPEG, false, 0, kPIL, 12},
      {"zoomed.png", vimage::ifPNG, false, 1, kPIL, 0},
      {"colour.png", vimage::ifPNG, true, 0, kPIL, 0},
      {"colour.bmp", vimage::ifBMP, true, 0, kPIL, 0},
      {"colour.tif", vimage::ifTIFF, true, 0, kPIL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qimg::CPixels p;
    Gradient(&p, 30, 20, c.colour);
    p.Zoom = c.zoom;
    const std::string path = Path(c.name);
    ASSERT_TRUE(p.Export8bit(uint32_t(path.size()), path.c_str(), c.format, qimg::ExportOption(c.format)));
    const std::vector<long> v = Decode(c.reader, path);
    // Zoom 0 means original size. Zoom 1 gives f = 2 and a picture of 60 x 40, in which each pixel
    // fills a 2 x 2 square.
    const int32_t f = c.zoom + 1, W = 30 * f, H = 20 * f;
    ASSERT_GE(v.size(), 2u);
    ASSERT_EQ(v[0], W);
    ASSERT_EQ(v[1], H);
    // The channel count is taken from the output because a grey picture may be decoded as one
    // channel or, from a palette, as three. Only colour is held to exactly three.
    const size_t ch = (v.size() - 2) / size_t(W * H);
    ASSERT_EQ(v.size(), 2 + ch * size_t(W * H));
    ASSERT_EQ(ch, size_t(c.colour ? 3 : ch));
    long worst = 0;
    for (int32_t r = 0; r < H; ++r)
      for (int32_t x = 0; x < W; ++x)
        for (size_t k = 0; k < ch; ++k) {
          qimg::CPixels* q = c.colour ? p.Plane(qimg::TColorIndex(k)) : &p;
          // Undoes enlargement and flip together: with f = 2 the picture rows 0 and 1 are image
          // row 19, and rows 38 and 39 are row 0.
          const uint16_t px = uint16_t(q->GetPixel(x / f, 19 - r / f));
          const long want = q->Lookup16(&px);
          // Keeps the largest difference of the whole picture, which suits both the lossless
          // formats with tolerance 0 and JPEG with 12.
          worst = std::max(worst, std::labs(v[2 + (size_t(r) * W + x) * ch + k] - want));
        }
    EXPECT_LE(worst, c.tolerance);
  }
  EXPECT_TRUE(boxes.empty());
  // No pixels: no rendering, a message and no file.
  qimg::CPixels empty;
  const std::string none = Path("empty.png");
  EXPECT_FALSE(empty.Export8bit(uint32_t(none.size()), none.c_str(), vimage::ifPNG, 0));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Image has no pixels|" + none + "|");
  EXPECT_EQ(access(none.c_str(), F_OK), -1);
}

TEST_F(Export, ThirtyTwoBitImagesAreRefusedAndWriteNothing) {
  qimg::CPixels p;
  Fill(&p, 16, 8, 4, 1);
  const std::string path = Path("wide.png");
  EXPECT_FALSE(p.Export16bit(uint32_t(path.size()), path.c_str(), vimage::ifPNG, 0));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Only 16-bit FITS can be exported|to 16-bit TIFF or PNG file|");
  // The whole folder is checked, not just the target, so a temporary file left behind would fail
  // the test too.
  EXPECT_TRUE(Files(dir).empty());
}

// Every way an export can fail leaves the old file as it was, no temporary
// file beside it, and one message naming the file.
TEST_F(Export, AFailedExportKeepsTheOldFile) {
  const std::string path = Path("old.png");
  const std::string before = "the old picture";
  struct Case {
    const char* what;
    vimage::TImageFormat format;
    winfile::testing::Op op;
    int err;  // 0: no injected fault
    const char* first;
  } cases[] = {
      {"encoder refuses", vimage::ifJPEG, winfile::testing::Op::Write, 0, "Error while exporting file"},
      {"disk full", vimage::ifPNG, winfile::testing::Op::Write, ENOSPC, "Error while exporting file"},
      {"sync fails", vimage::ifTIFF, winfile::testing::Op::Fsync, EIO, "Error while exporting file"},
      {"close fails", vimage::ifPNG, winfile::testing::Op::Close, EIO, "Error while exporting file"},
      {"rename fails", vimage::ifPNG, winfile::testing::Op::Rename, EXDEV, "Error while exporting file"},
      {"no temporary file", vimage::ifPNG, winfile::testing::Op::Create, EMFILE, "Cannot create file"},
  };
  qimg::CPixels p;
  Fill(&p, 64, 48, 2, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(path, std::ios::binary) << before; }
    boxes.clear();
    // The fault is armed after the old file has been written, so that it hits the export. The
    // first case needs none: JPEG is not a format for 16-bit samples, and the export fails by
    // itself.
    if (c.err) winfile::testing::FailNext(c.op, c.err);
    EXPECT_FALSE(p.Export16bit(uint32_t(path.size()), path.c_str(), c.format, 0));
    // Cleared even when the export stopped before reaching the armed operation, or the fault would
    // hit the next case.
    winfile::testing::ClearFaults();
    const std::vector<uint8_t> after = Bytes(path);
    EXPECT_EQ(std::string(after.begin(), after.end()), before);
    EXPECT_EQ(Files(dir), std::vector<std::string>{"old.png"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].substr(0, boxes[0].find('|')), c.first);
    EXPECT_NE(boxes[0].find(path), std::string::npos);
  }
  // And a folder that cannot be written at all.
  chmod(dir.c_str(), 0500);
  // The superuser may write despite mode 0500, and the export would then succeed; in that case
  // this part is skipped.
  if (access(dir.c_str(), W_OK) != 0) {
    boxes.clear();
    const std::string fresh = Path("new.png");
    EXPECT_FALSE(p.Export16bit(uint32_t(fresh.size()), fresh.c_str(), vimage::ifPNG, 0));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Cannot create file|" + fresh + "|");
  }
  chmod(dir.c_str(), 0700);
  // A good export then replaces the old file.
  boxes.clear();
  EXPECT_TRUE(p.Export16bit(uint32_t(path.size()), path.c_str(), vimage::ifPNG, 0));
  // The PNG signature has P as its second byte, while the old text has h there, so this tells that
  // the content was replaced.
  EXPECT_EQ(Bytes(path)[1], 'P');
  EXPECT_TRUE(boxes.empty());
}

// The save dialog is answered by script; the extension picks the format.
TEST_F(Export, PictureNamesChooseTheFormatAndKeepTheFolder) {
  // Saving goes through the settings of the global application object. It is made once and stays
  // allocated; only the global pointer is reset at the end.
  static appcore::CTAVO* app = new appcore::CTAVO;
  appcore::PTAVO = app;
  qimg::CPixels p;
  Fill(&p, 12, 9, 2, 8);
  const char* wrong = "Wrong or missing file name extension,|cannot determine target image format.|Image not saved.";
  struct Case {
    bool sixteen;
    const char* name;  // null: cancelled
    bool written;
    const char* magic;  // first bytes of the file
    const char* box;
  } cases[] = {
      {true, "a.PNG", true, "\x89PNG", ""},
      {true, "b.tiff", true, "II*", ""},
      {true, "c.fits", false, nullptr, wrong},
      {true, "d.jpg", false, nullptr, wrong},
      {true, nullptr, false, nullptr, ""},
      {false, "e.jpeg", true, "\xFF\xD8", ""},
      {false, "f.gif", true, "GIF8", ""},
      {false, "g.bmp", true, "BM", ""},
      {false, "h", false, nullptr, wrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "cancel");
    boxes.clear();
    // Emptied for each case, so that the check at the end of the loop sees what this call stored
    // and not the folder of an earlier one.
    app->settings.Main.LastExportPath[0] = 0;
    const std::string path = c.name ? Path(c.name) : std::string();
    vtest::ClearAnswers();
    vtest::QueueAnswer(3, c.name ? 1 : 0, c.name ? path.c_str() : nullptr);
    EXPECT_EQ(c.sixteen ? p.SaveAs16bit() : p.SaveAs8bit(), c.written ? TRUE : FALSE);
    // Shows that the dialog was really opened and took its answer, also in the cases that are
    // refused afterwards.
    EXPECT_EQ(vtest::PendingAnswers(), 0u);
    if (c.written) {
      const std::vector<uint8_t> b = Bytes(path);
      // Compares only as many bytes as the expected signature has, and fewer if the file is
      // shorter, so a short file fails the comparison and is not read past its end.
      EXPECT_EQ(std::string(b.begin(), b.begin() + long(std::min(b.size(), strlen(c.magic)))), c.magic);
    } else if (c.name) {
      EXPECT_EQ(access(path.c_str(), F_OK), -1);
    }
    EXPECT_EQ(boxes.empty() ? "" : boxes[0], c.box);
    // The folder is remembered as soon as the dialog is confirmed, even if the extension is then
    // refused; a cancelled dialog leaves the setting empty.
    EXPECT_STREQ(app->settings.Main.LastExportPath, c.name ? dir.c_str() : "");
  }
  // A 32-bit image is refused before any dialog.
  qimg::CPixels wide;
  Fill(&wide, 12, 9, 4, 8);
  boxes.clear();
  vtest::ClearAnswers();
  vtest::QueueAnswer(3, 1, Path("never.png").c_str());
  EXPECT_FALSE(wide.SaveAs16bit());
  // The answer is still waiting, so the refusal came before the dialog. It has to be cleared, or a
  // later dialog would take it.
  EXPECT_EQ(vtest::PendingAnswers(), 1u);
  vtest::ClearAnswers();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Only 16-bit FITS can be exported|to 16-bit TIFF or PNG file|");
  appcore::PTAVO = nullptr;
}

// A grey 8-bit bitmap with a row pattern, bottom-up as packed DIBs store rows.
vimage::TBitmapInfoHeader* GreyDIB(int32_t w, int32_t h) {
  // The caller owns the bitmap and releases it with FreeDIB. Rows are addressed through
  // DIBRowStride because they are padded: 21 one-byte pixels take 24 bytes.
  vimage::TBitmapInfoHeader* dib = vimage::CreateDIB(w, h, 8);
  uint8_t* bits = reinterpret_cast<uint8_t*>(dib) + vimage::DIBBitsOffset(dib);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t x = 0; x < w; ++x) bits[uint64_t(r) * vimage::DIBRowStride(dib) + x] = uint8_t(r * 40 + x * 3);
  return dib;
}

TEST_F(Export, PreparedBitmapsGoIntoAnOpenFileOrByPath) {
  const int32_t w = 21, h = 6;
  for (vimage::TImageFormat f : {vimage::ifPNG, vimage::ifBMP, vimage::ifGIF, vimage::ifTIFF}) {
    SCOPED_TRACE(int(f));
    vimage::TBitmapInfoHeader* dib = GreyDIB(w, h);
    const std::string a = Path("handle" + std::to_string(int(f)));
    const std::string b = Path("path" + std::to_string(int(f)));
    HANDLE file = FIO::CreateA(uint32_t(a.size()), a.c_str(), 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The call below passes one byte less than the buffer's size, which leaves room for a
    // terminating zero.
    char err[128];
    // Uncompressed TIFF for tifffile.
    const uint32_t option = f == vimage::ifTIFF ? 0 : qimg::ExportOption(f);
    EXPECT_TRUE(qimg::ExportDIB(dib, file, f, option, sizeof err - 1, err)) << err;
    // ExportDIB leaves the handle open for its caller, so it is closed here before the file is
    // read back.
    FIO::Close(file);
    EXPECT_TRUE(qimg::ExportDIBToFile(dib, uint32_t(b.size()), b.c_str(), f, option));
    vimage::FreeDIB(dib);
    // Both ways must give the same bytes, which is why decoding only the second file is enough.
    EXPECT_EQ(Bytes(a), Bytes(b));
    const std::vector<long> v = Decode(f == vimage::ifTIFF ? kTIFF : kPIL, b);
    ASSERT_GE(v.size(), size_t(2 + w * h));
    // Grey has equal channels, so the loop steps by ch and compares the first. The expected value
    // is cut to 8 bits like the bitmap's own: row 5, column 20 gives 260, stored as 4.
    const size_t ch = (v.size() - 2) / size_t(w * h);
    size_t bad = 0;
    // Top-down picture rows are the DIB's rows from the last.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (v[2 + (size_t(y) * w + x) * ch] != long(uint8_t((h - 1 - y) * 40 + x * 3))) ++bad;
    EXPECT_EQ(bad, 0u);
  }
  EXPECT_TRUE(boxes.empty());
  // No bitmap: refused with a message, nothing written.
  const std::string none = Path("none.png");
  EXPECT_FALSE(qimg::ExportDIBToFile(nullptr, uint32_t(none.size()), none.c_str(), vimage::ifPNG, 0));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Image has no pixels|" + none + "|");
  EXPECT_EQ(access(none.c_str(), F_OK), -1);
}

// ---------------------------------------------------------------------------
// The clipboard block

class ClipboardFITS : public testing::Test {
 protected:
  void SetUp() override {
    // Zero means not yet registered; the number is global and is kept for the following tests.
    if (!appcore::CF_TAVO_FITS) appcore::CF_TAVO_FITS = vclip::RegisterFormat(appcore::CFNAME_TAVO_FITS);
    // Replaces whatever an earlier test left, so a copy that does nothing cannot pass with an old
    // block.
    vclip::SetText("something else");
  }
  // Returns a copy of the block, or an empty vector when the clipboard holds none that can be
  // read.
  static std::vector<uint8_t> Block() {
    vstream::CMemoryStream m;
    if (!qimg::ReadClipboardFITS(&m)) return {};
    return std::vector<uint8_t>(m.data, m.data + m.size);
  }
  // The clipboard is emptied first, so the block is the only content that a paste can find.
  static void Put(const std::vector<uint8_t>& b) {
    ASSERT_TRUE(vclip::Empty());
    ASSERT_TRUE(vclip::SetData(appcore::CF_TAVO_FITS, b.data(), b.size()));
  }
};

// Returns the offset at which the pixels start, or 0 if the block does not parse. The header list
// is needed only for parsing and is released at once.
uint64_t HeaderBytes(const std::vector<uint8_t>& b, qimg::TFITSStructure* s) {
  vlist::CList head;
  uint64_t at = 0;
  if (!qimg::ParseClipboardFITS(b.data(), b.size(), &head, s, &at)) return 0;
  qimg::DisposeFITSHead(&head);
  return at;
}

TEST_F(ClipboardFITS, RectanglesAreClippedAndLaidOutPlaneByPlane) {
  // The image is 100 x 60. A width of 50 from column 90 is cut to 10, and a height of 10 from row
  // 55 to 5. A start at column 150 moves to the last column, 99, and leaves a width of 1.
  struct Case {
    const char* what;
    uint32_t bytes;
    bool colour;
    int32_t x, y, w, h;        // asked
    int32_t cx, cy, cw, ch;    // on the clipboard
  } cases[] = {
      {"right edge", 2, false, 90, 0, 50, 20, 90, 0, 10, 20},
      {"beyond the right edge", 2, false, 150, 5, 8, 4, 99, 5, 1, 4},
      {"32-bit", 4, false, 3, 7, 11, 9, 3, 7, 11, 9},
      {"colour, top edge", 2, true, 10, 55, 5, 10, 10, 55, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qimg::CPixels p;
    Fill(&p, 100, 60, c.bytes, 11, c.colour);
    ASSERT_TRUE(p.CopyFITS(c.x, c.y, c.w, c.h));
    const std::vector<uint8_t> b = Block();
    qimg::TFITSStructure s;
    const uint64_t head = HeaderBytes(b, &s);
    ASSERT_GT(head, 0u);
    EXPECT_EQ(head % 2880, 0u);
    EXPECT_TRUE(s.simple);
    EXPECT_EQ(s.bitpix, int32_t(8 * c.bytes));
    EXPECT_EQ(s.naxis, c.colour ? 3 : 2);
    EXPECT_EQ(s.naxis1, c.cw);
    EXPECT_EQ(s.naxis2, c.ch);
    const int planes = c.colour ? 3 : 1;
    // The exact size rules out padding behind the pixels: the colour case has 5 * 5 samples of 2
    // bytes in 3 planes, 150 bytes after the header.
    ASSERT_EQ(b.size(), head + uint64_t(c.cw) * c.ch * c.bytes * planes);
    size_t bad = 0;
    const uint8_t* d = b.data() + head;
    for (int k = 0; k < planes; ++k) {
      qimg::CPixels* q = c.colour ? p.Plane(qimg::TColorIndex(k)) : &p;
      for (int32_t r = 0; r < c.ch; ++r)
        for (int32_t x = 0; x < c.cw; ++x, d += c.bytes) {
          uint32_t v = 0;
          // Copying avoids a misaligned read, and v starts at zero so that the upper half is
          // defined for 2-byte samples. Rows come in image order here, not flipped as in pictures.
          std::memcpy(&v, d, c.bytes);  // little-endian, no offset
          if (v != q->GetPixel(c.cx + x, c.cy + r)) ++bad;
        }
    }
    EXPECT_EQ(bad, 0u);
  }
}

TEST_F(ClipboardFITS, CopyThenPasteGivesTheSameImage) {
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour);
    qimg::CPixels p;
    Fill(&p, 40, 30, 2, 2, colour);
    // An extra card that is not part of the basic header, to see that the paste brings the header
    // along and not just pixels. The keyword is a field of eight characters padded with blanks.
    qimg::TFITSHeadLine object{};
    std::memcpy(object.Keyword, "OBJECT  ", 8);
    object.Code = qimg::fkObject;
    std::snprintf(object.Value.Text, sizeof object.Value.Text, "M 42");
    qimg::AppendHeadLine(&p.Header, object);
    ASSERT_TRUE(p.CopyFITS(0, 0, 40, 30));
    EXPECT_TRUE(vclip::IsFormatAvailable(appcore::CF_TAVO_FITS));
    qimg::CPixels q;
    ASSERT_TRUE(q.PasteFITS());
    EXPECT_EQ(q.IsColor(), colour);
    ASSERT_EQ(q.Width, 40);
    ASSERT_EQ(q.Depth, 30);
    EXPECT_EQ(q.BytesPerPixel, 2u);
    EXPECT_TRUE(q.Modified);
    size_t bad = 0;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        // For a colour image this compares the image's own samples; the three planes are compared
        // separately below.
        if (q.GetPixel(x, y) != p.GetPixel(x, y)) ++bad;
        if (colour)
          for (int k = 0; k < 3; ++k)
            if (q.Plane(qimg::TColorIndex(k))->GetPixel(x, y) != p.Plane(qimg::TColorIndex(k))->GetPixel(x, y))
              ++bad;
      }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(q.Minimum, p.Minimum);
    EXPECT_EQ(q.Maximum, p.Maximum);
    const qimg::TFITSHeadLine* o = qimg::FindHeadLine(&q.Header, qimg::fkObject);
    ASSERT_NE(o, nullptr);
    // Only the first four characters count, as the text may come back padded with blanks.
    EXPECT_EQ(std::string(o->Value.Text).substr(0, 4), "M 42");
  }
}

TEST_F(ClipboardFITS, ForeignOrBrokenBlocksPasteNothing) {
  qimg::CPixels src;
  Fill(&src, 20, 10, 2, 4);
  ASSERT_TRUE(src.CopyFITS(0, 0, 20, 10));
  const std::vector<uint8_t> good = Block();
  qimg::TFITSStructure s;
  const uint64_t head = HeaderBytes(good, &s);
  ASSERT_GT(head, 0u);

  // A short pixel part fills what it holds and leaves the rest zero.
  std::vector<uint8_t> shorter(good.begin(), good.end() - 20 * 2 * 3);
  // The block lacks 120 bytes, which are three rows of 20 samples. Of ten rows 0 to 6 are
  // complete, so row 6 must match and row 7 must be zero.
  Put(shorter);
  qimg::CPixels q;
  ASSERT_TRUE(q.PasteFITS());
  EXPECT_EQ(q.GetPixel(5, 6), src.GetPixel(5, 6));
  EXPECT_EQ(q.GetPixel(5, 7), 0u);

  std::vector<uint8_t> bitpix8 = good;
  const std::string card = "BITPIX  =                   16";
  auto at = std::search(bitpix8.begin(), bitpix8.end(), card.begin(), card.end());
  ASSERT_NE(at, bitpix8.end());
  // The new card text has the same length as the old one, so the header keeps its layout and only
  // the sample size differs.
  std::memcpy(&*at, "BITPIX  =                    8", card.size());
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  } cases[] = {
      {"not even a header block", std::vector<uint8_t>(good.begin(), good.begin() + 1000)},
      {"text", std::vector<uint8_t>(3000, 'x')},
      {"8-bit samples", bitpix8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(c.block);
    qimg::CPixels r;
    // The target starts with pixels of another size and depth, so the checks below show that a
    // refused paste leaves the image as it was.
    Fill(&r, 8, 8, 4, 9);
    EXPECT_FALSE(r.PasteFITS());
    EXPECT_EQ(r.Width, 8);
    EXPECT_EQ(r.BytesPerPixel, 4u);
  }
  // With only text on the clipboard an empty image must stay empty.
  vclip::SetText("no image");
  qimg::CPixels r;
  EXPECT_FALSE(r.PasteFITS());
  EXPECT_FALSE(r.HasPixels());
}

}  // namespace
