// Opening files through every road of the main window: the command line, the
// Open command with its file dialog and job, drops and recent files; and
// multipart files from astropy opened as sets by the job.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/setlist.h"
#include "shell/tavo.h"
#include "testkit/jobs_fixture.h"
#include "astrometry/astrometry.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "imagesets/jobs.h"
#include "imagesets/sensor.h"
#include "tools/fitseditor.h"
#include "tools/histogram.h"
#include "tools/infowin.h"
#include "testsupport/testsupport.h"
#include "views/vdlg.h"
#include "views/vtab.h"
#include "win/sync.h"

namespace {

class OpenRoads : public testing::Test {
 protected:
  testsupport::CTempFolder folder{"tavo_roads"};
  std::string dir = folder.Path();
  testsupport::CPrivateSettings settings;
  appcore::CTAVO* app = nullptr;

  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    vtest::ClearAnswers();
    for (auto& c : appcore::CTAVO::closeConditions) c = nullptr;
    appcore::Init_();
    if (view::PBackground) view::PBackground->quitting = 0;
    int status = 0;
    testsupport::Run(std::string(jobtest::Python()) + " " + jobtest::DataFolder() + "/make_multipart.py " + dir, &status);
    ASSERT_EQ(status, 0);
    for (int k = 0; k < 4; ++k) Write("plain" + std::to_string(k) + ".fits", uint16_t(100 * (k + 1)));
  }
  void Start(std::vector<std::string> files) {
    app = new appcore::CTAVO;
    appcore::PTAVO = app;
    vcom::CRect r;
    r.Init(10, 10, 900, 700);
    std::vector<const char*> argv{"tavo", "/volatile"};
    for (const std::string& f : files) argv.push_back(f.c_str());
    argv.push_back(nullptr);
    app->Init(r, int(argv.size() - 1), argv.data());
    view::PBackground->Register(app);
    view::PBackground->Select();
    view::PBackground->Show();
    vtest::PumpUntilIdle();
  }
  // Closes the image windows while the application can take their images
  // back, then the main window.
  void Close() {
    qimg::CPixels* p = nullptr;
    for (bool ok = app->images.GetFirst(&p); ok; ok = app->images.GetNext(&p)) p->Modified = false;
    // Set windows give their images back first.
    for (bool again = true; again;) {
      again = false;
      for (uint32_t i = 0; i < app->LayerCount(); ++i)
        if (auto* w = dynamic_cast<qimgset::CSetWindow*>(app->LayerAt(i))) {
          w->Done();
          again = true;
          break;
        }
    }
    for (bool again = true; again;) {
      again = false;
      for (bool ok = app->images.GetFirst(&p); ok; ok = app->images.GetNext(&p))
        if (p->Window) {
          auto* w = static_cast<vwin::CWindow*>(p->Window);
          if (uint32_t page = app->tabs ? app->tabs->FindPage(w) : 0) app->tabs->RemovePage(page);
          w->Done();
          again = true;
          break;
        }
    }
    while (app->images.GetFirst(&p)) {
      p->RefCount = 1;
      app->FreePixels(&p, nullptr, TRUE);
    }
    app->Send(vcore::evRequest, view::cmClose, nullptr);
    vtest::PumpUntilIdle();
    appcore::PTAVO = nullptr;
  }
  void TearDown() override {
    if (appcore::PTAVO) Close();
    vdlg::SetDialogHook(nullptr, nullptr);
    vtest::ClearAnswers();
  }
  std::string File(const std::string& n) const { return dir + "/" + n; }
  void Write(const std::string& name, uint16_t value) {
    qimg::CPixels p;
    p.Init(16, 12, 2);
    auto* d = static_cast<uint16_t*>(p.Data);
    for (int i = 0; i < 16 * 12; ++i) d[i] = uint16_t(value + i);
    p.CalculateNewProperties();
    ASSERT_TRUE(p.SaveFITS(259, File(name).c_str()));
  }
  qimg::CPixels* Image(const std::string& name) {
    qimg::CPixels* p = nullptr;
    for (bool ok = app->images.GetFirst(&p); ok; ok = app->images.GetNext(&p))
      if (File(name) == p->Path) return p;
    return nullptr;
  }
  std::vector<std::string> Recent() {
    std::vector<std::string> out;
    for (auto* e = static_cast<appcore::CTextListElem*>(app->settings.MRUList.first); e;
         e = static_cast<appcore::CTextListElem*>(e->next))
      out.push_back(e->text);
    return out;
  }
  // The recent-file items of the File menu.
  std::vector<std::string> RecentItems() {
    std::vector<std::string> out;
    view::CPopUpMenu* file = nullptr;
    for (uint32_t i = 0; i < app->menuBar->count; ++i)
      if (app->menuBar->items[i].subMenu && !file) file = app->menuBar->items[i].subMenu;
    for (uint32_t i = 0; file && i < file->count; ++i)
      if (file->items[i].id >= appcore::cmRecentFile) out.push_back(file->items[i].text);
    return out;
  }
  uint32_t Sets() {
    uint32_t n = 0;
    appcore::CImageSetListElem* e = nullptr;
    for (bool ok = app->imageSets.GetFirst(&e); ok; ok = app->imageSets.GetNext(&e)) ++n;
    return n;
  }
};

TEST_F(OpenRoads, CommandLineMenuDropAndRecentFileEachOpenAWindow) {
  Start({File("plain0.fits")});
  qimg::CPixels* first = Image("plain0.fits");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->Window, nullptr);
  jobtest::CheckShown(app, "open_commandline.png");
  EXPECT_EQ(vtest::LayoutReport(static_cast<vwin::CWindow*>(first->Window)), "");
  // The Open command: the scripted dialog names the file, the job opens it.
  vtest::QueueAnswer(2, 1, File("plain1.fits").c_str());
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmOpen));
  vtest::PumpUntilIdle();
  ASSERT_NE(Image("plain1.fits"), nullptr);
  EXPECT_NE(Image("plain1.fits")->Window, nullptr);
  // A drop.
  const std::string dropped = File("plain2.fits");
  const char* paths[] = {dropped.c_str()};
  vtest::DropFiles(app, 200, 200, 1, paths);
  vtest::PumpUntilIdle();
  ASSERT_NE(Image("plain2.fits"), nullptr);
  EXPECT_NE(Image("plain2.fits")->Window, nullptr);
  EXPECT_EQ(Recent(), (std::vector<std::string>{"1 " + File("plain2.fits"), "2 " + File("plain1.fits"),
                                               "3 " + File("plain0.fits")}));
  EXPECT_EQ(RecentItems(), Recent());
  // Dropping it again only says so; the count of references stays.
  const uint32_t refs = Image("plain2.fits")->RefCount;
  vtest::QueueAnswer(1, 4);
  vtest::DropFiles(app, 200, 200, 1, paths);
  vtest::PumpUntilIdle();
  EXPECT_NE(std::string(vtest::LastDialogText()).find("Image already opened in window"), std::string::npos);
  EXPECT_EQ(Image("plain2.fits")->RefCount, refs);
  // Dropping the one behind again brings its window to the front as the active image.
  const std::string firstPath = File("plain1.fits");
  const char* again[] = {firstPath.c_str()};
  auto* w1 = static_cast<vwin::CWindow*>(Image("plain1.fits")->Window);
  ASSERT_NE(app->activeImageWindow, static_cast<void*>(w1));
  vtest::QueueAnswer(1, 4);
  vtest::DropFiles(app, 200, 200, 1, again);
  vtest::PumpUntilIdle();
  EXPECT_NE(std::string(vtest::LastDialogText()).find("Image already opened in window"), std::string::npos);
  EXPECT_EQ(app->activeImageWindow, static_cast<void*>(w1));
  ASSERT_NE(w1->owner, nullptr);
  EXPECT_EQ(w1->owner->selected, w1);
  // A recent file: one that is gone leaves the list and the menu.
  Close();
  Start({});
  appcore::RemoveMRUNumbers();
  appcore::UpdateMRUList(259, File("gone.fits").c_str(), TRUE);
  appcore::UpdateMRUList(259, File("plain3.fits").c_str(), TRUE);
  appcore::AddMRUNumbers();
  app->MRUFilesToFileMenus();
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmRecentFile + 0));
  vtest::PumpUntilIdle();
  ASSERT_NE(Image("plain3.fits"), nullptr);
  vtest::QueueAnswer(1, 4);  // the image model's message about the missing file
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmRecentFile + 1));
  vtest::PumpUntilIdle();
  std::vector<std::string> r = Recent();
  EXPECT_EQ(std::count(r.begin(), r.end(), "1 " + File("plain3.fits")), 1);
  for (const std::string& e : r) EXPECT_EQ(e.find("gone.fits"), std::string::npos) << e;
  EXPECT_EQ(RecentItems(), r);
}

// The tab the user chooses holds the active image: Save As writes its pixels
// and the tools show it; a file opened by the Open job becomes the active
// image although the job's modal window ends after it.
TEST_F(OpenRoads, TheChosenTabsImageIsTheOneSavedAndShownByTheTools) {
  Start({File("plain0.fits"), File("plain1.fits")});
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmShowTabs));
  vtest::PumpUntilIdle();
  ASSERT_NE(app->tabs, nullptr);
  ASSERT_EQ(app->tabs->GetCount(), 2u);
  // The tools that follow the active image: histogram, info, FITS header editor, astrometry.
  for (uint32_t id : {10104u, 10108u, 10105u, 10116u}) ASSERT_TRUE(vtest::ChooseMenuCommand(app, id));
  vtest::PumpUntilIdle();
  auto* histogram = dynamic_cast<qtool::CHistogramWindow*>(app->tools[4]);
  auto* info = dynamic_cast<qtool::CInfoWindow*>(app->tools[8]);
  auto* header = dynamic_cast<qtool::CFITSHeaderEditor*>(app->tools[5]);
  auto* astrometry = dynamic_cast<qamtool::CAstrometryWindow*>(app->tools[16]);
  ASSERT_TRUE(histogram && info && header && astrometry);
  // Save As renames the image: each is followed by its object and its file's current name.
  qimg::CPixels* first = Image("plain0.fits");
  qimg::CPixels* second = Image("plain1.fits");
  ASSERT_TRUE(first && second);
  auto toolsShow = [&](qimg::CPixels* p, const char* name) {
    EXPECT_EQ(app->activeImageWindow, p->Window) << name;
    ASSERT_NE(histogram->histogram->imageView, nullptr) << name;
    EXPECT_EQ(histogram->histogram->imageView->Pixels, p) << name;
    EXPECT_NE(std::string(info->pane->imageName).find(name), std::string::npos) << info->pane->imageName;
    EXPECT_NE(std::string(header->captionText).find(name), std::string::npos) << header->captionText;
    EXPECT_NE(std::string(astrometry->name).find(name), std::string::npos) << astrometry->name;
  };
  // Pixels of the saved file against those of the file its tab shows, both read by astropy.
  auto savedAs = [&](const std::string& out, const char* source) {
    vtest::QueueAnswer(3, 1, out.c_str());
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmSaveAs));
    vtest::PumpUntilIdle();
    return testsupport::Run(std::string(jobtest::Python()) +
                            " -c \"import numpy as np; from astropy.io import fits; print(np.array_equal("
                            "fits.getdata('" + out + "').astype(float), fits.getdata('" + File(source) +
                            "').astype(float)))\"");
  };
  auto tabName = [&](uint32_t tab) { return std::string(app->tabs->pages[tab - 1].text); };
  const std::string name1 = tabName(1);
  // The first tab by a click on it, then the second.
  for (uint32_t tab : {1u, 2u}) {
    const vcom::CRect r = app->tabs->TabRect(tab);
    vtest::Click(app->tabs, r.left + r.width / 2, r.top + r.height / 2);
    vtest::PumpUntilIdle();
    ASSERT_EQ(app->tabs->GetSelected(), tab);
  }
  toolsShow(second, "plain1.fits");
  EXPECT_EQ(savedAs(File("second.fits"), "plain1.fits"), "True\n");
  // Save As renames the saved image's tab, and only that one.
  EXPECT_NE(tabName(2).find("second.fits"), std::string::npos) << tabName(2);
  EXPECT_EQ(tabName(1), name1);
  // Ctrl+Tab wraps round to the first tab.
  vtest::Key(app, 0x09, vcore::kCtrl);
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->tabs->GetSelected(), 1u);
  toolsShow(first, "plain0.fits");
  EXPECT_EQ(savedAs(File("first.fits"), "plain0.fits"), "True\n");
  EXPECT_NE(tabName(1).find("first.fits"), std::string::npos) << tabName(1);
  EXPECT_NE(tabName(2).find("second.fits"), std::string::npos) << tabName(2);
  // Ctrl+Shift+Tab goes back.
  vtest::Key(app, 0x09, vcore::kCtrl | vcore::kShift);
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->tabs->GetSelected(), 2u);
  toolsShow(second, "second.fits");
  // File > Open while the second is active: the new image is the active one
  // in every tool once the job has ended, in tabs and in the interior.
  vtest::QueueAnswer(2, 1, File("plain2.fits").c_str());
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmOpen));
  vtest::PumpUntilIdle();
  ASSERT_EQ(app->tabs->GetCount(), 3u);
  EXPECT_EQ(app->tabs->GetSelected(), 3u);
  ASSERT_NE(Image("plain2.fits"), nullptr);
  toolsShow(Image("plain2.fits"), "plain2.fits");
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmShowTabs));
  vtest::PumpUntilIdle();
  vtest::QueueAnswer(2, 1, File("plain3.fits").c_str());
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmOpen));
  vtest::PumpUntilIdle();
  ASSERT_NE(Image("plain3.fits"), nullptr);
  toolsShow(Image("plain3.fits"), "plain3.fits");
  for (vwin::CWindow* w : {static_cast<vwin::CWindow*>(histogram), static_cast<vwin::CWindow*>(info),
                           static_cast<vwin::CWindow*>(header), static_cast<vwin::CWindow*>(astrometry)})
    EXPECT_EQ(vtest::LayoutReport(w), "");
}

// The job's worker opens the files; sets and their windows are made on the
// GUI thread.
class CRecordingOpen : public qimgset::CBackgroundOpen {
 public:
  std::vector<qimgset::CSetWindow*> windows;
  std::vector<qimg::CPixels*> images;
  void HandlePixels(qimg::CPixels* image) override { images.push_back(image); }
  void HandleSetWindow(qimgset::CSetWindow* window) override { windows.push_back(window); }
};

TEST_F(OpenRoads, MultipartFilesFromAstropyOpenAsSetsThroughTheJob) {
  Start({});
  struct Case {
    const char* file;
    uint32_t images;  // in the set; 0: no set window left
  } cases[] = {{"three.fits", 3}, {"noextend.fits", 0}, {"noend.fits", 0}, {"cut.fits", 0}};
  for (const Case& c : cases) {
    const uint32_t setsBefore = Sets();
    auto* job = new CRecordingOpen;
    job->Init();
    std::strcpy(job->names, dir.c_str());
    job->firstName = uint32_t(dir.size() + 1);
    std::strcpy(job->names + job->firstName, c.file);
    vtest::QueueAnswer(1, 4);
    EXPECT_EQ(job->RunModal(2), view::cmOK) << c.file;
    vtest::ClearAnswers();
    if (c.images) {
      ASSERT_EQ(job->windows.size(), 1u) << c.file;
      qimgset::CSetWindow* w = job->windows[0];
      EXPECT_EQ(w->Set->ImageCount(), c.images);
      ASSERT_EQ(job->images.size(), 1u);
      EXPECT_EQ(job->images[0], w->Set->ElemAt(1)->Pixels);
      EXPECT_EQ(static_cast<uint16_t*>(w->Set->ElemAt(3)->Pixels->Data)[64 + 1], 3000 + 1 + 10);
      EXPECT_EQ(Sets(), setsBefore + 1);
      app->RegisterSetWindow(w);
      vtest::PumpUntilIdle();
      EXPECT_EQ(vtest::LayoutReport(w), "");
      jobtest::CheckShown(app, "multipart_set.png");
      qimg::CPixels* ref = job->images[0];
      app->FreePixels(&ref, nullptr, TRUE);
    } else {
      EXPECT_TRUE(job->windows.empty()) << c.file;
      EXPECT_TRUE(job->images.empty()) << c.file;
      EXPECT_EQ(Sets(), setsBefore) << c.file;
    }
    job->Done();
  }
}

}  // namespace

namespace {

TEST_F(OpenRoads, NewWindowsCascadeFitTheClientAreaAndTakeTheZoomTheyCan) {
  Start({});
  app->settings.Main.ShowTabs = 0;
  app->cascadeX = app->cascadeY = 0;
  std::vector<vcom::CRect> places;
  for (int i = 0; i < 12; ++i) {
    qimg::CPixels* p = app->CreatePixels(40, 30, 2);
    p->CalculateNewProperties();
    ASSERT_TRUE(app->OpenImageWindow(p));
    places.push_back(static_cast<vwin::CWindow*>(p->Window)->rect);
  }
  EXPECT_EQ(places[5].left - places[0].left, 100);
  EXPECT_EQ(places[5].top - places[0].top, 100);
  EXPECT_EQ(places[10].left - places[0].left, 200);
  EXPECT_EQ(places[11].left, places[0].left);
  EXPECT_EQ(places[11].top, places[0].top);
  // A window larger than the client area ends at its right and bottom edges.
  const vcom::CRect c = app->interior->GetInterior();
  app->cascadeX = c.width - 10;
  app->cascadeY = 40;
  qimg::CPixels* big = app->CreatePixels(3000, 2500, 2);
  big->CalculateNewProperties();
  app->settings.Transform.ImageZoom = 5;
  big->MaxZoom = 2;
  ASSERT_TRUE(app->OpenImageWindow(big));
  const vcom::CRect b = static_cast<vwin::CWindow*>(big->Window)->rect;
  EXPECT_EQ(b.left, c.width - 32);
  EXPECT_EQ(b.left + b.width, c.width);
  EXPECT_EQ(b.top + b.height, c.height);
  EXPECT_EQ(app->settings.Transform.ImageZoom, 2);
  EXPECT_EQ(big->Zoom, 2);
  jobtest::CheckShown(app, "cascade.png");
  // An image that has its window already keeps it: the new reference goes.
  const uint32_t refs = big->RefCount;
  ++big->RefCount;
  vtest::QueueAnswer(1, 4);
  EXPECT_FALSE(app->OpenImageWindow(big));
  EXPECT_EQ(big->RefCount, refs);
  EXPECT_NE(std::string(vtest::LastDialogText()).find("Image already opened in window"), std::string::npos);
}

}  // namespace

namespace {

struct TClickStart {
  const char* title;
  uint32_t checkIndex;  // transform: the check box to click first, 99 none
};

// Finds the job window by its title once it runs, then starts it as a user.
void ClickStart(void* c) {
  auto* t = static_cast<TClickStart*>(c);
  vwin::CWindow* w = nullptr;
  for (int i = 0; i < 50 && !w; ++i) {
    vtest::PumpUntilIdle(20);
    w = vtest::FindWindowByTitle(t->title);
  }
  ASSERT_NE(w, nullptr) << t->title;
  auto* job = dynamic_cast<qimgset::CJobWindow*>(w);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(vtest::LayoutReport(job), "") << t->title;
  EXPECT_EQ(vtest::TextFitReport(job), "") << t->title;  // the ordinal box holds its widest value
  if (auto* tr = dynamic_cast<qimgset::CBackgroundTransform*>(job)) {
    // No selection on the shown image: the crop frame is a whole image.
    EXPECT_EQ(tr->crop[2]->GetValue(), 20);
    EXPECT_EQ(tr->crop[3]->GetValue(), 10);
    if (t->checkIndex < 11) vtest::Click(tr->checks[t->checkIndex], 5, 5);
  }
  vtest::Click(job->startButton, 10, 10);
}

TEST_F(OpenRoads, TheSetWindowsCommandsRunTheJobsOnItsImages) {
  Start({});
  qimgset::CSetWindow* sw = app->NewSetWindow(FALSE);
  app->RegisterSetWindow(sw);
  qimg::CPixels* a = app->CreatePixels(20, 10, 2);
  qimg::CPixels* b = app->CreatePixels(20, 10, 2);
  for (qimg::CPixels* p : {a, b}) {
    p->CalculateNewProperties();
    sw->Set->AddPixels(p);
  }
  // b is shown: its window follows the turn.
  ++b->RefCount;
  ASSERT_TRUE(app->OpenImageWindow(b));
  auto* bw = static_cast<qimg::CImageWindow*>(b->Window);
  std::snprintf(app->settings.Main.LastSavePath, 260, "%s", dir.c_str());
  TClickStart save{"Save As all images in set", 99};
  jobtest::CLater later1(ClickStart, &save);
  sw->Send(vcore::evCommand, qimgset::cmSaveAllAs, nullptr);
  EXPECT_EQ(access(File("_0000.fits").c_str(), F_OK), 0);
  EXPECT_EQ(access(File("_0001.fits").c_str(), F_OK), 0);
  later1.Done();
  TClickStart turn{"Transform all images in set", 7};  // rotate 90 degrees right
  jobtest::CLater later2(ClickStart, &turn);
  sw->Send(vcore::evCommand, qimgset::cmTransformSet, nullptr);
  later2.Done();
  EXPECT_EQ(a->Width, 10);
  EXPECT_EQ(b->Depth, 20);
  vtest::PumpUntilIdle();
  EXPECT_EQ(bw->View->rect.width, 10 << (b->Zoom > 0 ? b->Zoom : 0));
  EXPECT_EQ(vtest::LayoutReport(bw), "");
  // The set window's own layout is its module's to check.
  EXPECT_TRUE(vtest::CaptureWindow(app, jobtest::CapturePath("set_after_jobs.png").c_str()));
}

}  // namespace

namespace {

struct TSensorCheck {
  BOOLEAN limit;
  int32_t frame[4];
  qimgset::TSensorResults want;
};

vcont::CButton* FindButton(view::CNodeView* node, const char* text) {
  for (uint32_t i = 0; i < node->childCount; ++i) {
    if (auto* b = dynamic_cast<vcont::CButton*>(node->children[i]); b && std::strcmp(b->text, text) == 0) return b;
    if (auto* n = dynamic_cast<view::CNodeView*>(node->children[i]))
      if (vcont::CButton* b = FindButton(n, text)) return b;
  }
  return nullptr;
}

// The dialog as the set window opened it, then Recalculate clicked.
void CheckSensorDialog(void* c) {
  auto* t = static_cast<TSensorCheck*>(c);
  vwin::CWindow* w = nullptr;
  for (int i = 0; i < 50 && !w; ++i) {
    vtest::PumpUntilIdle(20);
    w = vtest::FindWindowByTitle("Sensor Parameters");
  }
  ASSERT_NE(w, nullptr);
  auto* d = dynamic_cast<qimgset::CSensorParametersDialog*>(w);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(vtest::LayoutReport(d), "");
  EXPECT_EQ(d->limitBox->GetCheck(), t->limit);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(int32_t(d->frame[i]->GetValue()), t->frame[i]) << i;
  d->results = qimgset::TSensorResults{};
  vcont::CButton* recalc = FindButton(d, "Recalculate");
  EXPECT_NE(recalc, nullptr);
  if (recalc) {
    vtest::Click(recalc, 10, 10);
    vtest::PumpUntilIdle();
    EXPECT_EQ(d->results.pairs, t->want.pairs);
    EXPECT_EQ(d->results.fullWellADU, t->want.fullWellADU);
    EXPECT_EQ(d->results.readNoiseADU, t->want.readNoiseADU);
  }
  vtest::CloseBox(d);
}

// The sensor dialog frames the set's active image: all of it without a
// selection, the selection with one.
TEST_F(OpenRoads, SensorParametersFrameTheActiveImage) {
  Start({});
  qimgset::CSetWindow* sw = app->NewSetWindow(FALSE);
  app->RegisterSetWindow(sw);
  // A bias pair and a lit pair of 30 x 16, and a first pair of another size.
  qimg::CPixels* list[6];
  for (int i = 0; i < 6; ++i) {
    const int32_t w = i < 2 ? 20 : 30, h = i < 2 ? 10 : 16;
    qimg::CPixels* p = app->CreatePixels(w, h, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int32_t k = 0; k < w * h; ++k) d[k] = uint16_t((i < 4 ? 100 : 5000) + (k * 37 + i * 11) % 23 + (i < 4 ? 0 : k));
    p->ExposureTime = i < 2 ? 5 : i < 4 ? 0 : 10;
    p->CalculateNewProperties();
    sw->Set->AddPixels(p);
    list[i] = p;
  }
  qimg::CPixels* active = list[4];
  ++active->RefCount;
  ASSERT_TRUE(app->OpenImageWindow(active));
  auto* aw = static_cast<qimg::CImageWindow*>(active->Window);
  ASSERT_FALSE(aw->View->Selected);
  vtest::PumpUntilIdle();
  // The list's cursor is its active element.
  auto activate = [&] {
    for (auto* e = sw->Set->Elements.first; e; e = e->next)
      if (static_cast<qimgset::CPixelsListElem*>(e)->Pixels == active) sw->Set->Elements.active = e;
  };

  TSensorCheck whole{FALSE, {0, 0, 30, 16}, {}};
  qimgset::CalculateSensorParameters(6, list, FALSE, 0, 0, 0, 0, &whole.want);
  ASSERT_GT(whole.want.pairs, 1u);
  jobtest::CLater later1(CheckSensorDialog, &whole);
  activate();
  sw->Send(vcore::evCommand, qimgset::cmSensorParameters, nullptr);
  later1.Done();

  // A selection dragged on the shown image limits the calculation to it.
  vtest::Drag(aw->View, 4, 3, 12, 9);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(aw->View->Selected);
  vcom::CRect sel;
  aw->View->GetSelectImageRect(&sel);
  ASSERT_GT(sel.width, 1);
  TSensorCheck part{TRUE, {sel.left, sel.top, sel.width, sel.height}, {}};
  qimgset::CalculateSensorParameters(6, list, TRUE, sel.left, sel.top, sel.width, sel.height, &part.want);
  EXPECT_NE(part.want.fullWellADU, whole.want.fullWellADU);
  jobtest::CLater later2(CheckSensorDialog, &part);
  activate();
  sw->Send(vcore::evCommand, qimgset::cmSensorParameters, nullptr);
  later2.Done();
}

}  // namespace

namespace {

// File > Open of a file of 5000 images: the job window's meter moves while
// they are read, and its Cancel ends the open with no set and no image left.
TEST_F(OpenRoads, ALongMultipartOpenShowsProgressAndCancelLeavesNothing) {
  Start({});
  for (const bool cancel : {true, false}) {
    const uint32_t setsBefore = Sets(), layersBefore = app->LayerCount();
    uint32_t imagesBefore = 0;
    qimg::CPixels* p = nullptr;
    for (bool ok = app->images.GetFirst(&p); ok; ok = app->images.GetNext(&p)) ++imagesBefore;
    struct TSeen {
      bool cancel;
      uint32_t value = 0;
      std::string layout = "not shown";
    } seen{cancel};
    jobtest::CPoller poll(
        [](void* c) {
          auto* s = static_cast<TSeen*>(c);
          auto* job = dynamic_cast<qimgset::CBackgroundOpen*>(vtest::FindWindowByTitle("Loading images"));
          // Midway through the images, not at the job's first file step.
          if (!job || !job->bar || job->bar->value == 0 || job->bar->value >= qimgset::JobBarMaximum / 2) return false;
          s->value = job->bar->value;
          s->layout = vtest::LayoutReport(job);
          if (s->cancel) vtest::Click(job->cancelButton, 10, 10);
          return true;
        },
        &seen);
    vtest::QueueAnswer(2, 1, File("many.fits").c_str());
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmOpen));
    vtest::PumpUntilIdle();
    poll.Done();
    EXPECT_GT(seen.value, 0u) << cancel;
    EXPECT_EQ(seen.layout, "") << cancel;
    EXPECT_EQ(vtest::FindWindowByTitle("Loading images"), nullptr);
    uint32_t images = 0;
    for (bool ok = app->images.GetFirst(&p); ok; ok = app->images.GetNext(&p)) ++images;
    if (cancel) {
      EXPECT_EQ(Sets(), setsBefore);
      EXPECT_EQ(app->LayerCount(), layersBefore);
      EXPECT_EQ(images, imagesBefore);
      EXPECT_EQ(Image("many.fits"), nullptr);
    } else {
      EXPECT_EQ(Sets(), setsBefore + 1);
      EXPECT_EQ(images, imagesBefore + 5000);
      qimgset::CSetWindow* set = nullptr;
      for (uint32_t i = 0; i < app->LayerCount(); ++i)
        if (auto* w = dynamic_cast<qimgset::CSetWindow*>(app->LayerAt(i))) set = w;
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->Set->ImageCount(), 5000u);
      EXPECT_EQ(vtest::LayoutReport(set), "");
    }
  }
}

TEST_F(OpenRoads, AMultipartFileAddedToAListOutsideASetGetsAShownSetWindow) {
  Start({});
  qimgset::CPixelsListBox list;
  vcom::CRect r;
  r.Init(0, 0, 100, 100);
  list.Init(r);
  const uint32_t layers = app->LayerCount();
  auto* job = new qimgset::CBackgroundOpenSet;
  job->target = &list;
  job->Init();
  std::strcpy(job->names, dir.c_str());
  job->firstName = uint32_t(dir.size() + 1);
  std::strcpy(job->names + job->firstName, "three.fits");
  EXPECT_EQ(job->RunModal(2), view::cmOK);
  job->Done();
  vtest::PumpUntilIdle();
  // Its first image joins the list; the set opens in a window of its own.
  EXPECT_EQ(list.ImageCount(), 1u);
  ASSERT_EQ(app->LayerCount(), layers + 1);
  auto* w = dynamic_cast<qimgset::CSetWindow*>(app->LayerAt(app->LayerCount() - 1));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->IsVisible());
  EXPECT_EQ(w->Set->ImageCount(), 3u);
  list.RemovePixels(TRUE, TRUE);
  list.Done();
}

}  // namespace

namespace {

// Set windows float above the main window in the tabbed image mode, so that
// the tab strip holds images only, and come back into the interior after it.
TEST_F(OpenRoads, SetWindowsLeaveTheInteriorInTheTabbedMode) {
  Start({});
  qimgset::CSetWindow* sw = app->NewSetWindow(FALSE);
  // Made, not yet shown: registering shows it.
  EXPECT_EQ(sw->owner, nullptr);
  EXPECT_FALSE(sw->state & view::vsVisible);
  app->RegisterSetWindow(sw);
  ASSERT_TRUE(sw->IsLayer());
  qimg::CPixels* img[2];
  for (auto& p : img) {
    p = app->CreatePixels(40, 30, 2);
    p->CalculateNewProperties();
    sw->Set->AddPixels(p);
    ++p->RefCount;
    ASSERT_TRUE(app->OpenImageWindow(p));
  }
  sw->Set->ListUpdated();
  vtest::PumpUntilIdle();
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmShowTabs));
  vtest::PumpUntilIdle();
  ASSERT_NE(app->tabs, nullptr);
  EXPECT_EQ(app->tabs->GetCount(), 2u);
  EXPECT_FALSE(sw->IsLayer());
  EXPECT_EQ(sw->owner, view::PBackground);
  EXPECT_TRUE(vtest::IsShown(sw));
  EXPECT_EQ(vtest::LayoutReport(sw), "");
  EXPECT_TRUE(vtest::CaptureWindow(sw, jobtest::CapturePath("set_window_tabbed.png").c_str()));
  // A set window made now floats as well.
  qimgset::CSetWindow* later = app->NewSetWindow(FALSE);
  app->RegisterSetWindow(later);
  EXPECT_FALSE(later->IsLayer());
  // Bringing an image forward from the set selects its tab.
  const uint32_t tab0 = app->FindImageTab(static_cast<vwin::CWindow*>(img[0]->Window));
  const uint32_t tab1 = app->FindImageTab(static_cast<vwin::CWindow*>(img[1]->Window));
  ASSERT_NE(tab0, 0u);
  ASSERT_NE(tab1, 0u);
  app->tabs->SelectPage(tab1);
  vtest::PumpUntilIdle();
  sw->Set->Elements.active = sw->Set->Elements.first;
  vtest::DoubleClick(sw->Set, 10, sw->Set->rowHeight / 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->tabs->GetSelected(), tab0);
  // Back in the interior.
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmShowTabs));
  vtest::PumpUntilIdle();
  for (qimgset::CSetWindow* w : {sw, later}) {
    EXPECT_TRUE(w->IsLayer());
    EXPECT_EQ(w->owner, app->interior);
    EXPECT_TRUE(w->state & view::vsVisible);
  }
  EXPECT_TRUE(vtest::CaptureWindow(app, jobtest::CapturePath("sets_back_in_interior.png").c_str()));
}

// The set registry's rules: 9008 for every forgotten set (the calibration's
// set let go), no selection once the old one is gone, hidden set windows
// closed by Close All Sets, and an empty multipart file's window kept.
TEST_F(OpenRoads, TheSetRegistryAnnouncesAndKeeps) {
  Start({});
  qimgset::CSetWindow* w[2];
  for (auto& x : w) {
    x = app->NewSetWindow(FALSE);
    app->RegisterSetWindow(x);
  }
  vcont::CComboBox combo;
  vcom::CRect r;
  r.Init(0, 0, 100, 20);
  combo.Init(r, 80, 0);
  ASSERT_TRUE(app->FillSets(&combo));
  combo.SetSelIndex(2);
  qimgset::CImageSet* second = w[1]->Set;
  app->calibrationSet = second;
  w[1]->Done();
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->calibrationSet, nullptr);
  EXPECT_TRUE(app->FillSets(&combo));
  EXPECT_EQ(combo.GetCount(), 1u);
  EXPECT_EQ(combo.GetSelIndex(), 0u);
  // A set that is not registered is announced all the same.
  qimgset::CImageSet* first = w[0]->Set;
  app->ForgetSet(first);
  EXPECT_EQ(Sets(), 0u);
  app->calibrationSet = first;
  app->ForgetSet(first);
  EXPECT_EQ(app->calibrationSet, nullptr);
  app->RegisterSet(first);
  combo.Done();

  // Close All Sets reaches a hidden set window.
  w[0]->Hide();
  vtest::PumpUntilIdle();
  app->Send(vcore::evCommand, appcore::cmCloseAllSets, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(Sets(), 0u);

  // A multipart file without images: its set window stays, empty.
  std::string head;
  for (const char* c : {"SIMPLE  =                    T", "BITPIX  =                   16",
                        "NAXIS   =                    0", "EXTEND  =                    T", "END"}) {
    std::string card = c;
    card.resize(80, ' ');
    head += card;
  }
  head.resize(2880, ' ');
  FILE* f = std::fopen(File("empty_set.fits").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(head.data(), 1, head.size(), f);
  std::fclose(f);
  app->Open(259, File("empty_set.fits").c_str());
  vtest::PumpUntilIdle();
  ASSERT_EQ(Sets(), 1u);
  auto* set = static_cast<appcore::CImageSetListElem*>(app->imageSets.first)->Set;
  EXPECT_EQ(set->ImageCount(), 0u);
  auto* sw = dynamic_cast<qimgset::CSetWindow*>(set->GetWindow());
  ASSERT_NE(sw, nullptr);
  EXPECT_TRUE(sw->state & view::vsVisible);
}

}  // namespace
