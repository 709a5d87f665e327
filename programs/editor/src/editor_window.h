// The editor's main window around one text view.
#pragma once

#include "textdoc/textview.h"
#include "views/vdata.h"
#include "views/vwin.h"

class CEditor : public vwin::CWindow {
 public:
  textdoc::CTextView* view;
  BOOLEAN titleLocked;
  vdata::CDataContainer* container;
  vfont::TFont* font;  // the font read from the registry, released at the end

  CEditor();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void CreateInterior() override;
  void Recreate(const vcom::CRect& size);
};

// Starts the framework modules and the background object (once).
void InitEditorModules();
// Builds the window for the command line (argv[1]: the file to open), registers
// it with the background object and shows it.
CEditor* BuildEditor(int argc, char** argv);
// The program's icon ("DEFAULT_ICON") at 16 or 32 pixels; the editor keeps it.
vgr::TIcon* DefaultIcon(int32_t size);
// The registry key of the editor ("<root>\Text Editor").
void EditorKey(uint32_t high, char* key);
