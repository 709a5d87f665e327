// The camera selection dialogs: every camera of the loaded camera driver
// classes in a tree, with the role each holds; Select gives the dialog's role
// to the chosen camera through the shell, Configure calls the plug-in's own
// configuration, Scan Cameras reloads every camera driver.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/workspace.h"
#include "views/vcont.h"
#include "views/vwin.h"

namespace qcamdrv {
class CDriverClassListElem;
class CDriverInstanceListElem;
}  // namespace qcamdrv

namespace qcamtool {

class CImagerWindow;
class CGuiderWindow;
class CContextWindow;

constexpr uint32_t cmSelectCamera = 11044, cmConfigureCamera = 11045, cmScanCameras = 11046;

enum TCameraRole : uint32_t { crNone = 0, crImaging = 1, crGuiding = 2, crContext = 3 };

// What a tree item stands for: a class and one of its cameras (none for the
// class's own item).
struct TCameraItem {
  qcamdrv::CDriverClassListElem* cls;
  qcamdrv::CDriverInstanceListElem* camera;
};

// The shared icon drawn again at the given size (the shared ones are the tool
// box's), with its grey twin, both the caller's to free; false when it is none
// of the library's.
bool ButtonIcons(const vgr::TIcon* shared, int32_t size, vgr::TIcon** icon, vgr::TIcon** grey);

class CSelectCameraDialog : public vwin::CWindow {
 public:
  uint32_t role = crNone;
  vcont::CCheckBox* autoConnect = nullptr;
  vcont::CEditBox *driverEdit = nullptr, *idEdit = nullptr;
  vcont::CTreeViewer* tree = nullptr;
  vcont::CIconButton *selectButton = nullptr, *configureButton = nullptr, *scanButton = nullptr;
  std::vector<TCameraItem*> items;  // the tree items' references, owned
  std::vector<view::CView*> made;   // the dialog's views, ours to free
  std::vector<vgr::TIcon*> icons;   // the buttons' icons at the button size, ours to free

  explicit CSelectCameraDialog(uint32_t role);
  void Init();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  appcore::TCameraRole& RoleSettings() const;
  const TCameraItem* Selected() const;
  // The surprise stop of the role's window, before its camera changes.
  virtual void StopOwner() {}
  // After a camera took the role.
  virtual void CameraSelected() {}

 protected:
  void SelectionChanged();
  void SelectCamera();
  void ConfigureCamera();
  void ScanCameras();
};

class CSelectImagerDialog : public CSelectCameraDialog {
 public:
  CImagerWindow* owner = nullptr;
  CSelectImagerDialog() : CSelectCameraDialog(crImaging) {}
  void StopOwner() override;
  void CameraSelected() override;
  void ReceiveEvent(vcore::TEvent* event) override;
};

class CSelectGuiderDialog : public CSelectCameraDialog {
 public:
  CGuiderWindow* owner = nullptr;
  CSelectGuiderDialog() : CSelectCameraDialog(crGuiding) {}
  void StopOwner() override;
  void CameraSelected() override;
};

class CSelectContextDialog : public CSelectCameraDialog {
 public:
  CContextWindow* owner = nullptr;
  CSelectContextDialog() : CSelectCameraDialog(crContext) {}
  void StopOwner() override;
  void CameraSelected() override;
};

// Fills the dialog's tree from the shell's camera driver classes.
void FillCameraDescription(CSelectCameraDialog* dialog);

}  // namespace qcamtool
