// The framework's standard texts (menus, buttons). Writable NUL-terminated arrays.
#pragma once

namespace vmsg_ {

// Shared label texts for menus and buttons, declared with open bounds, so sizeof does not work on
// them here and a length has to come from the terminating NUL.
extern char _File[];
extern char _FileNew[];
extern char _FileOpen[];
extern char _FileOpenRead[];
extern char _FileSave[];
extern char _FileSaveAs[];
extern char _FilePrint[];
extern char _FilePrinterSetup[];
extern char _FilePageSetup[];
extern char _FileExit[];
extern char _Edit[];
extern char _EditUndo[];
extern char _EditRedo[];
extern char _EditCut[];
extern char _EditCopy[];
extern char _EditPaste[];
extern char _EditDelete[];
extern char _EditSelectAll[];
extern char _Search[];
extern char _SearchFind[];
extern char _SearchReplace[];
extern char _Options[];
extern char _Window[];
extern char _Help[];
// One array serves all its users: writing to it changes what later readers see, and a new text
// must fit the defined array, NUL included.
extern char _Close[];
extern char _Del[];
extern char _Ins[];
extern char _OK[];
extern char _Cancel[];
extern char _Yes[];
extern char _No[];
extern char _Apply[];
extern char _Error[];
extern char _Warning[];
extern char _Info[];
extern char _Cascade[];
extern char _TileVertically[];
extern char _TileHorizontally[];

void Init_();

}  // namespace vmsg_
