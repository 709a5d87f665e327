// The framework's standard texts.
#include "views/vmsg_.h"

namespace vmsg_ {

// Holds the standard captions as writable arrays with static storage, filled before any code runs.
// Each array is just as long as its initial text plus the zero, so a longer text cannot be copied
// into it.
char _File[] = "File";
char _FileNew[] = "New";
char _FileOpen[] = "Open...";
char _FileOpenRead[] = "Open Read-only...";
char _FileSave[] = "Save";
char _FileSaveAs[] = "Save As...";
char _FilePrint[] = "Print...";
char _FilePrinterSetup[] = "Printer Setup...";
char _FilePageSetup[] = "Page Setup...";
char _FileExit[] = "Exit";
char _Edit[] = "Edit";
char _EditUndo[] = "Undo";
char _EditRedo[] = "Redo";
char _EditCut[] = "Cut";
char _EditCopy[] = "Copy";
char _EditPaste[] = "Paste";
char _EditDelete[] = "Delete";
char _EditSelectAll[] = "Select All";
char _Search[] = "Search";
char _SearchFind[] = "Find...";
char _SearchReplace[] = "Replace...";
char _Options[] = "Options";
char _Window[] = "Window";
char _Help[] = "Help";
char _Close[] = "Close";
// "Del" and "Ins" are also spellings that ParseShortcut knows; as shortcut text, another wording
// would have to be in its table.
char _Del[] = "Del";
char _Ins[] = "Ins";
char _OK[] = "OK";
char _Cancel[] = "Cancel";
char _Yes[] = "Yes";
char _No[] = "No";
char _Apply[] = "Apply";
char _Error[] = "Error";
char _Warning[] = "Warning";
char _Info[] = "Info";
char _Cascade[] = "Cascade";
char _TileVertically[] = "Tile Vertically";
char _TileHorizontally[] = "Tile Horizontally";

void Init_() {}

}  // namespace vmsg_
