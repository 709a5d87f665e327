// The camera selection dialogs.
#include "camera/selectcam.h"
#include "camkit.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "devices/camdrv.h"
#include "camera/context.h"
#include "camera/guider.h"
#include "camera/imager.h"
#include "views/vfont.h"
#include "win/module.h"

namespace qcamtool {

namespace {

// Runs the dialogs that give a camera to the imager, the guider or the context window. Init builds
// the controls, and FillCameraDescription turns the application's driver classes into tree nodes
// that point to TCameraItem records owned by the dialog. ReceiveEvent routes tree and button
// events: a new selection refreshes the edit boxes, whose texts SelectCamera later copies into the
// role's settings. SelectCamera calls StopOwner before the driver changes and CameraSelected after
// it, and the derived dialogs use these two to stop and refresh their own window. Configuring and
// scanning stop the camera work of all three windows first and end by rebuilding the tree.
const char* const kTitles[] = {"Select Camera", "Select Imager", "Select Guider", "Select Context"};
// Indexed by role, as kTitles is. Init turns a role above crContext into crNone before it indexes,
// so both tables need an entry for each role up to crContext.
const char* const kAutoTexts[] = {
    "Automatically Connect to Selected Camera Only", "Automatically Connect to Selected Imaging Camera Only",
    "Automatically Connect to Selected Guiding Camera Only", "Automatically Connect to Selected Context Camera Only"};

// The default branch serves the imaging role and a dialog without a role alike.
vgr::TIcon* RoleIcon(uint32_t role, bool grey) {
  switch (role) {
    case crGuiding: return grey ? appcore::giconSelectedGuider : appcore::iconSelectedGuider;
    case crContext: return grey ? appcore::giconSelectedContext : appcore::iconSelectedContext;
    default: return grey ? appcore::giconSelectedCamera : appcore::iconSelectedCamera;
  }
}

// The icon of a camera by the role it holds.
vgr::TIcon* CameraIcon(const qcamdrv::CDriver* d) {
  // The null tests matter: an instance without a driver would otherwise equal a role that has no
  // driver and be shown as holding it. A driver that holds several roles gets the icon of the
  // first match, the imager's before the guider's before the context's.
  appcore::CTAVO* app = appcore::PTAVO;
  if (d && d == app->imagerDriver) return appcore::iconSelectedCamera;
  if (d && d == app->guiderDriver) return appcore::iconSelectedGuider;
  if (d && d == app->contextDriver) return appcore::iconSelectedContext;
  return appcore::iconEmptyCamera;
}

constexpr uint32_t kGreyText = 0xFF7F7F7Fu;

// Either entry point is enough. ConfigureCamera prefers Configure, which takes a numeric id, and
// falls back to ConfigureString, which takes a text id.
bool Configurable(const qcamdrv::CDriverClassListElem* c) { return c && (c->Configure || c->ConfigureString); }

vcont::CTreeViewerTreeElem* Add(vcont::CTreeViewer* tree, vcont::CTreeViewerTreeElem* parent, const char* text,
                                vgr::TIcon* icon, void* data) {
  return tree->AddText(parent, vcont::NoTreeId, uint32_t(strlen(text)), text, icon, icon, data);
}

}  // namespace

// Loads private copies of a shared icon at the given size, each with a detail image of twice that
// size: 16 gives 16 x 16 and 32 x 32. On true the caller owns both icons and must release them
// with vgr::DoneIcon; *grey may still be null, as only the coloured icon is required. A null or
// unlisted shared icon, or a failed load, gives false, and the caller goes on with its shared
// icons.
bool ButtonIcons(const vgr::TIcon* shared, int32_t size, vgr::TIcon** icon, vgr::TIcon** grey) {
  uint32_t count = 0;
  const appcore::TIconInfo* list = appcore::IconList(&count);
  HMODULE module = GetModuleHandleA("appcore.dll");
  for (uint32_t i = 0; shared && i < count; ++i) {
    // The list holds the addresses of the icon variables, so the comparison uses what they contain
    // at the time of the call.
    if (*list[i].icon != shared) continue;
    *icon = vgr::InitResIconNumWD(module, list[i].id, size, size);
    if (!*icon) return false;
    (*icon)->detail = vgr::InitResIconNumWD(module, list[i].id, 2 * size, 2 * size);
    *grey = vgr::InitResGrayIconNumWD(module, list[i].id, size, size);
    if (*grey) (*grey)->detail = vgr::InitResGrayIconNumWD(module, list[i].id, 2 * size, 2 * size);
    return true;
  }
  return false;
}

namespace {

// Null when there is no application object, no imager window or a tool of another class, so
// callers test the result.
CImagerWindow* Imager() {
  return appcore::PTAVO ? dynamic_cast<CImagerWindow*>(appcore::PTAVO->tools[ImagerTool]) : nullptr;
}

}  // namespace

// Starts from nothing each time: the nodes go before the items they point to. A camera's child
// nodes carry the same item as its top node, so picking its serial number picks the camera. The
// old selection and every TCameraItem pointer are invalid afterwards, which is why the callers
// follow up with SelectionChanged.
void FillCameraDescription(CSelectCameraDialog* dlg) {
  vcont::CTreeViewer* tree = dlg->tree;
  tree->DeleteAll();
  for (TCameraItem* i : dlg->items) delete i;
  dlg->items.clear();
  appcore::CTAVO* app = appcore::PTAVO;
  qcamdrv::CDriverClassListElem* c = nullptr;
  char t[256];
  for (BOOLEAN ok = app->cameraClasses.GetFirst(&c); ok; ok = app->cameraClasses.GetNext(&c)) {
    for (vlist::CBListElem* p = c->Instances.first; p; p = p->next) {
      auto* inst = static_cast<qcamdrv::CDriverInstanceListElem*>(p);
      qcamdrv::CDriver* d = inst->Driver;
      const bool info = d && d->InfoRead;
      char id[128];
      if (inst->DeviceText[0])
        snprintf(id, sizeof id, "%s", inst->DeviceText);
      else
        snprintf(id, sizeof id, "%u", inst->DeviceId);
      // Until the camera's information is read it goes by its driver's name.
      char caption[300];
      // The precisions keep the caption whole within its buffer. The longest case is the second
      // form: 8 + 127 + 5 + 127 characters and the closing null make 268 of the 300 bytes.
      if (info)
        snprintf(caption, sizeof caption, "Camera: %.63s, Id: %s", d->Description, id);
      else
        snprintf(caption, sizeof caption, "Camera: %.127s Id: %s", d && d->ClassName[0] ? d->ClassName : c->DriverName,
                 id);
      auto* item = new TCameraItem{c, inst};
      dlg->items.push_back(item);
      vcont::CTreeViewerTreeElem* top = Add(tree, nullptr, caption, CameraIcon(d), item);
      top->font = vfont::CaptionFont;
      // Without the camera's information there is nothing to list below the caption, so the node
      // stays childless.
      if (!info) continue;
      snprintf(t, sizeof t, "Sensor: %.63s", d->SensorName);
      Add(tree, top, t, appcore::iconCamChip, item);
      // Zeroed first, so a parameter the driver does not fill in shows as 0 and not as a random
      // number.
      int32_t w = 0, h = 0, pw = 0, ph = 0;
      d->GetIntegerParameter(1, &w);
      d->GetIntegerParameter(2, &h);
      snprintf(t, sizeof t, "Pixel resolution: %d x %d", w, h);
      Add(tree, top, t, appcore::iconCamResolution, item);
      d->GetIntegerParameter(3, &pw);
      d->GetIntegerParameter(4, &ph);
      // The driver's values are thousandths of a micrometre: 3760 is shown as 3.76.
      snprintf(t, sizeof t, "Pixel size: %.2f x %.2f um", pw / 1000.0, ph / 1000.0);
      Add(tree, top, t, appcore::iconCamPixel, item);
      snprintf(t, sizeof t, "Available filters: %d", d->FilterCount);
      vcont::CTreeViewerTreeElem* filters = Add(tree, top, t, appcore::iconCamFilters, item);
      char name[64];
      uint32_t colour = 0;
      int32_t offset = 0;
      // The list ends where EnumerateFilters returns false; FilterCount is used only for the
      // parent's text. The read modes below work the same way.
      for (uint32_t i = 0; d->EnumerateFilters(i, 31, name, &colour, &offset); ++i) {
        snprintf(t, sizeof t, "%s (offset %d)", name, offset);
        Add(tree, filters, t, nullptr, item)->textColor = colour;  // 0: the tree's own
      }
      snprintf(t, sizeof t, "Read modes: %d", d->ReadModeCount);
      vcont::CTreeViewerTreeElem* modes = Add(tree, top, t, appcore::iconCamADC, item);
      for (uint32_t i = 0; d->EnumerateReadModes(i, sizeof name - 1, name); ++i) Add(tree, modes, name, nullptr, item);
      snprintf(t, sizeof t, "Serial number: %.63s", d->SerialNumber);
      Add(tree, top, t, appcore::iconCamSerial, item);
      snprintf(t, sizeof t, "Manufacturer: %.63s", d->Manufacturer);
      Add(tree, top, t, appcore::iconCamManufacturer, item);
    }
    // A configurable class gets one more entry, after its real instances, with a null camera. It
    // can be configured but not selected, so a class without instances can still be reached.
    if (Configurable(c)) {
      snprintf(t, sizeof t, "%.127s (unconfigured)", c->DriverName);
      auto* item = new TCameraItem{c, nullptr};
      dlg->items.push_back(item);
      Add(tree, nullptr, t, appcore::iconEmptyCamera, item)->textColor = kGreyText;
    }
  }
  tree->TreeChanged();
}

CSelectCameraDialog::CSelectCameraDialog(uint32_t r) : role(r) {}

// Returns the live settings, so a write through the reference takes effect at once. Any role other
// than guiding or context ends at the imager's settings.
appcore::TCameraRole& CSelectCameraDialog::RoleSettings() const {
  appcore::CWorkspace& s = appcore::PTAVO->settings;
  return role == crGuiding ? s.Guider.Role : role == crContext ? s.Context.Role : s.Imager.Role;
}

void CSelectCameraDialog::Init() {
  const uint32_t r = role <= crContext ? role : crNone;
  InitClient(Rect(0, 0, 400, 400), vwin::wsCaption | vwin::wsCloseBox | vwin::wsCentered, kTitles[r]);
  const appcore::TCameraRole& s = RoleSettings();
  const vcom::CRect in = GetInterior();
  auto caption = [this](int32_t y, const char* text, view::CView* bound) {
    auto* c = new vcont::CSelectableText;
    c->Init(Rect(8, y + 3, 60, 16), uint32_t(strlen(text)), text, -1, bound);
    Register(c);
    made.push_back(c);
  };
  driverEdit = new vcont::CEditBox;
  vcom::CRect er;
  er.Init(Sx(72), Sy(8), in.width - Sx(80), Sy(22));
  driverEdit->Init(er, 127, s.SelectedDriver, vcont::efReadOnly);
  Register(driverEdit);
  made.push_back(driverEdit);
  caption(8, "Driver:", driverEdit);
  idEdit = new vcont::CEditBox;
  er.Init(Sx(72), Sy(34), in.width - Sx(80), Sy(22));
  idEdit->Init(er, 127, s.SelectedId, vcont::efReadOnly);
  Register(idEdit);
  made.push_back(idEdit);
  caption(34, "Id:", idEdit);
  tree = new vcont::CTreeViewer;
  vcom::CRect tr;
  // The 124 is made up of the 60 above the tree and 64 below it: a gap of 6, then the check box
  // and the buttons, which end 32 + 24 further down, and 2 to spare. Moving a row below means
  // changing this number too.
  tr.Init(Sx(8), Sy(60), in.width - Sx(16), in.height - Sy(124));
  tree->Init(tr);
  tree->SetReceiver(this);
  Register(tree);
  made.push_back(tree);
  const int32_t below = tr.top + tr.height + Sy(6);
  autoConnect = new vcont::CCheckBox;
  vcom::CRect cr;
  cr.Init(Sx(8), below, in.width - Sx(16), Sy(20));
  autoConnect->Init(cr, uint32_t(strlen(kAutoTexts[r])), kAutoTexts[r], -1, s.UseSelectedOnly);
  Register(autoConnect);
  made.push_back(autoConnect);
  const int32_t size = appcore::ButtonIconSize > 0 ? appcore::ButtonIconSize : 16;
  // Buttons are 122 wide at steps of 130, so they start at 8, 138 and 268, and the last one ends
  // at 390 of the 400 given to InitClient.
  auto button = [&](int32_t index, uint32_t command, vgr::TIcon* icon, vgr::TIcon* grey, const char* text) {
    auto* b = new vcont::CIconButton;
    vcom::CRect br;
    br.Init(Sx(8) + index * Sx(130), below + Sy(32), Sx(122), Sy(24));
    vgr::TIcon *mine = nullptr, *mineGrey = nullptr;
    // Only the private copies go into icons, which Done frees. When no copy could be made the
    // button uses the shared icons, which belong to the shell and must stay out of that list.
    if (ButtonIcons(icon, size, &mine, &mineGrey)) {
      icons.push_back(mine);
      icons.push_back(mineGrey);
      icon = mine, grey = mineGrey;
    }
    b->Init(br, command, icon, grey, uint32_t(strlen(text)), text);
    b->SetText(uint32_t(strlen(text)), text);
    Register(b);
    made.push_back(b);
    return b;
  };
  selectButton = button(0, cmSelectCamera, RoleIcon(r, false), RoleIcon(r, true), kTitles[r]);
  configureButton = button(1, cmConfigureCamera, appcore::iconConfigure, appcore::giconConfigure, "Configure...");
  scanButton = button(2, cmScanCameras, appcore::iconRefresh, appcore::giconRefresh, "Scan Cameras");
  configureButton->SetEnabled(FALSE);
  FillCameraDescription(this);
  SelectionChanged();
}

// Null while the tree does not exist yet or nothing is selected. The item lives only until the
// next FillCameraDescription.
const TCameraItem* CSelectCameraDialog::Selected() const {
  vcont::CTreeViewerTreeElem* e = tree ? tree->GetSelected() : nullptr;
  return e ? static_cast<const TCameraItem*>(e->data) : nullptr;
}

// Brings the buttons and both edit boxes in line with the tree. An unconfigured entry has a class
// but no camera: it enables Configure, leaves the select button disabled and empties the boxes.
void CSelectCameraDialog::SelectionChanged() {
  const TCameraItem* i = Selected();
  selectButton->SetEnabled(i && i->camera);
  configureButton->SetEnabled(i && Configurable(i->cls));
  if (!i || !i->cls || !i->camera) {
    driverEdit->SetText(0, "");
    idEdit->SetText(0, "");
  } else {
    driverEdit->SetText(127, i->cls->DriverName);
    char id[128];
    // The same rule as in the tree's caption: the text id if there is one, else the number.
    // SelectCamera saves this text as SelectedId.
    if (i->camera->DeviceText[0])
      snprintf(id, sizeof id, "%s", i->camera->DeviceText);
    else
      snprintf(id, sizeof id, "%u", i->camera->DeviceId);
    idEdit->SetText(127, id);
  }
  driverEdit->InvalidateView();
  idEdit->InvalidateView();
}

// The order counts: the owner stops before its driver is replaced, and CameraSelected runs when
// the new driver is in place. The settings are taken from the edit boxes last, and cmOK then ends
// the loop in Exec.
void CSelectCameraDialog::SelectCamera() {
  StopOwner();
  appcore::CTAVO* app = appcore::PTAVO;
  const TCameraItem* i = Selected();
  if (i && i->camera) {
    if (role == crImaging) app->SelectImagerDriver(i->cls->Module, i->camera);
    else if (role == crGuiding) app->SelectGuiderDriver(i->cls->Module, i->camera);
    else if (role == crContext) app->SelectContextDriver(i->cls->Module, i->camera);
    // The roles as they are now: the camera that had this one shows empty.
    for (vcont::CTreeViewerTreeElem* e = tree->root ? tree->root->firstChild : nullptr; e; e = e->next) {
      const auto* item = static_cast<const TCameraItem*>(e->data);
      // Only top-level nodes are visited, because those below have icons of their own. Both icons
      // are set so that the node looks the same open and closed.
      if (item && item->camera) e->icon = e->openIcon = CameraIcon(item->camera->Driver);
    }
    tree->InvalidateView();
    CameraSelected();
  }
  appcore::TCameraRole& s = RoleSettings();
  // The length passed leaves the last byte of the array for the closing null.
  driverEdit->GetText(sizeof s.SelectedDriver - 1, s.SelectedDriver);
  idEdit->GetText(sizeof s.SelectedId - 1, s.SelectedId);
  s.UseSelectedOnly = autoConnect->GetCheck();
  MakeEvent(vcore::evCommand, view::cmOK, nullptr);
}

namespace {

// Every window that uses a camera, before its camera may change or go.
void SurpriseStopAll() {
  appcore::CTAVO* app = appcore::PTAVO;
  // The imager is stopped only during an exposure.
  if (CImagerWindow* w = Imager(); w && w->IsExposureRunning()) w->ImagerSurpriseStop();
  // Between frames the guider and the context window wait on a timer that
  // would start the next one: they are stopped whether or not a frame runs.
  if (auto* g = app ? dynamic_cast<CGuiderWindow*>(app->tools[GuiderTool]) : nullptr) g->GuiderSurpriseStop();
  if (auto* c = app ? dynamic_cast<CContextWindow*>(app->tools[ContextTool]) : nullptr) c->ContextSurpriseStop();
}

void FullFrameInImager() {
  if (CImagerWindow* w = Imager()) w->Send(vcore::evCommand, cmFullFrame, nullptr);
}

}  // namespace

void CSelectCameraDialog::ConfigureCamera() {
  const TCameraItem* i = Selected();
  if (!i || !Configurable(i->cls)) return;
  SurpriseStopAll();
  qcamdrv::CDriverClassListElem* c = i->cls;
  BOOLEAN ok;
  if (c->Configure) {
    // An entry without a camera passes 0xFFFFFFFF in place of a device id.
    ok = c->Configure(i->camera ? i->camera->DeviceId : 0xFFFFFFFFu, hwnd) != 0;
  } else {
    const char* id = i->camera ? i->camera->DeviceText : "";
    ok = c->ConfigureString(uint32_t(strlen(id)), id, hwnd) != 0;
  }
  // A zero result leaves the instances and the tree as they were. The windows stopped above are
  // not started again here.
  if (!ok) return;
  c->EnumerateInstances();
  // The refill deletes the item that i points to, so i must not be used from here on.
  FillCameraDescription(this);
  SelectionChanged();
  FullFrameInImager();
}

// All three roles are emptied before InitCameraDrivers runs, so no window keeps a driver of the
// old classes. Each window's controls and title are refreshed as soon as its role is empty. This
// method does not select the former cameras again itself.
void CSelectCameraDialog::ScanCameras() {
  SurpriseStopAll();
  appcore::CTAVO* app = appcore::PTAVO;
  app->SelectImagerDriver(nullptr, nullptr);
  if (CImagerWindow* w = Imager()) {
    w->UpdateImagerControlStates(cuCamera);
    w->UpdateWindowTitle();
  }
  app->SelectGuiderDriver(nullptr, nullptr);
  if (auto* g = dynamic_cast<CGuiderWindow*>(app->tools[GuiderTool])) {
    g->UpdateGuiderControlStates(cuCamera);
    g->UpdateWindowTitle();
  }
  app->SelectContextDriver(nullptr, nullptr);
  if (auto* c = dynamic_cast<CContextWindow*>(app->tools[ContextTool])) {
    c->UpdateContextControlStates(0);
    c->UpdateWindowTitle();
  }
  // The tree's references go with the classes: drop them first.
  tree->DeleteAll();
  for (TCameraItem* item : items) delete item;
  items.clear();
  app->InitCameraDrivers(FALSE);
  FillCameraDescription(this);
  SelectionChanged();
  FullFrameInImager();
}

void CSelectCameraDialog::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    switch (e->code) {
      case view::cmClose:
        StopEvent(e);
        // Closing cancels the choice of a camera but still keeps the state of the check box.
        RoleSettings().UseSelectedOnly = autoConnect->GetCheck();
        MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
        return;
      case vcont::ceSelChanged:
        // A selection change in any other control is left to CWindow.
        if (e->data == tree) {
          StopEvent(e);
          SelectionChanged();
          return;
        }
        break;
      case cmSelectCamera:
        StopEvent(e);
        return SelectCamera();
      case cmConfigureCamera:
        StopEvent(e);
        return ConfigureCamera();
      case cmScanCameras:
        StopEvent(e);
        return ScanCameras();
      default:
        break;
    }
  }
  vwin::CWindow::ReceiveEvent(e);
}

// Another command may end the base class's run; the loop then starts it again for as long as the
// dialog is visible. A dialog that was hidden without cmOK counts as cancelled.
uint32_t CSelectCameraDialog::Exec() {
  for (;;) {
    const uint32_t a = vwin::CWindow::Exec();
    if (a == view::cmOK || a == view::cmCancel || !(state & view::vsVisible)) return a == view::cmOK ? a : view::cmCancel;
  }
}

void CSelectCameraDialog::Done() {
  for (TCameraItem* i : items) delete i;
  items.clear();
  // Reverse order frees each caption before the edit box it is bound to. Every control leaves its
  // owner's list before it is deleted, so that CWindow::Done does not meet it again.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    view::CView* v = *it;
    if (v->owner) v->owner->Forget(v);
    v->Done();
    delete v;
  }
  made.clear();
  // Freed after the buttons that draw them.
  for (vgr::TIcon* i : icons) vgr::DoneIcon(i);  // with its detail
  icons.clear();
  vwin::CWindow::Done();
}

void CSelectImagerDialog::StopOwner() {
  if (owner && owner->IsExposureRunning()) owner->ImagerSurpriseStop();
}

void CSelectImagerDialog::CameraSelected() {
  appcore::CTAVO* app = appcore::PTAVO;
  // A newly chosen camera starts unbinned.
  app->settings.ImagerCamera.BinX = app->settings.ImagerCamera.BinY = 1;
  if (owner) {
    owner->MeasureShutterDelay();
    owner->UpdateWindowTitle();
  }
}

void CSelectGuiderDialog::StopOwner() {
  if (owner) owner->GuiderSurpriseStop();
}

void CSelectGuiderDialog::CameraSelected() {
  appcore::TCameraWork& g = appcore::PTAVO->settings.GuiderCamera;
  // Must come before ShowCameraGeometry, so that the boxes are refreshed with the 1 x 1 binning.
  g.BinX = g.BinY = 1;
  if (!owner) return;
  if (owner->pane && owner->pane->params) owner->pane->params->ShowCameraGeometry();
  owner->UpdateWindowTitle();
}

void CSelectContextDialog::StopOwner() {
  if (owner) owner->ContextSurpriseStop();
}

// Unlike the other two dialogs, this one keeps the saved binning. The binning ranges are set
// first, and SetFrameBoxes then brings the frame boxes up to date.
void CSelectContextDialog::CameraSelected() {
  if (!owner) return;
  if (CContextPane* p = owner->pane; p && p->params) {
    p->params->binXBox->SetRange(1, 4);
    p->params->binYBox->SetRange(1, 4);
    p->SetFrameBoxes();
  }
  owner->UpdateWindowTitle();
}

void CSelectImagerDialog::ReceiveEvent(vcore::TEvent* e) {
  // Whether or not a camera was chosen, the imager shows the whole sensor.
  const bool select = !e->stopped && (e->type & vcore::evCommandMask) && e->code == cmSelectCamera;
  // The test is made before this call because the base class stops the event, after which the test
  // would fail. The full frame is sent afterwards, when the chosen camera is in place.
  CSelectCameraDialog::ReceiveEvent(e);
  if (select && owner) owner->Send(vcore::evCommand, cmFullFrame, nullptr);
}

}  // namespace qcamtool
