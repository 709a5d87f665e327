// Solving a plate by hand: the image in a zoomable view with the primary
// catalogue's stars over it, pairs made by clicking an image star and its
// catalogue star.
#pragma once

#include <cstdint>

#include "astrometry/dialogs.h"
#include "views/view.h"
#include "views/vwin.h"

namespace qimg {
class CPixels;
class CImageView;
}

namespace qamtool {

constexpr uint32_t cmRefreshCatalog = 16200;

// The top row of the dialog: plate values, catalogue limit, orientation and
// the picking controls.
class CPlateParamsPane : public view::CDBNodeView {
 public:
  double ra, dec, scaleX, scaleY, pixelX, pixelY;
  uint32_t binX, binY;
  double focal;
  COwnedViews owned;
  TAngleBoxes raBoxes, decBoxes;
  vcont::CRealCountBox* scaleXBox = nullptr;
  vcont::CRealCountBox* scaleYBox = nullptr;
  vcont::CRealCountBox* pixelXBox = nullptr;
  vcont::CRealCountBox* pixelYBox = nullptr;
  vcont::CCardinalCountBox* binXBox = nullptr;
  vcont::CCardinalCountBox* binYBox = nullptr;
  vcont::CRealCountBox* focalBox = nullptr;
  vcont::CRealCountBox* limitBox = nullptr;
  vcont::CCheckBox* mirrored = nullptr;
  vcont::CRealCountBox* rotation = nullptr;
  vcont::CCheckBox* autoToggle = nullptr;
  vcont::CRadioButton* markStar = nullptr;
  vcont::CRadioButton* markCatalog = nullptr;

  CPlateParamsPane();
  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  double RA() const;   // radians, from the boxes
  double Dec() const;  // radians
};

class CManualMatchDialog : public vwin::CWindow {
 public:
  int32_t savedZoom;
  uint32_t savedOptions;
  CPlateParamsPane* pane;
  qimg::CImageView* view;
  qimg::CImageView* mainView;  // the active view the dialog works for
  qimg::CPixels* image;

  CManualMatchDialog();
  void Init();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  void AdjustRectToDPI();
  // The image's plate transform from scales, rotation (radians) and mirroring;
  // removed when the four-corner fit fails.
  static void EstimatePlateTransform(qimg::CPixels* image, double scaleX, double scaleY, double angle,
                                     BOOLEAN mirrored);
  void RefreshCatalog();
  void SetPicking(BOOLEAN catalogue);
  void Pair(BOOLEAN fromImage);
  uint32_t PairCount() const;
};

}  // namespace qamtool
