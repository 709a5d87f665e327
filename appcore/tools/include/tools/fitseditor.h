// The FITS header editor (tool 5): the active image's header as text, one
// 80-character card per line, applied back to the image after checks that
// keep a saved file readable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/toolwin.h"
#include "textdoc/textview.h"
#include "views/vcont.h"
#include "views/vdata.h"

namespace qimg {
class CPixels;
}

namespace qtool {

constexpr uint32_t FITSEditorTool = 5;
constexpr uint32_t cmApply = 12;

// Checks edited header lines before they are parsed. Lines equal to one of the
// unchanged cards pass the card rules (not the order rules). FALSE with the
// 1-based number of the line at fault and the reason.
BOOLEAN CheckHeaderLines(const std::vector<std::string>& lines, const std::vector<std::string>& unchanged,
                         uint32_t* badLine, std::string* reason);

class CFITSHeaderEditor : public CToolWindow {
 public:
  textdoc::CTextView* text = nullptr;
  vcont::CStaticText* caption = nullptr;
  vcont::CButton* applyButton = nullptr;
  char captionText[128] = {};

  void Init();
  BOOLEAN CreatePeerWindow() override;
  void Done() override;
  void CreateInterior() override;
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Update();
  // TRUE when the text became the image's header.
  BOOLEAN Apply();

 private:
  vdata::CDataContainer* container_ = nullptr;
  qimg::CPixels* image_ = nullptr;   // the image Update showed
  std::vector<std::string> cards_;   // as Update showed them
  void Layout();
  void Fail(const char* text);
};

}  // namespace qtool
