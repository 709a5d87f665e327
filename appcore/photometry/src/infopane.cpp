// The image information pane under the photometry list: name, mid-exposure
// JD and local time, and the star, alignment and catalogue counts.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/qmsg.h"
#include "catalog/catalog.h"
#include "image/pixels.h"
#include "photometry/photometry.h"
#include "runlib/os.h"
#include "views/vfont.h"
#include "views/vgr.h"

namespace qpmtool {

namespace {

// "n (p%)"; with no stars to divide by, the number alone.
void Count(uint32_t n, uint32_t stars, char* out, size_t size) {
  if (!n) {
    out[0] = 0;
    return;
  }
  if (stars)
    std::snprintf(out, size, "%u (%u%%)", n, uint32_t(uint64_t(n) * 100 / stars));
  else
    std::snprintf(out, size, "%u", n);
}

// The local date and time of a Julian date by the process's time-zone rules.
void LocalDate(double jd, char* out, size_t size) {
  // Whole milliseconds since the Unix epoch, rounded.
  const double ms = std::floor((jd - 2440587.5) * 86400000.0 + 0.5);
  const time_t seconds = time_t(std::floor(ms / 1000));
  const int millis = int(ms - double(seconds) * 1000);
  tm local{};
  if (!localtime_r(&seconds, &local)) {
    out[0] = 0;
    return;
  }
  int n = std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (millis && n > 0 && size_t(n) < size) std::snprintf(out + n, size - size_t(n), ".%03d", millis);
}

}  // namespace

void FillImageInfo(const qimg::CPixels* image, CImageInfoPane* pane) {
  pane->Name[0] = pane->JD[0] = pane->LocalDate[0] = pane->Stars[0] = pane->Aligned[0] = pane->Matched[0] = 0;
  if (!image) return;
  image->GetNameNoPath(sizeof pane->Name, pane->Name);
  const double jd = MidExposureJD(image);
  std::snprintf(pane->JD, sizeof pane->JD, "%.5f", jd);
  LocalDate(jd, pane->LocalDate, sizeof pane->LocalDate);
  const uint32_t stars = image->Stars.count;
  if (stars) std::snprintf(pane->Stars, sizeof pane->Stars, "%u", stars);
  Count(image->MatchedCount, stars, pane->Aligned, sizeof pane->Aligned);
  if (const qcat::CCatalogData* c = image->CatalogData) {
    const uint32_t a = c->PrimaryPairs.count, b = c->SecondaryPairs.count;
    if (a && b) {
      char part[32];
      Count(a > b ? a : b, stars, part, sizeof part);
      const char* pct = std::strchr(part, ' ');
      std::snprintf(pane->Matched, sizeof pane->Matched, "%u+%u%s", a, b, pct ? pct : "");
    } else if (a || b) {
      Count(a ? a : b, stars, pane->Matched, sizeof pane->Matched);
    }
  }
}

CImageInfoPane::CImageInfoPane()
    : ValueColumn(60), TopGap(2), LineHeight(16), Name{}, JD{}, LocalDate{}, Stars{}, Aligned{}, Matched{} {
  SetPixels(nullptr);
}

void CImageInfoPane::SetPixels(qimg::CPixels* image) {
  FillImageInfo(image, this);
  InvalidateView();
}

void CImageInfoPane::PaintView(vgr::CDeviceContext* dc) {
  dc->SetGCInkColor(0xFFFFFFFFu);
  dc->BoxFill(0, 0, rect.width, rect.height, FALSE);
  int32_t y = TopGap;
  if (Name[0])
    OutBoldText(dc, 8, LineHeight, &y, uint32_t(std::strlen(Name)), Name);
  else
    y += LineHeight;
  const char* labels[5] = {qmsg::infoJD, qmsg::infoDate, qmsg::infoStars, qmsg::infoAligned, qmsg::infoMatched};
  const char* values[5] = {JD, LocalDate, Stars, Aligned, Matched};
  // This system's fonts are wider than the labels were made for: the values
  // start right of the widest one.
  int32_t column = ValueColumn;
  if (vfont::TFont* f = gc ? gc->font : vfont::DefaultFont)
    for (const char* l : labels) {
      const int32_t need = 8 + vgr::GetTextW(f, 63, l) + ValueColumn / 10;
      if (need > column) column = need;
    }
  for (int i = 0; i < 5; ++i)
    OutStr(dc, 8, column, LineHeight, &y, uint32_t(std::strlen(labels[i])), labels[i],
           uint32_t(std::strlen(values[i])), values[i]);
}

}  // namespace qpmtool
