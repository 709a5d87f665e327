// The application's driver classes: the driver list, the camera classes and
// the three camera roles, and the role rules of the camera notices.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/driverlist.h"
#include "shell/tavo.h"
#include "basetools/vscan.h"
#include "devices/camdrv.h"
#include "win/debug.h"
#include "win/module.h"

namespace appcore {

namespace {

// Builds the list of camera classes from an ini file and assigns their cameras to three exclusive
// roles. InitCameraDrivers drops the old classes, loads those listed, then restores the remembered
// cameras through SelectRole, which closes, opens and announces. Once a camera holds a role, its
// parameters are fitted into the settings, and HandleCameraNotice turns its general notices into
// those of the role. The role pointers refer to drivers held by the class instances, so they must
// be cleared before the classes go. This path overrides the one derived from the executable; empty
// means derive it.
std::string gListPath;

using qcamdrv::CDriver;
using qcamdrv::CDriverClassListElem;
using qcamdrv::CDriverInstanceListElem;

// The values index the three-element tables below, so their order must stay imager, guider,
// context.
enum ERole { roleImager, roleGuider, roleContext };

void Announce(uint32_t code, void* data) {
  if (PTAVO) PTAVO->BroadcastNotification(data, code);
}

}  // namespace

// Here high is the last index of path, so the buffer needs high + 1 bytes. On failure path is left
// untouched.
bool DriverListPath(uint32_t high, char* path) {
  std::string p = gListPath;
  if (p.empty()) {
    char exe[4096];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    // A length that reaches the buffer size means the name was cut off.
    if (n == 0 || n >= sizeof exe) return false;
    p.assign(exe, n);
    size_t slash = p.rfind('/'), dot = p.rfind('.');
    // A dot counts as the start of an extension when it comes after the last slash.
    // "/opt/tavo.exe" becomes "/opt/tavo.ini", while "/opt/a.b/tavo" keeps its directory and
    // becomes "/opt/a.b/tavo.ini".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
    p += ".ini";
  }
  if (p.size() > high) return false;
  memcpy(path, p.c_str(), p.size() + 1);
  return true;
}

void SetDriverListPath(const char* path) { gListPath = path ? path : ""; }

// Returns the name and file pairs of one section in file order. A missing file or section gives an
// empty list, and a bad line costs just that line.
std::vector<TDriverLine> ReadDriverList(const char* section, uint32_t nameMax) {
  std::vector<TDriverLine> out;
  char path[4096];
  if (!DriverListPath(sizeof path - 1, path)) return out;
  vscan::CTextScannerT<char> scan;
  if (!scan.Init(uint32_t(strlen(path)), path)) return out;
  if (scan.SetSection(uint32_t(strlen(section)), section)) {
    for (vlist::CListElem* p = scan.section->next; p; p = p->next) {
      auto* e = static_cast<vscan::CDataListElem*>(p);
      // The scanner keeps sections and entries in one chain, so the next section header ends this
      // one.
      if (e->isSection) break;
      if (e->noEquals) continue;
      // The full forms are set for some entries only; where they are, they take precedence over
      // the short fields.
      const char* name = e->fullName ? e->fullName : e->name;
      const char* file = e->fullValue ? e->fullValue : e->value;
      size_t nl = strlen(name), fl = strlen(file);
      if (!nl || name[0] == ';' || !fl) continue;
      if (nl > nameMax || fl > 259) {
        OutputDebugStringA("driver list: a name or path too long is skipped\n");
        continue;
      }
      // The texts are copied into the result, which therefore stays valid after scan.Done().
      out.push_back({name, file});
    }
  }
  scan.Done();
  return out;
}

void CTAVO::DoneCameraDrivers() {
  // The roles go first, since they point at drivers whose classes are unloaded below.
  imagerDriver = guiderDriver = contextDriver = nullptr;
  CDriverClassListElem* c = nullptr;
  while (cameraClasses.GetFirst(&c)) {
    // The class leaves the list before it is unloaded and deleted, so the list does not hold a
    // dying element. The loop ends when GetFirst finds nothing more.
    cameraClasses.Remove();
    c->UnloadDriver();
    delete c;
  }
}

namespace {

struct TRoleRef {
  TCameraRole* settings;
  qcamdrv::CDriver** driver;
};

// The deferred call carries a single pointer, so the choice of function stands for the noReselect
// argument.
void DeferredReload(void* p) { static_cast<CTAVO*>(p)->InitCameraDrivers(FALSE); }
void DeferredRebuild(void* p) { static_cast<CTAVO*>(p)->InitCameraDrivers(TRUE); }

}  // namespace

// With noReselect the class list is rebuilt and the roles are left empty, because
// DoneCameraDrivers has cleared them. Otherwise the remembered cameras are selected again, and
// failing that an imager may be picked automatically.
void CTAVO::InitCameraDrivers(BOOLEAN noReselect) {
  if (qcamdrv::IsBusy()) {
    // Asked while the host waits for an enumeration: the classes are in use.
    qcamdrv::RunWhenIdle(noReselect ? DeferredRebuild : DeferredReload, this);
    return;
  }
  qcamdrv::CBusy busy;
  DoneCameraDrivers();
  TCameraRole* roles[3] = {&settings.Imager.Role, &settings.Guider.Role, &settings.Context.Role};
  for (const TDriverLine& line : ReadDriverList("Camera", 127)) {
    auto* c = new CDriverClassListElem;
    if (!c->LoadDriver(uint32_t(line.name.size()), line.name.c_str(), uint32_t(line.file.size()),
                       line.file.c_str())) {
      delete c;
      continue;
    }
    // A class without cameras stays if it can be configured, or if a role is bound to it by name;
    // the reselection below needs that class in order to add the absent camera.
    bool keep = c->Instances.count > 0 || c->Configure || c->ConfigureString;
    for (TCameraRole* r : roles)
      if (!keep && r->UseSelectedOnly && r->SelectedDriver[0] && strcmp(r->SelectedDriver, c->DriverName) == 0)
        keep = true;
    if (keep) {
      cameraClasses.Append(c);
    } else {
      char msg[200];
      snprintf(msg, sizeof msg, "camera driver %s: no camera\n", line.name.c_str());
      OutputDebugStringA(msg);
      c->UnloadDriver();
      delete c;
    }
  }
  if (noReselect) return;
  // The order decides conflicts: if imager and guider remember the same camera, the imager gets it
  // and the guider stays empty.
  for (int role = 0; role < 3; ++role) {
    TCameraRole* r = roles[role];
    if (!r->UseSelectedOnly || !r->SelectedDriver[0] || !r->SelectedId[0]) continue;
    // A failed GetNext leaves its argument on the last class: keep the hit apart.
    CDriverClassListElem* c = nullptr;
    CDriverClassListElem* k = nullptr;
    for (BOOLEAN ok = cameraClasses.GetFirst(&k); ok && !c; ok = cameraClasses.GetNext(&k))
      if (strcmp(k->DriverName, r->SelectedDriver) == 0) c = k;
    if (!c) continue;
    CDriverInstanceListElem* hit = nullptr;
    for (vlist::CBListElem* p = c->Instances.first; p && !hit; p = p->next) {
      auto* i = static_cast<CDriverInstanceListElem*>(p);
      if (strcmp(i->DeviceText, r->SelectedId) == 0) hit = i;
    }
    if (hit) {
      // A camera plays one role: the earlier roles keep theirs.
      if (role >= 1 && hit->Driver == imagerDriver) continue;
      if (role >= 2 && hit->Driver == guiderDriver) continue;
    } else {
      // Remembered but not reported: it may be plugged in later.
      hit = new CDriverInstanceListElem;
      char* end = nullptr;
      errno = 0;
      unsigned long v = strtoul(r->SelectedId, &end, 10);
      // "12" gives 12, while "12a", a leading minus or a value beyond 32 bits gives 0xFFFFFFFF.
      // The minus needs its own test because strtoul accepts it and wraps the value, and the range
      // test matters where unsigned long has 64 bits.
      bool number = end && *end == 0 && errno == 0 && v <= 0xFFFFFFFFul && r->SelectedId[0] != '-';
      hit->DeviceId = number ? uint32_t(v) : 0xFFFFFFFFu;
      // The copy takes the full size of DeviceText, so SelectedId must be at least that large.
      memcpy(hit->DeviceText, r->SelectedId, sizeof hit->DeviceText);
      hit->DeviceText[127] = 0;
      hit->Class = c;
      // The driver is not opened yet; SelectRole calls Init on it. If that fails, the role stays
      // empty and the instance remains listed.
      hit->Driver = new CDriver;
      memcpy(hit->Driver->ClassName, c->DriverName, sizeof c->DriverName);
      c->Instances.Append(hit);
    }
    if (role == roleImager) SelectImagerDriver(c->Module, hit);
    else if (role == roleGuider) SelectGuiderDriver(c->Module, hit);
    else SelectContextDriver(c->Module, hit);
  }
  // Automatic choice, for an imager role that is not bound to a selected camera. It looks at the
  // first camera of the first class that has one, and does not search further if that camera
  // already serves as guider or context camera.
  if (!imagerDriver && !settings.Imager.Role.UseSelectedOnly) {
    CDriverClassListElem* c = nullptr;
    for (BOOLEAN ok = cameraClasses.GetFirst(&c); ok; ok = cameraClasses.GetNext(&c))
      if (c->Instances.first) {
        auto* i = static_cast<CDriverInstanceListElem*>(c->Instances.first);
        if (i->Driver != guiderDriver && i->Driver != contextDriver) SelectImagerDriver(c->Module, i);
        break;
      }
  }
}

namespace {

// The role selection of the three roles alike; order: the other two roles in
// their fixed order, then the role's previous camera.
void SelectRole(CTAVO* app, int role, HMODULE module, CDriverInstanceListElem* instance) {
  // These are addresses of the application's own members, so clearing a slot takes the camera out
  // of that role at once.
  CDriver** slots[3] = {&app->imagerDriver, &app->guiderDriver, &app->contextDriver};
  static const uint32_t lost[3] = {ntImagerDisconnected, ntGuiderDisconnected, ntContextDisconnected};
  static const uint32_t got[3] = {ntImagerConnected, ntGuiderConnected, ntContextConnected};
  CDriver*& mine = *slots[role];
  // A null instance just empties the role: the camera is not closed and no notice goes out.
  if (!instance) {
    mine = nullptr;
    return;
  }
  CDriver* d = instance->Driver;
  // Choosing the present camera again changes nothing, which avoids a needless close and reopen
  // with its notices.
  if (d && d == mine) return;
  for (int other = 0; other < 3; ++other) {
    if (other == role || !d || *slots[other] != d) continue;
    // The other role gives the camera up and announces the loss before it is opened for this role.
    d->Done();
    *slots[other] = nullptr;
    Announce(lost[other], d);
  }
  if (mine) {
    // The pointer is kept aside so that the notice can still name the old camera while listeners
    // already find the role empty.
    CDriver* old = mine;
    old->Done();
    mine = nullptr;
    Announce(lost[role], old);
  }
  // The previous camera has been released by now, so a failed Init leaves the role empty and does
  // not bring it back.
  if (!d || !(d->Initialised || d->Init(module, instance->DeviceId, 127, instance->DeviceText))) return;
  if (!d->HasHandle()) {
    d->Done();
    return;
  }
  // This must come before the parameters are read, as those methods take the driver from the role
  // and return at once if it is null.
  mine = d;
  if (role == roleImager) app->ReadImagerParameters();
  else if (role == roleGuider) app->ReadGuiderParameters();
  else app->ReadContextParameters();
  // A camera that is not connected yet gets its role notice later, when HandleCameraNotice
  // translates its ntCameraConnected.
  if (d->IsConnected()) Announce(got[role], d);
}

}  // namespace

void CTAVO::SelectImagerDriver(HMODULE module, CDriverInstanceListElem* instance) {
  SelectRole(this, roleImager, module, instance);
}
void CTAVO::SelectGuiderDriver(HMODULE module, CDriverInstanceListElem* instance) {
  SelectRole(this, roleGuider, module, instance);
}
void CTAVO::SelectContextDriver(HMODULE module, CDriverInstanceListElem* instance) {
  SelectRole(this, roleContext, module, instance);
}

// Finds the list element that owns a driver by searching the instances of the loaded classes; null
// when the driver is null or not listed.
CDriverInstanceListElem* CTAVO::FindDriverInstanceListElem(CDriver* driver) {
  if (!driver) return nullptr;
  CDriverClassListElem* c = nullptr;
  for (BOOLEAN ok = cameraClasses.GetFirst(&c); ok; ok = cameraClasses.GetNext(&c))
    for (vlist::CBListElem* p = c->Instances.first; p; p = p->next)
      if (static_cast<CDriverInstanceListElem*>(p)->Driver == driver) return static_cast<CDriverInstanceListElem*>(p);
  return nullptr;
}

BOOLEAN CTAVO::HandleCameraNotice(vcore::TEvent* e) {
  // The range test relies on the camera codes being consecutive from ntCameraConnected to
  // ntCameraFound.
  if (e->code < ntCameraConnected || e->code > ntCameraFound) return 0;
  CDriver* roles[3] = {imagerDriver, guiderDriver, contextDriver};
  int role = -1;
  for (int i = 0; i < 3; ++i)
    if (e->data && roles[i] == e->data) role = i;
  // Returning 0 leaves the notice of a camera without a role to other handlers.
  if (role < 0) return 0;
  switch (e->code) {
    case ntCameraConnected:
    case ntCameraDisconnected: {
      static const uint32_t up[3] = {ntImagerConnected, ntGuiderConnected, ntContextConnected};
      static const uint32_t down[3] = {ntImagerDisconnected, ntGuiderDisconnected, ntContextDisconnected};
      const uint32_t code = e->code == ntCameraConnected ? up[role] : down[role];
      // Taken before StopEvent, so that the new notice does not depend on what that call leaves in
      // the event.
      void* data = e->data;
      StopEvent(e);
      vcore::TEvent changed;
      vcore::InitEvent(&changed, vcore::evNotification, code, data);
      if (view::PBackground) view::PBackground->Broadcast(&changed);
      return 1;
    }
    case ntCameraVanished:
      // The role is emptied without calling the driver, and the event is not stopped here, unlike
      // in the other cases.
      if (role == roleImager) imagerDriver = nullptr;
      else if (role == roleGuider) guiderDriver = nullptr;
      else contextDriver = nullptr;
      return 1;
    default:  // found: a camera in a role stays open
      StopEvent(e);
      return 1;
  }
}

namespace {

// Copies the limits without touching binning or frame, which the context camera takes from its own
// settings.
void CopyChip(const CDriver* d, TCameraWork* w) {
  w->ChipW = d->SensorWidth, w->ChipD = d->SensorDepth;
  w->MaxBinX = d->MaxBinningX, w->MaxBinY = d->MaxBinningY;
}

// The chip, unbinned, whole.
void WholeChip(const CDriver* d, TCameraWork* w) {
  CopyChip(d, w);
  w->BinX = w->BinY = 1;
  w->FrameX = w->FrameY = 0, w->FrameW = w->ChipW, w->FrameD = w->ChipD;
}

}  // namespace

void CTAVO::ReadImagerParameters() {
  CDriver* d = imagerDriver;
  if (!d) return;
  WholeChip(d, &settings.ImagerCamera);
  if (d->ColourSensor) {
    // Both transform settings follow the camera: flag 3 sets or clears bit 0x200 and flag 4 does
    // the same for 0x400, leaving the other bits alone. Without a colour sensor the options stay
    // as they were.
    for (int32_t* option : {&settings.Transform.Transform.ImageTransform, &settings.NewTransform.Transform.ImageTransform}) {
      *option = d->CachedFlags[3] ? (*option | 0x200) : (*option & ~0x200);
      *option = d->CachedFlags[4] ? (*option | 0x400) : (*option & ~0x400);
    }
  }
}

namespace {

// Reads the fan limit and queues the fan command with it, as the camera allows.
void QueueFan(CDriver* d) {
  int32_t fan = 0;
  if (d->GetIntegerParameter(qdrv::cam::IntMaxFan, &fan)) d->SetFan(nullptr, 0, uint8_t(fan & 0xFF));
}

}  // namespace

void CTAVO::ReadGuiderParameters() {
  CDriver* d = guiderDriver;
  if (!d) return;
  TCameraWork& w = settings.GuiderCamera;
  WholeChip(d, &w);
  TGuiderSettings& g = settings.Guider;
  const int32_t W = w.ChipW, H = w.ChipD;
  // Works on the settings by reference and limits the position before the size, since the room
  // left depends on it. With W = 1000, x = 1200 and sw = 50 become x = 999 and sw = 1.
  auto fit = [&](int32_t& x, int32_t& y, int32_t& sw, int32_t& sd) {
    if (x >= W) x = W - 1;
    if (y >= H) y = H - 1;
    if (sw > W - x) sw = W - x;
    if (sd > H - y) sd = H - y;
  };
  fit(g.NoGoPosX, g.NoGoPosY, g.NoGoSizeW, g.NoGoSizeD);
  fit(g.AlertPosX, g.AlertPosY, g.AlertSizeW, g.AlertSizeD);
  // The alert area must enclose the no-go area, so its corner is moved first and its size extended
  // afterwards. No-go at 100 with width 50 and alert at 120 with width 20 give an alert at 100
  // with width 50. As the no-go area already fits the chip, the extension stays on it too.
  if (g.AlertPosX > g.NoGoPosX) g.AlertPosX = g.NoGoPosX;
  if (g.AlertPosY > g.NoGoPosY) g.AlertPosY = g.NoGoPosY;
  if (g.AlertPosX + g.AlertSizeW < g.NoGoPosX + g.NoGoSizeW) g.AlertSizeW = g.NoGoPosX + g.NoGoSizeW - g.AlertPosX;
  if (g.AlertPosY + g.AlertSizeD < g.NoGoPosY + g.NoGoSizeD) g.AlertSizeD = g.NoGoPosY + g.NoGoSizeD - g.AlertPosY;
  QueueFan(d);
}

void CTAVO::ReadContextParameters() {
  CDriver* d = contextDriver;
  if (!d) return;
  TCameraWork& w = settings.ContextCamera;
  CopyChip(d, &w);
  // The binning and frame the window uses are the section's keys.
  TContextSettings& c = settings.Context;
  // The binning is limited first because the frame limits below are counted in binned pixels.
  if (c.BinningX > w.MaxBinX) c.BinningX = w.MaxBinX;
  if (c.BinningY > w.MaxBinY) c.BinningY = w.MaxBinY;
  // A binning below 1 would divide by zero.
  const int32_t Wb = c.BinningX > 0 ? w.ChipW / c.BinningX : w.ChipW;
  const int32_t Hb = c.BinningY > 0 ? w.ChipD / c.BinningY : w.ChipD;
  // The size is cut before the position is shifted. With 2000 binned pixels, a frame 800 wide at
  // 1500 would end at 2300, so it moves to 1200 and keeps its width; a frame 2500 wide is cut to
  // 2000 and moves to 0.
  if (c.FrameW > Wb) c.FrameW = Wb;
  if (c.FrameD > Hb) c.FrameD = Hb;
  if (c.FrameX + c.FrameW > Wb) c.FrameX = Wb - c.FrameW;
  if (c.FrameY + c.FrameD > Hb) c.FrameY = Hb - c.FrameD;
  QueueFan(d);
}

}  // namespace appcore
