// New images into windows, sets and files.
#include "qcamtool/newpixels.h"

#include <sys/stat.h>

#include <cstdio>

#include "appcore/tavo.h"
#include "qimg/pixels.h"
#include "qimgset/imageset.h"
#include "qtool/toolwin.h"
#include "views/vdlg.h"
#include "views/vstock.h"

namespace qcamtool {

// Passes one new image on to a window, an image set and a file, in that order, as the flags ask.
// The window and the set each get a reference of their own, counted before the handover. Without a
// window, the image's properties are calculated here. The result is FALSE for a missing image or
// application, a declined overwrite or a failed save; whatever was displayed or added before that
// stays.
BOOLEAN HandleNewPixels(qimg::CPixels* image, BOOLEAN display, BOOLEAN replaceSelected, BOOLEAN addToSet,
                        vcont::CComboBox* setList, BOOLEAN save, uint32_t pathHigh, const char* path,
                        BOOLEAN overwrite, BOOLEAN photometry, uint32_t viewFlags) {
  (void)replaceSelected;  // the camera windows' choice; no camera window re-uses one yet
  (void)photometry;
  (void)viewFlags;
  appcore::CTAVO* app = appcore::PTAVO;
  if (!image || !app) return FALSE;
  if (display) {
    ++image->RefCount;  // the window's
    app->OpenImageWindow(image);
  } else {
    image->CalculateNewProperties();
  }
  if (addToSet && setList) {
    void* set = nullptr;
    qtool::GetAdrFromCombo(setList, &set);
    if (set) {
      ++image->RefCount;  // the set's
      static_cast<qimgset::CImageSet*>(set)->AddPixels(image);
    }
  }
  BOOLEAN result = TRUE;
  if (save && path && *path) {
    struct stat st;
    // Unlike stat, lstat does not follow links, so a link whose target is missing also counts as
    // an existing file.
    if (!overwrite && lstat(path, &st) == 0) {
      if (vdlg::DoMessageBox(app, 2, vdlg::mbYesNo, 1, 0, "File exists", "File of this name exists:", path,
                             "Overwrite this file?", vstock::piQMarkBlue32) != vdlg::anYes)
        return FALSE;
    }
    result = image->SaveFITS(pathHigh, path);
  }
  return result;
}

}  // namespace qcamtool
