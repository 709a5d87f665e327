// The photometry window's modal dialogs: parameters, colours, tables and the
// task, whose record is handed to the run before the dialog goes.
#include "shell/tavo.h"
#include "image/imageview.h"
#include "photometry/dialogs.h"
#include "photometry/report.h"

namespace qpmtool {

namespace {

template <class D, class... A>
uint32_t Run(A... args) {
  auto* d = new D;
  d->Init(args...);
  const uint32_t r = d->RunModal(2);
  d->Done();
  return r;
}

}  // namespace

BOOLEAN RunWindowDialog(CPhotometryWindow* w, uint32_t command) {
  switch (command) {
    case cmPhotometryParams:
      Run<CPhotometryParamsDialog>();
      return TRUE;
    case cmSetColors:
      if (Run<CSetColorsDialog>() == view::cmOK && w->Pane) w->Pane->ImageView->InvalidateView();
      return TRUE;
    case cmReport:
      Run<CPhotometryReportDialog>(w->Pane);
      return TRUE;
    case cmCSV:
      Run<CPhotometryCSVDialog>(w->Pane);
      return TRUE;
    case cmTaskDialog: {
      auto* d = new CPhotometryTaskDialog;
      d->Init();
      if (d->RunModal(2) == view::cmOK && CheckPhotometryTask(d, &d->task))
        w->Send(vcore::evCommand, cmTaskRun, &d->task);
      d->Done();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace qpmtool
