// The "New FITS Header" window (tool 6): which optional cards new images
// carry and the observer's values for them.
#pragma once

#include <cstdint>

#include "shell/toolwin.h"
#include "runlib/types.h"
#include "views/vcont.h"

namespace qtool {

constexpr uint32_t NewFITSTool = 6;
enum : uint32_t { cmLocationFromGPS = 19013, cmLocationFromTelescope = 19900 };

// Where a row's box keeps its value.
enum TNewFITSField : uint32_t {
  nfNone, nfRA, nfDec, nfObject, nfTelescope, nfInstrument, nfObserver, nfObservatory, nfOrigin,
  nfPixelWidth, nfPixelDepth, nfFocalLength, nfLongitude, nfLatitude, nfElevation,
};

class CNewFITSHeader : public CToolWindow {
 public:
  struct TRowControls {
    vcont::CCheckBox* check = nullptr;
    vcont::CEditBox* edit = nullptr;       // text rows
    vcont::CRealCountBox* real = nullptr;  // number rows
    uint32_t bit = 0;
    BOOLEAN automatic = FALSE;  // a bit of "Auto Update Headers"
    TNewFITSField field = nfNone;
  };
  static constexpr uint32_t RowCount = 37;
  TRowControls rows[RowCount];
  vcont::CButton* gpsButton = nullptr;
  vcont::CButton* telescopeButton = nullptr;
  view::CScroller* scroller = nullptr;
  view::CNodeView* panel = nullptr;

  void Init();
  void Done() override;
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Apply();
  // The boxes automatic refreshes change, again from the settings.
  void Update();
  // The row of a keyword or automatic row's text; null when none.
  TRowControls* Row(const char* label);
  void AddKeywordRow(const char* keyword, uint32_t bit, const char* hint);
  void AddRealRow(const char* keyword, uint32_t bit, TNewFITSField field);
  void AddTextRow(const char* keyword, uint32_t bit, TNewFITSField field);
  void AddAutoRow(const char* text, uint32_t bit);

 private:
  uint32_t rowCount_ = 0;
  int32_t y_ = 0;
  int32_t openedHeight_ = 0;  // the client height it was opened with
  TRowControls& NextRow(const char* text, uint32_t bit, BOOLEAN automatic);
  void ShowField(TRowControls& r);
  void UpdateButtons();
  void ReadGPS();
  void ReadTelescope();
};

}  // namespace qtool
