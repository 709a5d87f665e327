// The variable-star index query: the request is built on the GUI thread, one
// worker fetches the answer into a buffer of its own and posts 1228; the
// answer places the listed stars on the shown image and labels them on every
// image of the list.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/tavo.h"
#include "internal.h"
#include "net/fetch.h"
#include "fits/coords.h"
#include "image/stars.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/sheets.h"
#include "win/message.h"

namespace qpmtool {

// A lookup is two steps on the GUI thread with a fetch between them. StartVSXQuery checks the
// shown image, fills a TVSXQuery and starts its thread; VSXQueryThread posts the result code and
// serial; HandleVSXAnswer joins the thread, frees the query and passes the text to Answered for
// parsing and matching. A non-null pane->Query means a query is pending, and EndVSXQuery cancels
// it. MarkVSXStars and ClearVSXStars keep the label texts and the star arrays of the images in
// step: entry i of one belongs to entry i of the other.
TVSXTimeouts VSXTimeouts;

namespace {

uint32_t Len(const char* s) { return uint32_t(std::strlen(s)); }

void Message(appcore::TMessageType type, const char* l1, const char* l2, const char* l3 = nullptr) {
  if (appcore::CTAVO* app = appcore::PTAVO)
    app->Message(type, Len(l1), l1, l2 ? Len(l2) : 0, l2, l3 ? Len(l3) : 0, l3);
}


bool LoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // The prefix alone is not enough: a name such as 127.host starts the same way but is refused at
  // its first letter by the loop below.
  if (host.compare(0, 4, "127.") != 0) return false;
  for (char c : host)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The server setting as scheme, host and optional port: 0, or 5 when it is no
// such text or names plain http to a host that is not this machine.
int ServerBase(const char* setting, std::string* base, bool* http) {
  std::string s = setting;
  while (!s.empty() && s.back() == '/') s.pop_back();
  *http = s.compare(0, 7, "http://") == 0;
  const size_t start = *http ? 7 : s.compare(0, 8, "https://") == 0 ? 8 : 0;
  if (!start || s.size() == start) return net::fetchSetup;
  std::string hostPort = s.substr(start);
  for (char c : hostPort) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return net::fetchSetup;
  }
  std::string host = hostPort;
  const size_t close = host.rfind(']');
  const size_t colon = host.rfind(':');
  // A colon separates a port only when it follows the closing bracket: "[::1]:8080" is cut to
  // "[::1]", while "[::1]" keeps its inner colons.
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) host.resize(colon);
  if (host.empty() || (*http && !LoopbackHost(host))) return net::fetchSetup;
  *base = s;
  return net::fetchOK;
}

// What the GUI thread checks before a query starts: 0 or the result code.
int Preconditions(qimg::CPixels* p) {
  if (!p) return 1;
  // An RA of -1 and a Dec of 91 lie outside the valid ranges and mark a centre that is not set,
  // which counts as no solution.
  if (!p->Astrometry || p->Astrometry->Empty() || p->RA == -1.0 || p->Dec == 91.0) return 2;
  if (!p->Photometry) return 3;
  return 0;
}

void Report(int code) {
  const char* first = "Cannot lookup stars in VSX.";
  switch (code) {
    case 1: return Message(appcore::mtError, first, "No selected image");
    case 2: return Message(appcore::mtError, first, "No astrometry solution of selected image");
    case 3: return Message(appcore::mtError, first, "No photometry performed on selected image");
    case 4:
    case 5:
    case 6: return Message(appcore::mtError, first, "VSX lookup requires Internet connection.");
    default:
      if (code >= 7 && code <= 12) Message(appcore::mtError, first, "VSX server not accessible.", "Try again later.");
      return;
  }
}

void Answered(CPhotometryPane* pane, const std::string& answer) {
  appcore::CTAVO* app = appcore::PTAVO;
  vlist::CList stars;
  ParseVSXResults(answer.data(), answer.size(), app ? app->settings.Photometry.VSXLimitMag : 100.0, &stars);
  const uint32_t n = stars.count;
  if (!n) return Message(appcore::mtInfo, "VSX query completed.", "There is no star in VSX within this field.");
  qimg::CImageView* v = pane->ImageView;
  const uint32_t mode = v->Mode;
  // The matching runs with the view in normal mode, whatever role button is down; the saved mode
  // is put back after the loop.
  v->Mode = (v->Mode & ~uint32_t(rmAllRoles)) | rmNormal;
  CVSXStar* s = nullptr;
  bool more = stars.GetFirst(&s);
  while (more) {
    char lines[3][80];
    qcat::CStarTreeElem* found = nullptr;
    if (pane->SelectStarByCoordinates(s->Coordinates, FALSE, FALSE, &found, lines) && found) {
      s->Found = found;
      more = stars.GetNext(&s);
    } else {
      // After Remove the loop asks for the active element instead of the next one, so the star
      // following a dropped one is not skipped. The record has left the list and must be deleted
      // here.
      stars.Remove();
      delete s;
      more = stars.GetActive(&s);
    }
  }
  v->Mode = mode;
  const uint32_t m = stars.count;
  if (app) {
    if (m) {
      MarkVSXStars(pane->List, &stars);
      app->settings.Main.PaintOptions |= 128;
    } else {
      app->settings.Main.PaintOptions &= ~128;
    }
    app->BroadcastNotification(nullptr, qimg::ntPaintOptions);
  }
  char l2[64], l3[64];
  std::snprintf(l2, sizeof l2, "%u stars from this field found in VSX.", n);
  std::snprintf(l3, sizeof l3, "%u stars from VSX matched and marked.", m);
  Message(appcore::mtInfo, "VSX query completed.", l2, l3);
  // The records can go now: MarkVSXStars has written the labels to its own buffer and kept
  // pointers to tree stars, not to records.
  stars.DisposeList();
}

}  // namespace

void VSXQueryThread(TVSXQuery* q) {
  net::TFetchRequest r;
  r.url = q->Url;
  r.userAgent = "TAVO";
  r.caFile = q->CAFile;
  r.allowHttp = q->AllowHttp;
  r.connectTimeoutMs = VSXTimeouts.Connect;
  r.stallTimeoutMs = VSXTimeouts.Stall;
  r.totalTimeoutMs = VSXTimeouts.Total;
  r.cancel = &q->Cancel;
  q->Code = net::Fetch(r, &q->Answer, &q->Error);
  // The last touch of anything shared: the pane owns q and joins this thread.
  if (!q->Cancel.load()) PostMessageA(q->Window, WM_VSXQUERY, WPARAM(q->Code), LPARAM(q->Serial));
}

void StartVSXQuery(CPhotometryPane* pane) {
  if (pane->Query) return;
  appcore::CTAVO* app = appcore::PTAVO;
  qimg::CPixels* p = pane->ImageView ? pane->ImageView->Pixels : nullptr;
  if (int code = Preconditions(p)) return Report(code);
  const appcore::TPhotometrySettings& ps = app->settings.Photometry;
  if (!ps.VSXServer[0]) return Report(net::fetchConnect);
  std::string base;
  bool http = false;
  if (ServerBase(ps.VSXServer, &base, &http) != net::fetchOK) return Report(net::fetchSetup);
  char path[256];
  VSXRequestPath(p->RA, p->Dec, p->Width, p->Depth, p->SecPixX, p->SecPixY, 255, path);
  // The worker reports by posting to this window, so the handle must exist before the thread
  // starts.
  if (!pane->hwnd && !pane->view::CEventHandler::CreatePeerWindow()) return Report(net::fetchSetup);
  auto* q = new TVSXQuery;
  // The request is completed before the thread starts, because the worker reads these fields
  // without a lock.
  q->Url = base + path;
  q->CAFile = ps.VSXCAFile;
  q->AllowHttp = http;
  q->Window = pane->hwnd;
  q->Serial = ++pane->QuerySerial;
  pane->Query = q;
  q->Thread = std::thread(VSXQueryThread, q);
}

BOOLEAN HandleVSXAnswer(CPhotometryPane* pane, WPARAM code, LPARAM serial) {
  TVSXQuery* q = pane->Query;
  // A late answer of a query that was ended is dropped.
  if (!q || uint32_t(serial) != q->Serial) return TRUE;
  if (q->Thread.joinable()) q->Thread.join();
  const std::string answer = std::move(q->Answer);
  // The query is released before the result is shown, so a new one can start from then on;
  // Answered works on the local text.
  pane->Query = nullptr;
  delete q;
  if (int(code) != 0) {
    Report(int(code));
    return TRUE;
  }
  Answered(pane, answer);
  return TRUE;
}

void EndVSXQuery(CPhotometryPane* pane) {
  TVSXQuery* q = pane->Query;
  if (!q) return;
  // Cancel is set before the join so that the fetch can break off instead of running to its
  // timeouts. A message already posted is dropped by HandleVSXAnswer, which finds no query or
  // another serial.
  q->Cancel.store(true);
  if (q->Thread.joinable()) q->Thread.join();
  pane->Query = nullptr;
  delete q;
}

void MarkVSXStars(CPhotometryListBox* list, vlist::CList* stars) {
  appcore::CTAVO* app = appcore::PTAVO;
  CPhotometryListElem* shown = list->FindShownElem();
  if (!shown || !app || !shown->Pixels->Photometry) return;
  qimg::CPixels* p = shown->Pixels;
  const uint32_t m = stars->count;
  std::vector<CVSXStar*> records;
  for (auto* e = stars->first; e; e = e->next) records.push_back(static_cast<CVSXStar*>(e));
  delete[] app->starLabels;
  // Labels sit in zero-filled slots of 64 bytes, at most 63 characters and the end mark: label 3
  // starts at byte 192.
  app->starLabels = new char[size_t(64) * (m ? m : 1)]();
  app->starLabelsSize = m;
  for (uint32_t i = 0; i < m; ++i) VSXLabel(*records[i], 63, app->starLabels + 64 * i);
  for (auto* e = static_cast<CPhotometryListElem*>(list->Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next)) {
    qimg::CPixels* o = e->Pixels;
    qimg::CPhotometryData* ph = o ? o->Photometry : nullptr;
    if (!ph) continue;
    delete[] ph->Labelled;
    ph->Labelled = new qcat::CStarTreeElem*[m ? m : 1]();
    ph->LabelledCount = m;
    for (uint32_t i = 0; i < m; ++i) {
      qcat::CStarTreeElem* s = records[i]->Found;
      if (o == p) {
        ph->Labelled[i] = s;
        continue;
      }
      double xr = 0, yr = 0, x = 0, y = 0;
      // The star's place on the shown image goes to the common aligned frame and from there, by
      // the other image's inverse, to that image's pixels.
      p->ShiftTransform.Transform(double(s->KeyX), double(s->KeyY), &xr, &yr);
      o->ShiftInverse.Transform(xr, yr, &x, &y);
      qcat::CStarTreeElem* found = nullptr;
      // The bound of 1e9 keeps the rounded values within 32 bits, and NaN or infinity never
      // reaches Round. A star that is not found leaves its entry null, so the later indices still
      // match their labels.
      if (std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1e9 && std::fabs(y) < 1e9 &&
          o->Stars.SearchXY(qcat::Round(x), qcat::Round(y), 3, &found))
        ph->Labelled[i] = found;
    }
  }
}

void ClearVSXStars(CPhotometryListBox* list) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (app) {
    app->starLabelsSize = 0;
    delete[] app->starLabels;
    app->starLabels = nullptr;
  }
  for (auto* e = static_cast<CPhotometryListElem*>(list->Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next))
    if (qimg::CPhotometryData* ph = e->Pixels ? e->Pixels->Photometry : nullptr) {
      ph->LabelledCount = 0;
      delete[] ph->Labelled;
      ph->Labelled = nullptr;
    }
}

}  // namespace qpmtool
