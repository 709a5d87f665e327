// The image math window driven as a person would: tree items clicked,
// numbers typed, Evaluate pressed; results against numpy of the rules.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "tools/math.h"
#include "tool_test.h"

namespace {

using qimg::CPixels;
using qtool::CMathWindow;
using tooltest::CWhenShown;
using tooltest::TypeInto;

// Drives the math window through clicks and typing, and compares the raw bytes of each image it
// produces with files computed by a Python reference. A test opens the window, clicks a tree item,
// fills in the controls of `w->current` and calls Evaluate(), which returns the newly opened image
// or null. The item has to be clicked first, because the controls belong to the current item.
// Messages from the program go through a static pointer into the fixture's `messages`, so a test
// can also check which refusals were reported.
class MathWindowTest : public tooltest::ToolTest<qtool::MathTool> {
 protected:
  std::vector<std::string> messages;
  void SetUp() override {
    tooltest::ToolTest<qtool::MathTool>::SetUp();
    // The call returns the sink that was active before, and TearDown puts that one back. Between
    // this line and the next the pointer may still be null, which Collect tolerates by dropping
    // the message.
    sink = appcore::SetMessageSink(&MathWindowTest::Collect);
    Messages() = &messages;
  }
  void TearDown() override {
    // The sink is restored and the pointer cleared before the base class tears down, so messages
    // sent during that shutdown don't land in this fixture's vector.
    appcore::SetMessageSink(sink);
    Messages() = nullptr;
    tooltest::ToolTest<qtool::MathTool>::TearDown();
  }
  // Collect is a static callback without a `this`, so it finds the running test's vector through
  // this function-local static. It is returned by reference so that SetUp and TearDown can assign
  // to it.
  static std::vector<std::string>*& Messages() {
    static std::vector<std::string>* m = nullptr;
    return m;
  }
  static void Collect(appcore::TMessageType, uint32_t, const char* t1, uint32_t, const char* t2, uint32_t,
                      const char*) {
    // The two texts are joined with a bar and a null text becomes empty, giving for example
    // "Cannot divide image by zero|Image [0]". The type and the numeric arguments are dropped.
    if (Messages()) Messages()->push_back(std::string(t1 ? t1 : "") + "|" + (t2 ? t2 : ""));
  }

  // Returns null if the tool's slot is empty or holds another type. The check on the menu command
  // doesn't stop the test, so callers assert on the pointer before using it.
  CMathWindow* Open() {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qtool::MathTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CMathWindow*>(app->tools[qtool::MathTool]);
  }

  // Scrolls the tree until the item shows, then clicks it.
  static void ClickItem(CMathWindow* w, const char* text) {
    vcont::CTreeViewerTreeElem* item = nullptr;
    // Looks through two levels, the headings and their children, and stops at the first matching
    // text. A heading can therefore be clicked by name just like an item.
    for (auto* g = w->tree->root->firstChild; g && !item; g = g->next) {
      if (std::strcmp(g->text, text) == 0) item = g;
      for (auto* e = g->firstChild; e && !item; e = e->next)
        if (std::strcmp(e->text, text) == 0) item = e;
    }
    // A fatal check inside a helper leaves only the helper, and the calling test runs on. That is
    // why tests look at `w->current` after a click.
    ASSERT_NE(item, nullptr) << text;
    // Thirty wheel steps are the limit, so an item that can't be brought into view ends in a
    // failure and not in an endless loop.
    for (int i = 0; i < 30; ++i) {
      vcom::CRect r;
      // The row's lower edge must lie at least 2 pixels above the bottom of the tree. A row cut
      // off at the bottom counts as not yet shown and is scrolled further.
      if (w->tree->GetItemRect(item, TRUE, &r) && r.top + r.height <= w->tree->rect.height - 2) {
        vtest::Click(w->tree, r.left + 4, r.top + r.height / 2);
        vtest::PumpUntilIdle();
        return;
      }
      // A row above the first visible one needs the wheel turned up (120), any other row needs it
      // turned down (-120). The position is read again on each pass.
      vtest::Wheel(w->tree, 10, 10, w->tree->RowOf(item) < w->tree->top ? 120 : -120);
      vtest::PumpUntilIdle();
    }
    FAIL() << text << " never showed";
  }

  // Finds the entry by the image pointer stored with it, not by its text. Entries count from 1,
  // and without a match the combo stays as it was.
  static void Choose(vcont::CComboBox* c, CPixels* p) {
    for (uint32_t i = 1; i <= c->GetCount(); ++i)
      if (c->GetItemData(i) == p) c->ChooseItem(i);
  }

  // Evaluate pressed; the image it opened, or null.
  CPixels* Evaluate(CMathWindow* w) {
    // Remembered only for comparison. A refused or cancelled operation leaves the same view
    // active, and that is how the null result comes about.
    void* before = app->activeImageView;
    vtest::Click(w->evaluateButton, 20, 10);
    vtest::PumpUntilIdle();
    auto* v = static_cast<qimg::CImageView*>(app->activeImageView);
    return v && v != before ? v->Pixels : nullptr;
  }

  // The generator is seeded by the caller, so the same seed gives the same pixels on each run. In
  // colour the three planes draw from one generator in turn and so differ from each other.
  CPixels* Image(int32_t w, int32_t h, uint32_t bytes, bool colour, uint32_t seed) {
    CPixels* p = colour ? app->CreateColorPixels(w, h, bytes) : app->CreatePixels(w, h, bytes);
    std::mt19937 rng(seed);
    // For 16 bits the ordinary values run from 8191 to 40957: a remainder below 32767 plus 65535 /
    // 8. That leaves room for sums and differences that stay in range as well as for some that
    // don't.
    const uint64_t top = bytes == 2 ? 65535 : 4294967295u;
    for (CPixels* q : colour ? std::vector<CPixels*>{p->Red, p->Green, p->Blue} : std::vector<CPixels*>{p}) {
      for (int32_t i = 0; i < w * h; ++i) {
        // Mostly mid-range, with the ends of the range in a few pixels.
        uint64_t v = rng() % (top / 2) + top / 8;
        if (i % 17 == 0) v = top;
        // Comes after the test for 17, so where both divide the index, as at 0 and 323, the pixel
        // ends up 0 and not at the top.
        if (i % 19 == 0) v = 0;
        if (bytes == 2)
          static_cast<uint16_t*>(q->Data)[i] = uint16_t(v);
        else
          static_cast<uint32_t*>(q->Data)[i] = uint32_t(v);
      }
      q->CalculateNewProperties();
    }
    // Done after the loop, when all three planes hold their final values; the properties of the
    // whole image follow last.
    if (colour) p->CalculateLuminance();
    p->CalculateNewProperties();
    return p;
  }

  static std::string Bytes(CPixels* p) {
    std::string s;
    // Colour is written plane after plane, red, green, blue, not interleaved. A 40 x 30 image of 2
    // bytes gives 2400 bytes in grey and 7200 in colour, the layout in which the reference files
    // are compared.
    for (CPixels* q : p->IsColor() ? std::vector<CPixels*>{p->Red, p->Green, p->Blue} : std::vector<CPixels*>{p})
      s.append(static_cast<const char*>(q->Data), size_t(q->Width) * q->Depth * q->BytesPerPixel);
    return s;
  }
  std::string File(const std::string& name) const { return dir + "/" + name; }
  // A file that can't be opened reads as an empty string, so a missing reference result shows up
  // as a mismatch against the image's bytes.
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  appcore::TMessageSink sink = nullptr;
};

TEST_F(MathWindowTest, EachItemBuildsItsOwnControlsAndHeadingsSelectNothing) {
  CPixels* image = app->CreatePixels(40, 30, 2);
  CMathWindow* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "Image Math and Filters");
  EXPECT_EQ(w->current, nullptr);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  const char* const items[] = {"Mean of Set", "Median of Set", "Mean of Median Half", "Sum of Set", "Image Add",
                               "Image Subtract", "Image Multiply", "Image Divide", "Pixel Value Cutoff",
                               "Add 2 Images", "Subtract 2 Images", "Interpolate 2 Images", "Median Filter",
                               "Subtract Median", "Gaussian Blur", "Gaussian Unsharp Mask",
                               "Remove Extreme Pixels", "Reduce Noise"};
  qtool::COpElem* previous = nullptr;
  for (const char* item : items) {
    SCOPED_TRACE(item);
    ClickItem(w, item);
    ASSERT_NE(w->current, nullptr);
    EXPECT_STREQ(w->current->text, item);
    EXPECT_NE(w->current->description, nullptr);
    // The old element is still read after the click: the tree keeps it, and only its description
    // has gone.
    if (previous) {
      EXPECT_EQ(previous->description, nullptr) << "the previous item's controls are gone";
    }
    EXPECT_EQ(vtest::LayoutReport(w), "");
    previous = w->current;
  }
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/math_window_reduce_noise.png").c_str()));
  ClickItem(w, "Subtract Median");
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/math_window_subtract_median.png").c_str()));
  auto* area = dynamic_cast<qtool::CImageAreaElem*>(w->current);
  ASSERT_NE(area, nullptr);
  // Only one image has been created so far, so the combo holds exactly one entry; the second one
  // below raises the count to 2.
  EXPECT_EQ(area->radiusBox->maximum, 50);
  EXPECT_EQ(area->imageCombo->GetCount(), 1u);

  // A new image reaches the open item's combo.
  CPixels* other = app->CreatePixels(8, 8, 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(area->imageCombo->GetCount(), 2u);

  // Clicking a heading also drops the item that was open before, and Evaluate then has nothing to
  // work on.
  ClickItem(w, "Image Filters");
  EXPECT_EQ(w->current, nullptr);
  EXPECT_EQ(Evaluate(w), nullptr);

  // Reopened, the window starts with nothing chosen.
  ClickItem(w, "Image Add");
  // After this call `w` isn't used again until Open() has supplied a new pointer.
  w->Done();
  vtest::PumpUntilIdle();
  w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->current, nullptr);
  for (CPixels* p : {image, other}) app->FreePixels(&p, nullptr, TRUE);
}

TEST_F(MathWindowTest, NumberAndImageOperationsEqualNumpy) {
  // One row is one operation in the window and its counterpart for the reference. Subtraction is
  // expressed as adding the negated, rounded constant: 10.5 becomes -11 and 10.4 becomes -10.
  // Division is expressed as multiplying by the reciprocal. A negative cutoff is expected to act
  // as 0, and ratios below 0 or above 1 extrapolate beyond the two images.
  struct TRow {
    const char* item;
    const char* number;  // typed into "Number:" or "Ratio:"; null: left as it is
    const char* op;      // of the reference
  };
  // The constants as the rules make them: rounded half away from zero, never wrapped.
  // A departure kept on purpose: adding 0.5 and truncating toward zero, the
  // older rule, would make -1.7 into -1 and so round negative numbers up.
  const TRow rows[] = {
      {"Image Add", "-1.7", "add:-2"},
      {"Image Add", "3000000000", "add:3000000000"},
      {"Image Subtract", "1.7", "add:-2"},
      {"Image Subtract", "10.4", "add:-10"},
      {"Image Subtract", "10.5", "add:-11"},
      {"Image Multiply", "1.37", "mul:1.37"},
      {"Image Divide", "4", "mul:0.25"},
      {"Image Divide", "-3", "mul:-0.3333333333333333"},
      {"Pixel Value Cutoff", "30000.5", "cut:30001"},
      {"Pixel Value Cutoff", "-5", "cut:0"},
      {"Add 2 Images", nullptr, "sum"},
      {"Subtract 2 Images", nullptr, "diff"},
      {"Interpolate 2 Images", "0", "interp:0"},
      {"Interpolate 2 Images", "1", "interp:1"},
      {"Interpolate 2 Images", "2", "interp:2"},
      {"Interpolate 2 Images", "-0.3", "interp:-0.3"},
  };
  // `bytes` is the size of a pixel within one plane, so the colour kind has three planes of 2
  // bytes each.
  struct TKind {
    const char* name;
    uint32_t bytes;
    bool colour;
  } const kinds[] = {{"16-bit", 2, false}, {"32-bit", 4, false}, {"colour", 2, true}};
  CMathWindow* w = Open();
  ASSERT_NE(w, nullptr);
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    CPixels* a = Image(40, 30, kind.bytes, kind.colour, 11);
    // A different seed from the first image; with equal images the difference and the
    // interpolations would say little.
    CPixels* b = Image(40, 30, kind.bytes, kind.colour, 12);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the script reads it.
    std::ofstream(File("a.raw"), std::ios::binary) << Bytes(a);
    std::ofstream(File("b.raw"), std::ios::binary) << Bytes(b);
    std::string cmd = "/usr/bin/python3 " + tooltest::DataDir() + "/math_reference.py " + dir + " 40 30 " +
                      std::to_string(kind.bytes) + (kind.colour ? " 3" : " 1");
    // All operations go into a single run of the script. Their order on the command line is the
    // order of the rows, and the result of row k is read back as expected_k.raw.
    for (const TRow& r : rows) cmd += std::string(" ") + r.op;
    // Fatal, because the file names are the same for each kind: after a failed run the results of
    // the previous kind would still be lying there.
    ASSERT_EQ(system(cmd.c_str()), 0) << "the reference needs /usr/bin/python3 with numpy";
    // Taken before the first operation and compared after each one, so a source image changed in
    // place is noticed at the row that did it.
    const std::string sa = Bytes(a), sb = Bytes(b);
    int k = 0;
    for (const TRow& r : rows) {
      SCOPED_TRACE(std::string(r.item) + " " + (r.number ? r.number : ""));
      ClickItem(w, r.item);
      // Items with one image and a constant are handled first, then those with two images. Within
      // the second group only the interpolation has a ratio. The number is passed on without a
      // null test, so a row for an item with a number box must supply one.
      if (auto* c = dynamic_cast<qtool::CImageConstOpElem*>(w->current)) {
        Choose(c->imageCombo, a);
        TypeInto(c->numberBox->edit, r.number);
      } else if (auto* i = dynamic_cast<qtool::CImagesOpElem*>(w->current)) {
        Choose(i->imageCombo, a);
        Choose(i->image2Combo, b);
        if (auto* ic = dynamic_cast<qtool::CImagesConstOpElem*>(i)) TypeInto(ic->ratioBox->edit, r.number);
      }
      CPixels* out = Evaluate(w);
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(out != a && out != b);
      EXPECT_EQ(out->IsColor(), kind.colour);
      EXPECT_TRUE(out->Modified) << "closing its window asks";
      // The strings are reduced to a bool first, so a mismatch reports false and doesn't print
      // thousands of raw bytes.
      EXPECT_EQ(Bytes(out) == Read(File("expected_" + std::to_string(k) + ".raw")), true);
      EXPECT_EQ(Bytes(a), sa) << "sources stay";
      EXPECT_EQ(Bytes(b), sb);
      ++k;
    }
    // The last row is an interpolation, so its controls are the ones in the picture.
    if (!kind.colour) {
      EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/math_window_interpolate.png").c_str()));
    }
  }
  // Results beyond the pixel range, such as adding 3000000000 to 16-bit pixels, are no reason for
  // a message.
  EXPECT_TRUE(messages.empty());
}

TEST_F(MathWindowTest, RefusalsOpenNothing) {
  // The two images share width, pixel size and lack of colour and differ only in depth, 50 against
  // 40. The refusal of the subtraction can therefore come only from the size.
  CPixels* a = Image(50, 50, 2, false, 1);
  CPixels* b = Image(50, 40, 2, false, 2);
  CMathWindow* w = Open();
  ASSERT_NE(w, nullptr);
  // Counted once both sources exist; the same number at the end shows that none of the refused
  // evaluations left an image behind.
  const uint32_t images = app->images.count;

  // No image chosen.
  ClickItem(w, "Image Add");
  EXPECT_EQ(Evaluate(w), nullptr);
  // Division by 0 is no pixel value.
  auto* c = dynamic_cast<qtool::CImageConstOpElem*>(w->current);
  ASSERT_NE(c, nullptr);
  // The new item brings its own controls, so the element has to be fetched again from `w->current`
  // after the click.
  ClickItem(w, "Image Divide");
  c = dynamic_cast<qtool::CImageConstOpElem*>(w->current);
  Choose(c->imageCombo, a);
  TypeInto(c->numberBox->edit, "0");
  EXPECT_EQ(Evaluate(w), nullptr);
  // Images of different size.
  ClickItem(w, "Subtract 2 Images");
  auto* i = dynamic_cast<qtool::CImagesOpElem*>(w->current);
  ASSERT_NE(i, nullptr);
  Choose(i->imageCombo, a);
  EXPECT_EQ(Evaluate(w), nullptr) << "one image is not enough";
  Choose(i->image2Combo, b);
  EXPECT_EQ(Evaluate(w), nullptr);
  // A median square wider than the image.
  ClickItem(w, "Median Filter");
  auto* m = dynamic_cast<qtool::CImageAreaElem*>(w->current);
  ASSERT_NE(m, nullptr);
  Choose(m->imageCombo, a);
  TypeInto(m->radiusBox->edit, "30");
  // The box accepts 30, as its maximum is 50, so the refusal comes from the evaluation: 30 pixels
  // to each side of the centre make a square 61 wide, more than the image's 50.
  EXPECT_EQ(m->radiusBox->GetValue(), 30);
  EXPECT_EQ(Evaluate(w), nullptr);
  EXPECT_EQ(app->images.count, images);
  // Five evaluations were refused but only two sent a message. A missing image and the oversized
  // median square add nothing to this list.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Cannot divide image by zero|Image [0]");
  // rfind with position 0 tests for a beginning; the text after the bar is left open.
  EXPECT_EQ(messages[1].rfind("Cannot subtract images of different size or pixel depth or color|", 0), 0u);
}

TEST_F(MathWindowTest, CancelledMedianOpensNothing) {
  // The large frame and the radius of 50 give the job enough work to be still running when its
  // window appears and Cancel is clicked.
  CPixels* a = Image(1200, 1000, 2, false, 5);
  CMathWindow* w = Open();
  ASSERT_NE(w, nullptr);
  ClickItem(w, "Median Filter");
  auto* m = dynamic_cast<qtool::CImageAreaElem*>(w->current);
  ASSERT_NE(m, nullptr);
  Choose(m->imageCombo, a);
  TypeInto(m->radiusBox->edit, "50");
  const uint32_t images = app->images.count;
  bool shown = false;
  // Set up before Evaluate is called, because the job window appears while Evaluate is still
  // pumping messages. A fatal check in the callback leaves only the callback; `shown` then stays
  // false and the test fails further down.
  CWhenShown later("Image processing in progress", [&](vwin::CWindow* w) {
    auto* job = dynamic_cast<qtool::CBackgroundMath*>(w);
    ASSERT_NE(job, nullptr);
    shown = true;
    EXPECT_EQ(vtest::LayoutReport(job), "");
    EXPECT_EQ(vtest::TextFitReport(job), "");
    EXPECT_TRUE(vtest::CaptureWindow(job, (tooltest::CaptureDir() + "/math_job.png").c_str()));
    vtest::Click(job->cancelButton, 10, 10);
  });
  EXPECT_EQ(Evaluate(w), nullptr);
  later.Done();
  EXPECT_TRUE(shown);
  EXPECT_EQ(app->images.count, images);
}

TEST_F(MathWindowTest, SetFunctionsEqualNumpy) {
  qimgset::CSetWindow* sw = app->NewSetWindow(FALSE);
  app->RegisterSetWindow(sw);
  vtest::PumpUntilIdle();
  std::ofstream manifest(File("manifest.txt"));
  for (uint32_t k = 0; k < 6; ++k) {
    CPixels* p = Image(24, 16, 2, false, 20 + k);
    // Different levels, so that levelling matters.
    auto* d = static_cast<uint16_t*>(p->Data);
    // The divisors run from 2 to 7, so the brightest pixel is 32767 in the first image and 9362 in
    // the last.
    for (int32_t j = 0; j < 24 * 16; ++j) d[j] = uint16_t(d[j] / (k + 2));
    // Image() had calculated the properties from the undivided pixels, so they are calculated
    // again before the image joins the set.
    p->CalculateNewProperties();
    std::ofstream(File("s" + std::to_string(k) + ".raw"), std::ios::binary) << Bytes(p);
    manifest << "s" << k << ".raw 24 16 2\n";
    sw->Set->AddPixels(p);
  }
  // Closed by hand, since this stream lives on to the end of the test and the script needs the
  // complete list now.
  manifest.close();
  const std::string script = testsupport::SourceFolder(__FILE__) + "/../../imagesets/tests/set_reference.py";
  ASSERT_EQ(system(("/usr/bin/python3 " + script + " " + dir).c_str()), 0);
  CMathWindow* w = Open();
  ASSERT_NE(w, nullptr);
  // Names beginning with an l are the levelled variants. For each item the levelled row comes
  // before the unlevelled one, so the box is still ticked when the same item is clicked a second
  // time.
  struct {
    const char* item;
    bool untick;  // "Level mean values of all images", ticked when made
    const char* expected;
  } const rows[] = {
      {"Mean of Set", false, "mean"},           {"Median of Set", false, "lmedian"},
      {"Median of Set", true, "median"},        {"Mean of Median Half", false, "lhalf"},
      {"Mean of Median Half", true, "half"},    {"Sum of Set", false, "sum"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.item) + (r.untick ? " unlevelled" : ""));
    ClickItem(w, r.item);
    auto* s = dynamic_cast<qtool::CSetOpElem*>(w->current);
    ASSERT_NE(s, nullptr);
    // Entries count from 1, and the set made above is the one meant.
    s->setCombo->ChooseItem(1);
    // Not each set function has this box; without one, `untick` has no effect.
    if (s->levelBox) {
      EXPECT_TRUE(s->levelBox->GetCheck());
      if (r.untick) vtest::Click(s->levelBox, 6, 8);
    }
    CPixels* out = Evaluate(w);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out), Read(File(std::string(r.expected) + ".bin")));
  }
  sw->Set->RemovePixels(TRUE, TRUE);
}

}  // namespace
