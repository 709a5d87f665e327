// Printing of data views into PDF files (QPdfWriter): each print page of the
// view is painted off-screen at the page's size and placed on a PDF page.
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>
#include <cstring>

#include "basetools/vlist.h"
#include "views/vdata.h"
#include "views/vdlg.h"

namespace {

// high counts the characters before the terminating zero, so the buffer must hold high + 1 bytes;
// a longer message is cut, and a null text drops it.
void Err(uint32_t high, char* text, const char* what) {
  if (text) snprintf(text, size_t(high) + 1, "%s", what);
}

// A cancelled file dialog and a failure both return 0; they differ in that a failure also writes
// errText.
BOOLEAN Print(vdata::CDataView* v, const char* path, uint32_t errHigh, char* errText) {
  char chosen[1024];
  if (!path) {
    vlist::CList masks;
    vdlg::AddFileMask(&masks, "PDF files (*.pdf)", "*.pdf");
    snprintf(chosen, sizeof chosen, "%s.pdf", v->fileName[0] ? v->fileName : "document");
    uint32_t a = vdlg::GetOutFileName(v, "Print to PDF", sizeof chosen - 1, chosen, &masks, nullptr, 1);
    masks.DisposeList();
    if (a != vdlg::anOK) return 0;  // cancelled: nothing to report
    path = chosen;
  }
  QPdfWriter writer(QString::fromUtf8(path));
  // At 96 dpi a writer unit is 1/96 inch, so A4 less the 15 mm margins gives the view about 680 by
  // 1009 units.
  writer.setResolution(96);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
  writer.setTitle(QString::fromUtf8(v->dataName));
  QPainter painter;
  if (!painter.begin(&writer)) {
    Err(errHigh, errText, "Cannot write the PDF file");
    return 0;
  }
  const int w = writer.width(), h = writer.height();
  // Printing resizes and scrolls the live view itself, so its rectangle and position are kept here
  // and put back after the last page.
  vcom::CRect savedRect = v->rect;
  vdata::TLogCoord savedPos = v->logPos;
  v->SetPrinting(1);
  v->SetDocumentPrinting(1);
  vcom::CRect page;
  page.Init(0, 0, w, h);
  v->NewRect(page);
  bool ok = true;
  uint32_t pages = 0;
  if (v->FirstPrintPage()) {
    do {
      // The writer opens with its first page ready, so a new one is asked for from the second
      // round on.
      if (pages && !writer.newPage()) {
        ok = false;
        break;
      }
      vgr::CGDIMemoryContext mem;
      if (!mem.Init(nullptr, w, h, v->gc)) {
        ok = false;
        break;
      }
      mem.dc->InitRect(page, v);
      mem.dc->SetClipRect(page);
      v->NewLogPos(v->printPos);
      v->Paint(mem.dc);
      const uint32_t* bits = mem.Bits();
      // QImage borrows the bits without copying them, so the drawing has to come before
      // mem.Done().
      if (bits) painter.drawImage(QPoint(0, 0), QImage(reinterpret_cast<const uchar*>(bits), w, h, QImage::Format_ARGB32));
      mem.Done();
      ++pages;
    } while (pages < 10000 && v->NextPrintPage());
  }
  // Ending the painter completes the file, which the size test below depends on.
  painter.end();
  v->SetDocumentPrinting(0);
  v->SetPrinting(0);
  v->NewRect(savedRect);
  v->NewLogPos(savedPos);
  v->InvalidateView();
  QFileInfo fi(QString::fromUtf8(path));
  if (!ok || !fi.exists() || fi.size() == 0) {
    Err(errHigh, errText, "Cannot write the PDF file");
    return 0;
  }
  return 1;
}

const vdata::TPrintBackend kPrint = {Print};

struct Register {
  Register() { vdata::SetPrintBackend(&kPrint); }
} gRegister;

}  // namespace
