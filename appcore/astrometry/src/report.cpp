// The text report of the named stars: one fixed-column line per star with
// the mid-exposure date and the measured position.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "astrometry/astrometry.h"
#include "astrometry/starsheet.h"
#include "fits/coords.h"
#include "image/stars.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "shell/icons.h"
#include "runlib/os.h"
#include "textdoc/textview.h"
#include "views/vdata.h"
#include "win/sync.h"

namespace qamtool {

void ReportDate(const qimg::CPixels* image, uint32_t high, char* text) {
  if (image->ExposureBegin.wYear == 0 || image->ExposureEnd.wYear == 0) {
    std::snprintf(text, high + 1, "0000 00 00.00000");
    return;
  }
  const double jd = (os::SystemTimeToJD(image->ExposureBegin) + os::SystemTimeToJD(image->ExposureEnd)) / 2;
  // The fraction of the day is rounded to the five printed decimals first, so
  // that the last moments of a day carry into the next (and into the next
  // month and year) instead of printing a day 32.
  double midnight = std::floor(jd - 0.5) + 0.5;
  double fraction = std::round((jd - midnight) * 1e5);
  if (fraction >= 1e5) midnight += 1, fraction -= 1e5;
  SYSTEMTIME t{};
  os::JDToSystemTime(midnight + 0.5 / 86400.0, &t);  // half a second in: the day itself, whatever the rounding
  std::snprintf(text, high + 1, "%04u %02u %02u.%05.0f", unsigned(t.wYear), unsigned(t.wMonth), unsigned(t.wDay),
                fraction);
}

void ReportLine(const qcat::CStarTreeElem* star, const char* date, uint32_t high, char* line) {
  // The name takes the first 12 bytes, cut before a character it would split,
  // so that the fields after it keep their byte columns.
  char name[13];
  CopyUTF8(12, name, star->Name);
  const size_t columns = std::strlen(name);
  char ra[32], dec[32];
  qcat::RAToStr(star->RA, sizeof ra - 1, ra, qcat::cfBlanks);
  qcat::DecToStr(star->Dec, sizeof dec - 1, dec, qcat::cfBlanks);
  std::snprintf(line, high + 1, "%s%*s  C%s %s %s%9s", name, int(12 - columns), "", date, ra, dec, "");
}

void CAstrometryWindow::CreateTextReport() {
  auto* doc = new textdoc::CTextView;
  vcom::CRect r;
  r.Init(0, 0, 640, 480);
  doc->Init(r);
  if (qimg::CImageView* v = ActiveView(); v && v->Pixels) {
    qimg::CPixels* p = v->Pixels;
    char date[32];
    ReportDate(p, sizeof date - 1, date);
    EnterCriticalSection(&p->Lock);
    vtree::CAVLTreeElem2* e = nullptr;
    for (bool ok = p->Stars.GetFirst1(&e); ok; ok = p->Stars.GetNextElem1(e, &e)) {
      auto* s = static_cast<qcat::CStarTreeElem*>(e);
      if (!s->Name[0]) continue;
      char line[160];
      ReportLine(s, date, sizeof line - 1, line);
      doc->InsertLine(uint32_t(std::strlen(line)), line, 0xFFFFFFFFu);
    }
    LeaveCriticalSection(&p->Lock);
  }
  r.Init(rect.left, rect.top, 640, 480);
  vdata::CDataWindow* w = vdata::GetDataWindow(doc, r, 0);
  if (!w) {
    doc->Done();
    delete doc;
    return;
  }
  report = w;
  w->SetWinIcon(appcore::wiconBigReport, appcore::wiconSmallReport);
  if (view::PBackground) view::PBackground->Register(w);
  w->Show();
  w->Select();
}

}  // namespace qamtool
