// The focus page's views: the profile through the brightest pixel of the
// focus area with its fitted Gaussian, and the history of the focus metric.
#pragma once

#include <cstdint>
#include <vector>

#include "views/vcont.h"
#include "views/view.h"

namespace qimg {
class CPixels;
}

namespace qcamtool {

class CProfileView : public view::CView {
 public:
  // The current profile and the two before it (empty: none).
  std::vector<int32_t> profiles[3];
  int32_t low = 0, high = 0;  // display range over the three
  uint32_t maxValue = 0;
  int32_t maxX = 0, maxY = 0;  // in the frame
  double mean = 0;  // of the current profile
  double amplitude = 0, centre = 0, sigma = 0, fwhm = 0;
  // The fitted curve over the profile's columns, in the view's pixels (empty: none).
  std::vector<int32_t> fitXs, fitYs;
  char labels[4][32] = {};  // "Max pixel x = ", "Max pixel y = ", "Max pixel value = ", "FWHM = "

  // Measures the area (x from the left, y rows from the bottom edge, as the
  // image's rows are stored bottom-up on the screen) of a 16-bit image.
  void Measure(const qimg::CPixels* image, int32_t x, int32_t y, int32_t width, int32_t height);
  // The height on the view of a profile value: its bar reaches from the
  // bottom row up to this row.
  int32_t RowOf(int64_t value) const;
  void Clear();
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CHistoryView : public view::CView {
 public:
  std::vector<double> ring;  // holds the view's width in values (one slot more, kept free)
  uint32_t head = 0, tail = 0;
  int32_t ringHeight = -1;  // the height the entries' points were made for
  std::vector<int32_t> ys;  // of the stored values, newest first
  int32_t newest = -1;      // the newest point's marker
  std::vector<int32_t> fitYs;  // the fitted curve over the newest fitCount samples, oldest first

  void NewRect(const vcom::CRect& r) override;
  void Append(double value);
  void Clear();
  // The Gaussian fitted to the newest count values (positions 0 = oldest),
  // turned back into metric values: low + amplitude g for a maximum, high -
  // amplitude g for a minimum (FWHM), low and high the fitted data's extremes.
  void SetFit(uint32_t count, double amplitude, double mean, double sigma, bool minimum, double low, double high);
  uint32_t Count() const;
  // The stored values, newest first.
  std::vector<double> Values() const;
  void PaintView(vgr::CDeviceContext* dc) override;

 private:
  void Positions();
};

// A static text in the caption font.
class CBoldStaticText : public vcont::CStaticText {
 public:
  void PaintView(vgr::CDeviceContext* dc) override;
};

}  // namespace qcamtool
