// Gain, read noise and full well of a camera from the photon transfer curve
// of an image set: pairs of evenly lit images of equal exposure.
#pragma once

#include <cstdint>
#include <string>

#include "basetools/vtree.h"
#include "imagesets/jobs.h"
#include "views/vcont.h"
#include "views/vwin.h"

namespace qimgset {

class CSetWindow;

// One point of the curve; ordered by signal.
class CPTCTreeElem : public vtree::CAVLTreeElem {
 public:
  double signal;    // mean of the pair's two means
  double variance;  // of one frame, from the pair's difference
  double exposure;  // seconds, of the pair's first image
  uint32_t order;   // equal signals keep both points, in the order measured
  CPTCTreeElem(double s, double v, double e, uint32_t o) : signal(s), variance(v), exposure(e), order(o) {}
  int32_t Compare(vtree::CAVLTreeElem* other) override;
};

// The results of one calculation.
struct TSensorResults {
  uint32_t pairs;
  uint32_t singles;
  double gain;
  double readNoiseADU;
  double readNoiseE;
  double fullWellADU;
  double fullWellE;
};
// The curve of the images (in list order) measured over the frame (limit
// on) or over whole images; the images are read, never changed.
void CalculateSensorParameters(uint32_t count, qimg::CPixels* const* images, BOOLEAN limit, int32_t x,
                               int32_t y, int32_t w, int32_t h, TSensorResults* out);

// A word-wrapped text of any length.
class CParagraph : public view::CView {
 public:
  std::string text;
  CParagraph();
  void Init(const vcom::CRect& r, const char* text);
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CSensorParametersDialog : public COwningWindow {
 public:
  static constexpr uint32_t cmRecalculate = 9315;
  TSensorResults results;
  CSetWindow* setWindow;
  CImageArray images;  // the set's images in list order
  vcont::CEditBox* pairsBox;
  vcont::CEditBox* singlesBox;
  vcont::CCheckBox* limitBox;
  vcont::CIntegerCountBox* frame[4];
  vcont::CEditBox* gainBox;
  vcont::CEditBox* noiseADUBox;
  vcont::CEditBox* noiseEBox;
  vcont::CEditBox* fullWellADUBox;
  vcont::CEditBox* fullWellEBox;

  CSensorParametersDialog();
  // Builds the window for the images already in `images`; selection: the
  // selected rectangle of the set's active image, when it has one; without
  // it the frame is the whole of active (null: the first of `images`).
  void InitImages(const vcom::CRect* selection, const qimg::CPixels* active = nullptr);
  void Calculate(BOOLEAN limit, int32_t x, int32_t y, int32_t w, int32_t h);
  void ShowResults();
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
};

}  // namespace qimgset
