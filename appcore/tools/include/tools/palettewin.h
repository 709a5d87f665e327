// The colour palette tool (tool 23): edits the application's display palettes
// and gives the active image its palette. The colour well serves the
// photometry panes too.
#pragma once

#include <cstdint>

#include "image/palette.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/vtool.h"
#include "views/view.h"

namespace qtool {

constexpr uint32_t PaletteTool = 23;
enum : uint32_t {
  cmPaletteOpen = 193, cmPaletteSave = 195, cmPaletteAppend = 18000, cmPaletteSaveAs = 18001,
  cmPaletteRestore = 18002, cmPaletteAdd = 18003, cmPaletteInsert = 18004, cmPaletteDelete = 18005,
  cmPaletteInterpolate = 18006, cmPaletteRename = 18007,
};

// Palette colours keep red in bits 16-23; the colour dialog and the
// framework want it in bits 0-7.
inline uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16); }

class CColorWell : public view::CView {
 public:
  uint32_t color = 0;  // the dialog's byte order

  CColorWell();
  void PaintView(vgr::CDeviceContext* dc) override;
  void ReceiveEvent(vcore::TEvent* event) override;
};

class CPaletteView : public view::CView {
 public:
  qimg::CPaletteListElem* palette = nullptr;  // not owned

  CPaletteView();
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CPaletteWindow : public CToolWindow {
 public:
  vtool::CToolBox* box = nullptr;
  vcont::CComboBox* combo = nullptr;
  vcont::CSlider* upper = nullptr;
  vcont::CSlider* lower = nullptr;
  CPaletteView* paletteView = nullptr;
  vcont::CStaticText* startField = nullptr;
  vcont::CStaticText* endField = nullptr;
  CColorWell* startWell = nullptr;
  CColorWell* endWell = nullptr;
  vcont::CIconButton* interpolate = nullptr;

  void Init();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void FillComboBox();
  void UpdateColorWells(uint32_t start, uint32_t end);
  void UpdateWindowTitle();
  void SelectPalette(qimg::CPaletteListElem* palette);
  // The level range of the sliders, smaller first.
  void Range(uint32_t* start, uint32_t* end) const;

 private:
  char startText_[4] = {}, endText_[4] = {};
  void SlidersMoved();
  void NewEntry(bool insert);
  void Delete();
  void Rename();
  void OpenFile(bool append);
  void Save(bool asNew);
  void Restore();
  void Interpolate();
  // Every open image takes the first palette, which is selected.
  void FirstPaletteToImages();
};

// Palettes taken out of the application's list stay allocated until the
// program ends: images outside the registry (the tools' private copies) may
// still paint with them.
void RetirePalette(qimg::CPaletteListElem* palette);
// Moves every palette of the list there, leaving it empty.
void RetirePalettes(vlist::CList* list);

}  // namespace qtool
