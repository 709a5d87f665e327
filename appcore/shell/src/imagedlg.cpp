// The new-image, raw-import, fill and name dialogs, their commands and the
// clipboard size query.
#include "shell/imagedlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/clipfits.h"
#include "image/pixels.h"
#include "runlib/FIOR.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vlayout.h"
#include "views/vmsg_.h"

namespace appcore {

namespace {

constexpr uint32_t kDialogStyle = 2819;
constexpr int32_t kRowHeight = 20;
constexpr int32_t kLabelHeight = 18;

int32_t LineHeight() {
  // Without a default font, or with one of no height, 16 pixels are assumed, so the layouts built
  // on this never collapse.
  return vfont::DefaultFont && vfont::DefaultFont->height > 0 ? vfont::DefaultFont->height : 16;
}

using vlayout::Rect;

}  // namespace

// ---------------------------------------------------------------------------
// Common parts

void CImageDialog::Done() {
  // Views are removed in reverse order of making, and each is taken from its owner before it is
  // deleted, so that the base class, whose Done runs last, meets no deleted view.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    view::CView* v = *it;
    if (v->owner) v->owner->Forget(v);
    v->Done();
    delete v;
  }
  made_.clear();
  // Both buttons were among the views just deleted.
  okButton = cancelButton = nullptr;
  vwin::COKCancelDialog::Done();
}

vcont::CSelectableText* CImageDialog::Label(int32_t x, int32_t y, int32_t width, const char* text,
                                            view::CView* bound) {
  auto* t = new vcont::CSelectableText;
  t->Init(Rect(x, y, width, kLabelHeight), uint32_t(strlen(text)), text, -1, bound);
  return Keep(t);
}

vcont::CStaticText* CImageDialog::Text(int32_t x, int32_t y, int32_t width, const char* text) {
  auto* t = new vcont::CStaticText;
  t->Init(Rect(x, y, width, kLabelHeight), uint32_t(strlen(text)), text);
  return Keep(t);
}

void CImageDialog::Paragraph(int32_t x, int32_t y, int32_t width, const std::vector<std::string>& lines) {
  const int32_t h = LineHeight();
  for (const std::string& l : lines) {
    // Text gives the label's fixed height; it is replaced by the line height so that each text
    // fills exactly the step to the next one.
    Text(x, y, width, l.c_str())->rect.height = h;
    y += h;
  }
}

vcont::CCardinalCountBox* CImageDialog::Count(int32_t x, int32_t y, uint64_t value, uint64_t minimum,
                                              uint64_t maximum, int32_t width) {
  auto* b = new vcont::CCardinalCountBox;
  b->Init(Rect(x, y, width, kRowHeight), value, 1, minimum, maximum);
  return Keep(b);
}

// Returns the OK button so that a dialog can disable it until its input is complete, as the raw
// import does.
vcont::CButton* CImageDialog::Buttons(int32_t y) {
  auto* ok = new vcont::CButton;
  ok->Init(Rect(8, y, 80, 24), view::cmOK, uint32_t(strlen(vmsg_::_OK)), vmsg_::_OK, -1, vcont::bsDefault);
  auto* cancel = new vcont::CButton;
  cancel->Init(Rect(96, y, 80, 24), view::cmCancel, uint32_t(strlen(vmsg_::_Cancel)), vmsg_::_Cancel, -1);
  okButton = Keep(ok);
  cancelButton = Keep(cancel);
  return ok;
}

// ---------------------------------------------------------------------------
// New image

void CNewImageDialog::Init(int32_t width, int32_t height, int32_t pixelType, bool colourImage) {
  InitClient(Rect(0, 0, 184, 136), kDialogStyle, "Create new image");
  widthBox = new vcont::CIntegerCountBox;
  widthBox->Init(Rect(98, 8, 80, kRowHeight), width, 1, 8, 16384);
  Label(8, 10, 86, "Width:", widthBox);
  Keep(widthBox);
  heightBox = new vcont::CIntegerCountBox;
  heightBox->Init(Rect(98, 32, 80, kRowHeight), height, 1, 8, 16384);
  Label(8, 34, 86, "Height:", heightBox);
  Keep(heightBox);
  bits16 = new vcont::CRadioButton;
  // pixelType is in bytes. Only 2 selects this button and any other value selects the 32-bit one,
  // so exactly one of the pair starts checked.
  bits16->Init(Rect(8, 56, 84, kRowHeight), 6, "16-bit", -1, 1, pixelType == 2);
  Keep(bits16);
  colour = new vcont::CCheckBox;
  colour->Init(Rect(96, 56, 84, kRowHeight), 11, "Color (RGB)", -1, colourImage);
  Keep(colour);
  bits32 = new vcont::CRadioButton;
  bits32->Init(Rect(8, 80, 84, kRowHeight), 6, "32-bit", -1, 1, pixelType != 2);
  Keep(bits32);
  Buttons(104);
  // Comes last, since the window and all its parts are laid out in unscaled pixels and must be
  // adjusted together.
  AdjustRectToSystemDPI();
}

// ---------------------------------------------------------------------------
// Raw import

const TRawPixelType RawPixelTypes[7] = {
    {"8-bit integer", 1, 2, 128, false},
    {"8-bit unsigned", 1, 2, 0, false},
    {"16-bit integer", 2, 2, 32768, false},
    {"16-bit unsigned", 2, 2, 0, false},
    {"32-bit integer", 4, 4, 2147483648LL, false},
    {"32-bit unsigned", 4, 4, 0, false},
    {"32-bit float", 4, 4, 0, true},
};

void CImportRawImageDialog::Init(uint32_t size) {
  // Kept for Recompute, which compares the computed size with it.
  fileSize = size;
  InitClient(Rect(0, 0, 186, 214), kDialogStyle, "Import RAW image");
  widthBox = new vcont::CCardinalCountBox;
  widthBox->Init(Rect(80, 8, 98, kRowHeight), 1, 1, 8, 16384);
  Label(8, 10, 70, "Width:", widthBox);
  // Makes the dialog receive the box's events, which ReceiveEvent turns into a new computation;
  // the height and type boxes do the same.
  Keep(widthBox)->SetReceiver(this);
  heightBox = new vcont::CCardinalCountBox;
  heightBox->Init(Rect(80, 32, 98, kRowHeight), 1, 1, 8, 16384);
  Label(8, 34, 70, "Height:", heightBox);
  Keep(heightBox)->SetReceiver(this);
  pixelType = new vcont::CComboBox;
  pixelType->Init(Rect(80, 56, 98, kRowHeight), 127, 0);
  // Items follow the table's order, and the selection counts from 1 with 0 for none, so item i
  // stands for entry i - 1.
  for (const TRawPixelType& t : RawPixelTypes) pixelType->AddItem(uint32_t(strlen(t.text)), t.text, nullptr);
  Label(8, 58, 70, "Px. type:", pixelType);
  Keep(pixelType)->SetReceiver(this);
  Text(8, 82, 70, "Byte order:");
  littleEndian = new vcont::CRadioButton;
  littleEndian->Init(Rect(80, 82, 98, kRowHeight), 13, "Little-Endian", -1, 1, TRUE);
  Keep(littleEndian);
  bigEndian = new vcont::CRadioButton;
  bigEndian->Init(Rect(80, 106, 98, kRowHeight), 10, "Big-Endian", -1, 1, FALSE);
  Keep(bigEndian);
  // Both sizes are shown, not typed.
  Text(8, 130, 70, "Data size:");
  dataSizeBox = new vcont::CEditBox;
  dataSizeBox->Init(Rect(80, 128, 98, kRowHeight), 15, "64", vcont::efReadOnly);
  Keep(dataSizeBox);
  Text(8, 154, 70, "File size:");
  char text[24];
  std::snprintf(text, sizeof text, "%u", fileSize);
  fileSizeBox = new vcont::CEditBox;
  fileSizeBox->Init(Rect(80, 152, 98, kRowHeight), 15, text, vcont::efReadOnly);
  Keep(fileSizeBox);
  ok = Buttons(180);
  // Stays disabled until Recompute finds the data size equal to the file size.
  ok->SetEnabled(FALSE);
  AdjustRectToSystemDPI();
}

void CImportRawImageDialog::Recompute() {
  const uint32_t type = pixelType ? pixelType->GetSelIndex() : 0;
  // Without a chosen type the bytes are 0, the product is 0, and the texts and the button are left
  // as they are.
  const uint64_t bytes = type >= 1 && type <= 7 ? RawPixelTypes[type - 1].fileBytes : 0;
  // The first factor is 64 bits wide, so the product is too. A 640 x 480 image of 16-bit samples
  // gives 2 * 480 * 640 = 614400.
  const uint64_t size = bytes * heightBox->GetValue() * widthBox->GetValue();
  if (size == 0) return;
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(size));
  dataSizeBox->SetText(uint32_t(strlen(text)), text);
  dataSizeBox->InvalidateView();
  // Only an exact match is accepted: a file with a header or trailing bytes keeps OK disabled.
  ok->SetEnabled(size == fileSize);
}

void CImportRawImageDialog::ReceiveEvent(vcore::TEvent* event) {
  // Handles value changes of the three boxes that determine the data size; the byte order does not
  // affect it and is not watched. A handled event is stopped, and everything else goes on to the
  // base class.
  if (!event->stopped && (event->type & vcore::evCommandMask) &&
      (event->code == vcont::ceValueChanged || event->code == vcont::ceCountUp ||
       event->code == vcont::ceCountDown) &&
      (event->data == widthBox || event->data == heightBox || event->data == pixelType)) {
    Recompute();
    StopEvent(event);
    return;
  }
  CImageDialog::ReceiveEvent(event);
}

BOOLEAN ReadRawImage(int fd, uint32_t type, bool bigEndian, qimg::CPixels* image) {
  // The type counts from 1, as the dialog's selection does, and the image must already have its
  // pixel memory.
  if (type < 1 || type > 7 || !image || !image->HasPixels()) return FALSE;
  const TRawPixelType& t = RawPixelTypes[type - 1];
  // The reader takes integer samples as signed: unsigned ones are read with
  // the signed offset and their top bit turned back.
  const int64_t half = t.fileBytes == 1 ? 128 : t.fileBytes == 2 ? 32768 : 2147483648LL;
  // The float type also has offset 0 and has to be excluded, or its bits would be flipped.
  const bool unsignedSamples = !t.floating && t.offset == 0;
  if (!qimg::ReadMatrix(fd, image->Data, image->DataSize, image->Width, image->Depth, t.fileBytes, 1.0,
                        unsignedSamples ? half : t.offset, t.floating, bigEndian))
    return FALSE;
  if (unsignedSamples) {
    const uint64_t n = uint64_t(image->Width) * uint64_t(image->Depth);
    // Goes by the pixel size in memory: 8-bit samples are held in 16-bit pixels, and there too it
    // is bit 128 that is flipped.
    if (image->BytesPerPixel == 2) {
      auto* p = static_cast<uint16_t*>(image->Data);
      for (uint64_t i = 0; i < n; ++i) p[i] = uint16_t(p[i] ^ uint16_t(half));
    } else {
      auto* p = static_cast<uint32_t*>(image->Data);
      for (uint64_t i = 0; i < n; ++i) p[i] ^= uint32_t(half);
    }
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Fill

namespace {

constexpr char kFillWarning[] = "WARNING: filling of selected area will destroy original image contents.";

// The warning paragraph in lines that fit its 168 pixels (one text each).
std::vector<std::string> WarningLines() {
  // Counted in characters. The warning breaks into "WARNING: filling of" (19), "selected area will
  // destroy" (exactly 26) and "original image contents." (24).
  constexpr size_t kLine = 26;
  std::vector<std::string> lines(1);
  for (const char* p = kFillWarning; *p;) {
    const char* e = std::strchr(p, ' ');
    const std::string word(p, e ? size_t(e - p) : std::strlen(p));
    // The + 1 is the space before the word. A word longer than the limit still gets a line, as an
    // empty line takes any word.
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > kLine) lines.emplace_back();
    lines.back() += (lines.back().empty() ? "" : " ") + word;
    // Steps over the space, or to the terminating zero after the last word, which ends the loop.
    p = e ? e + 1 : p + word.size();
  }
  return lines;
}

// The argument is the image's bytes per pixel; everything other than 2 gets the full 32-bit range.
uint64_t FillMaximum(uint32_t pixelType) { return pixelType == 2 ? 65535u : 4294967295u; }

// The layout's 80 pixels hold "65535" but not "4294967295": the 32-bit
// dialogs widen their boxes, and the window with them.
int32_t FillBoxWidth(uint32_t pixelType) { return pixelType == 2 ? 80 : 100; }
// The window grows by as much as the box: 184 pixels for 16-bit images, 204 for 32-bit ones.
int32_t FillWindowWidth(uint32_t pixelType) { return 184 + FillBoxWidth(pixelType) - 80; }

}  // namespace

void CFillAreaDialog::Init(uint32_t pixelType) {
  const std::vector<std::string> lines = WarningLines();
  // The rows start below the warning, whose height depends on the font: three lines of 16 pixels
  // give 8 + 48 + 16 = 72. The window height and the buttons are derived from this value.
  const int32_t y = 8 + int32_t(lines.size()) * LineHeight() + 16;
  InitClient(Rect(0, 0, FillWindowWidth(pixelType), y + 104), kDialogStyle, "Fill selected area");
  Paragraph(8, 8, 168, lines);
  valueBox = Count(98, y, 0, 0, FillMaximum(pixelType), FillBoxWidth(pixelType));
  Label(8, y + 2, 86, "Pixel value:", valueBox);
  Buttons(y + 32);
  AdjustRectToSystemDPI();
}

void CFillColorAreaDialog::Init(uint32_t pixelType) {
  const std::vector<std::string> lines = WarningLines();
  const int32_t y = 8 + int32_t(lines.size()) * LineHeight() + 16;
  InitClient(Rect(0, 0, FillWindowWidth(pixelType), y + 144), kDialogStyle, "Fill selected area");
  Paragraph(8, 8, 168, lines);
  const char* labels[3] = {"Red value:", "Green value:", "Blue value:"};
  // The addresses of the members, so that the loop can set the three box pointers which
  // FillCommand reads later.
  vcont::CCardinalCountBox** boxes[3] = {&redBox, &greenBox, &blueBox};
  for (int i = 0; i < 3; ++i) {
    *boxes[i] = Count(98, y + 26 * i, 0, 0, FillMaximum(pixelType), FillBoxWidth(pixelType));
    Label(8, y + 26 * i + 2, 86, labels[i], *boxes[i]);
  }
  // The third row starts at y + 52 and ends at y + 72, which leaves 12 pixels above the buttons.
  Buttons(y + 84);
  AdjustRectToSystemDPI();
}

// ---------------------------------------------------------------------------
// Name

void CGetNameDialog::Init(uint32_t high, const char* title) {
  char t[256];
  // The precision limits how much of the title is read, so it need not end in a zero within high
  // characters; a null title becomes an empty one, and anything beyond 255 characters is cut.
  std::snprintf(t, sizeof t, "%.*s", int(high), title ? title : "");
  InitClient(Rect(0, 0, 184, 68), kDialogStyle, t);
  edit = new vcont::CEditBox;
  // The box starts with what name holds, so a proposed name has to be stored there before Init.
  edit->Init(Rect(64, 8, 112, kRowHeight), 63, name);
  Label(8, 10, 52, "Name:", edit);
  Keep(edit);
  Buttons(37);
  AdjustRectToSystemDPI();
  edit->Select();  // the name is typed at once
}

uint32_t CGetNameDialog::Exec() {
  const uint32_t a = CImageDialog::Exec();
  // The name changes only on OK; after any other answer it keeps its previous text. The box is
  // read here because Done deletes it.
  if (a == view::cmOK && edit) edit->GetText(sizeof name - 1, name);
  return a;
}

// ---------------------------------------------------------------------------
// The clipboard's image

BOOLEAN GetClipboardWD(int32_t* width, int32_t* height, int32_t* pixelType, bool* colour) {
  *width = 192;
  *height = 160;
  *pixelType = 2;
  *colour = false;
  // The defaults above are already in place, so a caller may ignore the result and still have
  // usable sizes.
  vstream::CMemoryStream m;
  if (!qimg::ReadClipboardFITS(&m)) return FALSE;
  vlist::CList head;
  qimg::TFITSStructure s;
  if (!qimg::ParseClipboardFITS(m.data, m.size, &head, &s, nullptr)) return FALSE;
  // Only the structure is needed from here on, so the header list is released before the checks
  // that may return early.
  qimg::DisposeFITSHead(&head);
  if (!s.simple) return FALSE;
  // Colour means a third axis of exactly three planes; otherwise only plain two-dimensional images
  // are accepted.
  if (s.naxis == 3 && s.naxis3 == 3) *colour = true;
  else if (s.naxis != 2) return FALSE;
  if (s.naxis1 < 1 || s.naxis2 < 1) return FALSE;
  *width = s.naxis1;
  *height = s.naxis2;
  *pixelType = s.bitpix / 8;
  // FITS gives bitpix in bits, negative for floating samples: 16 yields 2, and -32 yields -4,
  // which the new-image dialog treats as 32-bit like any value other than 2.
  return TRUE;
}

}  // namespace appcore
