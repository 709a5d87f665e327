// The framework's stock icons: pi* normal, gi* grey (disabled). Made at Init_;
// the size suffix gives the pixels, none means 20 x 20.
#pragma once

#include "views/vgr.h"

namespace vstock {

// Shared pointers to ready-made icons, mostly in normal and grey pairs that suit the icon and
// greyIcon fields of a menu item. Code reads them by name after Init_ has made the icons.
extern vgr::TIcon* piNew;
extern vgr::TIcon* giNew;
extern vgr::TIcon* piNew16;
extern vgr::TIcon* giNew16;
extern vgr::TIcon* piOpen;
extern vgr::TIcon* giOpen;
extern vgr::TIcon* piOpen16;
extern vgr::TIcon* giOpen16;
extern vgr::TIcon* piSave;
extern vgr::TIcon* giSave;
extern vgr::TIcon* piSave16;
extern vgr::TIcon* giSave16;
extern vgr::TIcon* piPrint;
extern vgr::TIcon* giPrint;
extern vgr::TIcon* piPrint16;
extern vgr::TIcon* giPrint16;
extern vgr::TIcon* piCut;
extern vgr::TIcon* giCut;
extern vgr::TIcon* piCut16;
extern vgr::TIcon* giCut16;
extern vgr::TIcon* piCopy;
extern vgr::TIcon* giCopy;
extern vgr::TIcon* piCopy16;
extern vgr::TIcon* giCopy16;
extern vgr::TIcon* piPaste;
extern vgr::TIcon* giPaste;
extern vgr::TIcon* piPaste16;
extern vgr::TIcon* giPaste16;
extern vgr::TIcon* piDelete;
extern vgr::TIcon* giDelete;
extern vgr::TIcon* piDelete16;
extern vgr::TIcon* giDelete16;
extern vgr::TIcon* piFind;
extern vgr::TIcon* giFind;
extern vgr::TIcon* piReplace;
extern vgr::TIcon* giReplace;
extern vgr::TIcon* piStop;
extern vgr::TIcon* giStop;
// No grey twin from here on, so a disabled look for these needs an icon from elsewhere.
extern vgr::TIcon* piInfo;
extern vgr::TIcon* piInfo32;
extern vgr::TIcon* piQMarkBlue;
extern vgr::TIcon* piQMarkBlue32;
extern vgr::TIcon* piEMarkRed;
extern vgr::TIcon* piEMarkRed32;
extern vgr::TIcon* piCheckBoxChecked;
extern vgr::TIcon* piCheckBoxChecked16;
// Unchecked exists in 16 pixels only; a box that switches between both states at one size has to
// pair it with piCheckBoxChecked16.
extern vgr::TIcon* piCheckBoxUnchecked16;

// Must run before a pointer above is read; a copy taken earlier does not follow the change.
void Init_();
void Done_();

}  // namespace vstock
