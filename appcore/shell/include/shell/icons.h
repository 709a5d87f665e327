// The toolbar, menu and list icons of the core library. The pictures are drawn
// in code and offered as the library's icon resources; LoadIcons fills the
// exported variables from them once, DoneIcons releases them. Variables stay null
// until loaded (and for a resource that is missing).
#pragma once

#include <cstdint>

#include "views/vgr.h"

namespace appcore {

#define ICON(id, name, label, group, style, tint) \
  extern vgr::TIcon* icon##name;                  \
  extern vgr::TIcon* gicon##name;
#define ICONX(id, name, label, group, style, tint) extern vgr::TIcon* icon##name;
#include "shell/icons_table.inc"
#undef ICON
#undef ICONX

constexpr uint32_t IconCount = 221;
constexpr uint32_t GreyIconCount = 180;
constexpr uint32_t TAVOIconId = 6000;     // 48 x 48
constexpr uint32_t ImageWindowIconId = 4001;  // 16 and 32
constexpr uint32_t SetWindowIconId = 4002;
constexpr uint32_t ReportWindowIconId = 4003;  // 16 and 32

extern vgr::TIcon* iconTAVO;
// Window icons of the image and image-set windows.
extern vgr::TIcon* wiconSmallImage;
extern vgr::TIcon* wiconBigImage;
extern vgr::TIcon* wiconSmallSet;
extern vgr::TIcon* wiconBigSet;
// The text report windows' icon.
extern vgr::TIcon* wiconSmallReport;
extern vgr::TIcon* wiconBigReport;
// Filled by the main program from its own icon; the library neither loads nor
// releases them.
extern vgr::TIcon* wiconBigTAVO;
extern vgr::TIcon* wiconSmallTAVO;
// The image view's cursors: the framework's stock cross and hand (vgr::SetStockMouse).
extern uint32_t wcursorCross;
extern uint32_t wcursorHand;

// One row of the icon list.
struct TIconInfo {
  uint32_t id;
  const char* name;
  vgr::TIcon** icon;
  vgr::TIcon** grey;  // null for the icons without a grey variant
};
const TIconInfo* IconList(uint32_t* count);

// The tool box's icon size on this screen (24 at 96 dpi); the icons are drawn
// at it as well as at 16 and 20.
int32_t IconSizeForScreen();
// Once: offers the pictures as resources of the library and loads every variable.
void LoadIcons();
// Releases every icon the library loaded (not wiconBigTAVO and wiconSmallTAVO).
void DoneIcons();

}  // namespace appcore
