// The image registry: numbers, reference counts, the save question at the last
// release, and swapping under memory pressure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/message.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "testsupport/testsupport.h"
#include "views/vdlg.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"

namespace {

// The figure FakeMemory hands to the registry in place of real free memory. SetUp makes it the
// largest 64-bit value; a test that wants pressure sets it to 0.
uint64_t fakeAvailable = 0;
BOOLEAN FakeMemory(uint64_t* available) {
  *available = fakeAvailable;
  return TRUE;
}

// Messages the application raised since SetUp. CountBoxes takes the place of the normal sink, so a
// failure adds to this count and shows nothing.
int boxCount = 0;
void CountBoxes(appcore::TMessageType, uint32_t, const char*, uint32_t, const char*, uint32_t, const char*) {
  ++boxCount;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Gives each test a fresh CTAVO, so numbering starts at 0 and the image list starts empty. The
// application pointer, memory probe and message sink are process-wide, which is why SetUp keeps
// the old probe and sink and TearDown puts them back.
class Registry : public testing::Test {
 protected:
  appcore::CTAVO app;
  testsupport::CTempFolder folder{"tavo_registry"};
  char base[64] = "";
  appcore::CTAVO::TMemoryProbe probe = nullptr;
  appcore::TMessageSink sink = nullptr;

  void SetUp() override {
    // The comparison is strict because strcpy below checks nothing: the 64 bytes of base take a
    // path of at most 63 characters and its terminator.
    ASSERT_LT(folder.Path().size(), sizeof base);
    std::strcpy(base, folder.Path().c_str());
    ASSERT_TRUE(app.swap.Open(sizeof base, base));
    appcore::PTAVO = &app;
    probe = appcore::CTAVO::memoryProbe;
    appcore::CTAVO::memoryProbe = FakeMemory;
    fakeAvailable = ~0ull;  // plentiful
    sink = appcore::SetMessageSink(CountBoxes);
    boxCount = 0;
    vtest::ClearAnswers();
    // No dialog of an earlier test counts as asked here.
    vtest::TDialogRequest none{};
    vtest::AskDialogScript(&none);
  }
  void TearDown() override {
    qimg::CPixels* p = nullptr;
    // Sets the count to 1 so that a single call is the last release, however many references a
    // test left behind. Each pass therefore takes one image off the list and the loop ends. This
    // runs while PTAVO and the swap folder are still in place, and with the no-ask flag, so
    // modified images raise no question.
    while (app.images.GetFirst(&p)) {
      p->RefCount = 1;
      app.FreePixels(&p, nullptr, TRUE);
    }
    appcore::CTAVO::memoryProbe = probe;
    appcore::SetMessageSink(sink);
    appcore::PTAVO = nullptr;
    app.swap.Close();
    vtest::ClearAnswers();
  }
  std::string File(const char* name) const { return std::string(base) + "/" + name; }
};

TEST_F(Registry, UntitledNumbersAreTheLowestFree) {
  qimg::CPixels* a = app.CreatePixels(4, 4, 2);
  qimg::CPixels* b = app.CreatePixels(4, 4, 2);
  qimg::CPixels* c = app.CreatePixels(4, 4, 2);
  EXPECT_EQ(a->Number, 0u);
  EXPECT_EQ(b->Number, 1u);
  EXPECT_EQ(c->Number, 2u);
  EXPECT_EQ(a->RefCount, 1u);
  ASSERT_TRUE(app.FreePixels(&b, nullptr, TRUE));
  // A successful release also clears the caller's pointer.
  EXPECT_EQ(b, nullptr);
  qimg::CPixels* d = app.CreatePixels(4, 4, 2);
  // With b gone, 0 and 2 are taken, so the gap at 1 is filled before 3 is used.
  EXPECT_EQ(d->Number, 1u);
  std::strcpy(a->Path, "/somewhere/a.fits");  // a saved image no longer holds its number
  qimg::CPixels* e = app.CreatePixels(4, 4, 2);
  // Image a is still in the list, but its path is set, so 0 is free again. The count of 4 below is
  // a, c, d and e.
  EXPECT_EQ(e->Number, 0u);
  EXPECT_EQ(app.images.count, 4u);
}

TEST_F(Registry, ReferencesCountAndTheLastReleaseRemoves) {
  qimg::CPixels* a = app.CreatePixels(8, 8, 2);
  const std::string path = File("a.fits");
  // Lengths passed here count the terminating null, hence size() + 1. Saving also gives the image
  // its path, which is how FindPixels can find it next.
  ASSERT_TRUE(a->SaveFITS(uint32_t(path.size() + 1), path.c_str()));
  qimg::CPixels* found = app.FindPixels(uint32_t(path.size() + 1), path.c_str());
  EXPECT_EQ(found, a);
  void* setWindow = nullptr;
  qimg::CPixels* opened = app.OpenPixels(uint32_t(path.size() + 1), path.c_str(), &setWindow);
  EXPECT_EQ(opened, a);
  // One reference from CreatePixels, one from FindPixels and one from OpenPixels. Opening a path
  // that is already loaded hands back the same image and does not read the file again.
  EXPECT_EQ(a->RefCount, 3u);
  a->SetModified(true);
  // Not the last reference: no question (it would take the queued answer),
  // only the count drops.
  vtest::ClearAnswers();
  vtest::QueueAnswer(1, 6);
  ASSERT_TRUE(app.FreePixels(&found, nullptr, FALSE));
  ASSERT_TRUE(app.FreePixels(&opened, nullptr, FALSE));
  EXPECT_EQ(a->RefCount, 1u);
  // The queued answer is still there, so neither release asked anything although the image was
  // modified.
  EXPECT_EQ(vtest::PendingAnswers(), 1u);
  vtest::ClearAnswers();
  ASSERT_TRUE(app.FreePixels(&a, nullptr, TRUE));  // no-ask: no question
  EXPECT_EQ(app.images.count, 0u);
  EXPECT_EQ(app.FindPixels(uint32_t(path.size() + 1), path.c_str()), nullptr);
  // Opening the file again reads it as a new image.
  qimg::CPixels* again = app.OpenPixels(uint32_t(path.size() + 1), path.c_str(), &setWindow);
  ASSERT_NE(again, nullptr);
  // The width can only have come from the file, since the first image was removed from the
  // registry.
  EXPECT_EQ(again->Width, 8);
  EXPECT_EQ(app.OpenPixels(10, "/no/such.fits", &setWindow), nullptr);
  // The failed open is the one thing in this test that raises a message.
  EXPECT_EQ(boxCount, 1);
}

// Runs the last release of a modified image through the possible answers. A release succeeds when
// the user declines to save or the save works; a cancelled question, a cancelled save dialog or a
// failed save must leave the image as it was.
TEST_F(Registry, LastReleaseOfAModifiedImageFollowsTheAnswer) {
  struct Case {
    const char* what;
    int32_t answer;
    int32_t saveAnswer;  // -2: no save dialog expected; 0 cancelled; 1 a path
    const char* path;    // the image's path (null: untitled) or the chosen file
    bool released;
  };
  const Case cases[] = {
      {"cancel", 5, -2, nullptr, false},
      {"no", 7, -2, nullptr, true},
      {"yes, saved to its path", 6, -2, "kept.fits", true},
      {"yes, save dialog cancelled", 6, 0, nullptr, false},
      {"yes, saved from the dialog", 6, 1, "chosen.fits", true},
      {"yes, save fails", 6, -2, "missing/x.fits", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qimg::CPixels* p = app.CreatePixels(4, 4, 2);
    const std::string path = c.path ? File(c.path) : std::string();
    // Only rows without a save dialog give the image a path. For "chosen.fits" the image stays
    // untitled, so a yes has to go through the save dialog, which returns that path.
    if (c.path && c.saveAnswer == -2) std::snprintf(p->Path, sizeof p->Path, "%s", path.c_str());
    p->SetModified(true);
    vtest::ClearAnswers();
    vtest::QueueAnswer(1, c.answer);
    // Answers are queued by kind of dialog: 1 for the save question, 3 for the save dialog.
    if (c.saveAnswer >= 0) vtest::QueueAnswer(3, c.saveAnswer, c.saveAnswer ? path.c_str() : nullptr);
    // FreePixels clears the pointer it is given, so p keeps the address for the lookup in the list
    // afterwards.
    qimg::CPixels* held = p;
    const BOOLEAN result = app.FreePixels(&held, nullptr, FALSE);
    // Nothing left over means that each dialog expected by the row was really shown.
    EXPECT_EQ(vtest::PendingAnswers(), 0u);
    EXPECT_EQ(bool(result), c.released);
    EXPECT_EQ(held == nullptr, c.released);
    EXPECT_EQ(app.images.Find(p), !c.released);
    if (c.released && c.path && c.answer == 6) {
      EXPECT_TRUE(Exists(path));
    }
    // A refused release must undo itself completely: one reference, still modified, not busy. The
    // image is then dropped without a question so that the next row starts with an empty list.
    if (!c.released) {
      EXPECT_EQ(p->RefCount, 1u);
      EXPECT_TRUE(p->Modified);
      EXPECT_FALSE(p->Busy);
      ASSERT_TRUE(app.FreePixels(&held, nullptr, TRUE));
    }
  }
}

// The save questions, answered in order; past the answers given, left to the
// queued ones.
struct TAsked : vtest::CBoxScript {
  TAsked() { otherwise = -1; }
};

TEST_F(Registry, NoForAllIsOfferedWhenAskedForAndReportedBack) {
  struct Case {
    const char* what;
    BOOLEAN offer;   // the no-for-all flag on entry
    int32_t answer;
    uint32_t buttons;
    BOOLEAN noForAll;  // on return
    bool released;
  };
  const Case cases[] = {
      {"one image: no", FALSE, 7, vdlg::mbYesNoCancel, FALSE, true},
      {"one image: cancel", FALSE, 5, vdlg::mbYesNoCancel, FALSE, false},
      {"several: no for all", TRUE, 8, vdlg::mbYesNoNoForAllCancel, TRUE, true},
      {"several: no", TRUE, 7, vdlg::mbYesNoNoForAllCancel, FALSE, true},
      {"several: cancel", TRUE, 5, vdlg::mbYesNoNoForAllCancel, FALSE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qimg::CPixels* p = app.CreatePixels(4, 4, 2);
    p->SetModified(true);
    char name[81];
    // The name is read before the release, because the image may be gone when the question's text
    // is compared.
    p->GetName(sizeof name, name);
    TAsked asked;
    asked.answers = {c.answer};
    asked.Install();
    qimg::CPixels* held = p;
    // The flag works both ways. On entry TRUE adds the No for all button; on return it says
    // whether that button was chosen, so a plain no turns TRUE into FALSE.
    BOOLEAN noForAll = c.offer;
    const BOOLEAN result = app.FreePixelsAskNoForAll(&held, nullptr, FALSE, &noForAll);
    asked.Remove();
    ASSERT_EQ(asked.buttons.size(), 1u);
    EXPECT_EQ(asked.buttons[0], c.buttons);
    EXPECT_EQ(asked.texts[0], std::string("Image file:\n") + name + "\nSave image?");
    EXPECT_EQ(bool(result), c.released);
    EXPECT_EQ(noForAll, c.noForAll);
    EXPECT_EQ(app.images.Find(p), !c.released);
    if (!c.released) {
      EXPECT_EQ(held, p);
      ASSERT_TRUE(app.FreePixels(&held, nullptr, TRUE));
    }
  }

  // Closing several images the way a set does: after No for all the rest go
  // without a question and without being saved.
  std::vector<qimg::CPixels*> list;
  for (int i = 0; i < 4; ++i) {
    list.push_back(app.CreatePixels(4, 4, 2));
    list.back()->SetModified(true);
  }
  TAsked asked;
  asked.answers = {7, 8};
  asked.Install();
  BOOLEAN quiet = FALSE;
  for (qimg::CPixels*& p : list) {
    // Set again in each round because the call overwrites it. The answers 7 and 8 serve the first
    // two images; the second turns quiet on, so the last two go without a question and the total
    // is 2.
    BOOLEAN noForAll = TRUE;
    ASSERT_TRUE(app.FreePixelsAskNoForAll(&p, nullptr, quiet, &noForAll));
    if (noForAll) quiet = TRUE;
  }
  asked.Remove();
  EXPECT_EQ(asked.buttons.size(), 2u);
  EXPECT_EQ(app.images.count, 0u);
}

TEST_F(Registry, MemoryPressureSwapsTheOldestButNeverAPinnedImage) {
  qimg::CPixels* a = app.CreatePixels(64, 64, 2);
  qimg::CPixels* b = app.CreatePixels(64, 64, 2);
  qimg::CPixels* c = app.CreatePixels(64, 64, 4);
  // Writes i + Number at byte i * 7 of each image, a pattern that shows later whether the pixels
  // came back from the swap file intact.
  for (qimg::CPixels* p : {a, b, c})
    for (int32_t i = 0; i < 64; ++i) reinterpret_cast<uint8_t*>(p->Data)[i * 7] = uint8_t(i + p->Number);
  a->LastAccess = 1;
  b->LastAccess = 2;
  c->LastAccess = 3;
  // Image a is the oldest and would be the first to go, but it is pinned; c is kept by Held. That
  // leaves b as the one candidate when memory runs short.
  a->Pin();
  c->Held = true;
  app.TestMemoryUsage();  // plentiful: nothing moves
  EXPECT_FALSE(b->SwappedOut);
  fakeAvailable = 0;
  app.TestMemoryUsage();
  EXPECT_FALSE(a->SwappedOut);
  EXPECT_TRUE(b->SwappedOut);
  EXPECT_FALSE(c->SwappedOut);
  EXPECT_EQ(b->Data, nullptr);
  char file[300];
  b->SwapFileName(false, sizeof file, file);
  EXPECT_TRUE(Exists(file));
  EXPECT_EQ(std::string(file).rfind(app.swap.folder, 0), 0u);  // this process's folder
  fakeAvailable = ~0ull;
  // Reading a pixel brings the image back by itself. Byte 14 was written with i = 2, so it holds 2
  // + 1 = 3, and byte 15 was not written and must be 0; the 16-bit pixel 7 is therefore 3. Its
  // swap file is deleted once it has been read.
  EXPECT_EQ(b->GetPixel(7, 0), 2u + b->Number);  // bytes 14 and 15 of the first row
  EXPECT_FALSE(b->SwappedOut);
  EXPECT_FALSE(Exists(file));
  a->Unpin();
}

TEST_F(Registry, ALostSwapFileLeavesTheImageUnusable) {
  qimg::CPixels* p = app.CreatePixels(16, 16, 2);
  static_cast<uint16_t*>(p->Data)[0] = 42;
  p->SwapOut();
  ASSERT_TRUE(p->SwappedOut);
  char file[300];
  p->SwapFileName(false, sizeof file, file);
  ASSERT_EQ(unlink(file), 0);
  // The pixel held 42, but with its file gone the read gives 0, marks the image unusable and
  // raises one message.
  EXPECT_EQ(p->GetPixel(0, 0), 0u);
  EXPECT_TRUE(p->Unusable);
  EXPECT_FALSE(p->HasPixels());
  EXPECT_EQ(boxCount, 1);
  const std::string out = File("lost.fits");
  // Saving must be refused, and must not leave a file behind, since there are no pixels to write.
  EXPECT_FALSE(p->SaveFITS(uint32_t(out.size() + 1), out.c_str()));
  EXPECT_FALSE(Exists(out));
  p->Init(16, 16, 2);  // a new buffer makes it usable again
  EXPECT_TRUE(p->HasPixels());
}

TEST_F(Registry, AColourImageSwapsWithItsPlanes) {
  qimg::CPixels* p = app.CreateColorPixels(16, 8, 2);
  static_cast<uint16_t*>(p->Blue->Data)[3] = 77;
  p->SwapOut();
  std::vector<std::string> files;
  // The image and its three planes have a buffer and a swap file each, so four files must appear
  // and four buffers must be gone.
  for (qimg::CPixels* q : {p, p->Red, p->Green, p->Blue}) {
    char file[300];
    q->SwapFileName(false, sizeof file, file);
    files.push_back(file);
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(q->Data, nullptr);
  }
  fakeAvailable = 0;  // short: the memory test must not take back what is being brought in
  p->SwapIn();
  for (const std::string& f : files) EXPECT_FALSE(Exists(f));
  for (qimg::CPixels* q : {p, p->Red, p->Green, p->Blue}) EXPECT_NE(q->Data, nullptr);
  EXPECT_EQ(p->Blue->GetPixel(3, 0), 77u);
}

TEST_F(Registry, ASwappedOutFrameThatWorkersShareIsReadBackOnce) {
  // Batch workers share a master frame: all of them bringing it in at once
  // must read its file once, never find it gone and lose the pixels.
  qimg::CPixels* p = app.CreatePixels(1024, 1024, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  // The product wraps at 32 bits and its upper half is kept, so neighbouring pixels differ and a
  // blank or shifted read would show at the probed pixel, row 777, column 333.
  for (uint32_t i = 0; i < 1024u * 1024u; ++i) d[i] = uint16_t(i * 2654435761u >> 16);
  const uint16_t probe = d[777 * 1024 + 333];
  for (int round = 0; round < 4; ++round) {
    p->SwapOut();
    ASSERT_TRUE(p->SwappedOut);
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
      workers.emplace_back([&] {
        // A starting gate: each thread spins until all six have arrived, so that their SwapIn
        // calls overlap as closely as possible. The four rounds give the timing more chances to
        // vary.
        ready.fetch_add(1);
        while (ready.load() < 6) std::this_thread::yield();
        p->SwapIn();
      });
    // The joins come before the checks, because the image's fields are read here without a lock.
    for (std::thread& t : workers) t.join();
    ASSERT_FALSE(p->SwappedOut) << round;
    ASSERT_FALSE(p->Unusable) << round;
    EXPECT_EQ(boxCount, 0) << round;
    EXPECT_EQ(static_cast<uint16_t*>(p->Data)[777 * 1024 + 333], probe) << round;
  }
}

TEST_F(Registry, ClearSwapSpaceDeletesOnlySwapFilesOfThisProcess) {
  qimg::CPixels* p = app.CreatePixels(16, 16, 2);
  p->SwapOut();
  // The name is appended without a slash, so this counts on swap.folder ending in one.
  const std::string other = std::string(app.swap.folder) + "notes.txt";
  FILE* f = std::fopen(other.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  char file[300];
  p->SwapFileName(false, sizeof file, file);
  ASSERT_TRUE(Exists(file));
  // The image is still registered and swapped out here; its file goes all the same, while the
  // foreign file in the same folder stays.
  app.ClearSwapSpace();
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(Exists(other));
}

}  // namespace
