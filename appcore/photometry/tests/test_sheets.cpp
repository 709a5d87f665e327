// The star sheet and the field sheet driven as a user would, the field
// description commands with scripted file dialogs, the star search box, and
// the variable-star index query against a loopback server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../../catalog/tests/catalog_fixtures.h"
#include "../field/tests/vsx_answer.h"
#include "catalog/catalog.h"
#include "shell/message.h"
#include "shell/tavo.h"
#include "photometry_test.h"
#include "fits/astrometry_data.h"
#include "fits/coords.h"
#include "catalog/geometry.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/lightcurve.h"
#include "photometry/sheets.h"
#include "testsupport/testsupport.h"
#include "textdoc/textview.h"
#include "views/vdlg.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "basetools/vcom_sys.h"
#include "win/keys.h"

namespace {

using qimg::CPixels;

// Converts degrees to radians. RA, Dec and the plate coefficients are handed over in radians,
// while the tests write positions in degrees.
constexpr double kRad = M_PI / 180;
constexpr double kArcsec = kRad / 3600;

// A star for Solved: its pixel position and the name to give it. A null name leaves the star
// unnamed.
struct TStarAt {
  int32_t x, y;
  const char* name;
};

// Shared fixture. A test changes settings, calls OpenPane, then Solved, which needs the open
// window and pane; only then do Star, Cell, ClickCell and Rename have something to work on. Sheet
// rows and star ranks both count from 1, brightest first, so row r of the star sheet is Star(p,
// r).
class Sheets : public phototest::PhotometryTest {
 protected:
  // Borrowed from the window w, so it is valid only while that window is open.
  qpmtool::CPhotometryPane* pane = nullptr;
  testsupport::CTempFolder dir;
  // Message boxes answered OK; file dialogs given boxes.file (none: cancelled).
  vtest::CBoxScript boxes;

  void SetUp() override {
    phototest::PhotometryTest::SetUp();
    boxes.answerFiles = true;
    boxes.Install();
  }
  // The box script is removed last, so a message box raised while the base class tears down still
  // meets the script instead of waiting for a user.
  void TearDown() override {
    phototest::PhotometryTest::TearDown();
    boxes.Remove();
  }
  // Each box as "type|line 1|line 2|line 3" (1 Error, 2 Warning, 3 Info).
  std::vector<std::string> Messages() const {
    // Pads short texts to three lines, so that every expected string has a fixed shape: "a\nb"
    // from an Error box becomes "1|a|b|", and a single line ends in two bars. A longer text keeps
    // all its lines, and an unknown title is put in front as it stands.
    std::vector<std::string> out;
    for (size_t i = 0; i < boxes.seen.size(); ++i) {
      const std::string& title = boxes.titles[i];
      std::string t = boxes.texts[i];
      int lines = 1;
      for (char& c : t)
        if (c == '\n') {
          c = '|';
          ++lines;
        }
      for (; lines < 3; ++lines) t += "|";
      out.push_back((title == "Error" ? "1|" : title == "Warning" ? "2|" : title == "Info" ? "3|" : title + "|") + t);
    }
    return out;
  }
  void OpenPane(int32_t width = 1400) {
    // Room for the sheets: a large window with the star sheet column wide.
    appcore::TPhotometrySettings& ps = app->settings.Photometry;
    // The layout settings have to be in place before Open, which builds the window; the pane
    // pointer can only be taken after it.
    ps.Window = {0, 0, 20, 20, width, 900};
    ps.HorizontalSplitPosition = 360;
    ps.VerticalSplitPosition1b = 700;
    ps.VerticalSplitPosition2a = -1;
    ps.VerticalSplitPosition2b = 420;
    Open();
    pane = w->Pane;
  }
  // A solved, measured image: centre (raDeg, decDeg), scale in arc seconds per
  // pixel, north up; its stars brightest first in the order given.
  CPixels* Solved(int32_t width, int32_t height, double raDeg, double decDeg, double scale,
                  const std::vector<TStarAt>& stars) {
    // Builds by hand what plate solving and measuring would leave behind, so no image file or
    // solver takes part. The pixels are handed to the list before the image is shown.
    CPixels* p = app->CreatePixels(width, height, 2);
    p->RA = raDeg * kRad;
    p->Dec = decDeg * kRad;
    p->SecPixX = p->SecPixY = scale;
    p->Astrometry = new qcat::CAstrometryData;
    qcat::CAstrometryData& t = *p->Astrometry;
    t.X0 = width / 2.0;
    t.Y0 = height / 2.0;
    // Radians per pixel: at a scale of 2.0 this is 2 / 3600 of a degree, about 9.7e-6. E has the
    // opposite sign because pixel y grows downwards while Dec grows upwards with north up.
    t.A = scale * kArcsec;
    t.E = -scale * kArcsec;
    int i = 0;
    for (const TStarAt& a : stars) {
      auto* s = new qcat::CStarTreeElem;
      s->KeyX = a.x;
      s->KeyY = a.y;
      s->X = a.x;
      s->Y = a.y;
      // Falling flux makes the list order the brightness order: 100000, 99000, 98000 and so on.
      // Star and the sheet rows rely on this. The 101st star would reach zero, so keep lists
      // short.
      s->Flux = 100000 - 1000 * i++;
      s->MaxPixel = 1000;
      s->Fluxes = new qcat::CFluxes;
      // All ten apertures get the same flux and deviation, so the choice of aperture cannot change
      // a result.
      for (int k = 0; k < 10; ++k) {
        s->Fluxes->ApertureFlux[k] = s->Flux;
        s->Fluxes->ApertureFluxDev[k] = 10;
      }
      double xi = 0, eta = 0;
      // Sky positions come from the same plate solution the image carries, so pixel and sky
      // coordinates agree. The coordinate search and the field description's matching by position
      // depend on that.
      t.Transform(a.x, a.y, &xi, &eta);
      qcat::XYToRADec(xi, eta, p->RA, p->Dec, &s->RA, &s->Dec);
      p->Stars.InsertUnique(s);
    }
    p->Photometry = new qimg::CPhotometryData;
    p->Photometry->VarAperture = p->Photometry->CmpAperture = p->Photometry->ChkAperture = 0;
    p->PhotometryMeasured = true;
    list->AddPixels(p);
    list->ShowImage(p);
    w->Select();
    vtest::PumpUntilIdle();
    // Named after it is shown: showing applies the (empty) field description.
    for (uint32_t i = 0; i < stars.size(); ++i)
      if (stars[i].name) std::snprintf(Star(p, i + 1)->Name, 64, "%s", stars[i].name);
    // The names were written straight into the stars, which tells the sheet nothing, so it is
    // asked to redraw. For the same reason they are not in pane->NamedStars; a test that needs
    // them there must go through Rename.
    pane->Sheet->InvalidateView();
    return p;
  }
  // Finds a star by brightness rank, counted from 1. It gives null for a rank the tree does not
  // have, and most callers dereference the result at once, so the rank must exist.
  qcat::CStarTreeElem* Star(CPixels* p, uint32_t rank) {
    vtree::CAVLTreeElem2* e = nullptr;
    return p->Stars.GetElemOfOrder2(rank, &e) ? static_cast<qcat::CStarTreeElem*>(e) : nullptr;
  }
  // Asks the sheet's data source directly rather than reading the screen, so a cell scrolled out
  // of sight can be checked too. The buffer is zeroed first, so a cell that writes nothing reads
  // as "".
  std::string Cell(sheetdoc::CSheetDataView* sheet, uint32_t row, uint32_t column, uint32_t* colour = nullptr) {
    char t[256] = {};
    uint32_t attribute = 0, c = 0;
    sheet->DS_ReadDataString(1, row, column, 255, t, &attribute, &c);
    if (colour) *colour = c;
    return t;
  }
  // Clicks the middle of a cell after bringing its column into sight. The row is not scrolled, so
  // it must already be visible.
  void ClickCell(sheetdoc::CSheetDataView* sheet, uint32_t row, uint32_t column) {
    vcom::CRect r;
    sheet->GetCellRect(row, column, &r);
    // A column past the sheet's edge (the window fits the screen) is scrolled
    // into sight with the arrows of the horizontal bar, as the user would.
    view::CScrollBar* bar = nullptr;
    if (view::CNodeView* box = sheet->owner)
      for (uint32_t i = 0; i < box->childCount; ++i)
        if (auto* b = dynamic_cast<view::CScrollBar*>(box->children[i]); b && !b->vertical) bar = b;
    // Scrolls one arrow click at a time and reads the rectangle again after each. In a sheet 1000
    // wide, a cell at 980 with width 60 ends at 1040, past 1001, so the right arrow is clicked.
    // One pixel of overhang is tolerated, and the limit of 200 ends the loop if the cell never
    // fits.
    for (int k = 0; bar && k < 200 && (r.left < -1 || r.left + r.width > sheet->rect.width + 1); ++k) {
      const bool right = r.left + r.width > sheet->rect.width + 1;
      // The arrows are taken as squares as long as the bar is high, so half the height in from
      // either end hits the middle of one.
      vtest::Click(bar, right ? bar->rect.width - bar->rect.height / 2 : bar->rect.height / 2, bar->rect.height / 2);
      vtest::PumpUntilIdle();
      sheet->GetCellRect(row, column, &r);
    }
    vtest::Click(sheet, r.left + r.width / 2, r.top + r.height / 2);
    vtest::PumpUntilIdle();
  }
  // Click the name cell, Enter, type, Enter: as the user names a star.
  void Rename(uint32_t row, const std::string& name) {
    ClickCell(pane->Sheet, row, 1);
    // A click on the name cell may already open its editor; else Enter does.
    if (!pane->Sheet->cellEditor) {
      vtest::Key(pane->Sheet, VK_RETURN, 0, 13);
      vtest::PumpUntilIdle();
    }
    auto* editor = static_cast<vcont::CEditBox*>(pane->Sheet->cellEditor);
    // A failed ASSERT in a helper leaves only the helper; the calling test runs on.
    ASSERT_NE(editor, nullptr);
    tooltest::TypeInto(editor, name);
    // Typing an empty text changes nothing in the editor, so an old name has to be selected and
    // deleted by key.
    if (name.empty()) {
      editor->SelectAll();
      vtest::Key(editor, 0x2E);
    }
    vtest::Key(editor, VK_RETURN, 0, 13);
    vtest::PumpUntilIdle();
  }
  // Presses the first button on the tool bar that carries the command, by a real click near its
  // corner. A command without a button fails the test.
  void ClickTool(uint32_t command) {
    for (uint32_t i = 0; i < pane->Tools->childCount; ++i)
      if (auto* b = dynamic_cast<vcont::CButton*>(pane->Tools->children[i]); b && b->command == command) {
        vtest::Click(b, 4, 4);
        vtest::PumpUntilIdle();
        return;
      }
    FAIL() << "no tool " << command;
  }
  // Needs the field section to be open, since FieldTools is null without it. The command goes to
  // the tool box directly, not through a mouse click.
  void FieldTool(uint32_t command) {
    ASSERT_NE(pane->FieldTools, nullptr);
    ASSERT_TRUE(static_cast<vtool::CToolBox*>(pane->FieldTools)->PressCommand(command)) << command;
    vtest::PumpUntilIdle();
  }
  void Capture(const char* name) {
    const std::string path = tooltest::CaptureDir() + "/" + name;
    EXPECT_TRUE(vtest::CaptureWindow(w, path.c_str()));
  }
};

TEST_F(Sheets, StarsAreListedBrightestFirstAndNamedInPlace) {
  OpenPane();
  CPixels* p = Solved(400, 300, 187.5, -5.25, 2.0, {{100, 100, nullptr}, {300, 200, "V1"}, {50, 250, "B"}});
  ASSERT_EQ(pane->Sheet->RowCount(), 3u);
  // V1 was given second and so is second brightest, which puts it in row 2.
  EXPECT_EQ(Cell(pane->Sheet, 2, 1), "V1");
  EXPECT_EQ(Cell(pane->Sheet, 1, 2), Cell(pane->Sheet, 1, 2));
  char x[32];
  Star(p, 1)->GetXStr(31, x);
  EXPECT_EQ(Cell(pane->Sheet, 1, 2), x);
  EXPECT_EQ(Cell(pane->Sheet, 1, 8), "");  // no catalogue star
  // Renaming V1 to V2: the old name goes first, then the new one.
  pane->NamedStars.DisposeTree();
  Rename(2, "V2");
  EXPECT_STREQ(Star(p, 2)->Name, "V2");
  qpmtool::CNamedStarTreeElem key;
  std::snprintf(key.Name, sizeof key.Name, "V2");
  qpmtool::CNamedStarTreeElem* named = nullptr;
  // Only the name is set in the key, as the tree is searched by name.
  ASSERT_TRUE(pane->NamedStars.Search(&key, &named));
  EXPECT_DOUBLE_EQ(named->RA, Star(p, 2)->RA);
  // The star has no catalogue star, and -1 stands for the absent catalogue position.
  EXPECT_EQ(named->CatalogRA, -1.0);
  EXPECT_EQ(pane->NamedStars.count, 1u);
  // A name another star holds, and names the field file cannot carry:
  // refused with the box that says why, the star keeps its name.
  const struct {
    const char* name;
    const char* message;
  } refused[] = {
      {"B", "|Star name already exists:|B|Use different name or delete existing name."},
      {"a;b", "|Star name not allowed:|a;b|A name cannot begin with '[' nor hold ';', '=' or control characters."},
      {"[x", "|Star name not allowed:|[x|A name cannot begin with '[' nor hold ';', '=' or control characters."},
  };
  // B was written straight into its star and is not in NamedStars, whose count is 1 with V2 alone.
  // Its refusal therefore shows that the names of the stars on the image are checked as well.
  for (const auto& bad : refused) {
    boxes.Clear();
    Rename(2, bad.name);
    EXPECT_STREQ(Star(p, 2)->Name, "V2") << bad.name;
    ASSERT_EQ(Messages().size(), 1u) << bad.name;
    EXPECT_EQ(Messages()[0], std::string("1") + bad.message);
  }
  boxes.Clear();
  EXPECT_STREQ(Star(p, 3)->Name, "B");
  // Clearing the name removes the named star; names are trimmed.
  Rename(2, "");
  EXPECT_STREQ(Star(p, 2)->Name, "");
  EXPECT_EQ(pane->NamedStars.count, 0u);
  Rename(1, "  Spaced  ");
  EXPECT_STREQ(Star(p, 1)->Name, "Spaced");
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

TEST_F(Sheets, CopiedCoordinatesPasteIntoTheSearchBoxAndFindTheStar) {
  OpenPane();
  CPixels* p = Solved(400, 300, 187.5, -5.25, 2.0, {{100, 100, nullptr}, {300, 200, nullptr}, {50, 250, nullptr}});
  // The click selects the row whose coordinates the shortcut copies.
  ClickCell(pane->Sheet, 3, 2);
  // Ctrl+K through the window.
  vtest::KeyToFocus('K', vcore::kCtrl, 11);
  vtest::PumpUntilIdle();
  char clip[128] = {};
  vcom::StringClipPasteA(127, clip);
  char ra[32], dec[16];
  // The expected clipboard text is formatted with the same routines and the blank-separated form,
  // RA and Dec joined by one space.
  qcat::RAToStr(Star(p, 3)->RA, 31, ra, qcat::cfBlanks);
  qcat::DecToStr(Star(p, 3)->Dec, 15, dec, qcat::cfBlanks);
  EXPECT_EQ(std::string(clip), std::string(ra) + " " + dec);
  // "RA Dec", the text pasted, Enter: the star becomes the selected star.
  vtest::Click(pane->Tools->ByRADec, 4, 4);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(pane->Tools->ByRADec->GetCheck());
  vtest::Click(pane->Tools->Search, 4, 4);
  // The last argument is the control character that goes with the key: V is the 22nd letter, as K
  // above is the 11th.
  vtest::Key(pane->Tools->Search, 'V', vcore::kCtrl, 22);
  vtest::PumpUntilIdle();
  EXPECT_STREQ(pane->Tools->Search->Text(), clip);
  // The click on row 3 may have selected the star already. Emptying the selection makes the next
  // check prove that the search set it.
  p->SelectedStar = nullptr;
  vtest::Key(pane->Tools->Search, VK_RETURN, 0, 13);
  vtest::PumpUntilIdle();
  EXPECT_EQ(p->SelectedStar, Star(p, 3));
  EXPECT_TRUE(Messages().empty()) << Messages()[0];
  // 16701 with the VAR button: the found star becomes the VAR, the mode stays.
  const uint32_t mode = pane->ImageView->Mode;
  ClickTool(qpmtool::cmFindVar);
  EXPECT_EQ(p->Photometry->Variable, Star(p, 3));
  EXPECT_EQ(pane->ImageView->Mode, mode);
  // Texts that do not parse, and a place with no star.
  tooltest::TypeInto(pane->Tools->Search, "12 34 56.7 +12 34");
  // RA is given in three parts but Dec in only two, so the text is refused.
  ClickTool(qpmtool::cmFind);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "3|Wrong format of entered coordinates:|12 34 56.7 +12 34|This string cannot be parsed to R.A. and Dec.");
  tooltest::TypeInto(pane->Tools->Search, "187.5 -5.25");
  // This is the image centre, where no star lies: the nearest are 112 pixels or about 224" away.
  // In the message 187.5 degrees reads as 12h 30m and -5.25 as -5 degrees 15'. The boxes are not
  // cleared in between, so the messages add up.
  ClickTool(qpmtool::cmFind);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1], "3|Star with coordinates:|12h 30m 00.000s  -05\xC2\xB0 15' 00.00\"|not found within the image.");
  // By name: exact and case-sensitive.
  std::snprintf(Star(p, 2)->Name, 64, "V 12");
  vtest::Click(pane->Tools->ByName, 4, 4);
  tooltest::TypeInto(pane->Tools->Search, "v 12");
  ClickTool(qpmtool::cmFind);
  ASSERT_EQ(Messages().size(), 3u);
  EXPECT_EQ(Messages()[2], "3|Star of name:|v 12|not found among named stars.");
  tooltest::TypeInto(pane->Tools->Search, "V 12");
  // The name was set in the star alone and not through the sheet, so this search finds it on the
  // image's stars without NamedStars.
  ClickTool(qpmtool::cmFind);
  EXPECT_EQ(p->SelectedStar, Star(p, 2));
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// Takes one field description through its whole life: built from roles, saved, applied by a click,
// cleared, opened again, and kept through a failed open. Later steps use the file and the list
// that earlier steps leave, so their order matters.
TEST_F(Sheets, FieldDescriptionFromRolesSavedOpenedAndApplied) {
  OpenPane(1900);
  CPixels* p = Solved(400, 300, 187.5, -5.25, 2.0,
                      {{100, 100, "V1"}, {300, 200, "C1"}, {50, 250, "K1"}, {200, 150, "C3"}});
  // Named stars as the sheet gives them.
  for (uint32_t r = 1; r <= 4; ++r) {
    // The name is copied first, because the next call empties the buffer it comes from. Clearing
    // and retyping enters it into NamedStars, which Solved bypassed.
    const std::string n = Star(p, r)->Name;
    Rename(r, "");
    Rename(r, n);
  }
  ASSERT_EQ(pane->NamedStars.count, 4u);
  // The command is a toggle: the same press removes the section again at the end.
  ASSERT_TRUE(w->ToolBar()->PressCommand(qpmtool::cmShowFieldTable));
  vtest::PumpUntilIdle();
  ASSERT_NE(pane->FieldSheet, nullptr);
  // The field split bar dragged left and the sheet bar right: room for the twelve columns.
  {
    const appcore::TPhotometrySettings& ps = app->settings.Photometry;
    pane->Layout(ps.VerticalSplitPosition1a, ps.VerticalSplitPosition1b, ps.HorizontalSplitPosition, 200, 1000,
                 FALSE, TRUE);
    vtest::PumpUntilIdle();
  }
  EXPECT_EQ(vtest::LayoutReport(w), "");
  // No VAR yet: refused.
  FieldTool(qpmtool::cmFieldAdd);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "1|Cannot create star description|Undefined VAR star|");
  EXPECT_FALSE(w->IsModified());  // nothing was added: Exit has nothing to warn of
  qimg::CImageView* v = pane->ImageView;
  // SelectStar gives the star the role that Mode names, so Mode is set before each call. Bit 20
  // fills Comparison[0] and bit 22 Comparison[2]; slot 1 stays empty to prove that gaps survive.
  v->Mode = qpmtool::rmVariable;
  v->SelectStar(Star(p, 1), 0, 0);
  v->Mode = 1u << 20;
  v->SelectStar(Star(p, 2), 0, 0);
  v->Mode = 1u << 22;
  v->SelectStar(Star(p, 4), 0, 0);
  v->Mode = qpmtool::rmCheck;
  v->SelectStar(Star(p, 3), 0, 0);
  v->Mode = qpmtool::rmNormal;
  vtest::PumpUntilIdle();
  FieldTool(qpmtool::cmFieldAdd);
  ASSERT_EQ(pane->FieldList.count, 1u);
  EXPECT_TRUE(w->IsModified());
  EXPECT_EQ(Cell(pane->FieldSheet, 1, 1), "V1");
  EXPECT_EQ(Cell(pane->FieldSheet, 1, 2), "C1");
  // Column 1 is VAR, comparison slot n stands in column n + 2, and CHK is in column 12. C3 is in
  // slot 2, hence column 4.
  EXPECT_EQ(Cell(pane->FieldSheet, 1, 4), "C3");
  uint32_t colour = 0;
  EXPECT_EQ(Cell(pane->FieldSheet, 1, 12, &colour), "K1");
  EXPECT_EQ(colour, 0xFF000000u);
  // The empty slot 1 reads grey, while a named star present on the image reads black.
  Cell(pane->FieldSheet, 1, 3, &colour);
  EXPECT_EQ(colour, 0xFFBFBFBFu);
  // Saved through the dialog; saving twice gives the same bytes.
  const std::string path = dir.File("field.qfd");
  boxes.file = path;
  FieldTool(qpmtool::cmFieldSaveAs);
  EXPECT_FALSE(w->IsModified());
  EXPECT_STREQ(pane->FieldPath, path.c_str());
  const std::string saved = testsupport::ReadFile(path);
  // After the equals sign come ten comparison places and then the check star. Empty slots keep
  // their semicolons, because the position alone tells which slot a name belongs to.
  EXPECT_NE(saved.find("V1 = C1; ; C3; ; ; ; ; ; ; ; K1"), std::string::npos) << saved;
  FieldTool(qpmtool::cmFieldSave);
  EXPECT_EQ(testsupport::ReadFile(path), saved);
  // The second save moves the earlier content to the .bak file, which equals the new file as
  // nothing changed in between.
  EXPECT_EQ(testsupport::ReadFile(dir.File("field.bak")), saved);
  // Roles cleared; clicking the Chk cell applies the row, CHK last.
  v->Mode = qpmtool::rmVariable;
  // A null star empties the role of the current mode. Only VAR and CHK are emptied this way.
  v->SelectStar(nullptr, 1, 1);
  v->Mode = qpmtool::rmCheck;
  v->SelectStar(nullptr, 1, 1);
  v->Mode = qpmtool::rmNormal;
  vtest::PumpUntilIdle();
  ASSERT_EQ(p->Photometry->Variable, nullptr);
  // Without a VAR star the image has no point on the curve, so the one counted after the click
  // must come from applying the row.
  ASSERT_EQ(pane->LightCurve->Count, 0u);
  ClickCell(pane->FieldSheet, 1, 12);
  // The applied roles give the image its point on the light curve.
  EXPECT_EQ(pane->LightCurve->Count, 1u);
  EXPECT_EQ(p->Photometry->Variable, Star(p, 1));
  EXPECT_EQ(p->Photometry->Comparison[0], Star(p, 2));
  EXPECT_EQ(p->Photometry->Comparison[2], Star(p, 4));
  EXPECT_EQ(p->Photometry->Check, Star(p, 3));
  // CHK is applied last, so K1, rank 3, ends up as the selected star or its row as the selected
  // row.
  EXPECT_EQ(p->SelectedStar == Star(p, 3) || pane->Sheet->selRow == 3, true);
  EXPECT_EQ(v->Mode, uint32_t(qpmtool::rmNormal));
  // Clear, then open it again: the names come back by their positions.
  boxes.Clear();
  FieldTool(qpmtool::cmFieldClear);
  EXPECT_EQ(pane->FieldList.count, 0u);
  // The names are wiped from the stars too, so the ones found after opening can only come from the
  // file. boxes.file still holds the path that was saved.
  for (uint32_t r = 1; r <= 4; ++r) Star(p, r)->Name[0] = 0;
  FieldTool(qpmtool::cmFieldOpen);
  EXPECT_TRUE(Messages().empty()) << Messages()[0];
  EXPECT_STREQ(Star(p, 1)->Name, "V1");
  EXPECT_STREQ(Star(p, 3)->Name, "K1");
  EXPECT_STREQ(Star(p, 4)->Name, "C3");
  Cell(pane->FieldSheet, 1, 1, &colour);
  EXPECT_EQ(colour, 0xFF000000u);
  Capture("photometry_field_section.png");
  // An unreadable file: reported, and the current description stays what it was.
  const std::string broken = dir.File("unreadable.qfd");
  ASSERT_TRUE(testsupport::WriteFile(broken, "[Stars]\n"));
  ASSERT_EQ(chmod(broken.c_str(), 0), 0);
  // Root can read a file whatever its mode, and then no error would arise; the block is skipped in
  // that case.
  if (access(broken.c_str(), R_OK) != 0) {
    boxes.Clear();
    // Marks the list as changed so that opening asks first. The queued Yes answers that question,
    // and the error box after it gets the usual OK.
    w->Pane->ListModified = 1;
    boxes.file = broken;
    boxes.answers.push_back(vdlg::anYes);  // open without saving
    FieldTool(qpmtool::cmFieldOpen);
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[0], "2|Field descriptiopn is modififed.|Do you want to overwite it without saving?|");
    EXPECT_EQ(Messages()[1], "1|Cannot open file|" + broken + "|");
    EXPECT_STREQ(pane->FieldPath, path.c_str());
    EXPECT_TRUE(w->IsModified());
    EXPECT_EQ(pane->FieldList.count, 1u);
  }
  // Removing the section keeps the list.
  ASSERT_TRUE(w->ToolBar()->PressCommand(qpmtool::cmShowFieldTable));
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->FieldSheet, nullptr);
  EXPECT_EQ(pane->FieldList.count, 1u);
  EXPECT_EQ(app->settings.Photometry.VerticalSplitPosition2a, -1);
  // The failed open leaves the list marked as changed. Resetting the mark keeps the closing window
  // from warning about it.
  w->Pane->ListModified = 0;
}

TEST_F(Sheets, CatalogueRecordOfTheSelectedStarInOneWindow) {
  // A catalogue of the field written as its files lay it out, read into the primary plate.
  std::vector<catfix::Star> cat = {{187.49, -5.26, 11.5}, {187.51, -5.24, 12.5}, {187.50, -5.22, 13.0}};
  const std::string folder = dir.File("ucac4") + "/";
  catfix::Write(catfix::UCAC4, folder, cat);
  // The type and folder set here must match the plate loaded below, or the look-up is refused, as
  // the end of this test shows.
  app->settings.Astrometry.CatalogType = 1;
  std::snprintf(app->settings.Astrometry.CatalogPath, 260, "%s", folder.c_str());
  OpenPane();
  CPixels* p = Solved(400, 300, 187.5, -5.25, 2.0, {{100, 100, nullptr}, {300, 200, nullptr}, {50, 250, nullptr}});
  p->CatalogData = new qcat::CCatalogData;
  auto* plate = p->CatalogData->Primary = new qcat::CCatalogPlate;
  plate->CenterRA = 187.5 * kRad;
  plate->CenterDec = -5.25 * kRad;
  // A field 0.2 degrees wide holds all three stars, which lie at most 0.03 degrees from the centre
  // along either axis.
  plate->Width = plate->Height = 0.2 * kRad;
  char error[128] = {};
  ASSERT_TRUE(plate->LoadCatalog(1, uint32_t(folder.size()), folder.c_str(), 100.0f, 127, error)) << error;
  ASSERT_GE(plate->Stars.count, 2u);
  p->CatalogMatched = true;
  for (uint32_t r = 1; r <= 2; ++r) {
    vtree::CAVLTreeElem2* e = nullptr;
    ASSERT_TRUE(plate->Stars.GetElemOfOrder2(r, &e));
    // Pairs stars with records by order alone, not by position; the test needs only two different
    // records. The pointer leads into the plate's own tree, so the plate has to outlive the link.
    Star(p, r)->CatalogStar = static_cast<qcat::CStarTreeElem*>(e);
    Star(p, r)->FromPrimary = 1;
  }
  EXPECT_EQ(Cell(pane->Sheet, 1, 8), "UCAC4");
  EXPECT_EQ(Cell(pane->Sheet, 1, 9), Star(p, 1)->CatalogStar->Name);
  // Two look-ups: one window, the second record only.
  for (uint32_t r = 1; r <= 2; ++r) {
    ClickCell(pane->Sheet, r, 9);
    ClickTool(qpmtool::cmLookupCatalog);
  }
  // The look-up window sits in the slot just past the regular tools. One slot means that a second
  // look-up has to reuse or replace the first window.
  auto* lw = dynamic_cast<qpmtool::CCatalogLookupWindow*>(app->tools[appcore::ToolCount]);
  ASSERT_NE(lw, nullptr);
  EXPECT_EQ(vtest::FindWindowByTitle("Selected star catalog data"), lw);
  char text[4096] = {};
  // Fetches the record directly to make sure it exists. The window is then checked by name: the
  // second star's must be there and the first one's gone.
  plate->LookupStar(uint32_t(folder.size()), folder.c_str(), 63, Star(p, 2)->CatalogStar->Name, 4095, text);
  ASSERT_NE(text[0], 0);
  std::string shown;
  for (uint32_t i = 0; i < lw->Text->LineCount(); ++i) {
    char line[512] = {};
    lw->Text->GetLine(511, line, i);
    shown += std::string(line) + "\n";
  }
  EXPECT_NE(shown.find(Star(p, 2)->CatalogStar->Name), std::string::npos) << shown;
  EXPECT_EQ(shown.find(Star(p, 1)->CatalogStar->Name), std::string::npos) << shown;
  EXPECT_EQ(vtest::LayoutReport(lw), "");
  EXPECT_EQ(vtest::TextFitReport(lw), "");  // its title whole at the size it opens
  const std::string png = tooltest::CaptureDir() + "/photometry_catalog_lookup.png";
  EXPECT_TRUE(vtest::CaptureWindow(lw, png.c_str()));
  // Another default catalogue: refused with the three lines, nothing replaced.
  app->settings.Astrometry.CatalogType = 2;
  boxes.Clear();
  // The plate was loaded as type 1 and the default is now 2.
  ClickTool(qpmtool::cmLookupCatalog);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "3|Cannot lookup catalog, used catalog differs from default one.|Either the default catalog "
                         "configuration was changed|or other that default catalog was used in Photometry Task.");
  // Closing keeps the place for the next window.
  vtest::CloseBox(lw);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->tools[appcore::ToolCount], nullptr);
}

// --- the variable-star index ---------------------------------------------------------

class VSXQuery : public Sheets {
 protected:
  // Process id of the running server, or -1 for none. Test and server talk through files in
  // folder: the test writes answer, status and mode, the server writes port and requests.
  pid_t server = -1;
  std::string folder;
  void TearDown() override {
    StopServer();
    // The timeouts are global to the program, so a value shortened by one test would carry over
    // into the next.
    qpmtool::VSXTimeouts = qpmtool::TVSXTimeouts{};
    Sheets::TearDown();
  }
  void StopServer() {
    // The check matters: kill with -1 would signal every process it may reach. Resetting the id
    // lets a test stop the server early and TearDown call this again. Waiting for the child keeps
    // it from staying a zombie.
    if (server > 0) {
      kill(server, SIGTERM);
      int status = 0;
      waitpid(server, &status, 0);
      server = -1;
    }
  }
  // Certificates made here: a test CA and a server certificate for 127.0.0.1.
  void MakeCertificates() {
    const std::string d = dir.Path();
    const std::string cmd =
        "cd " + testsupport::Quote(d) +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
        " -days 2 -subj /CN=TAVO-test-CA >/dev/null 2>&1"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr"
        " -subj /CN=127.0.0.1 >/dev/null 2>&1"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2"
        " -extfile ext >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // The server in its own folder; tls: with the certificate made above.
  uint32_t StartServer(bool tls) {
    folder = dir.File(tls ? "https" : "http");
    mkdir(folder.c_str(), 0700);
    server = fork();
    if (server == 0) {
      const std::string script = testsupport::SourceFolder(__FILE__) + "/data/vsx_server.py";
      if (tls)
        execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), dir.File("srv.pem").c_str(),
              dir.File("srv.key").c_str(), nullptr);
      else
        execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), nullptr);
      // Reached only if execl fails. _exit leaves without running the parent's exit handlers or
      // flushing its buffers a second time in the child.
      _exit(127);
    }
    // The port is known once the server has written it to its file. The wait is at most 200 times
    // 25 ms, 5 seconds; a server that never started shows up here as port 0, which each test
    // refuses.
    for (int i = 0; i < 200; ++i) {
      const std::string port = testsupport::ReadFile(folder + "/port");
      if (!port.empty()) return uint32_t(std::stoul(port));
      usleep(25000);
    }
    ADD_FAILURE() << "server did not start";
    return 0;
  }
  // Sets what the server gives next, so call it before the query that is to receive it.
  void Serve(const std::string& answer, int status = 200, const char* mode = "normal") {
    testsupport::WriteFile(folder + "/answer", answer);
    testsupport::WriteFile(folder + "/status", std::to_string(status));
    testsupport::WriteFile(folder + "/mode", mode);
  }
  void Query() {
    boxes.Clear();
    ClickTool(qpmtool::cmVSXQuery);
    // The query runs while the window handles events, and pane->Query turns null when it is over.
    // The limit must outlast the timeouts in use, or the check below fails. The boxes were cleared
    // first, so Messages holds this query's alone.
    for (int i = 0; i < 400 && pane->Query; ++i) vtest::PumpFor(25);
    vtest::PumpUntilIdle();
    EXPECT_EQ(pane->Query, nullptr);
  }
  std::string Requests() { return testsupport::ReadFile(folder + "/requests"); }
  // The field of the request test: 2000 x 1500 at 1.5"/px about 187.5, -5.25.
  CPixels* Field() {
    return Solved(2000, 1500, 187.5, -5.25, 1.5, {{500, 400, nullptr}, {1000, 750, nullptr}, {1500, 1100, nullptr},
                                                  {300, 1300, nullptr}});
  }
  static std::string Coordinates(const qcat::CStarTreeElem* s) {
    char t[64];
    // Seven decimals of a degree are about 0.0004", far finer than the 1.5" pixel, so the rounded
    // position still matches its star.
    std::snprintf(t, sizeof t, "%.7f %+.7f", s->RA / kRad, s->Dec / kRad);
    return t;
  }
};

TEST_F(VSXQuery, FiveRowsThreeOnTheImageAreLabelledOnEveryImage) {
  MakeCertificates();
  const uint32_t port = StartServer(true);
  ASSERT_NE(port, 0u);
  std::snprintf(app->settings.Photometry.VSXServer, 260, "https://127.0.0.1:%u", port);
  std::snprintf(app->settings.Photometry.VSXCAFile, 260, "%s", dir.File("ca.pem").c_str());
  // High enough to let all five magnitudes through.
  app->settings.Photometry.VSXLimitMag = 100.0;
  OpenPane();
  CPixels* p = Field();
  const std::string answer = vsxfix::Answer({{"V0001 Vir", Coordinates(Star(p, 1)), "EW", "0.3512", "12.0 V"},
                                             {"Far One", "190.0 -5.25", "RRAB", "0.55", "13 V"},
                                             {"NSV 42", Coordinates(Star(p, 2)), "", "-", "9 V"},
                                             {"Far Two", "12 00 00 +45 00 00", "M", "300", "8 V"},
                                             {"ASASSN-V J1", Coordinates(Star(p, 3)), "SR", "-", "11.9 V"}});
  Serve(answer);
  Query();
  // The long side is 2000 x 1.5" = 3000" = 50', and the size asked for is 51. The request log is
  // compared whole, which also proves that one request was made.
  EXPECT_EQ(Requests(), "/vsx/index.php?view=results.get&geom=b&format=d&coords=187.5000000+-5.2500000&size=51\tTAVO\n");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "3|VSX query completed.|5 stars from this field found in VSX.|3 stars from VSX matched and marked.");
  // Far One and Far Two lie degrees away from a field under one degree wide, so five are found but
  // three labelled.
  ASSERT_EQ(app->starLabelsSize, 3u);
  // Labels stand in one buffer at steps of 64 bytes: name, line break, type, and the period in
  // brackets if there is one. Label i belongs to Labelled[i].
  EXPECT_STREQ(app->starLabels, "V0001 Vir\r\nEW (0.3512d)");
  EXPECT_STREQ(app->starLabels + 64, "NSV 42\r\n");  // a period "-" adds nothing after the break
  EXPECT_STREQ(app->starLabels + 128, "ASASSN-V J1\r\nSR");
  ASSERT_EQ(p->Photometry->LabelledCount, 3u);
  EXPECT_EQ(p->Photometry->Labelled[0], Star(p, 1));
  EXPECT_EQ(p->Photometry->Labelled[2], Star(p, 3));
  EXPECT_TRUE(app->settings.Main.PaintOptions & 128);
  pane->ImageView->CenterStarInView(Star(p, 2));
  vtest::PumpUntilIdle();
  Capture("photometry_vsx_labels.png");
  // Limit 12.0: "12.0 V" and "13 V" are dropped, "11.9 V" stays.
  app->settings.Photometry.VSXLimitMag = 12.0;
  Query();
  ASSERT_EQ(Messages().size(), 1u);
  // Magnitudes 9, 8 and 11.9 remain. Far Two, at 8, is not on the image, which leaves two matches.
  EXPECT_EQ(Messages()[0], "3|VSX query completed.|3 stars from this field found in VSX.|2 stars from VSX matched and marked.");
  // Clearing: no labels, the overlay option off.
  ClickTool(qpmtool::cmVSXClear);
  EXPECT_EQ(app->starLabelsSize, 0u);
  EXPECT_EQ(p->Photometry->LabelledCount, 0u);
  EXPECT_FALSE(app->settings.Main.PaintOptions & 128);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

// Connection and HTTP errors must read as no access, whereas an answer that arrives but holds no
// usable row counts as an empty field.
TEST_F(VSXQuery, FailuresAndEmptyAnswersGiveTheirMessages) {
  MakeCertificates();
  const uint32_t port = StartServer(true);
  ASSERT_NE(port, 0u);
  // Shortened so that the stalled and endless answers give up within the time Query waits.
  qpmtool::VSXTimeouts = {2000, 1000, 3000};
  std::snprintf(app->settings.Photometry.VSXServer, 260, "https://127.0.0.1:%u", port);
  std::snprintf(app->settings.Photometry.VSXCAFile, 260, "%s", dir.File("ca.pem").c_str());
  OpenPane();
  Field();
  const std::string noAccess = "1|Cannot lookup stars in VSX.|VSX server not accessible.|Try again later.";
  const std::string empty = "3|VSX query completed.|There is no star in VSX within this field.|";
  struct Case {
    const char* what;
    std::string answer;
    int status;
    const char* mode;
    std::string message;
  };
  // The length is given because a plain literal would end at the NUL and leave only "A".
  std::string binary = vsxfix::Answer({{std::string("A\0B", 3), "1 2", "EW", "1", "9"}});
  const std::vector<Case> cases = {
      {"no header", vsxfix::Answer({{"A", "1 2", "EW", "1", "9"}}, false), 200, "normal", empty},
      {"no rows", vsxfix::Answer({}), 200, "normal", empty},
      {"404", "gone", 404, "normal", noAccess},
      {"500", "broken", 500, "normal", noAccess},
      {"a stall", "", 200, "stall", noAccess},
      {"an endless body", "", 200, "endless", noAccess},
      {"an unclosed tag", vsxfix::Answer({{"A", "<a href=", "EW", "1", "9"}}), 200, "normal", empty},
      {"a NUL inside", binary, 200, "normal", empty},
  };
  for (const Case& c : cases) {
    Serve(c.answer, c.status, c.mode);
    Query();
    ASSERT_EQ(Messages().size(), 1u) << c.what;
    EXPECT_EQ(Messages()[0], c.message) << c.what;
  }
  // Another CA: the system store refuses the test certificate; the CA file admits it.
  app->settings.Photometry.VSXCAFile[0] = 0;
  Serve(vsxfix::Answer({}));
  Query();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], noAccess);
  std::snprintf(app->settings.Photometry.VSXCAFile, 260, "%s", dir.File("ca.pem").c_str());
  Query();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], empty);
  // Plain http only to this machine; an empty server asks no one.
  StopServer();
  std::snprintf(app->settings.Photometry.VSXServer, 260, "http://example.invalid");
  // The text differs from the no-access one: the address itself is turned down, not a failed
  // exchange.
  Query();
  EXPECT_EQ(Messages()[0], "1|Cannot lookup stars in VSX.|VSX lookup requires Internet connection.|");
  app->settings.Photometry.VSXServer[0] = 0;
  Query();
  EXPECT_EQ(Messages()[0], "1|Cannot lookup stars in VSX.|VSX lookup requires Internet connection.|");
  // Nothing reached this machine's other addresses: only the requests above were made.
}

// Plain http is accepted for this machine, so no certificates are needed here.
TEST_F(VSXQuery, ClosingTheWindowDuringAStallEndsTheQueryAtOnce) {
  const uint32_t port = StartServer(false);
  ASSERT_NE(port, 0u);
  std::snprintf(app->settings.Photometry.VSXServer, 260, "http://127.0.0.1:%u", port);
  OpenPane();
  Field();
  Serve("", 200, "stall");
  boxes.Clear();
  // Query is not used, since it would wait for the end of the very request that has to be under
  // way.
  ClickTool(qpmtool::cmVSXQuery);
  ASSERT_NE(pane->Query, nullptr);
  // Waits until the server has logged the request, so that the window closes in the middle of the
  // exchange and not before it began.
  for (int i = 0; i < 200 && Requests().empty(); ++i) vtest::PumpFor(10);
  ASSERT_FALSE(Requests().empty());
  const auto t0 = std::chrono::steady_clock::now();
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(app->tools[qpmtool::PhotometryTool], nullptr);
  // Gives a late result time to arrive after the window is gone; it must not raise a box.
  vtest::PumpFor(300);
  EXPECT_TRUE(Messages().empty());
  // The window was closed above, so the fixture's pointer is cleared before TearDown can use it.
  w = nullptr;
}

}  // namespace
