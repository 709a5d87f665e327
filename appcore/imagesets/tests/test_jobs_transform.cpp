// The transform job: the flag of message 1127 for shown images, the order of
// the operations, crop sizes of 0, and the window driven by its check boxes.
#include <cstring>
#include <vector>

#include "testkit/jobs_fixture.h"
#include "imagesets/jobs.h"

namespace {

using jobtest::JobTest;

// A window that records the messages a worker sends it.
class CRecorder : public vwin::CWindow {
 public:
  // For each WM_JOBPIXELS message, the size flag and then the image's address.
  std::vector<std::pair<WPARAM, LPARAM>> pixels;
  uint32_t progress = 0;
  BOOLEAN ReceiveMsg(UINT m, WPARAM w, LPARAM l, LRESULT* r) override {
    if (m == qimgset::WM_JOBPIXELS) pixels.emplace_back(w, l);
    else if (m == qimgset::WM_JOBPROGRESS) ++progress;
    else return vwin::CWindow::ReceiveMsg(m, w, l, r);
    // The caller may pass no result pointer. Both job messages answer 0 and count as handled; the
    // rest go to the base class.
    if (r) *r = 0;
    return TRUE;
  }
};

class Transform : public JobTest {};

TEST_F(Transform, ShownImagesAreRefreshedWithTheSizeFlag) {
  auto* rec = new CRecorder;
  vcom::CRect r;
  r.Init(0, 0, 100, 100);
  rec->Init(r, vwin::wsCaption, "recorder");
  // TransformImages sends to a window handle, so the peer window must exist, though it is never
  // shown.
  rec->CreatePeerWindow();
  ASSERT_NE(rec->hwnd, nullptr);
  qimg::CPixels* shown = Ramp(8, 6);
  qimg::CPixels* hidden = Ramp(8, 6);
  // A non-null Window is what makes an image count as shown, so the address of any local will do.
  // It is set back to null before the local goes away.
  int dummyWindow = 0;
  shown->Window = &dummyWindow;
  qimg::CPixels* list[2] = {shown, hidden};
  // The images carry over from case to case, so the sizes build on each other: 8 by 6 after the
  // flip, 6 by 8 after the quarter turn, and still 6 by 8 after the half turn. Only the case that
  // changes the size has flag 1.
  struct Case {
    uint32_t options;
    WPARAM flag;
    int32_t width, height;
  } cases[] = {{qimgset::toFlipV, 0, 8, 6}, {qimgset::toRotate90, 1, 6, 8}, {qimgset::toRotate180, 0, 6, 8}};
  for (const Case& c : cases) {
    rec->pixels.clear();
    qimgset::TTransformValues v{};
    v.options = c.options;
    EXPECT_EQ(qimgset::TransformImages(rec->hwnd, nullptr, v, 2, list), 2u);
    ASSERT_EQ(rec->pixels.size(), 1u);  // only the shown image
    EXPECT_EQ(rec->pixels[0].first, c.flag);
    EXPECT_EQ(rec->pixels[0].second, reinterpret_cast<LPARAM>(shown));
    EXPECT_EQ(hidden->Width, c.width);
    EXPECT_EQ(hidden->Depth, c.height);
  }
  // Never reset between cases: three runs over two images make 6, so the hidden image reports
  // progress too.
  EXPECT_EQ(rec->progress, 6u);
  // Nothing chosen: nothing happens.
  qimgset::TTransformValues none{};
  EXPECT_EQ(qimgset::TransformImages(rec->hwnd, nullptr, none, 2, list), 0u);
  shown->Window = nullptr;
  rec->Done();
}

TEST_F(Transform, CropOfZeroKeepsAPixelAndOperationsRunInTableOrder) {
  // Crop first, then the quarter turn: the crop rectangle is in the original.
  qimg::CPixels* p = Ramp(10, 8);
  qimgset::TTransformValues v{};
  v.options = qimgset::toCrop | qimgset::toRotate90;
  v.cropX = 2;
  v.cropY = 1;
  v.cropW = 4;
  v.cropH = 3;
  // The 4 by 3 crop is turned to 3 by 4. Had the turn come first, the result would be 4 by 3.
  qimgset::TransformImages(nullptr, nullptr, v, 1, &p);
  EXPECT_EQ(p->Width, 3);
  EXPECT_EQ(p->Depth, 4);
  qimg::CPixels* q = Ramp(10, 8);
  // The crop origin (2, 1) stays from the first part; only the sizes become 0.
  v.options = qimgset::toCrop;
  v.cropW = 0;
  v.cropH = 0;
  qimgset::TransformImages(nullptr, nullptr, v, 1, &q);
  EXPECT_EQ(q->Width, 1);
  EXPECT_EQ(q->Depth, 1);
  // A ramp's sample is seed + x + 7 * y with seed 100 here, so the one pixel kept is the crop
  // origin, 109.
  EXPECT_EQ(static_cast<uint16_t*>(q->Data)[0], 100 + 2 + 7 * 1);
}

struct TRun {
  qimgset::CBackgroundTransform* job;
};

TEST_F(Transform, TheWindowTransformsTheSetWithTheCheckedOperations) {
  // Cleared before Init, so that the options found after the run come from the clicks alone.
  app.settings.Transform.Transform.ImageTransform = 0;
  auto* job = new qimgset::CBackgroundTransform;
  qimg::CPixels* a = Ramp(10, 8);
  qimg::CPixels* b = Ramp(10, 8);
  job->images.Add(a);
  job->images.Add(b);
  vcom::CRect sel;
  sel.Init(1, 2, 6, 4);
  job->Init(&sel);
  // The crop boxes take the selection in the order x, y, width, height; index 2 is the width.
  EXPECT_EQ(job->crop[2]->GetValue(), 6);
  TRun run{job};
  jobtest::CLater later(
      [](void* c) {
        auto* j = static_cast<TRun*>(c)->job;
        jobtest::CheckShown(j, "transform_window.png");
        vtest::Click(j->checks[3], 5, 5);  // crop
        vtest::Click(j->checks[5], 5, 5);  // flip horizontally
        vtest::Click(j->startButton, 10, 10);
      },
      &run);
  EXPECT_EQ(job->RunModal(2), view::cmOK);
  EXPECT_EQ(job->values.options, uint32_t(qimgset::toCrop | qimgset::toFlipH));
  for (qimg::CPixels* p : {a, b}) {
    EXPECT_EQ(p->Width, 6);
    EXPECT_EQ(p->Depth, 4);
    // Flipped: the last column of the crop comes first.
    EXPECT_EQ(static_cast<uint16_t*>(p->Data)[0], 100 + 6 + 7 * 2);
  }
  job->Done();
  later.Done();
}

}  // namespace
