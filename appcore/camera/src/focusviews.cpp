// The focus page's views.
#include "camera/focusviews.h"

#include <cmath>
#include <cstdio>

#include "image/lmfit.h"
#include "image/pixels.h"
#include "views/vfont.h"
#include "views/vgr.h"

namespace qcamtool {

void CProfileView::Clear() {
  for (auto& p : profiles) p.clear();
  low = high = 0;
  maxValue = 0;
  maxX = maxY = 0;
  amplitude = centre = sigma = fwhm = 0;
  for (auto& l : labels) l[0] = 0;
  InvalidateView();
}

void CProfileView::Measure(const qimg::CPixels* image, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!image || !image->Data || image->BytesPerPixel != 2) return;
  const int32_t W = image->Width, H = image->Depth;
  if (x < 0) x = 0;
  if (width > W - x) width = W - x;
  if (height > H) height = H;
  const int32_t rowFrom = H - y - height, rowTo = H - y - 1;
  if (width <= 0 || height <= 0 || rowFrom < 0 || rowTo >= H) return;
  const auto* p = static_cast<const uint16_t*>(image->Data);
  maxValue = 0;
  maxX = x, maxY = rowFrom;
  for (int32_t r = rowFrom; r <= rowTo; ++r)
    for (int32_t c = x; c < x + width; ++c)
      if (p[size_t(r) * W + c] > maxValue) maxValue = p[size_t(r) * W + c], maxX = c, maxY = r;
  profiles[2] = profiles[1];
  profiles[1] = profiles[0];
  profiles[0].assign(size_t(width), 0);
  for (int32_t c = 0; c < width; ++c) profiles[0][size_t(c)] = p[size_t(maxY) * W + x + c];
  low = INT32_MAX, high = INT32_MIN;
  for (auto& pr : profiles)
    for (int32_t v : pr) low = v < low ? v : low, high = v > high ? v : high;
  // The Gaussian over the background-free profile.
  std::vector<double> s(static_cast<size_t>(width), 0.0);
  int32_t minimum = INT32_MAX;
  for (int32_t v : profiles[0]) minimum = v < minimum ? v : minimum;
  for (int32_t c = 0; c < width; ++c) s[size_t(c)] = profiles[0][size_t(c)] - minimum;
  double a = double(maxValue) - minimum, m = maxX - x, sg = 2;
  if (qcat::FitGaussian(0, s.data(), unsigned(width), &a, &m, &sg)) {
    amplitude = a, centre = m, sigma = std::fabs(sg);
  } else {
    amplitude = centre = sigma = 0;
  }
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
  if (high <= low) return;
  static const uint32_t colours[3] = {0xFF00FFFF, 0xFF008080, 0xFF004040};
  for (int i = 2; i >= 0; --i) {
    const std::vector<int32_t>& pr = profiles[i];
    if (pr.size() < 2) continue;
    std::vector<int32_t> xs(pr.size()), ys(pr.size());
    for (size_t c = 0; c < pr.size(); ++c) {
      xs[c] = int32_t(c * size_t(rect.width - 1) / (pr.size() - 1));
      ys[c] = rect.height - 1 - int32_t(int64_t(pr[c] - low) * (rect.height - 1) / (high - low));
    }
    dc->SetGCInkColor(colours[i]);
    dc->PolyLine(uint32_t(pr.size()), xs.data(), ys.data());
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
  return c ? (head + c - tail) % c : 0;
}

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
  if (ring.empty()) ring.assign(2, 0);
  const uint32_t c = uint32_t(ring.size());
  ring[head] = value;
  head = (head + 1) % c;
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
  newest = ys[0];
}

void CHistoryView::PaintView(vgr::CDeviceContext* dc) {
  const uint32_t paper = dc->GetGCPaperColor();
  dc->SetGCPaperColor(0xFF000000);
  dc->Rectangle(0, 0, rect.width, rect.height);
  dc->SetGCPaperColor(paper);
  if (ys.empty()) return;
  std::vector<int32_t> xs(ys.size());
  for (size_t i = 0; i < ys.size(); ++i) xs[i] = rect.width - 1 - int32_t(i);
  dc->SetGCInkColor(0xFF7F7F7F);
  for (size_t i = 0; i < ys.size(); ++i) dc->Line(xs[i], rect.height - 1, xs[i], ys[i]);
  dc->SetGCInkColor(0xFFFFFFFF);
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
  dc->SetGCFont(vfont::CaptionFont);
  vcont::CStaticText::PaintView(dc);
}

}  // namespace qcamtool
