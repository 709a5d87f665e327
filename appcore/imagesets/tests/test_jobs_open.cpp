// The open job: files opened in turn by the worker, the images and the
// recent-files list handed to the GUI thread; nothing to do; no window.
#include <cstring>
#include <string>
#include <vector>

#include "testkit/jobs_fixture.h"
#include "imagesets/jobs.h"
#include "win/sync.h"

namespace {

using jobtest::JobTest;

// HandlePixels appends to both vectors on each call, so entry i of threads is the thread that
// delivered entry i of got.
class CRecordingOpen : public qimgset::CBackgroundOpen {
 public:
  std::vector<qimg::CPixels*> got;
  std::vector<DWORD> threads;
  void HandlePixels(qimg::CPixels* image) override {
    got.push_back(image);
    threads.push_back(GetCurrentThreadId());
  }
};

class OpenJob : public JobTest {
 protected:
  // The folder, then each name, in the file dialog's layout.
  void FillNames(qimgset::CBackgroundOpen* job, const std::vector<std::string>& names) {
    // Clearing the whole buffer first leaves a zero byte after the last name's own terminator, so
    // the list ends in an empty name.
    std::memset(job->names, 0, sizeof job->names);
    std::strcpy(job->names, base);
    // Names start just past the folder's terminator: a folder of 6 characters gives offset 7.
    job->firstName = uint32_t(std::strlen(base) + 1);
    char* at = job->names + job->firstName;
    for (const std::string& n : names) {
      std::strcpy(at, n.c_str());
      at += n.size() + 1;
    }
  }
  void Write(const char* name, uint32_t seed) {
    qimg::CPixels* p = Ramp(8, 6, seed);
    ASSERT_TRUE(p->SaveFITS(259, File(name).c_str()));
    app.FreePixels(&p, nullptr, TRUE);
  }
};

TEST_F(OpenJob, OpensEachFileOnTheWorkerAndHandsImagesAndRecentFilesToTheGUIThread) {
  Write("a.fits", 10);
  Write("c.fits", 30);
  appcore::UpdateMRUList(259, File("b.fits").c_str(), TRUE);  // will not open: leaves the list
  auto* job = new CRecordingOpen;
  job->Init();
  FillNames(job, {"a.fits", "b.fits", "c.fits"});
  EXPECT_EQ(job->CountNames(), 3u);
  EXPECT_EQ(job->RunModal(2), view::cmOK);
  ASSERT_EQ(job->got.size(), 2u);
  for (DWORD t : job->threads) EXPECT_EQ(t, GetCurrentThreadId());
  EXPECT_STREQ(job->got[0]->Path, File("a.fits").c_str());
  // A ramp's first sample is its seed, so 30 shows that the second image is c.fits and that the
  // run went on past b.fits.
  EXPECT_EQ(static_cast<uint16_t*>(job->got[1]->Data)[0], 30);
  EXPECT_EQ(job->bar->value, 65535u);
  // Numbered again after the run; the latest first; the failed file gone.
  EXPECT_EQ(Recent(), (std::vector<std::string>{"1 " + File("c.fits"), "2 " + File("a.fits")}));
  ASSERT_EQ(jobtest::Boxes().size(), 1u);
  EXPECT_NE(jobtest::Boxes()[0].find(File("b.fits")), std::string::npos);
  job->Done();
}

TEST_F(OpenJob, AWorkerWithNothingToDoStillEndsTheRun) {
  struct Case {
    const char* what;
    // Offset of the first name. The buffer holds just "/", so offset 1 lands on its terminator and
    // the first name read there is empty.
    uint32_t firstName;
    bool names;
  } cases[] = {{"no names", 0, false}, {"offset past the buffer", 131072 + 10, false}, {"empty list", 1, false}};
  for (const Case& c : cases) {
    auto* job = new CRecordingOpen;
    job->Init();
    std::strcpy(job->names, "/");
    job->firstName = c.firstName;
    EXPECT_EQ(job->RunModal(2), view::cmOK) << c.what;  // the window did not stay
    // Called once more, directly on this thread, Work answers -1 for nothing to do; after opening
    // files it answers 0.
    EXPECT_EQ(job->Work(), DWORD(-1)) << c.what;
    EXPECT_TRUE(job->got.empty());
    job->Done();
  }
}

TEST_F(OpenJob, WithoutAWindowTheWorkerSendsNothingAndStillOpens) {
  Write("a.fits", 1);
  Write("b.fits", 2);
  auto* job = new CRecordingOpen;
  FillNames(job, {"a.fits", "b.fits"});
  // With no window to send to, the opened images are found through app.images instead of
  // HandlePixels.
  job->jobWindow = nullptr;
  EXPECT_EQ(job->Work(), 0u);
  EXPECT_TRUE(job->got.empty());
  uint32_t open = 0;
  qimg::CPixels* p = nullptr;
  for (bool more = app.images.GetFirst(&p); more; more = app.images.GetNext(&p)) ++open;
  EXPECT_EQ(open, 2u);
  // The entries carry no number here, because Work was called directly and not through RunModal.
  EXPECT_EQ(Recent(), (std::vector<std::string>{File("b.fits"), File("a.fits")}));
  delete job;
}

TEST_F(OpenJob, RecentFilesKeepEightMovedToTheFrontAndSurviveNumbering) {
  // Nine names go into eight places: f0 drops out and the list reads f8 down to f1. Using f3 again
  // moves it to the front without a duplicate, giving f3, f8, f7, f6, f5, f4, f2, f1.
  for (int i = 0; i < 9; ++i) appcore::UpdateMRUList(259, File("f" + std::to_string(i) + " x.fits").c_str(), TRUE);
  appcore::UpdateMRUList(259, File("f3 x.fits").c_str(), TRUE);
  appcore::AddMRUNumbers();
  std::vector<std::string> r = Recent();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0], "1 " + File("f3 x.fits"));
  EXPECT_EQ(r[1], "2 " + File("f8 x.fits"));
  EXPECT_EQ(r[6], "7 " + File("f2 x.fits"));
  EXPECT_EQ(r[7], "8 " + File("f1 x.fits"));
  appcore::RemoveMRUNumbers();
  EXPECT_EQ(Recent()[0], File("f3 x.fits"));
  appcore::UpdateMRUList(259, "", TRUE);  // an empty path changes nothing
  EXPECT_EQ(Recent().size(), 8u);
}

}  // namespace
