// GIF pictures of the listed images, each beside its image's file.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "shell/message.h"
#include "shell/tavo.h"
#include "imagesets/addlist.h"
#include "image/export.h"
#include "image/pixels.h"
#include "runlib/FIOR.h"
#include "runlib/Storage.h"

namespace qaddtool {

uint32_t CAddListBox::SaveGIFs() {
  uint32_t written = 0;
  std::set<std::string> used;
  for (auto* e = static_cast<qimgset::CPixelsListElem*>(Elements.first); e;
       e = static_cast<qimgset::CPixelsListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    if (!p) continue;
    p->Pin();
    p->SwapIn();
    if (p->Path[0]) {
      char path[260];
      std::snprintf(path, sizeof path, "%s", p->Path);
      FIOR::ChangeExtensionA(sizeof path - 1, path, 3, "gif");
      // Two images of one name (a.fits and a.fit): the second would replace
      // the first's picture.
      if (!used.insert(path).second) {
        appcore::ShowMessage(appcore::mtError, 18, "Cannot create file", uint32_t(std::strlen(path)), path, 51,
                             "Another image of the list was saved under this name");
      } else if (vimage::TBitmapInfoHeader* dib = p->CreateDIB(p->ShiftedData != nullptr, p->Zoom)) {
        // Written whole or not at all; the failures are reported with the path.
        if (qimg::ExportDIBToFile(dib, sizeof path - 1, path, vimage::ifGIF, qimg::ExportOption(vimage::ifGIF)))
          ++written;
        Storage::Free(reinterpret_cast<void**>(&dib));
      }
    }
    p->Unpin();
  }
  char line[64];
  std::snprintf(line, sizeof line, "%u images saved OK", written);
  appcore::ShowMessage(appcore::mtInfo, 19, "Save images as GIFs", uint32_t(std::strlen(line)), line);
  return written;
}

}  // namespace qaddtool
