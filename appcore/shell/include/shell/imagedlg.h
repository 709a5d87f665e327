// The shell's small image dialogs (new image, raw import, fill, name) and
// the size of an image on the clipboard. Each is built by its Init, run with
// RunModal(2) (4 means OK) and destroyed with Done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runlib/types.h"
#include "views/vcont.h"
#include "views/vwin.h"

namespace qimg {
class CPixels;
}

namespace appcore {

class CTAVO;

// An OK/Cancel dialog that releases the controls it made.
class CImageDialog : public vwin::COKCancelDialog {
 public:
  void Done() override;

 protected:
  template <class T>
  T* Keep(T* v) {
    Register(v);
    made_.push_back(v);
    return v;
  }
  // A label at (x, y) as wide as the gap to the control it names.
  vcont::CSelectableText* Label(int32_t x, int32_t y, int32_t width, const char* text, view::CView* bound);
  vcont::CStaticText* Text(int32_t x, int32_t y, int32_t width, const char* text);
  // Lines of a paragraph one under the other.
  void Paragraph(int32_t x, int32_t y, int32_t width, const std::vector<std::string>& lines);
  vcont::CCardinalCountBox* Count(int32_t x, int32_t y, uint64_t value, uint64_t minimum, uint64_t maximum,
                                  int32_t width = 80);
  // OK (the default button) at (8, y), Cancel at (96, y).
  vcont::CButton* Buttons(int32_t y);

 private:
  std::vector<view::CView*> made_;
};

class CNewImageDialog : public CImageDialog {
 public:
  vcont::CIntegerCountBox* widthBox = nullptr;
  vcont::CIntegerCountBox* heightBox = nullptr;
  vcont::CRadioButton* bits16 = nullptr;
  vcont::CRadioButton* bits32 = nullptr;
  vcont::CCheckBox* colour = nullptr;
  void Init(int32_t width, int32_t height, int32_t pixelType, bool colour);
};

// The pixel types of the raw import, in the order of its combo box (from 1).
struct TRawPixelType {
  const char* text;
  uint32_t fileBytes;   // per sample in the file
  uint32_t imageBytes;  // per pixel of the image
  int64_t offset;
  bool floating;
};
extern const TRawPixelType RawPixelTypes[7];

class CImportRawImageDialog : public CImageDialog {
 public:
  uint32_t fileSize = 0;
  vcont::CCardinalCountBox* widthBox = nullptr;
  vcont::CCardinalCountBox* heightBox = nullptr;
  vcont::CComboBox* pixelType = nullptr;
  vcont::CRadioButton* littleEndian = nullptr;
  vcont::CRadioButton* bigEndian = nullptr;
  vcont::CEditBox* dataSizeBox = nullptr;
  vcont::CEditBox* fileSizeBox = nullptr;
  vcont::CButton* ok = nullptr;
  void Init(uint32_t fileSize);
  void ReceiveEvent(vcore::TEvent* event) override;
  // Data size = bytes per sample x height x width; shown when not 0, and OK
  // is enabled exactly when it equals the file size.
  void Recompute();
};

class CFillAreaDialog : public CImageDialog {
 public:
  vcont::CCardinalCountBox* valueBox = nullptr;
  void Init(uint32_t pixelType);
};

class CFillColorAreaDialog : public CImageDialog {
 public:
  vcont::CCardinalCountBox* redBox = nullptr;
  vcont::CCardinalCountBox* greenBox = nullptr;
  vcont::CCardinalCountBox* blueBox = nullptr;
  void Init(uint32_t pixelType);
};

class CGetNameDialog : public CImageDialog {
 public:
  vcont::CEditBox* edit = nullptr;
  char name[64] = {};  // the caller may preset it
  void Init(uint32_t high, const char* title);
  // On OK the edited text becomes the name.
  uint32_t Exec() override;
};

// The size and kind of the image on the clipboard; FALSE (with 192 x 160,
// 16-bit, monochrome, or what was read before the problem) when there is none.
BOOLEAN GetClipboardWD(int32_t* width, int32_t* height, int32_t* pixelType, bool* colour);

// The commands (new image 10010, raw import 10000, fill 10020).
void NewImageCommand(CTAVO* app);
void ImportRawCommand(CTAVO* app);
void FillCommand(CTAVO* app);

// Reads a raw file into a new image of the type (position from 1 in
// RawPixelTypes); unsigned samples keep their values. FALSE, with no image,
// on a short read.
BOOLEAN ReadRawImage(int fd, uint32_t type, bool bigEndian, qimg::CPixels* image);

}  // namespace appcore
