// The light-curve report: the AAVSO Extended Format and the standard report,
// the picture beside it, and the dialog that writes them.
#pragma once

#include <cstdint>
#include <string>

#include "photometry/dialogs.h"
#include "photometry/lightcurve.h"

namespace qpmtool {

// The AAVSO fields kept while the program runs (never in the settings file).
struct TReportFields {
  char StarId[31] = {};  // AAVSO takes 30 characters
  char Filter[32] = {};
  char CName[20] = {};
  double CMag = 100.0;  // 100: not given
  char KName[20] = {};
  double KMag = 100.0;
  char Chart[32] = {};
  char Notes[32] = {};
};
extern TReportFields ReportFields;

// What one report is written from.
struct TReportInput {
  qimg::CPixels* image;  // the shown image
  const TLightCurvePoint* points;
  uint32_t count;
  uint8_t varCmp, varChk, cmpChk;  // the shown curves
  uint8_t aavso;
  uint8_t flux;  // the curve holds flux ratios
  uint8_t heliocentric;
  double helio[5];  // sin and cos of R.A., sin, cos and tan of Dec. of the VAR star
  uint8_t ensemble;  // two or more comparison stars: CMAG is that of no single star
  TReportFields fields;
};

// The report text, CR LF lines.
void FormatReport(const TReportInput& in, std::string* out);
// FALSE, with the reason, for AAVSO fields the published format refuses.
BOOLEAN CheckAAVSOFields(const TReportFields& fields, const char* obsCode, std::string* problem);
// Asks before replacing, writes whole or not at all; FALSE when nothing was written.
BOOLEAN WritePhotometryReport(const TReportInput& in, const char* path, BOOLEAN overwrite);
BOOLEAN SaveReportImage(CPhotometryPane* pane, const char* path, int32_t zoom, uint32_t format, BOOLEAN overwrite);
std::string FormatStarMetadata(qimg::CPixels* image, qcat::CStarTreeElem* star, const char* prefix,
                               const char* label);
double GetVarApertureDiameter(qimg::CPixels* image);
double GetCmpApertureDiameter(qimg::CPixels* image);
double GetChkApertureDiameter(qimg::CPixels* image);
// '/' and control characters of a name part become '_'.
void SanitizeNamePart(char* text);

class CPhotometryReportDialog : public vwin::CWindow {
 public:
  CPhotometryPane* pane = nullptr;
  qtool::CDirNameBox* folder = nullptr;
  vcont::CEditBox* fileName = nullptr;
  vcont::CCheckBox* appendDate = nullptr;
  vcont::CCheckBox* appendTime = nullptr;
  vcont::CCheckBox* appendFilter = nullptr;
  vcont::CCheckBox* convertHJD = nullptr;
  vcont::CRadioButton* standard = nullptr;
  vcont::CRadioButton* aavso = nullptr;
  vcont::CCheckBox* overwrite = nullptr;
  // AAVSO group.
  vcont::CEditBox* obsCode = nullptr;
  vcont::CComboBox* obsType = nullptr;
  vcont::CEditBox* starId = nullptr;
  vcont::CComboBox* filter = nullptr;
  vcont::CEditBox* cname = nullptr;
  CRealBox* cmag = nullptr;
  vcont::CEditBox* kname = nullptr;
  CRealBox* kmag = nullptr;
  vcont::CEditBox* chart = nullptr;
  vcont::CEditBox* notes = nullptr;
  // Standard group.
  vcont::CCheckBox* includeComments = nullptr;
  vcont::CCheckBox* includeMetadata = nullptr;
  vcont::CEditBox* userComment = nullptr;
  vcont::CEditBox* prefix = nullptr;
  vcont::CCheckBox* saveImage = nullptr;
  vcont::CCheckBox* sameName = nullptr;
  vcont::CEditBox* imageName = nullptr;
  vcont::CComboBox* zoom = nullptr;
  vcont::CComboBox* format = nullptr;
  qamtool::COwnedViews owned;
  qamtool::COwnedViews group;

  void Init(CPhotometryPane* pane);
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  void Done() override;
  void BuildAAVSOControls();
  void BuildStandardControls();
  void StoreAAVSOControls();
  void StoreStandardControls();

 private:
  void ReleaseGroup();
  void UpdateStandardEnabling();
  void StoreSettings();
  BOOLEAN ReportPath(std::string* path);
  TReportInput Input();
};

}  // namespace qpmtool
