// The real-number box, the measurement parameters dialog and the star
// colours dialog.
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/palette.h"
#include "shell/tavo.h"
#include "internal.h"
#include "photometry/dialogs.h"
#include "runlib/StrConv.h"
#include "views/vfont.h"
#include "views/vgr.h"

namespace qpmtool {

namespace {

// Provides a number box that takes typed text only when it parses and lies in range, and two modal
// dialogs that edit the photometry settings held by appcore::PTAVO. Each dialog is used in the
// order Init, Exec, Done: Init copies the settings into controls, Exec runs until OK or Cancel and
// writes back only after OK, and Done releases the controls. Until OK, edits live in the controls
// alone, so Cancel has nothing to undo. Without PTAVO the dialogs start from default settings and
// store nothing.
constexpr uint32_t kDialogStyle = 2819;

BOOLEAN IsCommand(const vcore::TEvent* e) { return !e->stopped && (e->type & vcore::evCommandMask); }

// The close box is Cancel.
BOOLEAN CloseToCancel(view::CEventHandler* h, vcore::TEvent* e) {
  // The close command is stopped before Cancel is sent in its place, so the base class never acts
  // on it. The Exec loops end on cmOK or cmCancel alone and would run on after a bare cmClose.
  if (IsCommand(e) && e->code == view::cmClose) {
    h->StopEvent(e);
    h->MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    return TRUE;
  }
  return FALSE;
}

// Base is named in the call so that the base class's Exec runs. A plain w->Exec() could land in
// the override that called this function and recurse without end.
template <class Base, class W>
uint32_t WaitOKCancel(W* w) {
  uint32_t r;
  do {
    r = w->Base::Exec();
  } while (r != view::cmOK && r != view::cmCancel);
  return r;
}

}  // namespace

// --- real box --------------------------------------------------------------------

BOOLEAN CRealBox::ValidateText() {
  char t[32];
  GetText(31, t);
  BOOLEAN ok = FALSE;
  const double v = Str::StrToRealA(31, t, &ok);
  // The range test is a negated "inside" test so that a NaN is refused too: both comparisons are
  // false for it, and the negation turns that into a refusal.
  if (!ok || !(v >= minimum && v <= maximum)) return FALSE;
  // value and accepted change together and before the notice goes out, so whoever receives
  // ceRealAccepted can read the new number from the box passed in data.
  value = v;
  std::snprintf(accepted, sizeof accepted, "%s", t);
  // A receiver gets the event as a direct call, on an event that lives only on this stack frame.
  // Without a receiver the notice goes out as a command made by the box.
  if (receiver) {
    vcore::TEvent e{};
    e.type = vcore::evRequest;
    e.code = ceRealAccepted;
    e.data = this;
    receiver->ReceiveEvent(&e);
  } else {
    MakeEvent(vcore::evCommand, ceRealAccepted, this);
  }
  return TRUE;
}

// Formats the number into the box and leaves value alone. Storing the same text in accepted means
// that a Commit without typing returns early: it sends no notice and does not replace value with
// its rounded text.
void CRealBox::SetValueText(double v) {
  char t[32] = {};
  BOOLEAN ok = FALSE;
  Str::FixRealToStrA(v, decimals, 31, t, &ok);
  SetText(31, t);
  std::snprintf(accepted, sizeof accepted, "%s", t);
}

void CRealBox::SetValue(double v) {
  value = v;
  SetValueText(v);
  InvalidateView();
}

void CRealBox::ReceiveEvent(vcore::TEvent* e) {
  // The carriage return, 0x0D, is looked for in bits 8 to 15 of the key code. Commit runs first
  // and the event is not stopped, so the base class handles the key with value already up to date.
  if (!e->stopped && (e->type & vcore::evKeyMask) && ((e->code >> 8) & 0xFF) == 0x0D) Commit();
  vcont::CEditBox::ReceiveEvent(e);
}

void CRealBox::SetSelect(BOOLEAN selected) {
  // Only a box that was selected commits, so a repeated deselect does nothing. IsSelected must be
  // asked before the base class call below, which is given the new state.
  if (!selected && IsSelected()) Commit();
  vcont::CEditBox::SetSelect(selected);
}

void CRealBox::Commit() {
  // An empty box holds no number; the owner reads that from the text.
  if (std::strcmp(Text(), accepted) == 0 || !Text()[0]) {
    // Clearing accepted makes the same number count as a change when it is typed again, so it is
    // validated and announced anew. value keeps its old number meanwhile.
    if (!Text()[0]) accepted[0] = 0;
    return;
  }
  if (!ValidateText()) {
    // With a range of 1 to 100 and "5.000000" accepted, typing "200" is refused and the box shows
    // "5.000000" again; value was never touched.
    SetText(31, accepted);
    InvalidateView();
  }
}

// --- parameters --------------------------------------------------------------------

void CPhotometryParamsDialog::Init() {
  const appcore::TPhotometrySettings ps =
      appcore::PTAVO ? appcore::PTAVO->settings.Photometry : appcore::TPhotometrySettings{};
  // Wider than 240: the labels and six decimals ("100.000000" takes the boxes
  // to 100) need more room in this system's fonts.
  InitClient(Rect(0, 0, 292, 496), kDialogStyle, "Photometry parameters");
  qamtool::CDialogBuilder b(this, &owned);
  for (uint32_t i = 0; i < 10; ++i) {
    // Labels count from 1 while the settings array counts from 0. Rows are 24 apart, so the tenth
    // starts at 8 + 24 * 9 = 224, above the line at 250.
    std::snprintf(labels[i], sizeof labels[i], "Radius of aperture %u:", i + 1);
    const int32_t y = 8 + 24 * int32_t(i);
    b.Label(8, y, 172, labels[i]);
    radius[i] = b.Real(184, y, 100, ps.ApertureRadius[i], 1.0, 1.0, 100.0, 6);
  }
  auto line = [&](int32_t y) {
    auto* l = new vcont::CShadedLine;
    l->Init(vlayout::Scaled(8, y, 276, 2));
    b.Add(l);
  };
  line(250);
  b.Label(8, 258, 172, "Auto ap. threshold (x RMS):");
  autoLimit = b.Real(184, 258, 100, ps.AutoRadiusRMSLimit, 1.0, 0.1, 10.0, 3);
  b.Label(8, 282, 172, "Min. auto aperture raduis:");
  minAuto = b.Real(184, 282, 100, ps.MinimalAutoRadius, 1.0, 1.0, 100.0, 3);
  line(310);
  b.Label(8, 318, 172, "Background inner radius:");
  inner = b.Real(184, 318, 100, ps.InnerRadius, 1.0, 1.0, 100.0, 3);
  b.Label(8, 342, 172, "Background outer radius:");
  outer = b.Real(184, 342, 100, ps.OuterRadius, 1.0, 1.0, 100.0, 3);
  robust = b.Check(8, 366, 276, "Use robust mean for background", ps.RobustMean);
  b.Label(24, 386, 260, "(recommended for dense star fields)");
  line(412);
  // Each row holds the label and its box, so the pointer over either one brings up the hint. The
  // row number is also the index into kHints, so both must keep the same order.
  hintRow[0][0] = b.Label(8, 420, 172, "Keep out frame border:");
  border = b.Integer(184, 420, 100, ps.FrameKeepOutBorder, 1, 0, 99);
  hintRow[0][1] = border;
  hintRow[1][0] = b.Label(8, 444, 172, "Star Mask refine steps:");
  iterations = b.Integer(184, 444, 100, ps.StarMaskIterations, 1, 1, 10);
  hintRow[1][1] = iterations;
  b.OKCancel(8, 152, 470, 132);
  AdjustRectToSystemDPI();
}

namespace {

constexpr uint32_t kHintTimer = 0x7402;
constexpr uint32_t kHintRest = 600;  // ms the pointer rests before the hint

const char* const kHints[2] = {
    "Photometry skips area with defined width around the image edges. Such edges often contain noisy data, pixels "
    "with offset mean value and other artifacts, compromising the precision of the flux calculation.",
    "Star Mask is used to exclude pixels belonging to another star from background ring. Repeated refinement helps "
    "to properly determine star sizes, because background value is used to determine star pixels. One refinement is "
    "ok for sparse star fields (no other stars in the background ring), but 2 to 4 iterations increase photometry "
    "precision if any star(s) appear in the background ring of measured stars."};

// The text broken at spaces into lines no wider than width.
std::string Wrap(vfont::TFont* f, const char* text, int32_t width) {
  // Words are added to line until the next one would make it too wide; then line moves to out and
  // the word starts a new one. If "aaa bbb" fits and "aaa bbb ccc" does not, the result is "aaa
  // bbb\nccc". A single word wider than width still gets a line of its own, because an empty line
  // is never broken.
  std::string out, line;
  for (const char* p = text; *p;) {
    const char* e = std::strchr(p, ' ');
    const std::string word(p, e ? size_t(e - p) : std::strlen(p));
    const std::string wider = line.empty() ? word : line + " " + word;
    if (!line.empty() && vgr::GetPTextW(f, uint32_t(wider.size()), wider.c_str()) > width) {
      out += line + "\n";
      line = word;
    } else {
      line = wider;
    }
    p = e ? e + 1 : p + word.size();
  }
  return out + line;
}

}  // namespace

void CPhotometryParamsDialog::ReceiveEvent(vcore::TEvent* e) {
  if (CloseToCancel(this, e)) return;
  if (e->type == vcore::evViewTimer && e->code == kHintTimer) {
    // The timer is dropped at its first tick, so one stay over a row raises at most one bubble.
    view::ForgetTimerId(this, kHintTimer);
    if (hintAt >= 0 && !hint) {
      // Below and right of the pointer, as the desktop's tool tips are; the bubble stays inside the window.
      hint = new vbubble::CBubble;
      hint->holder = &hint;
      // Measured in the bubble's own font, as it sizes itself.
      const vgr::TGContext* g = hint->gc ? hint->gc : vgr::GetPGContext(hint->gcNum);
      vfont::TFont* f = g && g->font ? g->font : vfont::DefaultFont;
      const std::string t = Wrap(f, kHints[hintAt], GetInterior().width - 24);
      // Counting starts at 1 because the last line has no line feed after it.
      int32_t lines = 1;
      for (char c : t) lines += c == '\n';
      // Three lines of 16 give 3 * 16 + 8 = 56. In an interior 496 high with the pointer at 430,
      // 430 + 20 + 56 = 506 does not fit, so the bubble starts at 430 - 4 - 56 = 370.
      const int32_t h = lines * (f ? vgr::GetTextD(f) : 16) + 8;
      // Above the pointer when there is no room below it.
      const int32_t y = hintY + 20 + h <= GetInterior().height ? hintY + 20 : hintY - 4 - h;
      if (!hint->Init(this, hintX + 4, y, uint32_t(t.size()), t.c_str(), 0)) {
        delete hint;
        hint = nullptr;
      }
    }
    StopEvent(e);
    return;
  }
  if (e->type == vcore::evMouseMove || e->type == vcore::evButtonDown) {
    int32_t row = -1;
    // A mouse event carries x in code and y in its own field. The point and the origin of each
    // row's view are both converted to absolute coordinates, so that they can be compared.
    vcom::TPoint at{int32_t(e->code), e->y};
    ConvertToAbs(&at);
    // A button press skips the search and leaves row at -1, which closes the bubble below and
    // starts no new timer.
    for (int32_t i = 0; i < 2 && row < 0 && e->type == vcore::evMouseMove; ++i)
      for (view::CView* v : hintRow[i]) {
        if (!v) continue;
        vcom::TPoint o{0, 0};
        v->ConvertToAbs(&o);
        if (at.x >= o.x && at.x < o.x + v->rect.width && at.y >= o.y && at.y < o.y + v->rect.height) row = i;
      }
    // The timer starts when the pointer enters a row, and moving on within that row does not
    // restart it. The position is still updated with each move, so the bubble opens at the latest
    // one.
    if (row != hintAt || e->type == vcore::evButtonDown) {
      view::ForgetTimerId(this, kHintTimer);
      if (hint) hint->Close();
      hintAt = row;
      if (row >= 0) view::RegisterTimerId(this, kHintRest, kHintTimer);
    }
    hintX = at.x;
    hintY = at.y;
  }
  qtool::CToolWindow::ReceiveEvent(e);
}

// The result is returned in either case: cmOK with no PTAVO stores nothing, just as Cancel does.
uint32_t CPhotometryParamsDialog::Exec() {
  const uint32_t r = WaitOKCancel<qtool::CToolWindow>(this);
  if (r != view::cmOK || !appcore::PTAVO) return r;
  appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  // Stored as given: an inner radius past the outer one is the user's choice.
  ps.AutoRadiusRMSLimit = autoLimit->GetValue();
  ps.MinimalAutoRadius = minAuto->GetValue();
  ps.InnerRadius = inner->GetValue();
  ps.OuterRadius = outer->GetValue();
  ps.RobustMean = robust->GetCheck() ? 1 : 0;
  for (uint32_t i = 0; i < 10; ++i) ps.ApertureRadius[i] = radius[i]->GetValue();
  ps.FrameKeepOutBorder = int32_t(border->GetValue());
  ps.StarMaskIterations = int32_t(iterations->GetValue());
  return r;
}

// The timer and the bubble go first, since both are tied to this dialog and must not outlast its
// controls and window.
void CPhotometryParamsDialog::Done() {
  view::ForgetTimerId(this, kHintTimer);
  if (hint) hint->Close();
  owned.Release();
  qtool::CToolWindow::Done();
}

// --- colours -------------------------------------------------------------------------

const uint32_t DefaultStarColors[5] = {0x000000DFu, 0x0000DF00u, 0x00DF00DFu, 0xFF7F7F7Fu, 0x00DF0000u};

void CSetColorsDialog::Init() {
  const appcore::TPhotometrySettings ps =
      appcore::PTAVO ? appcore::PTAVO->settings.Photometry : appcore::TPhotometrySettings{};
  // The order here is shared with names, DefaultStarColors and the indices given to colour in
  // Exec. Moving one entry means moving it in all four.
  const uint32_t now[5] = {ps.ColorVar, ps.ColorCmp, ps.ColorChk, ps.ColorStar, ps.ColorBackgroundRing};
  static const char* const names[5] = {"Variable stars", "Comparison stars", "Check stars", "Other stars",
                                       "Background ring"};
  InitClient(Rect(0, 0, 290, 140), kDialogStyle, "Set colors of star types");
  qamtool::CDialogBuilder b(this, &owned);
  for (uint32_t i = 0; i < 5; ++i) {
    const int32_t y = 10 + 24 * int32_t(i);
    wells[i] = new qtool::CColorWell;
    wells[i]->Init(vlayout::Scaled(10, y, 40, 18));
    wells[i]->color = now[i];
    // The top byte is kept apart from the well, because Exec takes only the low 24 bits of the
    // well's colour. With 0xFF7F7F7F loaded and 0x00102030 chosen, 0xFF102030 is stored.
    top[i] = now[i] & 0xFF000000u;
    b.Add(wells[i]);
    b.Label(60, y - 1, 110, names[i]);
  }
  b.Button(180, 10, 100, view::cmOK, "OK", vcont::bsDefault);
  b.Button(180, 40, 100, view::cmCancel, "Cancel");
  b.Button(180, 106, 100, cmDefaultColors, "Default colors");
  AdjustRectToSystemDPI();
}

void CSetColorsDialog::ReceiveEvent(vcore::TEvent* e) {
  if (CloseToCancel(this, e)) return;
  if (IsCommand(e) && e->code == cmDefaultColors) {
    StopEvent(e);
    // Only the wells and the top bytes change here; the settings follow on OK, so Cancel still
    // brings back the old colours.
    for (uint32_t i = 0; i < 5; ++i) {
      wells[i]->color = DefaultStarColors[i];
      top[i] = DefaultStarColors[i] & 0xFF000000u;
      wells[i]->InvalidateView();
    }
    return;
  }
  qtool::CToolWindow::ReceiveEvent(e);
}

uint32_t CSetColorsDialog::Exec() {
  uint32_t r;
  do {
    r = qtool::CToolWindow::Exec();
    if (r == view::cmOK || r == view::cmCancel) break;
  } while (true);
  if (r != view::cmOK || !appcore::PTAVO) return r;
  auto colour = [&](uint32_t i) {
    return (wells[i]->color & 0x00FFFFFFu) | top[i];
  };
  appcore::TPhotometrySettings& ps = appcore::PTAVO->settings.Photometry;
  ps.ColorVar = colour(0);
  ps.ColorCmp = colour(1);
  ps.ColorChk = colour(2);
  // The light shades are derived from the colours just stored, so these lines must come after
  // them.
  ps.ColorVarLight = appcore::Lighter(ps.ColorVar);
  ps.ColorCmpLight = appcore::Lighter(ps.ColorCmp);
  ps.ColorChkLight = appcore::Lighter(ps.ColorChk);
  ps.ColorStar = colour(3);
  ps.ColorBackgroundRing = colour(4);
  return r;
}

void CSetColorsDialog::Done() {
  owned.Release();
  qtool::CToolWindow::Done();
}

}  // namespace qpmtool
