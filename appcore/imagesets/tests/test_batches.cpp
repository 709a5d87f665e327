// Background batches: dealing a list's images round-robin over min(cores,
// items) records, with and without outputs and a reference element; and the
// open-into-list job.
#include <cstring>
#include <vector>

#include "testkit/jobs_fixture.h"
#include "imagesets/jobs.h"
#include "imagesets/pixelslist.h"
#include "shell/batches.h"

namespace {

using jobtest::JobTest;

// Deals the images of one list into batches. The vector keeps them in row order, so a test can
// name an image by its index.
class Batches : public JobTest {
 protected:
  qimgset::CPixelsListBox* list = nullptr;
  std::vector<qimg::CPixels*> images;
  uint32_t cores = 0;
  void SetUp() override {
    JobTest::SetUp();
    cores = appcore::Cores;
  }
  void TearDown() override {
    appcore::Cores = cores;
    if (list) {
      list->Done();
      delete list;
    }
    JobTest::TearDown();
  }
  // Makes a new list without releasing an earlier one, so a caller that refills must release the
  // old list and clear the vector first. Widths grow as 4, 5, 6 and so on, which makes each image
  // recognisable by its size.
  void Fill(uint32_t n) {
    list = new qimgset::CPixelsListBox;
    vcom::CRect r;
    r.Init(0, 0, 200, 200);
    list->Init(r);
    for (uint32_t i = 0; i < n; ++i) {
      images.push_back(Ramp(4 + int32_t(i), 3, 10 * i));
      list->AddPixels(images.back());
    }
  }
};

// With n batches, the dealt image k goes to batch k mod n: ten images on four cores put 0, 4 and 8
// into the first. When the first image is left out, dealing starts at image 1, so five images on
// two cores give {1, 3} and {2, 4}. A list with nothing to deal yields no batches at all.
TEST_F(Batches, ImagesAreDealtRoundRobinOverMinOfCoresAndItems) {
  struct Case {
    uint32_t images, cores;
    bool skipFirst;
    std::vector<std::vector<uint32_t>> expected;  // image indexes per batch
  } cases[] = {
      {10, 4, false, {{0, 4, 8}, {1, 5, 9}, {2, 6}, {3, 7}}},
      {3, 8, false, {{0}, {1}, {2}}},
      {9, 1, false, {{0, 1, 2, 3, 4, 5, 6, 7, 8}}},
      {1, 4, false, {{0}}},
      {1, 4, true, {}},
      {5, 2, true, {{1, 3}, {2, 4}}},
      {0, 4, false, {}},
  };
  for (const Case& c : cases) {
    images.clear();
    if (list) {
      list->Done();
      delete list;
    }
    Fill(c.images);
    appcore::Cores = c.cores;
    // Count and pointer start with values no call would produce, so the empty cases prove that 0
    // and null were really written.
    uint32_t count = 99;
    qtool::TBackgroundBatch* b = reinterpret_cast<qtool::TBackgroundBatch*>(1);
    if (c.skipFirst) qtool::PixelsListBoxToBackgroundBatchArray1(nullptr, list, &count, &b, FALSE);
    else qtool::PixelsListBoxToBackgroundBatchArray(nullptr, list, &count, &b, FALSE);
    ASSERT_EQ(count, c.expected.size()) << c.images << " on " << c.cores;
    if (!count) {
      EXPECT_EQ(b, nullptr);
    }
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(b[i].count, c.expected[i].size());
      EXPECT_EQ(b[i].output, nullptr);
      EXPECT_EQ(b[i].stop, 0);
      for (uint32_t k = 0; k < b[i].count; ++k) EXPECT_EQ(b[i].input[k], images[c.expected[i][k]]);
    }
    // Called for the empty cases too: releasing zero batches must work and leave a null pointer.
    qtool::FreeBackgroundBatchArray(count, &b);
    EXPECT_EQ(b, nullptr);
  }
}

TEST_F(Batches, OutputsMatchTheirInputsAndTheReferenceIsLeftOut) {
  Fill(5);
  appcore::Cores = 2;
  uint32_t count = 0;
  qtool::TBackgroundBatch* b = nullptr;
  // The last argument asks for an output image beside each input. Since no two inputs have the
  // same width, comparing sizes also shows that each output sits at its own input's place.
  qtool::PixelsListBoxToBackgroundBatchArray(nullptr, list, &count, &b, TRUE);
  ASSERT_EQ(count, 2u);
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = 0; k < b[i].count; ++k) {
      qimg::CPixels* out = b[i].output[k];
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->Width, b[i].input[k]->Width);
      EXPECT_EQ(out->Depth, b[i].input[k]->Depth);
      EXPECT_EQ(out->BytesPerPixel, b[i].input[k]->BytesPerPixel);
      EXPECT_EQ(out->RefCount, 1u);  // registered, one reference for the caller
    }
  qtool::FreeBackgroundBatchArray(count, &b);
  // No active element: the first is the reference, named by every record.
  list->Elements.active = nullptr;
  // The batches just carry this lock along; the test compares its address in each record and never
  // enters it.
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  qtool::TBackgroundListElemBatch* e = nullptr;
  qtool::PixelsListBoxToBackgroundListElemBatchArray1(nullptr, list, &lock, &count, &e);
  ASSERT_EQ(count, 2u);
  uint32_t dealt = 0;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(e[i].reference, list->Elements.first);
    EXPECT_EQ(e[i].lock, &lock);
    EXPECT_EQ(e[i].list, list);
    for (uint32_t k = 0; k < e[i].count; ++k) EXPECT_NE(e[i].elements[k], e[i].reference);
    dealt += e[i].count;
  }
  // Five images less the reference.
  EXPECT_EQ(dealt, 4u);
  qtool::FreeBackgroundListElemBatchArray(count, &e);
  // An active element in the middle is the one left out.
  list->Elements.active = list->Elements.first->next->next;
  qtool::PixelsListBoxToBackgroundListElemBatchArray1(nullptr, list, &lock, &count, &e);
  EXPECT_EQ(e[0].reference, list->Elements.first->next->next);
  qtool::FreeBackgroundListElemBatchArray(count, &e);
  DeleteCriticalSection(&lock);
  // One image alone.
  qtool::PixelsToBackgroundBatchArray(nullptr, images[0], &count, &b, FALSE);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(b[0].input[0], images[0]);
  qtool::FreeBackgroundBatchArray(count, &b);
}

// The opened file belongs to an image that is already in memory, so the list has to take up that
// very image and not a second copy, and has to take it once although the name is given twice.
TEST_F(Batches, FilesOpenedIntoAListJoinItOnceEach) {
  Fill(0);
  qimg::CPixels* p = Ramp(5, 5, 40);
  ASSERT_TRUE(p->SaveFITS(259, File("one.fits").c_str()));
  auto* job = new qimgset::CBackgroundOpenSet;
  job->target = list;
  job->Init();
  std::strcpy(job->names, base);
  // The buffer holds the folder, a zero, and then the file names, each ended by its own zero. The
  // first name therefore starts one past the folder's length, and the second 9 further on: eight
  // characters of one.fits and its zero.
  job->firstName = uint32_t(std::strlen(base) + 1);
  std::strcpy(job->names + job->firstName, "one.fits");
  std::strcpy(job->names + job->firstName + 9, "one.fits");  // the same file twice
  EXPECT_EQ(job->RunModal(2), view::cmOK);
  job->Done();
  EXPECT_EQ(list->ImageCount(), 1u);
  EXPECT_EQ(static_cast<qimgset::CPixelsListElem*>(list->Elements.first)->Pixels, p);
  EXPECT_EQ(p->RefCount, 2u);  // ours and the list's; the second opening's reference was dropped
}

}  // namespace
