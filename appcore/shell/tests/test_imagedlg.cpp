// The image dialogs driven while they run (clicks and typing), their layout,
// the clipboard size query and the raw reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "shell/imagedlg.h"
#include "testkit/main_window_fixture.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "shell/findwin.h"
#include "testsupport/testsupport.h"
#include "views/vclip.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"

namespace {

// Runs body on the dialog with the title once it is shown, from a timer of
// the modal loop; records its layout and text-fit reports and a capture.
struct TDriver : view::CEventHandler {
  std::string title;
  std::function<void(vwin::CWindow*)> body;
  // Stays in place if the dialog never appears, so a test that expects an empty report fails
  // instead of passing unseen.
  std::string layout = "not shown";
  // Timer events that come before the dialog exists are let pass, and the next one looks again.
  // Once it is found the timer is dropped before body runs, because the modal loop keeps handling
  // events and body must run just once.
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type != vcore::evTimer) return;
    vwin::CWindow* d = vtest::FindWindowByTitle(title.c_str());
    if (!d) return;
    view::ForgetTimer(this);
    // Both reports are taken before body types or presses anything, so they describe the dialog as
    // it first opens. The tests take an empty string as a layout without complaints.
    layout = vtest::LayoutReport(d) + vtest::TextFitReport(d);
    std::string name = title;
    for (char& c : name)
      if (c == ' ') c = '_';
    vtest::CaptureWindow(d, testsupport::CaptureFile("dialog_" + name + ".png").c_str());
    body(d);
  }
};

// RunModal blocks until the dialog closes, so the driver's timer has to be registered before it.
// The result is the command that closed the dialog. The dialog is not released here: callers still
// read its controls and then call Done.
uint32_t RunDialog(vwin::CWindow* dialog, const char* title, std::function<void(vwin::CWindow*)> body,
             std::string* layout) {
  TDriver driver;
  driver.title = title;
  driver.body = std::move(body);
  view::RegisterTimer(&driver, 20);
  const uint32_t a = dialog->RunModal(2);
  // The driver lives on this stack frame. If the dialog was never found its timer is still
  // registered, and it must not outlive the function.
  view::ForgetTimer(&driver);
  *layout = driver.layout;
  return a;
}

// Without pumping: typing and presses inside the dialogs' modal runs leave
// the queue to them.
void Type(vcont::CEditBox* edit, const std::string& text) { vtest::TypeOver(edit, text, 0, 0); }
void Press(view::CView* button) { vtest::Press(button, 0); }

// A header of SIMPLE, BITPIX, NAXIS... and END as the clipboard holds it.
void PutHeader(int bitpix, std::vector<int> axes) {
  std::string cards;
  auto card = [&](const std::string& key, const std::string& value) {
    char c[81];
    // The key takes 8 columns, "= " two more and the value is set right in 20, so it ends in
    // column 30. The card is then padded with spaces to its 80 characters.
    std::snprintf(c, sizeof c, "%-8s= %20s", key.c_str(), value.c_str());
    std::string s(c);
    s.resize(80, ' ');
    cards += s;
  };
  card("SIMPLE", "T");
  card("BITPIX", std::to_string(bitpix));
  card("NAXIS", std::to_string(axes.size()));
  for (size_t i = 0; i < axes.size(); ++i) card("NAXIS" + std::to_string(i + 1), std::to_string(axes[i]));
  // END has no value: 3 characters and 77 spaces make one card. The header is then filled to one
  // 2880-byte block, which is 36 cards, and no pixel data follows it.
  cards += std::string("END").append(77, ' ');
  cards.resize(2880, ' ');
  // A failed ASSERT returns from this helper alone, not from the calling test, which runs on with
  // the failure recorded.
  ASSERT_TRUE(vclip::Empty());
  ASSERT_TRUE(vclip::SetData(appcore::CF_TAVO_FITS, cards.data(), cards.size()));
}

class ImageDialogs : public testing::Test {
 protected:
  void SetUp() override {
    // The format id is a global that outlives a single test, so it is registered just once, while
    // it is still 0.
    if (!appcore::CF_TAVO_FITS) appcore::CF_TAVO_FITS = vclip::RegisterFormat(appcore::CFNAME_TAVO_FITS);
  }
  std::string layout;
};

// Headers that can't be used must give FALSE together with the fallback of 192 x 160 at 2 bytes
// per pixel. The colour flag is judged apart from the size: the case with width 0 fails but still
// reports colour, as its third axis is 3.
TEST_F(ImageDialogs, ClipboardSizeQueryReadsTheHeaderOnly) {
  struct Case {
    const char* what;
    int bitpix;
    std::vector<int> axes;
    BOOLEAN ok;
    int32_t w, h, type;
    bool colour;
  } cases[] = {
      {"32-bit mono", 32, {640, 480}, TRUE, 640, 480, 4, false},
      {"16-bit colour", 16, {300, 200, 3}, TRUE, 300, 200, 2, true},
      {"four planes", 16, {300, 200, 4}, FALSE, 192, 160, 2, false},
      {"8-bit", 8, {300, 200}, FALSE, 192, 160, 2, false},
      {"colour without a size", 16, {0, 200, 3}, FALSE, 192, 160, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutHeader(c.bitpix, c.axes);
    int32_t w = 0, h = 0, t = 0;
    bool colour = false;
    EXPECT_EQ(appcore::GetClipboardWD(&w, &h, &t, &colour), c.ok);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(t, c.type);
    EXPECT_EQ(colour, c.colour);
  }
  vclip::SetText("plain text");
  int32_t w = 0, h = 0, t = 0;
  // Starts as true so that the check below shows the query clearing it, not merely leaving it
  // alone.
  bool colour = true;
  EXPECT_FALSE(appcore::GetClipboardWD(&w, &h, &t, &colour));
  EXPECT_EQ(w, 192);
  EXPECT_EQ(h, 160);
  EXPECT_EQ(t, 2);
  EXPECT_FALSE(colour);
}

TEST_F(ImageDialogs, NewImageDialogOffersTheClipboardsImageAndTakesTypedSizes) {
  PutHeader(32, {640, 480});
  int32_t w, h, t;
  bool colour;
  appcore::GetClipboardWD(&w, &h, &t, &colour);
  auto* d = new appcore::CNewImageDialog;
  d->Init(w, h, t, colour);
  bool seen = false;
  const uint32_t a = RunDialog(d, "Create new image", [&](vwin::CWindow*) {
    // Read inside the run, before the typing below changes the boxes. After the dialog closes the
    // offered values could no longer be told from the typed ones.
    seen = d->widthBox->GetValue() == 640 && d->heightBox->GetValue() == 480 && d->bits32->GetCheck() &&
           !d->bits16->GetCheck() && !d->colour->GetCheck();
    Type(d->widthBox->edit, "1000");
    Type(d->heightBox->edit, "3");  // below the range: clamped to 8
    // The header offered 32 bits, so this press also tests that the two depth buttons exclude each
    // other: bits32 must come out unchecked.
    Press(d->bits16);
    Press(d->colour);
    Press(d->okButton);
  }, &layout);
  EXPECT_EQ(a, uint32_t(view::cmOK));
  EXPECT_EQ(layout, "");
  EXPECT_TRUE(seen);
  EXPECT_EQ(d->widthBox->GetValue(), 1000);
  EXPECT_GE(d->heightBox->GetValue(), 8);
  EXPECT_TRUE(d->bits16->GetCheck());
  EXPECT_FALSE(d->bits32->GetCheck());
  EXPECT_TRUE(d->colour->GetCheck());
  d->Done();

  // With plain text on the clipboard the query falls back to its defaults, and the second dialog
  // has to offer 192 x 160 with 16 bits. Esc then has to end it as a cancel.
  vclip::SetText("nothing");
  appcore::GetClipboardWD(&w, &h, &t, &colour);
  d = new appcore::CNewImageDialog;
  d->Init(w, h, t, colour);
  const uint32_t b = RunDialog(d, "Create new image", [&](vwin::CWindow* win) {
    seen = d->widthBox->GetValue() == 192 && d->heightBox->GetValue() == 160 && d->bits16->GetCheck();
    vtest::Key(win, 0x1B);
  }, &layout);
  EXPECT_EQ(b, uint32_t(view::cmCancel));
  EXPECT_TRUE(seen);
  d->Done();
}

TEST_F(ImageDialogs, RawImportEnablesOKOnlyWhenTheSizesMatchTheFile) {
  auto* d = new appcore::CImportRawImageDialog;
  d->Init(1000000);
  std::vector<std::string> states;
  const uint32_t a = RunDialog(d, "Import RAW image", [&](vwin::CWindow* win) {
    // One entry joins the computed data size and the state of OK, so the list compared below also
    // fixes the order in which they change.
    auto state = [&] {
      states.push_back(std::string(d->dataSizeBox->Text()) + (d->ok->IsEnabled() ? " on" : " off"));
    };
    state();
    Type(d->widthBox->edit, "500");
    Type(d->heightBox->edit, "1000");
    state();
    // Its label gives the combo the focus; the arrow keys choose.
    view::CView* label = vtest::FindViewAt(win, 12, 64);
    // The label is found by its place in the window. If the layout moves, the dialog must still be
    // cancelled before returning, or the modal run would never end and the test would hang.
    if (!label || label == d->pixelType) {
      ADD_FAILURE() << "no label left of the combo";
      Press(d->cancelButton);
      return;
    }
    vtest::Click(label, 2, 2);
    for (int i = 0; i < 2; ++i) vtest::Key(d->pixelType, 0x28);  // "8-bit unsigned"
    state();
    for (int i = 0; i < 2; ++i) vtest::Key(d->pixelType, 0x28);  // "16-bit unsigned"
    state();
    Press(d->bigEndian);
    Press(d->ok);
  }, &layout);
  EXPECT_EQ(layout, "");
  EXPECT_EQ(a, uint32_t(view::cmOK));
  // The typed sizes alone leave 64 in the box. With 8-bit samples it shows 500 * 1000 = 500000,
  // half the file, and OK stays off. With 16-bit samples it shows 500 * 1000 * 2 = 1000000, which
  // equals the file size and turns OK on.
  EXPECT_EQ(states, (std::vector<std::string>{"64 off", "64 off", "500000 off", "1000000 on"}));
  EXPECT_STREQ(d->fileSizeBox->Text(), "1000000");
  EXPECT_EQ(d->pixelType->GetSelIndex(), 4u);
  EXPECT_TRUE(d->bigEndian->GetCheck());
  EXPECT_FALSE(d->littleEndian->GetCheck());
  d->Done();
}

// Raw samples against the values the import must give.
TEST_F(ImageDialogs, RawSamplesMapOntoThePixelRange) {
  struct Case {
    const char* what;
    // Counts from 1, so the entry in RawPixelTypes is type - 1.
    uint32_t type;
    bool big;
    std::vector<uint8_t> bytes;  // 8 x 1 samples
    std::vector<uint32_t> pixels;
  };
  // Low byte first: -32768 becomes 00 80 and 1 becomes 01 00. The masks take the two's complement
  // bytes of negative values.
  auto le16 = [](std::vector<int> v) {
    std::vector<uint8_t> b;
    for (int x : v) {
      b.push_back(uint8_t(x & 0xFF));
      b.push_back(uint8_t((x >> 8) & 0xFF));
    }
    return b;
  };
  auto be32 = [](std::vector<uint32_t> v) {
    std::vector<uint8_t> b;
    for (uint32_t x : v)
      for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(x >> s));
    return b;
  };
  // Copies the floats in the byte order of the machine. The float cases are read as little-endian,
  // so they hold on a little-endian host.
  auto f32 = [](std::vector<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Signed samples are shifted by half the range: for 8 bits -128 gives 0, 0 gives 128 and 127
  // gives 255. Floats are stretched from their smallest to their largest value, so in 0 ... 1 the
  // sample 0.5 gives 2147483648. NaN gives 0, and so does every sample when the finite values are
  // all equal, as there is no span to stretch.
  std::vector<Case> cases = {
      {"8-bit integer", 1, false, {0x80, 0xFF, 0, 1, 0x7F, 0x80, 0, 0}, {0, 127, 128, 129, 255, 0, 128, 128}},
      {"8-bit unsigned", 2, false, {0, 1, 200, 255, 128, 127, 0, 0}, {0, 1, 200, 255, 128, 127, 0, 0}},
      {"16-bit integer", 3, false, le16({-32768, 32767, 0, -1, 1, 0, 0, 0}),
       {0, 65535, 32768, 32767, 32769, 32768, 32768, 32768}},
      {"16-bit unsigned", 4, false, le16({0, 65535, 40000, 32768, 32767, 1, 0, 0}),
       {0, 65535, 40000, 32768, 32767, 1, 0, 0}},
      {"32-bit integer, big-endian", 5, true,
       be32({0x80000000u, 0x7FFFFFFFu, 0, 0xFFFFFFFFu, 1, 0, 0, 0}),
       {0, 4294967295u, 2147483648u, 2147483647u, 2147483649u, 2147483648u, 2147483648u, 2147483648u}},
      {"32-bit unsigned, big-endian", 6, true, be32({0, 4294967295u, 3000000000u, 1, 0, 0, 0, 0}),
       {0, 4294967295u, 3000000000u, 1, 0, 0, 0, 0}},
      {"float", 7, false, f32({0, 1, 0.5f, 1, 0, 0, 0, nan}),
       {0, 4294967295u, 2147483648u, 4294967295u, 0, 0, 0, 0}},
      {"constant float", 7, false, f32({3, 3, 3, 3, 3, 3, 3, 3}), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"NaN and one value", 7, false, f32({nan, 5, nan, 5, 5, nan, 5, 5}), {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  testsupport::CTempFolder folder("tavo_raw");
  // O_EXCL makes the open fail if the file is already there, so the test starts on a new one. The
  // same descriptor then serves all the cases.
  const int fd = open(folder.File("raw").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size()));
    // Neither ftruncate nor pwrite moves the descriptor's offset, so it is set back to the start
    // before the reader gets it.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    qimg::CPixels p;
    // The depth of the target image comes from the table, as it must match what the reader writes
    // for this sample type.
    p.Init(8, 1, appcore::RawPixelTypes[c.type - 1].imageBytes);
    ASSERT_TRUE(appcore::ReadRawImage(fd, c.type, c.big, &p));
    std::vector<uint32_t> got;
    for (int32_t x = 0; x < 8; ++x) got.push_back(p.GetPixel(x, 0));
    EXPECT_EQ(got, c.pixels);
  }
  // A file shorter than the image.
  ASSERT_EQ(ftruncate(fd, 10), 0);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  qimg::CPixels p;
  p.Init(8, 1, 2);
  // Eight 16-bit samples need 16 bytes and the file now has 10, so the reader must report the
  // shortage.
  EXPECT_FALSE(appcore::ReadRawImage(fd, 4, false, &p));
  close(fd);
}

TEST_F(ImageDialogs, FillDialogsOfferThePixelTypesRange) {
  // The type is the number of bytes per pixel, and with it the limit: 65535 for 2 and 4294967295
  // for 4. The typed 99999999999 is beyond both and doesn't fit in 32 bits, so the box has to
  // clamp it, not wrap it.
  for (uint32_t type : {2u, 4u}) {
    SCOPED_TRACE(type);
    const uint64_t max = type == 2 ? 65535u : 4294967295u;
    auto* d = new appcore::CFillAreaDialog;
    d->Init(type);
    const uint32_t a = RunDialog(d, "Fill selected area", [&](vwin::CWindow*) {
      Type(d->valueBox->edit, "99999999999");
      Press(d->okButton);
    }, &layout);
    EXPECT_EQ(layout, "");
    EXPECT_EQ(a, uint32_t(view::cmOK));
    EXPECT_EQ(d->valueBox->GetValue(), max);
    d->Done();

    auto* c = new appcore::CFillColorAreaDialog;
    c->Init(type);
    const uint32_t b = RunDialog(c, "Fill selected area", [&](vwin::CWindow*) {
      Type(c->redBox->edit, "7");
      Type(c->greenBox->edit, "99999999999");
      // 65535 is the upper limit for 2 bytes and an ordinary value for 4, so it must come back
      // unchanged in both rounds, next to a clamped green.
      Type(c->blueBox->edit, "65535");
      Press(c->okButton);
    }, &layout);
    EXPECT_EQ(layout, "");
    EXPECT_EQ(b, uint32_t(view::cmOK));
    EXPECT_EQ(c->redBox->GetValue(), 7u);
    EXPECT_EQ(c->greenBox->GetValue(), max);
    EXPECT_EQ(c->blueBox->GetValue(), 65535u);
    c->Done();
  }
}

// Every dialog shows with the keyboard in its first field: what the user types
// before any click lands there, and Esc still cancels.
TEST_F(ImageDialogs, EveryDialogTakesTheTypedKeysInItsFirstField) {
  // make creates and initializes the dialog, field finds the edit box that should have the
  // keyboard. field casts down to the concrete class without a check, so both functions of a row
  // must name the same dialog.
  struct TCase {
    const char* title;
    std::function<appcore::CImageDialog*()> make;
    std::function<vcont::CEditBox*(appcore::CImageDialog*)> field;
  } cases[] = {
      {"Fill selected area", [] { auto* d = new appcore::CFillAreaDialog; d->Init(2); return d; },
       [](appcore::CImageDialog* d) { return static_cast<appcore::CFillAreaDialog*>(d)->valueBox->edit; }},
      {"Fill selected area", [] { auto* d = new appcore::CFillColorAreaDialog; d->Init(4); return d; },
       [](appcore::CImageDialog* d) { return static_cast<appcore::CFillColorAreaDialog*>(d)->redBox->edit; }},
      {"Create new image", [] { auto* d = new appcore::CNewImageDialog; d->Init(192, 160, 2, false); return d; },
       [](appcore::CImageDialog* d) { return static_cast<appcore::CNewImageDialog*>(d)->widthBox->edit; }},
      {"Import RAW image", [] { auto* d = new appcore::CImportRawImageDialog; d->Init(1000000); return d; },
       [](appcore::CImageDialog* d) { return static_cast<appcore::CImportRawImageDialog*>(d)->widthBox->edit; }},
      {"Image Set Name", [] { auto* d = new appcore::CGetNameDialog; d->Init(14, "Image Set Name"); return d; },
       [](appcore::CImageDialog* d) { return static_cast<appcore::CGetNameDialog*>(d)->edit; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.title);
    appcore::CImageDialog* d = c.make();
    std::string typed, focus;
    const uint32_t a = RunDialog(d, c.title, [&](vwin::CWindow* w) {
      // A window can be shown before the keyboard focus has reached it, and keys sent too early
      // would go elsewhere.
      vtest::WaitForFocus(w);
      // The keys go to whatever view has the focus, not to a named box, so finding them in the
      // first field proves where the focus was. Digits are used because both the number boxes and
      // the name box take them.
      for (char k : std::string("12345")) vtest::KeyToFocus(uint32_t(k), 0, uint32_t(k));
      vtest::PumpUntilIdle();
      typed = c.field(d)->Text();
      vtest::KeyToFocus(0x1B);
    }, &layout);
    EXPECT_EQ(layout, "");
    // Searches for the digits instead of comparing the whole text, so other text beside them in
    // the field does no harm.
    EXPECT_NE(typed.find("12345"), std::string::npos) << typed;
    EXPECT_EQ(a, uint32_t(view::cmCancel));
    d->Done();
  }
}

TEST_F(ImageDialogs, NameDialogKeepsTheOldNameOnCancel) {
  for (bool ok : {true, false}) {
    auto* d = new appcore::CGetNameDialog;
    // The old name is put in before Init, and the edit box must then show it. The same array
    // receives the new name, but only on OK.
    std::snprintf(d->name, sizeof d->name, "Set 1");
    d->Init(14, "Image Set Name");
    bool preset = false;
    const uint32_t a = RunDialog(d, "Image Set Name", [&](vwin::CWindow*) {
      preset = std::string(d->edit->Text()) == "Set 1";
      Type(d->edit, "Orion field");
      Press(ok ? d->okButton : d->cancelButton);
    }, &layout);
    EXPECT_EQ(layout, "");
    EXPECT_TRUE(preset);
    EXPECT_EQ(a, uint32_t(ok ? view::cmOK : view::cmCancel));
    EXPECT_STREQ(d->name, ok ? "Orion field" : "Set 1");
    d->Done();
  }
}

// ---------------------------------------------------------------------------
// The commands in the main window, on an image window's selection

class ImageCommands : public apptest::MainWindowTest {
 protected:
  // Shows the image in a window of its own and pumps the queue before returning, so that the
  // events of showing and selecting are handled by the time a test looks at the active view.
  qimg::CImageWindow* Open(qimg::CPixels* image) {
    auto* win = new qimg::CImageWindow;
    vcom::CRect r;
    r.Init(20, 20, 0, 0);
    win->Init(r, image);
    app->Register(win);
    win->Show();
    win->Select();
    vtest::PumpUntilIdle();
    return win;
  }
};

TEST_F(ImageCommands, CopyFillPasteAndExportTheSelection) {
  qimg::CPixels* p = app->CreatePixels(60, 40, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  // The values run from 100 to 100 + 11 * 2399 = 26489. They fit in 16 bits and no two are the
  // same, so a shifted or swapped pixel shows. None equals 777, the fill value used below.
  for (int32_t i = 0; i < 60 * 40; ++i) d[i] = uint16_t(100 + 11 * i);
  p->FillFITSBasicHead();
  p->CalculateNewProperties();
  // A copy of the samples from before any command. Both the fill and the later paste are measured
  // against it.
  std::vector<uint16_t> before(d, d + 60 * 40);
  qimg::CImageWindow* w = Open(p);
  ASSERT_EQ(app->activeImageView, w->View);

  // Select all (Ctrl+A) and copy (Ctrl+C): the clipboard holds the image.
  vtest::Key(app, 'A', vcore::kCtrl);
  vtest::Key(app, 'C', vcore::kCtrl);
  vtest::PumpUntilIdle();
  int32_t cw = 0, ch = 0, ct = 0;
  bool colour = true;
  EXPECT_TRUE(appcore::GetClipboardWD(&cw, &ch, &ct, &colour));
  EXPECT_EQ(cw, 60);
  EXPECT_EQ(ch, 40);
  EXPECT_EQ(ct, 2);
  EXPECT_FALSE(colour);

  // A dragged selection filled through the dialog with a typed value.
  vtest::Drag(w->View, 10, 5, 29, 14);
  vtest::PumpUntilIdle();
  ASSERT_TRUE(w->View->Selected);
  vcom::CRect sel;
  // The rectangle is read back from the view, not worked out from the mouse positions, so the
  // check holds whatever the view made of the drag.
  w->View->GetSelectImageRect(&sel);
  ASSERT_GT(sel.width, 1);
  ASSERT_GT(sel.height, 1);
  TDriver driver;
  driver.title = "Fill selected area";
  driver.body = [&](vwin::CWindow* win) {
    auto* f = static_cast<appcore::CFillAreaDialog*>(win);
    Type(f->valueBox->edit, "777");
    Press(f->okButton);
  };
  // The menu command opens the dialog itself and returns after it closes, so the driver must
  // already be waiting when the command is chosen.
  view::RegisterTimer(&driver, 20);
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmFill));
  vtest::PumpUntilIdle();
  view::ForgetTimer(&driver);
  EXPECT_EQ(driver.layout, "");
  size_t wrong = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      // The right and bottom edges are exclusive. Pixels outside are compared too, so a fill that
      // spills over the selection counts as wrong.
      const bool inside = x >= sel.left && x < sel.left + sel.width && y >= sel.top && y < sel.top + sel.height;
      if (p->GetPixel(x, y) != (inside ? 777u : before[size_t(y) * 60 + x])) ++wrong;
    }
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(p->Modified);

  // Ctrl+V: the copy before the fill floats over the window to be placed.
  vtest::Key(app, 'V', vcore::kCtrl);
  vtest::PumpUntilIdle();
  ASSERT_NE(w->HoverView, nullptr);
  qimg::CPixels* floating = w->HoverView->Pixels;
  ASSERT_NE(floating, nullptr);
  ASSERT_EQ(floating->Width, 60);
  ASSERT_EQ(floating->Depth, 40);
  size_t changed = 0;
  // The image itself holds 777 in the selection by now. Equality with the old samples shows that
  // the clipboard has a copy of its own, which the fill did not touch.
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x)
      if (floating->GetPixel(x, y) != before[size_t(y) * 60 + x]) ++changed;
  EXPECT_EQ(changed, 0u);
  vtest::Key(w->View, 0x1B);
  vtest::PumpUntilIdle();

  // Export to 16-bit format: the save dialog's name decides the format.
  const std::string path = dir + "/filled.tif";
  // The answer has to be queued before the command, since the save dialog is asked for while the
  // command runs.
  vtest::QueueAnswer(3, 1, path.c_str());
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmExport16));
  vtest::PumpUntilIdle();
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  // The folder alone is remembered, without the file name.
  EXPECT_STREQ(app->settings.Main.LastExportPath, dir.c_str());
}

// Runs the dialog's body while the command that shows it runs.
void DuringCommand(appcore::CTAVO* app, uint32_t command, const char* title,
                   std::function<void(vwin::CWindow*)> body, std::string* layout) {
  TDriver driver;
  driver.title = title;
  driver.body = std::move(body);
  // Registered ahead of the command for the same reason as in RunDialog: the command doesn't come
  // back until body has closed the dialog.
  view::RegisterTimer(&driver, 20);
  EXPECT_TRUE(vtest::ChooseMenuCommand(app, command));
  vtest::PumpUntilIdle();
  view::ForgetTimer(&driver);
  *layout = driver.layout;
}

TEST_F(ImageCommands, NewImageAndRawImportOpenTheirWindows) {
  std::string layout;
  // With no image on the clipboard the dialog starts from 192 x 160. Only the width is typed over,
  // hence the expected size of 100 x 160.
  vclip::SetText("no image");
  DuringCommand(app, appcore::cmNewImage, "Create new image", [&](vwin::CWindow* win) {
    auto* d = static_cast<appcore::CNewImageDialog*>(win);
    Type(d->widthBox->edit, "100");
    Press(d->bits32);
    Press(d->okButton);
  }, &layout);
  EXPECT_EQ(layout, "");
  ASSERT_EQ(app->images.count, 1u);
  qimg::CPixels* made = nullptr;
  app->images.GetFirst(&made);
  EXPECT_EQ(made->Width, 100);
  EXPECT_EQ(made->Depth, 160);
  EXPECT_EQ(made->BytesPerPixel, 4u);
  EXPECT_FALSE(made->IsColor());
  EXPECT_TRUE(made->Modified);
  EXPECT_NE(made->Window, nullptr);
  EXPECT_NE(qimg::FindHeadLine(&made->Header, qimg::fkEnd), nullptr);

  // 16 x 8 big-endian unsigned samples, the top half above 32767.
  const std::string path = dir + "/frame.raw";
  std::vector<uint8_t> raw;
  for (int i = 0; i < 16 * 8; ++i) {
    // The last sample is 127 * 500 = 63500, which still fits in 16 bits. From sample 66, 33000,
    // the values pass 32767, where a signed reading would give something else.
    const uint16_t v = uint16_t(i * 500);
    // High byte first: 500 is 0x01F4 and is stored as 01 F4. Read the other way round it would be
    // 62465, so a wrong byte order can't pass.
    raw.push_back(uint8_t(v >> 8));
    raw.push_back(uint8_t(v));
  }
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);
  }
  vtest::QueueAnswer(2, 1, path.c_str());
  DuringCommand(app, appcore::cmImportRaw, "Import RAW image", [&](vwin::CWindow* win) {
    auto* d = static_cast<appcore::CImportRawImageDialog*>(win);
    Type(d->widthBox->edit, "16");
    Type(d->heightBox->edit, "8");
    vtest::Click(vtest::FindViewAt(win, 12, 64), 2, 2);
    for (int i = 0; i < 4; ++i) vtest::Key(d->pixelType, 0x28);  // "16-bit unsigned"
    Press(d->bigEndian);
    Press(d->ok);
  }, &layout);
  EXPECT_EQ(layout, "");
  ASSERT_EQ(app->images.count, 2u);
  qimg::CPixels* imported = nullptr;
  // Steps past the image made above, so the test doesn't depend on the order in which the list
  // returns its two entries.
  for (bool more = app->images.GetFirst(&imported); more && imported == made;) more = app->images.GetNext(&imported);
  ASSERT_NE(imported, made);
  ASSERT_EQ(imported->Width, 16);
  ASSERT_EQ(imported->Depth, 8);
  size_t wrong = 0;
  for (int i = 0; i < 16 * 8; ++i)
    if (imported->GetPixel(i % 16, i / 16) != uint32_t(uint16_t(i * 500))) ++wrong;
  EXPECT_EQ(wrong, 0u);
  EXPECT_NE(imported->Window, nullptr);
  EXPECT_STREQ(app->settings.Main.LastImportPath, dir.c_str());

  // A file that cannot be opened is said so and makes nothing.
  vtest::QueueAnswer(2, 1, (dir + "/missing.raw").c_str());
  // Two answers are needed here: one for the file name and one for the message that the file can't
  // be opened.
  vtest::QueueAnswer(1, 4);
  ASSERT_TRUE(vtest::ChooseMenuCommand(app, appcore::cmImportRaw));
  vtest::PumpUntilIdle();
  EXPECT_NE(std::string(vtest::LastDialogText()).find("Cannot open file"), std::string::npos);
  EXPECT_EQ(app->images.count, 2u);
}

TEST_F(ImageCommands, FindWindowListsTheImagesAndBringsTheirWindows) {
  qimg::CPixels* a = app->CreatePixels(40, 30, 2);
  qimg::CPixels* b = app->CreatePixels(50, 20, 2);
  for (qimg::CPixels* p : {a, b}) {
    p->FillFITSBasicHead();
    p->CalculateNewProperties();
  }
  // The place is set before the tool opens, and the same numbers must still be in the settings
  // after it closes.
  app->settings.Find.Window.x = 40;
  app->settings.Find.Window.y = 50;
  app->ToggleTool(qtool::FindTool, nullptr);
  vtest::PumpUntilIdle();
  auto* w = static_cast<qtool::CFindWindow*>(app->tools[qtool::FindTool]);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, testsupport::CaptureFile("find_window.png").c_str()));
  EXPECT_EQ(w->images->GetCount(), 2u);
  // Images opened or freed elsewhere come and go in the list.
  qimg::CPixels* c = app->CreatePixels(8, 8, 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->images->GetCount(), 3u);
  app->FreePixels(&c, nullptr, TRUE);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->images->GetCount(), 2u);

  // Its label gives the combo the focus back (a new image window takes it);
  // an arrow key moves one item.
  auto step = [&](uint32_t vk) {
    // Finds the label by its position in the window and clicks it, so a change in the layout also
    // needs new coordinates here.
    vtest::Click(vtest::FindViewAt(w, 12, 16), 2, 2);
    vtest::Key(w->images, vk);
    vtest::PumpUntilIdle();
  };
  // The counts are taken before any window exists, and later checks are relative to them: one more
  // reference for a window, and no further one when that window is merely brought forward.
  const uint32_t refsA = a->RefCount, refsB = b->RefCount;
  step(0x28);  // Down: the first image, which gets a window
  // Items count from 1, so the first Down moves from no choice to image a.
  ASSERT_EQ(w->images->GetSelIndex(), 1u);
  ASSERT_NE(a->Window, nullptr);
  EXPECT_EQ(a->RefCount, refsA + 1);  // the window's own reference
  EXPECT_EQ(b->Window, nullptr);
  step(0x28);  // the second
  ASSERT_EQ(w->images->GetSelIndex(), 2u);
  ASSERT_NE(b->Window, nullptr);
  EXPECT_EQ(app->activeImageWindow, b->Window);
  // Kept to show that the later Up key finds this same window again instead of making another.
  auto* aw = static_cast<vwin::CWindow*>(a->Window);
  step(0x26);  // Up: shown already, so that window comes forward, no second one
  EXPECT_EQ(a->Window, aw);
  EXPECT_EQ(a->RefCount, refsA + 1);
  EXPECT_EQ(b->RefCount, refsB + 1);
  EXPECT_EQ(app->activeImageWindow, aw);
  // Our own references go; the windows keep theirs.
  app->FreePixels(&a, nullptr, TRUE);
  app->FreePixels(&b, nullptr, TRUE);

  // Closing keeps the place and tells the application object.
  app->ToggleTool(qtool::FindTool, nullptr);
  vtest::PumpUntilIdle();
  // The slot in tools is how the application knows that the window is open, so closing has to null
  // it.
  EXPECT_EQ(app->tools[qtool::FindTool], nullptr);
  EXPECT_EQ(app->settings.Find.Window.x, 40);
  EXPECT_EQ(app->settings.Find.Window.y, 50);
}

}  // namespace
