// The progress meter of the background jobs, with its mirror on the main
// window's taskbar button.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "runlib/types.h"
#include "views/view.h"
#include "win/base.h"

namespace qimgset {

// Taskbar progress states.
constexpr uint32_t TBPF_NOPROGRESS = 0;
constexpr uint32_t TBPF_INDETERMINATE = 1;
constexpr uint32_t TBPF_NORMAL = 2;
constexpr uint32_t TBPF_ERROR = 4;
constexpr uint32_t TBPF_PAUSED = 8;

// The taskbar's progress display of a window. This system has no taskbar
// object: creation fails unless a factory is installed (tests install a
// recorder), and the meter then works without it.
class ITaskbarMirror {
 public:
  virtual void SetProgressState(HWND window, uint32_t state) = 0;
  virtual void SetProgressValue(HWND window, uint64_t completed, uint64_t total) = 0;
  virtual void Release() = 0;

 protected:
  virtual ~ITaskbarMirror() = default;
};
using TTaskbarFactory = ITaskbarMirror* (*)();
// Returns the previous factory; null removes it.
TTaskbarFactory SetTaskbarFactory(TTaskbarFactory factory);
// A new taskbar object, or null when none can be made.
ITaskbarMirror* CreateTaskbarMirror();

class CBarMeter : public view::CView {
 public:
  uint32_t maximum;
  uint32_t value;
  char caption[64];
  int32_t captionX, captionY;
  ITaskbarMirror* taskbar;

  CBarMeter();
  void Init(const vcom::CRect& r, BOOLEAN useTaskbar);
  // The taskbar object alone, for owners that initialise the view themselves.
  void CreateTaskbar();
  void Done() override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;

  void SetText(uint32_t high, const char* text);
  void SetValue(uint32_t v);
  void SetValues(uint32_t max, uint32_t v);
  void IncValue();
  void CalcTextPos();
  void UpdateTaskbarList();
};

// Copies at most capacity - 1 bytes of text (high + 1 at most) into out,
// never ending inside a UTF-8 sequence; out is always terminated.
void CopyCutUTF8(uint32_t capacity, char* out, uint32_t high, const char* text);

}  // namespace qimgset
