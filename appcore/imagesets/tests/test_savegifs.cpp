// GIF pictures of a combine list: what PIL decodes, the unnamed image left
// out, and the files that cannot be written reported without harm to old ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/jobs_fixture.h"
#include "imagesets/addlist.h"
#include "win/atomicfile.h"

namespace {

using jobtest::JobTest;

// Runs the list box's SaveGIFs on images with known pixels and has PIL read the written files
// back. Add gives a ramp image its path and display mapping before it joins the list; Decode turns
// a saved picture into numbers to hold against that mapping. The message boxes gathered in
// jobtest::Boxes() show, in order, each file that failed and then the closing count.
class SaveGIFs : public JobTest {
 protected:
  qaddtool::CAddListBox* list = nullptr;
  void SetUp() override {
    JobTest::SetUp();
    list = new qaddtool::CAddListBox(qaddtool::amMono);
    vcom::CRect r;
    r.Init(0, 0, 200, 200);
    list->Init(r);
  }
  void TearDown() override {
    // A fault armed with FailNext must not outlive its test, even when the save never used it up.
    winfile::testing::ClearFaults();
    list->Done();
    delete list;
    JobTest::TearDown();
  }
  qimg::CPixels* Add(const std::string& path, uint32_t seed) {
    qimg::CPixels* p = Ramp(24, 16, seed);
    std::snprintf(p->Path, sizeof p->Path, "%s", path.c_str());
    // The expected samples are read through Lookup16, so stretch and table are worked out before
    // the image is listed.
    p->CalculateStretch(qimg::ahPixelRange);
    p->CalculateLookupTable();
    list->AddPixels(p);
    return p;
  }
  // Width, height and the grey samples top-down, as PIL reads the picture.
  std::vector<long> Decode(const std::string& path) {
    const std::string py = File("decode.py");
    std::ofstream(py) << "import sys\nfrom PIL import Image\nimport numpy as np\n"
                         "im = Image.open(sys.argv[1]); im.load()\n"
                         "a = np.asarray(im.convert('L'))\n"
                         "print(im.format, im.size[0], im.size[1], *a.reshape(-1).tolist())\n";
    // Error output is joined to the normal output, so a Python traceback lands in out and the
    // format check below prints its first 200 characters.
    FILE* f = popen((std::string(jobtest::Python()) + " " + py + " " + path + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    while (f && fgets(buf, sizeof buf, f)) out += buf;
    if (f) pclose(f);
    std::istringstream in(out);
    std::string format;
    in >> format;
    EXPECT_EQ(format, "GIF") << out.substr(0, 200);
    // Stays empty when the script fails, which the size check in the test catches before any
    // element is read.
    std::vector<long> v;
    long x;
    while (in >> x) v.push_back(x);
    return v;
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
};

TEST_F(SaveGIFs, EachNamedImageGetsThePictureOfItsDisplayMapping) {
  qimg::CPixels* a = Add(File("m31_001.fits"), 100);
  // This image gets no Path, so it must cause neither a file nor a message box.
  qimg::CPixels* unsaved = Ramp(10, 10);
  list->AddPixels(unsaved);
  Add(File("m31_001.fit"), 200);  // the same picture name
  Add(File("missing/m31_003.fits"), 300);
  // Four images give one file: one has no name, one would reuse a written name and one points into
  // a folder that is not there.
  EXPECT_EQ(list->SaveGIFs(), 1u);
  const std::vector<long> v = Decode(File("m31_001.gif"));
  ASSERT_EQ(v.size(), 2u + 24 * 16);
  EXPECT_EQ(v[0], 24);
  EXPECT_EQ(v[1], 16);
  for (int32_t r = 0; r < 16; ++r)
    for (int32_t x = 0; x < 24; ++x) {
      const uint16_t px = uint16_t(a->GetPixel(x, 15 - r));  // the top row is the last
      // Two size values come first, then 24 samples a row: column 0 of row 1 is v[26].
      ASSERT_EQ(v[2 + size_t(r) * 24 + x], a->Lookup16(&px)) << x << "," << r;
    }
  ASSERT_EQ(jobtest::Boxes().size(), 3u);
  EXPECT_EQ(jobtest::Boxes()[0], "1|Cannot create file|" + File("m31_001.gif") +
                                     "|Another image of the list was saved under this name");
  // Only the start of the text is compared, because rfind with position 0 matches a prefix; the
  // reason that follows is left open.
  EXPECT_EQ(jobtest::Boxes()[1].rfind("1|Cannot create file|" + File("missing/m31_003.gif"), 0), 0u)
      << jobtest::Boxes()[1];
  EXPECT_EQ(jobtest::Boxes()[2], "3|Save images as GIFs|1 images saved OK|");
}

TEST_F(SaveGIFs, AFailingWriteKeepsTheOldPictureAndIsNotCounted) {
  Add(File("old.fits"), 100);
  std::ofstream(File("old.gif")) << "the old picture";
  // Fails the next write as if the disk were full, while old.gif already exists.
  winfile::testing::FailNext(winfile::testing::Op::Write, ENOSPC);
  EXPECT_EQ(list->SaveGIFs(), 0u);
  EXPECT_EQ(Read(File("old.gif")), "the old picture");
  ASSERT_EQ(jobtest::Boxes().size(), 2u);
  EXPECT_NE(jobtest::Boxes()[0].find(File("old.gif")), std::string::npos) << jobtest::Boxes()[0];
  EXPECT_EQ(jobtest::Boxes()[1], "3|Save images as GIFs|0 images saved OK|");
}

}  // namespace
