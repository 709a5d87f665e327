// The script editor (tool 9): a text view with its menu and status bar in a
// resizable tool window. No menu item opens it; it comes back when it was
// open at the last exit.
#pragma once

#include <cstdint>

#include "shell/toolwin.h"
#include "textdoc/textview.h"
#include "views/vdata.h"

namespace qocltool {

constexpr uint32_t OCLEditorTool = 9;

class COCLEditor : public qtool::CToolWindow {
 public:
  textdoc::CTextView* text = nullptr;

  COCLEditor();
  void Init();
  BOOLEAN CreatePeerWindow() override;
  void CreateInterior() override;
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;
  // Unsaved text: asks whether to save it first (Cancel keeps the window).
  BOOLEAN CanClose() override;
  void Done() override;

 private:
  vdata::CDataContainer* container_ = nullptr;
};

// Counted: the first call starts the text views, the framework modules it
// uses and the core library's.
void Init_();

}  // namespace qocltool
