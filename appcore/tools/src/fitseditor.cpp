// The FITS header editor window and the checks of an edited header.
#include "tools/fitseditor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "fits/fitshead.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "runlib/Storage.h"
#include "views/vcore.h"
#include "toolkit.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::Release;
using kit::ScaleX;
using kit::ScaleY;

constexpr uint32_t kEditorStyle = 0x0B6F;  // caption, close, sizeable, maximise, in front, owned, on screen
// The length of a FITS header card in characters. Display, check and storage all cut or pad to it,
// so cards can be compared as whole strings.
constexpr int32_t kCard = 80;


// "NAXIS   " becomes "NAXIS". Eight blanks become an empty string, which CheckHeaderLines treats
// as commentary.
std::string Keyword(const std::string& card) {
  std::string k = card.substr(0, 8);
  while (!k.empty() && k.back() == ' ') k.pop_back();
  return k;
}

// A keyword of A-Z, 0-9, '-' and '_', blank-padded (blanks only at the end).
bool GoodKeyword(const std::string& card) {
  bool blank = false;
  for (int i = 0; i < 8; ++i) {
    const char c = card[size_t(i)];
    if (c == ' ') {
      blank = true;
      continue;
    }
    // Once a blank is seen, only blanks may follow: "NAXIS  1" is refused at the digit, while
    // eight blanks pass. The card must have at least eight characters, which the caller ensures by
    // padding.
    if (blank) return false;
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

// Moves the index past a run of digits and tells whether there was at least one, so that Number
// can tell "5." and ".5" from a lone point.
bool Digits(const std::string& s, size_t* i) {
  const size_t b = *i;
  while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9') ++*i;
  return *i > b;
}

// A FITS integer or real number at s[i]: sign, digits, point, digits, exponent.
bool Number(const std::string& s, size_t* i) {
  if (*i < s.size() && (s[*i] == '+' || s[*i] == '-')) ++*i;
  const bool whole = Digits(s, i);
  bool fraction = false;
  if (*i < s.size() && s[*i] == '.') {
    ++*i;
    fraction = Digits(s, i);
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." and "+" do not.
  if (!whole && !fraction) return false;
  // An exponent letter must be followed by digits, so "1E" fails. A lower-case "e" is not consumed
  // here; it stays behind and makes GoodValue refuse the card at its last test.
  if (*i < s.size() && (s[*i] == 'E' || s[*i] == 'D')) {
    ++*i;
    if (*i < s.size() && (s[*i] == '+' || s[*i] == '-')) ++*i;
    if (!Digits(s, i)) return false;
  }
  return true;
}

// The index may come to rest at the end of the string, so callers test it against the size before
// they read a character.
void Blanks(const std::string& s, size_t* i) {
  while (*i < s.size() && s[*i] == ' ') ++*i;
}

// The value field of a "KEYWORD = " card (columns 11 to 80): a string, a
// logical, a number or a complex pair, or nothing; then blanks or a comment.
bool GoodValue(const std::string& card) {
  // Index 10 is column 11: the keyword fills indexes 0 to 7 and "= " fills 8 and 9.
  size_t i = 10;
  Blanks(card, &i);
  if (i < card.size() && card[i] == '\'') {
    for (++i;; ++i) {
      // A string whose closing quote is missing by the end of the card is refused.
      if (i >= card.size()) return false;
      if (card[i] != '\'') continue;
      // Two quotes in a row stand for one quote inside the text, so 'O''HARA' is a single string
      // and the scan goes on after the pair.
      if (i + 1 < card.size() && card[i + 1] == '\'') {
        ++i;
        continue;
      }
      ++i;
      break;
    }
  } else if (i < card.size() && (card[i] == 'T' || card[i] == 'F')) {
    ++i;
  } else if (i < card.size() && card[i] == '(') {
    // A complex value needs two numbers with a comma between them, as in "(1.0, 2.0)"; blanks may
    // stand around each number.
    ++i;
    Blanks(card, &i);
    if (!Number(card, &i)) return false;
    Blanks(card, &i);
    if (i >= card.size() || card[i] != ',') return false;
    ++i;
    Blanks(card, &i);
    if (!Number(card, &i)) return false;
    Blanks(card, &i);
    if (i >= card.size() || card[i] != ')') return false;
    ++i;
  } else if (i < card.size() && card[i] != '/') {
    if (!Number(card, &i)) return false;
  }
  Blanks(card, &i);
  // Whatever follows the value must be a comment or nothing. "12 34" fails at the 3, and a field
  // that is blank or begins with "/" passes as a card without a value.
  return i >= card.size() || card[i] == '/';
}

// The value kinds the standard fixes for reserved keywords (fitsverify holds
// a file to them): 'L' logical, 'I' integer, 'R' number, 'S' text.
char ReservedKind(const std::string& key) {
  struct TKind {
    const char* key;
    char kind;
  };
  static const TKind kinds[] = {
      {"SIMPLE", 'L'}, {"EXTEND", 'L'}, {"BITPIX", 'I'}, {"NAXIS", 'I'}, {"BLANK", 'I'}, {"PCOUNT", 'I'},
      {"GCOUNT", 'I'}, {"BZERO", 'R'}, {"BSCALE", 'R'}, {"DATAMAX", 'R'}, {"DATAMIN", 'R'}, {"EQUINOX", 'R'},
      {"EPOCH", 'R'}, {"DATE", 'S'}, {"DATE-OBS", 'S'}, {"ORIGIN", 'S'}, {"TELESCOP", 'S'}, {"INSTRUME", 'S'},
      {"OBSERVER", 'S'}, {"OBJECT", 'S'}, {"AUTHOR", 'S'}, {"REFERENC", 'S'}, {"BUNIT", 'S'}, {"EXTNAME", 'S'},
  };
  // Exact names are tried before the prefixes below, which cover the numbered families: NAXIS2
  // comes out as 'I' and CRVAL1 as 'R'.
  for (const TKind& k : kinds)
    if (key == k.key) return k.kind;
  if (key.rfind("NAXIS", 0) == 0) return 'I';
  for (const char* p : {"CTYPE", "CUNIT"})
    if (key.rfind(p, 0) == 0) return 'S';
  for (const char* p : {"CRVAL", "CRPIX", "CDELT", "CROTA"})
    if (key.rfind(p, 0) == 0) return 'R';
  // Zero means that the keyword has no fixed kind, and the caller then skips the check.
  return 0;
}

// Whether the value field holds that kind.
bool ValueOfKind(const std::string& card, char kind) {
  size_t i = 10;
  Blanks(card, &i);
  // A reserved keyword needs a value, although GoodValue accepts an empty field. One that starts
  // with "/" fails the tests below as well.
  if (i >= card.size()) return false;
  const char c = card[i];
  if (kind == 'L') return c == 'T' || c == 'F';
  if (kind == 'S') return c == '\'';
  size_t j = i;
  if (!Number(card, &j)) return false;
  // Number accepts reals too, so the text between i and j is searched for a point or an exponent:
  // "16" is an integer, "16.0" and "1E3" are not.
  if (kind == 'I') {
    const std::string v = card.substr(i, j - i);
    return v.find_first_of(".ED") == std::string::npos;
  }
  return true;
}

// The format must contain exactly one %u, which takes the line number counted from 1.
std::string Reason(const char* format, uint32_t line) {
  char t[160];
  std::snprintf(t, sizeof t, format, line);
  return t;
}

}  // namespace

// Walks the lines once and stops at the first failure, which sets badLine and reason; on success
// both stay as they were. Cards found in unchanged skip the tests of characters, keyword and
// value, so an unusual card that came with the image does not block an edit elsewhere. The order
// of the mandatory cards and the END rules apply to every card up to END.
BOOLEAN CheckHeaderLines(const std::vector<std::string>& lines, const std::vector<std::string>& unchanged,
                         uint32_t* badLine, std::string* reason) {
  auto fail = [&](uint32_t n, const char* format) {
    *badLine = n;
    *reason = Reason(format, n);
    return FALSE;
  };
  // The mandatory cards in their order: SIMPLE, BITPIX, NAXIS, NAXIS1 .. NAXISn.
  int32_t naxis = -1;
  uint32_t next = 0;  // index into that sequence
  bool ended = false;
  for (size_t k = 0; k < lines.size(); ++k) {
    const uint32_t n = uint32_t(k + 1);
    // Text beyond column 80 is dropped and short lines are padded, just as Apply does when it
    // builds the blocks, so the check sees what will be stored.
    std::string card = lines[k].substr(0, kCard);
    card.resize(kCard, ' ');
    if (ended) {
      if (card.find_first_not_of(' ') != std::string::npos)
        return fail(n, "Line %u: only blank lines may follow END");
      continue;
    }
    // The whole 80 characters are compared, wherever the card now stands: a moved card still
    // counts as unchanged, while one altered character brings back all the tests.
    const bool same = std::find(unchanged.begin(), unchanged.end(), card) != unchanged.end();
    if (!same) {
      for (unsigned char c : card)
        if (c < 32 || c > 126) return fail(n, "Line %u: only the characters of ASCII 32 to 126 are allowed (no tabs)");
      if (!GoodKeyword(card)) return fail(n, "Line %u: a keyword holds only A-Z, 0-9, '-' and '_'");
    }
    const std::string key = Keyword(card);
    if (key == "END") {
      if (card.find_first_not_of(' ', 3) != std::string::npos) return fail(n, "Line %u: END stands alone on its line");
      // With NAXIS = 2, next must have reached 5 here: SIMPLE, BITPIX, NAXIS, NAXIS1 and NAXIS2.
      if (next < 3 || (naxis >= 0 && next < uint32_t(3 + naxis)))
        return fail(n, "Line %u: SIMPLE = T, BITPIX, NAXIS and NAXISn must come before END");
      ended = true;
      continue;
    }
    const bool commentary = key.empty() || key == "COMMENT" || key == "HISTORY" || key == "CONTINUE";
    const bool valued = card[8] == '=' && card[9] == ' ';
    if (!same && !commentary && valued && !GoodValue(card)) return fail(n, "Line %u: the value after \"= \" is not valid");
    if (!same && valued) {
      const char kind = ReservedKind(key);
      if (kind && !ValueOfKind(card, kind)) return fail(n, "Line %u: the value is not of the kind its keyword takes");
    }
    // Cards without "= " come here too, so a keyword that is neither commentary nor followed by a
    // value still has to pass the parser.
    if (!same && !commentary) {
      qimg::TFITSHeadLine parsed;
      if (!qimg::ParseFITSCard(card.c_str(), &parsed)) return fail(n, "Line %u: the value does not suit its keyword");
    }
    // The mandatory cards: each in its place, and only there.
    std::string expected;
    // The name due at this place, or empty once the sequence is complete. With NAXIS = 2, next = 3
    // gives NAXIS1, next = 4 gives NAXIS2 and next = 5 gives nothing.
    if (next == 0) expected = "SIMPLE";
    else if (next == 1) expected = "BITPIX";
    else if (next == 2) expected = "NAXIS";
    else if (naxis >= 0 && next < uint32_t(3 + naxis)) expected = "NAXIS" + std::to_string(next - 2);
    const bool mandatory = key == "SIMPLE" || key == "BITPIX" ||
                           (key.rfind("NAXIS", 0) == 0 && key.find_first_not_of("0123456789", 5) == std::string::npos);
    // Works both ways: another card in a mandatory place fails, and so does a mandatory card
    // outside its place, such as a second BITPIX, or NAXIS3 when NAXIS is 2.
    if (!expected.empty() || mandatory) {
      if (key != expected || !valued)
        return fail(n, "Line %u: SIMPLE = T, BITPIX, NAXIS and NAXISn come first, once and in this order");
      if (next == 0) {
        size_t i = 10;
        Blanks(card, &i);
        if (i >= card.size() || card[i] != 'T') return fail(n, "Line %u: a primary header begins with SIMPLE = T");
      }
      if (next == 2) {
        qimg::TFITSHeadLine parsed;
        // The range keeps 3 + naxis non-negative before it is cast to unsigned. For NAXIS = 0 the
        // sequence ends here and no NAXISn is expected.
        if (!qimg::ReadIntegerCard(card.c_str(), &parsed) || parsed.Value.Integer < 0 || parsed.Value.Integer > 999)
          return fail(n, "Line %u: NAXIS takes a whole number of 0 to 999");
        naxis = parsed.Value.Integer;
      }
      ++next;
    }
  }
  if (!ended) {
    *badLine = uint32_t(lines.size());
    *reason = "Cannot find FITS header END";
    return FALSE;
  }
  return TRUE;
}

namespace {

const kit::TRegister gRegister(FITSEditorTool, kit::Make<CFITSHeaderEditor>);

}  // namespace

// The text view is made before the window, because the window takes the menu and status bar that
// belong to it. Update comes last, since it fills the text view and uses it without a null check.
void CFITSHeaderEditor::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  appcore::TWindowKeys keys = app ? app->settings.FITSEditor.Window : appcore::TWindowKeys{};
  // A stored size below the minimum, or none at all, is raised to the same 256 by 192 that
  // SetMinSize sets after scaling.
  if (keys.w < 256) keys.w = 256;
  if (keys.d < 192) keys.d = 192;
  text = new textdoc::CTextView;
  text->Init(Rect(0, 0, keys.w, keys.d));
  view::CMenuBar* menu = text->InitFriendMenu();
  view::CView* status = text->InitFriendStatusBar();
  vwin::CWindow::Init(ToolRect(keys, TRUE), kEditorStyle, "FITS Header Editor", menu, nullptr, status);
  SetMinSize(ScaleX(256), ScaleY(192));
  Update();
}

BOOLEAN CFITSHeaderEditor::CreatePeerWindow() {
  const BOOLEAN ok = CToolWindow::CreatePeerWindow();
  // Maximizing waits until the base class has created the window. The result returned is that of
  // the base class alone.
  if (appcore::CTAVO* app = appcore::PTAVO)
    if (app->settings.FITSEditor.Window.Maximized) Maximize();
  return ok;
}

void CFITSHeaderEditor::CreateInterior() {
  // A second call must not build the controls again, as the members would then lose the first set.
  if (interior) return;
  vcom::CRect in = GetInterior();
  auto* node = new view::CNodeView;
  node->options &= ~view::voSelectable;
  node->Init(Rect(in.left, in.top, in.width, in.height));
  view::CNodeView::RegisterFirst(node);
  interior = node;
  caption = new vcont::CStaticText;
  caption->Init(Rect(4, 4, in.width - 8, ScaleY(18)), 19, "(No image selected)");
  node->Register(caption);
  container_ = new vdata::CDataContainer;
  // The container is wrapped around the text view, so Init must have created that view first. Of
  // the 56 units taken from the height, 24 lie above for the caption and 32 below for the button.
  // Layout repeats these numbers, so change both together.
  container_->Init(Rect(0, ScaleY(24), in.width, in.height - ScaleY(56)), text);
  node->Register(container_);
  applyButton = new vcont::CButton;
  applyButton->Init(Rect(in.width - ScaleX(84), in.height - ScaleY(28), ScaleX(80), ScaleY(24)), cmApply, 5,
                    "Apply", -1);
  node->Register(applyButton);
}

void CFITSHeaderEditor::Layout() {
  // NewRect calls this on each size change, which may happen before CreateInterior has made the
  // controls.
  if (!interior || !caption || !container_ || !applyButton) return;
  const int32_t w = interior->rect.width, h = interior->rect.height;
  caption->NewRect(Rect(4, 4, w - 8, ScaleY(18)));
  container_->NewRect(Rect(0, ScaleY(24), w, h - ScaleY(56)));
  applyButton->NewRect(Rect(w - ScaleX(84), h - ScaleY(28), ScaleX(80), ScaleY(24)));
}

void CFITSHeaderEditor::NewRect(const vcom::CRect& r) {
  CToolWindow::NewRect(r);
  Layout();
}

// Reloads everything from the image of the active view, or empties the editor if there is none.
// The text is replaced, so edits not yet applied are lost.
void CFITSHeaderEditor::Update() {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
  image_ = v ? v->Pixels : nullptr;
  if (image_) {
    image_->GetName(sizeof captionText, captionText);
  } else {
    std::snprintf(captionText, sizeof captionText, "(No image selected)");
  }
  // The caption and the button are tested because Update can run before the interior exists;
  // captionText is filled in either case.
  if (caption) caption->SetText(uint32_t(std::strlen(captionText)), captionText);
  if (applyButton) applyButton->SetEnabled(image_ ? TRUE : FALSE);
  cards_.clear();
  text->Clear();
  if (image_) {
    char* blocks = nullptr;
    uint64_t size = 0;
    qimg::StoreFITSHead(&blocks, &size, &image_->Header);
    std::string all;
    // The bound admits whole cards only, and the loop ends at END, so the blank cards that fill up
    // the last block do not appear as lines. Each card is kept in cards_ at its full 80
    // characters, the form in which CheckHeaderLines compares it.
    for (uint64_t i = 0; blocks && i + kCard <= size; i += kCard) {
      std::string card(blocks + i, kCard);
      cards_.push_back(card);
      // The break goes between cards, so none follows the last one.
      if (!all.empty()) all += "\r\n";
      all += card;
      if (card.compare(0, 8, "END     ") == 0) break;
    }
    if (blocks) Storage::Free(reinterpret_cast<void**>(&blocks));
    text->InsertText(all.data(), all.size());
  }
  text->SetLineIndex(0, 0);
  text->ScrollTo(0, 0);
  text->SetSaved(1);
  text->InvalidateView();
}

// Uses image_ without a test. Apply calls it only after it has made sure that image_ is the active
// view's image and not null.
void CFITSHeaderEditor::Fail(const char* message) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  char name[128];
  image_->GetName(sizeof name, name);
  app->Message(appcore::mtError, uint32_t(std::strlen(message)), message, uint32_t(std::strlen(name)), name, 0,
               nullptr);
}

// Checks the lines, parses them into a list of its own and compares that with the pixels. The
// image's header is replaced only when all this has passed, so a refused edit leaves it as it was.
BOOLEAN CFITSHeaderEditor::Apply() {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
  // The text belongs to image_; if the active view now shows another image, the header must not be
  // written to that one.
  if (!v || !v->Pixels || v->Pixels != image_) return FALSE;
  std::vector<std::string> lines;
  char line[1024];
  for (uint32_t i = 0; i < text->LineCount(); ++i) {
    // A line that cannot be read is kept as an empty one, so that the line numbers in the messages
    // still match the text.
    if (!text->GetLine(sizeof line - 1, line, i)) line[0] = 0;
    lines.emplace_back(line);
  }
  // The line the view keeps after the last line break is no card.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  uint32_t bad = 0;
  std::string reason;
  if (!CheckHeaderLines(lines, cards_, &bad, &reason)) {
    Fail(reason.c_str());
    return FALSE;
  }
  // Blocks of 36 cards, the last padded with blank cards.
  std::string blocks;
  for (const std::string& l : lines) {
    std::string card = l.substr(0, kCard);
    card.resize(kCard, ' ');
    blocks += card;
  }
  // Rounds up to whole blocks: 40 cards are 3200 characters and become 5760, two blocks of 2880.
  blocks.resize((blocks.size() + qimg::FITSBlockSize - 1) / qimg::FITSBlockSize * qimg::FITSBlockSize, ' ');
  vlist::CList header;
  BOOLEAN end = FALSE;
  for (size_t b = 0; b < blocks.size() && !end; b += qimg::FITSBlockSize) {
    if (!qimg::LoadFITSHead(blocks.data() + b, &header, &end)) {
      // Cards of earlier blocks may already be in the list, so it is released before leaving.
      qimg::DisposeFITSHead(&header);
      Fail("A value does not suit its keyword");
      return FALSE;
    }
  }
  qimg::TFITSStructure s;
  const char* problem = nullptr;
  qimg::CPixels* p = v->Pixels;
  // The scan fills s, so it must come before the comparisons. They tie the header to the pixels in
  // memory: 2 bytes per pixel demand BITPIX 16, and a color image needs three axes with the third
  // equal to 3. Only the first mismatch is reported.
  if (!end || !qimg::ScanFITSHead(&header, &s, nullptr)) problem = "Cannot find FITS header END";
  else if (!s.simple) problem = "Only SIMPLE FITS allowed";
  else if (s.bitpix != int32_t(p->BytesPerPixel * 8)) problem = "BITPIX does not correspond to data";
  else if (p->IsColor() && s.naxis != 3) problem = "Color FITS must have 3 axes";
  else if (p->IsColor() && s.naxis3 != 3) problem = "3rd axis of color FITS must equal 3";
  else if (!p->IsColor() && s.naxis != 2) problem = "Monochrome FITS must have 2 axes";
  else if (s.naxis1 != p->Width) problem = "NAXIS1 parameter does not fit actual image width";
  else if (s.naxis2 != p->Depth) problem = "NAXIS2 parameter does not fit actual image height";
  if (problem) {
    qimg::DisposeFITSHead(&header);
    Fail(problem);
    return FALSE;
  }
  // From here on nothing can fail. The old cards are released, then the image takes over the nodes
  // of the new list.
  qimg::DisposeFITSHead(&p->Header);
  p->Header.first = header.first;
  p->Header.last = header.last;
  p->Header.count = header.count;
  // The old active pointer could refer to a card that has just been released.
  p->Header.active = nullptr;
  // The local list gives up the nodes, so that they belong to the image's header alone.
  header.first = header.last = nullptr;
  header.count = 0;
  p->SetModified(true);
  // What was applied is the text's new starting point.
  cards_.clear();
  // The next Apply takes these cards as unchanged, in the same 80-character form that Update
  // stores.
  for (const std::string& l : lines) {
    std::string card = l.substr(0, kCard);
    card.resize(kCard, ' ');
    cards_.push_back(card);
  }
  return TRUE;
}

void CFITSHeaderEditor::ReceiveEvent(vcore::TEvent* e) {
  // The editor reloads before the base class sees the notification, and the event is not stopped,
  // so it still travels on.
  if (!e->stopped && e->type == vcore::evNotification && e->code == appcore::ntActiveViewChanged) Update();
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == cmApply && e->data == applyButton) {
    StopEvent(e);
    Apply();
    return;
  }
  // Both flags are taken before the base class handles the event, so they describe it as it
  // arrived.
  const bool command = (e->type & vcore::evCommandMask) != 0;
  const bool closing = command && e->code == view::cmClose;
  CToolWindow::ReceiveEvent(e);
  // Closing may have run Done, which deletes the text view, so no member is touched after it.
  if (closing) return;
  // The text view's menu commands come through the window.
  if (text && !e->stopped && command && !vcore::RoutedThrough(e, text)) text->ReceiveEvent(e);
}

void CFITSHeaderEditor::Done() {
  // The place is saved first, while the window and its views are still whole.
  if (appcore::CTAVO* app = appcore::PTAVO) SavePlace(&app->settings.FITSEditor.Window, TRUE);
  ReportClosed(FITSEditorTool);
  // The window lets go of both bars before the text view, which supplied them, disposes of them.
  SetStatusBar(nullptr);
  SetMenuBar(nullptr);
  if (text) text->DoneFriendWinViews();
  // The loop holds the addresses of the members, so each can be set to null after its view is
  // deleted. The container goes in this loop, before the text view it was built around.
  for (view::CView** v : {reinterpret_cast<view::CView**>(&caption), reinterpret_cast<view::CView**>(&applyButton),
                          reinterpret_cast<view::CView**>(&container_)}) {
    if (!*v) continue;
    // The owner must drop its reference first, or it would keep a pointer to a deleted view.
    if ((*v)->owner) (*v)->owner->Forget(*v);
    (*v)->Done();
    delete *v;
    *v = nullptr;
  }
  if (text) {
    text->Done();
    delete text;
    text = nullptr;
  }
  vwin::CWindow::Done();
}

}  // namespace qtool
