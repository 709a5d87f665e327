// The parameter dialogs of the astrometry tool: star search (shared with the
// guider, blink, combine and photometry windows), plate, catalogues, matching
// and network learning; and the catalogue-type combo helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/vwin.h"

namespace qimg {
class CPixels;
}

namespace qamtool {

// Catalogue type codes.
enum : uint32_t { ctUndefined = 0, ctUCAC4 = 1, ctUSNOA2 = 2, ctUSNOB1 = 3, ctUCAC5 = 4 };
// The name of a type code; "undefined" for codes past the table.
const char* CatalogTypeName(uint32_t code);

// Appends "undefined", "UCAC4", "UCAC5", "USNO-A2.0", "USNO-B1.0" with their
// codes as item data.
void FillCatalogTypes(vcont::CComboBox* combo);
// Selects the first item whose data is the code; no item: the selection stays.
void SetectCatalogType(vcont::CComboBox* combo, uint32_t code);
// The code of the selected item (0 with none).
uint32_t SelectedCatalogType(vcont::CComboBox* combo);

struct TNetworkParameters {
  uint32_t learningItems;
  uint32_t iterations;
  uint32_t batchSize;
  double learningRate;
  double regularization;
};

// C(n, 3) in unsigned 32-bit arithmetic.
uint32_t TriangleCount(uint32_t n);
// A folder as stored: a '/' appended when not empty and not ending in one.
void FolderWithSlash(uint32_t high, char* folder);

// The plate values into the image and its RA, DEC, SECPIX, XPIXSIZE,
// XBINNING and FOCALLEN cards; the image is marked modified.
void WritePlateParameters(qimg::CPixels* image, double ra, double dec, double scaleX, double scaleY,
                          double pixelX, double pixelY, uint32_t binX, uint32_t binY, double focal);

// Three boxes of a sexagesimal angle: whole units (hours or degrees), minutes
// and seconds. A negative angle above -1 shows its whole units as "-0".
struct TAngleBoxes {
  vcont::CIntegerCountBox* whole = nullptr;
  vcont::CIntegerCountBox* minutes = nullptr;
  vcont::CRealCountBox* seconds = nullptr;
  // value in units (hours or degrees).
  void Show(double value);
  // The angle in units: the minutes and seconds take the sign of the whole units.
  double Value() const;
};

// The views a dialog made, released when it is done.
class COwnedViews {
 public:
  std::vector<view::CView*> views;
  void Release();
};

// Builds the labelled boxes of a dialog row by row; every view goes through
// the window's Register and into its owned views.
class CDialogBuilder {
 public:
  CDialogBuilder(view::CNodeView* w, COwnedViews* o) : window(w), owned(o) {}
  void Add(view::CView* v);
  vcont::CStaticText* Label(int32_t x, int32_t y, int32_t w, const char* text);
  vcont::CStaticText* Caption(int32_t x, int32_t y, int32_t w, const char* text);
  vcont::CIntegerCountBox* Integer(int32_t x, int32_t y, int32_t w, int64_t v, int64_t step, int64_t mn,
                                   int64_t mx);
  vcont::CCardinalCountBox* Cardinal(int32_t x, int32_t y, int32_t w, uint64_t v, uint64_t step,
                                     uint64_t mn, uint64_t mx);
  vcont::CRealCountBox* Real(int32_t x, int32_t y, int32_t w, double v, double step, double mn, double mx,
                             uint32_t decimals);
  vcont::CEditBox* ReadOnly(int32_t x, int32_t y, int32_t w, const char* text);
  vcont::CCheckBox* Check(int32_t x, int32_t y, int32_t w, const char* text, BOOLEAN on);
  vcont::CButton* Button(int32_t x, int32_t y, int32_t w, uint32_t command, const char* text,
                         uint32_t style = 0);
  void OKCancel(int32_t okX, int32_t cancelX, int32_t y, int32_t w, const char* okText = nullptr);
  // A paragraph text that wraps inside w.
  void Paragraph(int32_t x, int32_t y, int32_t w, int32_t h, const char* text);
  // The RA (hours) or Dec (degrees) boxes at x, y with their unit labels.
  void Angle(TAngleBoxes* boxes, BOOLEAN declination, int32_t x, int32_t y, int32_t step, double value);

  view::CNodeView* window;
  COwnedViews* owned;
};

// Star-search parameters: the guiding set (Init(1)) or the astrometry set.
class CSearchParamsDialog : public qtool::CToolWindow {
 public:
  COwnedViews owned;
  BOOLEAN guiding;
  vcont::CIntegerCountBox* aperture;
  vcont::CCheckBox* useSecond;
  vcont::CIntegerCountBox* aperture2;
  vcont::CRealCountBox* deviation;
  vcont::CIntegerCountBox* pixels;

  CSearchParamsDialog();
  void Init(uint8_t guidingSet);
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  uint32_t Exec() override;
};

// The plate description of an image: centre, scales, pixel sizes, binnings
// and focal length, coupled as the user edits them.
class CPlateParamsDialog : public vwin::CWindow {
 public:
  COwnedViews owned;
  qimg::CPixels* image;
  double scaleX, scaleY, pixelX, pixelY, focal, ra, dec;
  uint32_t binX, binY;
  TAngleBoxes raBoxes, decBoxes;
  vcont::CRealCountBox* scaleXBox;
  vcont::CRealCountBox* scaleYBox;
  vcont::CRealCountBox* pixelXBox;
  vcont::CRealCountBox* pixelYBox;
  vcont::CCardinalCountBox* binXBox;
  vcont::CCardinalCountBox* binYBox;
  vcont::CRealCountBox* focalBox;
  vcont::CEditBox* cameraX;
  vcont::CEditBox* cameraY;

  CPlateParamsDialog();
  void Init(qimg::CPixels* image);
  void UpdateCameraPixelSize();
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  uint32_t Exec() override;
};

class CCatalogParamsDialog : public vwin::COKCancelDialog {
 public:
  COwnedViews owned;
  vcont::CComboBox* type[2];
  qtool::CDirNameBox* folder[2];
  vcont::CRealCountBox* limit[2];

  CCatalogParamsDialog();
  void Init();
  void Done() override;
  uint32_t Exec() override;
};

class CMatchParamsDialog : public vwin::CWindow {
 public:
  COwnedViews owned;
  vcont::CIntegerCountBox* imageStars;
  vcont::CEditBox* imageTriangles;
  vcont::CIntegerCountBox* catalogStars;
  vcont::CIntegerCountBox* skipped;
  vcont::CEditBox* catalogTriangles;
  vcont::CRealCountBox* distance;
  vcont::CRealCountBox* span;

  CMatchParamsDialog();
  void Init();
  void CalcImageTriangles();
  void CalcCatalogTriangles();
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  uint32_t Exec() override;
};

class CLearningParametersDialog : public vwin::CWindow {
 public:
  COwnedViews owned;
  vcont::CEditBox* items;
  vcont::CCardinalCountBox* iterations;
  vcont::CCardinalCountBox* batchSize;
  vcont::CRealCountBox* learningRate;
  vcont::CRealCountBox* regularization;

  CLearningParametersDialog();
  void Init(const TNetworkParameters& p);
  // Iterations, batch size, rate and regularisation from the boxes; not the items.
  void UpdateParameters(TNetworkParameters* p) const;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  uint32_t Exec() override;
};

// Runs a dialog modally and disposes of it; the modal answer (4 or 5).
template <class D>
uint32_t RunAndDispose(D* d, uint32_t owner = 0) {
  const uint32_t r = d->RunModal(owner);
  d->Done();
  return r;
}

}  // namespace qamtool
