// The image-set module's counted initialisation.
#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/pixelslist.h"
#include "views/vcont.h"
#include "views/vwin.h"

namespace qimgset {

namespace {
int initCount = 0;
}

void Init_() {
  if (initCount++) return;
  vcont::Init_();
  vwin::Init_();
  qimg::Init_();
  appcore::Init_();
}

}  // namespace qimgset
