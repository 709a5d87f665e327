// The save-as job: names from the base name, date, filter and ordinal; the
// faults of existing files, equal names and unwritable folders; the files
// read back by astropy and fitsverify; the window driven as a user would.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/jobs_fixture.h"
#include "imagesets/jobs.h"
#include "vtest/kit.h"
#include "win/atomicfile.h"

namespace {

using jobtest::JobTest;

qimgset::TSaveAsValues Values(const char* folder, const char* name) {
  qimgset::TSaveAsValues v{};
  std::snprintf(v.folder, sizeof v.folder, "%s", folder);
  std::snprintf(v.fileName, sizeof v.fileName, "%s", name);
  v.appendOrdinal = TRUE;
  v.format = 1;
  return v;
}

const char* kindFile(const char* kind) { return std::strcmp(kind, "samples") == 0 ? "samples.txt" : "display.txt"; }

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class SaveAs : public JobTest {
 protected:
  qimg::CPixels* Dated(const char* filter) {
    qimg::CPixels* p = Ramp(12, 9);
    p->ExposureBegin = SYSTEMTIME{2024, 1, 0, 5, 22, 3, 9, 0};
    std::snprintf(p->Filter, sizeof p->Filter, "%s", filter);
    return p;
  }
};

TEST_F(SaveAs, NamesFollowDateFilterAndOrdinal) {
  struct Case {
    const char* what;
    BOOLEAN date, filter, ordinal, compact;
    uint32_t start, k, format;
    bool dated;
    const char* filterName;
    const char* expected;
  } cases[] = {
      {"all parts", 1, 1, 1, 0, 1, 0, 1, true, "R", "/d/M42_2024-01-05_22-03-09_R_0001.fits"},
      {"compact", 1, 1, 1, 1, 1, 0, 1, true, "R", "/d/M4220240105220309R001.fit"},
      {"ordinal past four digits", 0, 0, 1, 0, 9999, 1, 1, true, "", "/d/M42_10000.fits"},
      {"compact past three digits", 0, 0, 1, 1, 999, 1, 1, true, "", "/d/M421000.fit"},
      {"no observation date", 1, 0, 0, 0, 0, 0, 1, false, "", "/d/M42.fits"},
      {"a filter naming a folder", 0, 1, 0, 0, 0, 0, 1, true, "R/G\x01", "/d/M42_R_G_.fits"},
      {"16-bit TIFF", 0, 0, 1, 0, 0, 2, 7, true, "", "/d/M42_0002.tif"},
      {"JPEG", 0, 0, 0, 0, 0, 0, 2, true, "", "/d/M42.jpg"},
      {"16-bit PNG", 0, 0, 0, 0, 0, 0, 5, true, "", "/d/M42.png"},
      {"BMP", 0, 0, 0, 0, 0, 0, 3, true, "", "/d/M42.bmp"},
  };
  for (const Case& c : cases) {
    qimgset::TSaveAsValues v = Values("/d", "M42");
    v.appendDate = c.date;
    v.appendFilter = c.filter;
    v.appendOrdinal = c.ordinal;
    v.compact = c.compact;
    v.ordinalStart = c.start;
    v.format = c.format;
    qimg::CPixels* p = Dated(c.filterName);
    if (!c.dated) p->ExposureBegin = SYSTEMTIME{};
    char path[260];
    ASSERT_TRUE(qimgset::BuildSaveAsPath(v, p, c.k, sizeof path - 1, path)) << c.what;
    EXPECT_STREQ(path, c.expected) << c.what;
    app.FreePixels(&p, nullptr, TRUE);
  }
}

TEST_F(SaveAs, WritesFITSThatAstropyAndFitsverifyRead) {
  qimg::CPixels* images[3] = {Ramp(12, 9, 100), Ramp(12, 9, 200), Ramp(12, 9, 300)};
  qimgset::TSaveAsValues v = Values(base, "set");
  v.ordinalStart = 7;
  // Every image written is announced as saved, so that the set lists show
  // its new name.
  struct CSeen : view::CView {
    std::vector<void*> saved;
    void ReceiveEvent(vcore::TEvent* e) override {
      if (e->type == vcore::evNotification && e->code == appcore::ntImageSaved) saved.push_back(e->data);
      view::CView::ReceiveEvent(e);
    }
  } seen;
  vcom::CRect r;
  r.Init(0, 0, 1, 1);
  seen.Init(r);
  ASSERT_NE(view::PBackground, nullptr);
  view::PBackground->Register(&seen);
  app.guiThread.store(GetCurrentThreadId());
  EXPECT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 3, images), 3u);
  view::PBackground->Forget(&seen);
  app.guiThread.store(0);
  EXPECT_EQ(seen.saved, (std::vector<void*>{images[0], images[1], images[2]}));
  EXPECT_TRUE(jobtest::Boxes().empty());
  for (int k = 0; k < 3; ++k) {
    const std::string path = File("set_000" + std::to_string(7 + k) + ".fits");
    EXPECT_STREQ(images[k]->Path, path.c_str());
    EXPECT_FALSE(images[k]->Modified);
    int status = 0;
    const std::string out = testsupport::Run(std::string(jobtest::Python()) +
                                               " -c \"from astropy.io import fits; d=fits.getdata('" + path +
                                               "'); print(d.shape, int(d[0,0]), int(d[8,11]))\"",
                                           &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "(9, 12) " + std::to_string(100 * (k + 1)) + " " + std::to_string(100 * (k + 1) + 11 + 56) + "\n");
    testsupport::Run("fitsverify -q -e '" + path + "'", &status);
    EXPECT_EQ(status, 0) << path;
  }
  EXPECT_STREQ(app.settings.Main.LastSavePath, base);
  // No temporary file is left behind.
  EXPECT_EQ(testsupport::Run(std::string("ls -A ") + base + " | grep -c '^\\.' || true"), "0\n");
}

TEST_F(SaveAs, ExistingFilesEqualNamesAndUnwritableFoldersAreReported) {
  qimg::CPixels* images[3] = {Ramp(4, 4, 1), Ramp(4, 4, 2), Ramp(4, 4, 3)};
  // The second target exists: the first is written, the run stops there.
  { std::ofstream(File("s_0001.fits")) << "old"; }
  qimgset::TSaveAsValues v = Values(base, "s");
  EXPECT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 3, images), 1u);
  EXPECT_EQ(Read(File("s_0001.fits")), "old");
  EXPECT_NE(Read(File("s_0000.fits")), "");
  EXPECT_EQ(access(File("s_0002.fits").c_str(), F_OK), -1);
  ASSERT_EQ(jobtest::Boxes().size(), 1u);
  EXPECT_EQ(jobtest::Boxes()[0], "1|File already exists:|" + File("s_0001.fits") + "|Images written: 1");
  // Overwrite on replaces it.
  v.overwrite = TRUE;
  EXPECT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 3, images), 3u);
  EXPECT_NE(Read(File("s_0001.fits")), "old");
  // Without ordinals every image would get one name: nothing is written.
  jobtest::Boxes().clear();
  v = Values(base, "same");
  v.appendOrdinal = FALSE;
  EXPECT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 3, images), 0u);
  EXPECT_EQ(access(File("same.fits").c_str(), F_OK), -1);
  ASSERT_EQ(jobtest::Boxes().size(), 1u);
  EXPECT_NE(jobtest::Boxes()[0].find("same file name"), std::string::npos);
  // A write that fails (the disk full under the replacing writer): the old
  // file stays, the failure is reported with the count written.
  { std::ofstream(File("x_0000.fits")) << "kept"; }
  jobtest::Boxes().clear();
  v = Values(base, "x");
  v.overwrite = TRUE;
  winfile::testing::FailNext(winfile::testing::Op::Write, ENOSPC);
  EXPECT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 3, images), 0u);
  winfile::testing::ClearFaults();
  EXPECT_EQ(Read(File("x_0000.fits")), "kept");
  ASSERT_EQ(jobtest::Boxes().size(), 1u);
  EXPECT_EQ(jobtest::Boxes()[0], "1|Error writing file|" + File("x_0000.fits") + "|Images written: 0");
  // A folder that cannot hold files (a plain file here; root may write any
  // folder), with overwrite off: nothing is written, the failure is reported.
  { std::ofstream(File("locked")) << "a file"; }
  jobtest::Boxes().clear();
  v = Values(File("locked").c_str(), "y");
  EXPECT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 3, images), 0u);
  ASSERT_EQ(jobtest::Boxes().size(), 1u);
  EXPECT_EQ(jobtest::Boxes()[0], "1|Error writing file|" + File("locked") + "/y_0000.fits|Images written: 0");
  EXPECT_EQ(testsupport::Run(std::string("ls -A ") + base + " | grep -c '^\\.' || true"), "0\n");
}

struct TSaveRun {
  qimgset::CBackgroundSaveAs* job;
};

TEST_F(SaveAs, TheWindowStartsOnItsButtonAndAnExistingFirstFileWritesNothing) {
  for (int existing = 0; existing < 2; ++existing) {
    auto* job = new qimgset::CBackgroundSaveAs;
    qimg::CPixels* a = Ramp(6, 5, 11);
    qimg::CPixels* b = Ramp(6, 5, 12);
    job->images.Add(a);
    job->images.Add(b);
    std::snprintf(app.settings.Main.LastSavePath, 260, "%s", base);
    if (existing) std::ofstream(File("win_0000.fits")) << "old";
    job->Init();
    TSaveRun run{job};
    jobtest::CLater later(
        [](void* c) {
          auto* j = static_cast<TSaveRun*>(c)->job;
          jobtest::CheckShown(j, "saveas_window.png");
          // The ordinal box holds "2147483647"; the folder box may cut its path.
          EXPECT_EQ(vtest::TextFitReport(j), "");
          vtest::TypeOver(j->nameBox, "win/", 0, 0);  // inside the modal run: no pumping here
          vtest::Click(j->startButton, 10, 10);
        },
        &run);
    EXPECT_EQ(job->RunModal(2), view::cmOK);
    EXPECT_STREQ(job->values.fileName, "win");  // the '/' was refused
    EXPECT_STREQ(job->values.folder, base);
    EXPECT_EQ(job->written, existing ? 0u : 2u);
    EXPECT_EQ(access(File("win_0001.fits").c_str(), F_OK), existing ? -1 : 0);
    EXPECT_EQ(job->startButton->IsEnabled(), FALSE);
    job->Done();
    later.Done();
    unlink(File("win_0000.fits").c_str());
    unlink(File("win_0001.fits").c_str());
  }
}

TEST_F(SaveAs, CancelBeforeStartingWritesNothing) {
  auto* job = new qimgset::CBackgroundSaveAs;
  job->images.Add(Ramp(3, 3));
  job->Init();
  job->MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
  EXPECT_EQ(job->RunModal(2), view::cmCancel);
  EXPECT_EQ(job->written, 0u);
  job->Done();
}

}  // namespace

namespace {

// Each raster format read back by PIL or tifffile: the display rendering for
// the 8-bit ones (the last row at the top), the samples for the 16-bit ones.
TEST_F(SaveAs, RasterFormatsReadBackWithIndependentReaders) {
  qimg::CPixels* p = Ramp(12, 9, 1000);
  p->CalculateLookupTable();
  std::string display, samples;
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const uint16_t* v = static_cast<const uint16_t*>(p->Data) + y * 12 + x;
      display += std::to_string(p->Lookup16(v)) + ",";
      samples += std::to_string(*v) + ",";
    }
  { std::ofstream(File("display.txt")) << display; }
  { std::ofstream(File("samples.txt")) << samples; }
  struct Case {
    uint32_t format;
    const char* file;
    const char* reader;  // python: a = the picture as a numpy array
    const char* expect;  // "display", "samples" or "jpeg"
  } cases[] = {
      {2, "r.jpg", "np.asarray(Image.open(f))", "jpeg"},
      {3, "r.bmp", "np.asarray(Image.open(f).convert('L'))", "display"},
      {4, "r.png", "np.asarray(Image.open(f))", "display"},
      {5, "r.png", "np.asarray(Image.open(f))", "samples"},
      // tifffile reads the tags (its decoder lacks LZW here), PIL the samples.
      {6, "r.tif", "np.asarray(Image.open(f)) if tifffile.TiffFile(f).pages[0].bitspersample == 8 else None",
       "display"},
      {7, "r.tif", "np.asarray(Image.open(f)) if tifffile.TiffFile(f).pages[0].bitspersample == 16 else None",
       "samples"},
  };
  for (const Case& c : cases) {
    qimgset::TSaveAsValues v = Values(base, "r");
    v.appendOrdinal = FALSE;
    v.overwrite = TRUE;
    v.format = c.format;
    ASSERT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 1, &p), 1u) << c.format;
    const std::string script =
        std::string("import numpy as np, tifffile\nfrom PIL import Image\nf='") + File(c.file) + "'\na=" + c.reader +
        "\nkind='" + c.expect + "'\nsrc=open('" + File(kindFile(c.expect)) +
        "').read().strip(',').split(',')\ne=np.array([int(x) for x in src]).reshape(9,12)[::-1]\n"
        "a=a.astype(np.int64)\nif a.ndim==3: a=a[...,0]\n"
        "ok=a.shape==e.shape and (np.abs(a-e).mean()<8 if kind=='jpeg' else (a==e).all())\n"
        "print('ok' if ok else 'bad', a.shape, a.dtype)\n";
    { std::ofstream(File("check.py")) << script; }
    const std::string out = testsupport::Run(std::string(jobtest::Python()) + " " + File("check.py"));
    EXPECT_EQ(out.substr(0, 2), "ok") << c.format << " " << out;
  }
  // Without overwrite a picture only takes a free name: the second save of one
  // name is refused and the first file stays as it was.
  for (uint32_t format : {2u, 5u, 6u}) {
    const std::string stem = "new" + std::to_string(format);
    qimgset::TSaveAsValues v = Values(base, stem.c_str());
    v.appendOrdinal = FALSE;
    v.overwrite = FALSE;
    v.format = format;
    ASSERT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 1, &p), 1u) << format;
    const std::string name = File(stem + "." + qimgset::SaveAsExtension(v));
    const std::string first = testsupport::Run("md5sum < " + name);
    std::ofstream(name, std::ios::app) << "kept";
    const std::string kept = testsupport::Run("md5sum < " + name);
    jobtest::Boxes().clear();
    EXPECT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 1, &p), 0u) << format;
    EXPECT_FALSE(jobtest::Boxes().empty()) << format;
    EXPECT_EQ(testsupport::Run("md5sum < " + name), kept) << format;
    EXPECT_NE(first, kept);
  }
  // A 32-bit image has no 16-bit picture: refused with its message, nothing written.
  qimg::CPixels* wide = app.CreatePixels(4, 4, 4);
  jobtest::Boxes().clear();
  qimgset::TSaveAsValues v = Values(base, "wide");
  v.format = 7;
  EXPECT_EQ(qimgset::SaveImagesAs(nullptr, nullptr, v, 1, &wide), 0u);
  EXPECT_EQ(access(File("wide_0000.tif").c_str(), F_OK), -1);
  EXPECT_FALSE(jobtest::Boxes().empty());
  EXPECT_EQ(testsupport::Run(std::string("ls -A ") + base + " | grep -c '^\\.' || true"), "0\n");
}

}  // namespace
