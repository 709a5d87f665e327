// The find window (tool 18): combo boxes of the open images and of the image
// sets; choosing one brings its window to the front (an image without one
// gets a window).
#pragma once

#include "shell/toolwin.h"
#include "views/vcont.h"

namespace qtool {

constexpr uint32_t FindTool = 18;

class CFindWindow : public CToolWindow {
 public:
  vcont::CComboBox* images = nullptr;
  vcont::CComboBox* sets = nullptr;

  void Init();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void FillImages();
  void FillSets();

 private:
  vcont::CSelectableText* imagesLabel_ = nullptr;
  vcont::CSelectableText* setsLabel_ = nullptr;
};

// Makes the tool factory of the find window known to the application object.
void InstallFindWindow();

}  // namespace qtool
