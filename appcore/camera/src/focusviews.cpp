// The focus page's views.
#include "camera/focusviews.h"

#include <cmath>
#include <cstdio>

#include "image/lmfit.h"
#include "image/pixels.h"
#include "views/vfont.h"
#include "views/vgr.h"

namespace qcamtool {

// Measures and draws the star profiles and the running history of the focus page. The profile view
// cuts the row through the brightest pixel of a frame, fits a Gaussian to it and keeps the two
// cuts before it for comparison. Measure has to set low and high before RowOf can place anything,
// because the fitted curve and the painting share that scale. The history view keeps its samples
// in a ring, turns them into rows on each append and paints from those rows, with a fitted curve
// on top once SetFit has supplied one.
void CProfileView::Clear() {
  for (auto& p : profiles) p.clear();
  low = high = 0;
  maxValue = 0;
  maxX = maxY = 0;
  mean = amplitude = centre = sigma = fwhm = 0;
  fitXs.clear();
  fitYs.clear();
  for (auto& l : labels) l[0] = 0;
  InvalidateView();
}

// Rows count downwards, so high lands on row 0 and low on row h. With height 100, low 200 and high
// 1200, the value 700 gives 100 - 500 * 100 / 1000 = 50. A flat range takes a span of 1, which
// avoids a division by zero.
int32_t CProfileView::RowOf(int64_t value) const {
  const int64_t h = rect.height, span = high - low > 1 ? int64_t(high) - low : 1;
  return int32_t(h - (value - low) * h / span);
}

void CProfileView::Measure(const qimg::CPixels* image, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!image || !image->Data || image->BytesPerPixel != 2) return;
  const int32_t W = image->Width, H = image->Depth;
  if (x < 0) x = 0;
  if (width > W - x) width = W - x;
  if (height > H) height = H;
  // y counts upwards from the last row: with H 100, y 10 and height 20 the rows are 70 to 89. A
  // frame that sticks out at the top or bottom is refused and leaves the last measurement
  // standing.
  const int32_t rowFrom = H - y - height, rowTo = H - y - 1;
  if (width <= 0 || height <= 0 || rowFrom < 0 || rowTo >= H) return;
  const auto* p = static_cast<const uint16_t*>(image->Data);
  // Profiles of another width are no longer comparable: they go.
  for (const auto& pr : profiles)
    if (!pr.empty() && pr.size() != size_t(width)) {
      for (auto& q : profiles) q.clear();
      break;
    }
  maxValue = 0;
  // If all pixels are 0, the position stays on the first one of the frame. The strict comparison
  // below keeps the first of several equal maxima.
  maxX = x, maxY = rowFrom;
  for (int32_t r = rowFrom; r <= rowTo; ++r)
    for (int32_t c = x; c < x + width; ++c)
      if (p[size_t(r) * W + c] > maxValue) maxValue = p[size_t(r) * W + c], maxX = c, maxY = r;
  profiles[2] = profiles[1];
  profiles[1] = profiles[0];
  profiles[0].assign(size_t(width), 0);
  double sum = 0;
  int32_t lowest = INT32_MAX, highest = INT32_MIN;
  for (int32_t c = 0; c < width; ++c) {
    const int32_t v = p[size_t(maxY) * W + x + c];
    profiles[0][size_t(c)] = v;
    sum += v;
    lowest = v < lowest ? v : lowest, highest = v > highest ? v : highest;
  }
  mean = sum / width;
  low = lowest, high = highest;
  // The scale widens to take in the older profiles, so that all three can be compared by height.
  // lowest stays that of the newest one, which the fit needs.
  for (int i = 1; i < 3; ++i)
    for (int32_t v : profiles[i]) low = v < low ? v : low, high = v > high ? v : high;
  // The Gaussian over the profile less its lowest value: less its mean, the
  // star's wings would dip below zero, where no Gaussian goes, and the fit
  // comes out narrower the more the star is blurred.
  std::vector<double> s(static_cast<size_t>(width), 0.0);
  for (int32_t c = 0; c < width; ++c) s[size_t(c)] = profiles[0][size_t(c)] - lowest;
  // The fit starts from the height above the lowest value, the brightest column counted from the
  // frame's left edge, and a sigma of 10 columns.
  double a = double(highest) - lowest, m = maxX - x, sg = 10.0;
  if (qcat::FitGaussian(0, s.data(), unsigned(width), &a, &m, &sg)) {
    // A Gaussian holds sigma only as a square, so the fit may end on a negative one, while fwhm
    // needs it positive.
    amplitude = a, centre = m, sigma = std::fabs(sg);
  } else {
    amplitude = centre = sigma = 0;
  }
  fitXs.clear();
  fitYs.clear();
  if (amplitude != 0 && centre != 0 && sigma != 0)
    for (int32_t c = 0; c < width; ++c) {
      const double g = std::exp(-(c - centre) * (c - centre) / (2 * sigma * sigma));
      fitXs.push_back(c);
      // lowest was taken off before the fit and is added again here, so that the curve lies over
      // the drawn profile.
      fitYs.push_back(RowOf(std::llround(amplitude * g + lowest)));
    }
  // 2.355 is 2 * sqrt(2 * ln 2), rounded: a sigma of 2 columns gives 4.71. After a failed fit the
  // result is 0.
  fwhm = 2.355 * sigma;
  snprintf(labels[0], 32, "Max pixel x = %d", maxX);
  snprintf(labels[1], 32, "Max pixel y = %d", maxY);
  snprintf(labels[2], 32, "Max pixel value = %u", maxValue);
  snprintf(labels[3], 32, "FWHM = %.3f", fwhm);
  InvalidateView();
}

void CProfileView::PaintView(vgr::CDeviceContext* dc) {
  const uint32_t paper = dc->GetGCPaperColor();
  dc->SetGCPaperColor(0xFF000000);
  dc->Rectangle(0, 0, rect.width, rect.height);
  dc->SetGCPaperColor(paper);
  // The oldest profile first, so that the newer ones stand in front of it.
  static const uint32_t colours[3] = {0xFFFFFFFF, 0xFFBFBFBF, 0xFF7F7F7F};
  for (int i = 2; i >= 0; --i) {
    const std::vector<int32_t>& pr = profiles[i];
    dc->SetGCInkColor(colours[i]);
    for (size_t c = 0; c < pr.size(); ++c)
      if (pr[c] != 0) dc->Line(int32_t(c), rect.height - 1, int32_t(c), RowOf(pr[c]));
  }
  if (fitXs.size() > 1) {
    dc->SetGCInkColor(0xFF0000FF);
    dc->PolyLine(uint32_t(fitXs.size()), fitXs.data(), fitYs.data());
  }
}

void CHistoryView::NewRect(const vcom::CRect& r) {
  view::CView::NewRect(r);
  // A new width or height starts the history afresh; the ring keeps one slot
  // free, so it has one more than the width.
  const size_t capacity = size_t(r.width > 1 ? r.width : 1) + 1;
  if (ring.size() != capacity || ringHeight != r.height) {
    ring.assign(capacity, 0);
    ringHeight = r.height;
    head = tail = 0;
    ys.clear();
    fitYs.clear();
    newest = -1;
  }
}

uint32_t CHistoryView::Count() const {
  const uint32_t c = uint32_t(ring.size());
  // Adding c first keeps the unsigned difference from wrapping: with 5 slots, head 1 and tail 3,
  // the count is (1 + 5 - 3) % 5 = 3.
  return c ? (head + c - tail) % c : 0;
}

// Walks back from head to tail, so index 0 is the newest sample. Positions and PaintView rely on
// this order.
std::vector<double> CHistoryView::Values() const {
  std::vector<double> v;
  const uint32_t c = uint32_t(ring.size());
  for (uint32_t i = head; i != tail;) {
    i = (i + c - 1) % c;
    v.push_back(ring[i]);
  }
  return v;
}

void CHistoryView::Clear() {
  head = tail = 0;
  ys.clear();
  fitYs.clear();
  newest = -1;
  InvalidateView();
}

// Places the fitted curve on the same scale as Positions, the largest sample on row 0 and the
// smallest on row h. With samples from 2 to 10 and h 80, a value of 4 lands on (10 - 4) * 80 / 8 =
// 60. With minimum set the curve is a dip down from high, otherwise a peak up from low.
void CHistoryView::SetFit(uint32_t count, double amplitude, double mean, double sigma, bool minimum, double low,
                          double high) {
  fitYs.clear();
  const std::vector<double> v = Values();
  if (v.empty() || count == 0 || sigma == 0) return InvalidateView();
  if (count > v.size()) count = uint32_t(v.size());
  double mx = v[0], mn = v[0];
  for (double d : v) mx = d > mx ? d : mx, mn = d < mn ? d : mn;
  const int32_t h = rect.height;
  for (uint32_t j = 0; j < count; ++j) {
    const double g = std::exp(-(j - mean) * (j - mean) / (2 * sigma * sigma));
    const double value = minimum ? high - amplitude * g : low + amplitude * g;
    fitYs.push_back(mx == mn ? h / 2 : int32_t(std::lround((mx - value) * h / (mx - mn))));
  }
  InvalidateView();
}

void CHistoryView::Append(double value) {
  // Without a size from NewRect, two slots hold just the latest sample.
  if (ring.empty()) ring.assign(2, 0);
  const uint32_t c = uint32_t(ring.size());
  ring[head] = value;
  head = (head + 1) % c;
  // The new sample may change the scale and shifts the others, so the old curve no longer lies
  // over them.
  fitYs.clear();
  // The ring keeps one slot free: full, the oldest goes.
  if (head == tail) tail = (tail + 1) % c;
  Positions();
  InvalidateView();
}

void CHistoryView::Positions() {
  const std::vector<double> v = Values();
  ys.assign(v.size(), 0);
  if (v.empty()) return;
  double mx = v[0], mn = v[0];
  for (double d : v) mx = d > mx ? d : mx, mn = d < mn ? d : mn;
  const int32_t h = rect.height;
  for (size_t i = 0; i < v.size(); ++i)
    ys[i] = mx == mn ? h / 2 : int32_t(std::lround((mx - v[i]) * h / (mx - mn)));
  // This is the row of the newest sample, not its value; -1 stands for no sample.
  newest = ys[0];
}

void CHistoryView::PaintView(vgr::CDeviceContext* dc) {
  const uint32_t paper = dc->GetGCPaperColor();
  dc->SetGCPaperColor(0xFF000000);
  dc->Rectangle(0, 0, rect.width, rect.height);
  dc->SetGCPaperColor(paper);
  if (ys.empty()) return;
  std::vector<int32_t> xs(ys.size());
  // The newest sample sits at the right edge and older ones run to the left.
  for (size_t i = 0; i < ys.size(); ++i) xs[i] = rect.width - 1 - int32_t(i);
  dc->SetGCInkColor(0xFF7F7F7F);
  for (size_t i = 0; i < ys.size(); ++i) dc->Line(xs[i], rect.height - 1, xs[i], ys[i]);
  dc->SetGCInkColor(0xFFFFFFFF);
  // A line needs two points, so a single sample is drawn as a dot.
  if (ys.size() > 1)
    dc->PolyLine(uint32_t(ys.size()), xs.data(), ys.data());
  else
    dc->Plot(xs[0], ys[0]);
  if (fitYs.size() > 1) {
    // Oldest first: the j-th fitted sample is the (count - 1 - j)-th newest.
    const size_t n = fitYs.size();
    std::vector<int32_t> fx(n);
    for (size_t j = 0; j < n; ++j) fx[j] = rect.width - 1 - int32_t(n - 1 - j);
    dc->SetGCInkColor(0xFF00FF00);
    dc->PolyLine(uint32_t(n), fx.data(), fitYs.data());
  }
}

void CBoldStaticText::PaintView(vgr::CDeviceContext* dc) {
  // The font has to be set before the base class draws the text.
  dc->SetGCFont(vfont::CaptionFont);
  vcont::CStaticText::PaintView(dc);
}

}  // namespace qcamtool
