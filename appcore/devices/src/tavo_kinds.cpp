// The application's GPS, mount, dome and focuser classes: loading them from
// the driver list, the selected device of each kind and the mount poll.
#include <cstring>

#include "devices/driverlist.h"
#include "shell/tavo.h"
#include "devices/gpsdrv.h"
#include "devices/teldrv.h"
#include "win/debug.h"

namespace appcore {

namespace {

template <class TClass>
void UnloadKind(vlist::CBList* classes) {
  TClass* c = nullptr;
  while (classes->GetFirst(&c)) {
    classes->Remove();
    c->UnloadDriver();
    delete c;
  }
}

// Loads the section's classes; returns the wrapper to select again, if any.
template <class TClass, class TDriver>
TDriver* LoadKind(vlist::CBList* classes, const char* section, const TDriverChoice& choice) {
  for (const TDriverLine& line : ReadDriverList(section, 63)) {
    auto* c = new TClass;
    c->LoadDriver(uint32_t(line.name.size()), line.name.c_str(), uint32_t(line.file.size()), line.file.c_str());
    if (c->Instances.count) {
      classes->Append(c);
    } else {
      char msg[200];
      snprintf(msg, sizeof msg, "%s driver %s: no device\n", section, line.name.c_str());
      OutputDebugStringA(msg);
      delete c;
    }
  }
  if (!choice.UseSelectedDriver) return nullptr;
  for (vlist::CBListElem* c = classes->first; c; c = c->next)
    for (vlist::CBListElem* p = static_cast<TClass*>(c)->Instances.first; p; p = p->next) {
      TDriver* d = static_cast<typename TClass::Instance*>(p)->Driver;
      if (d && strncmp(d->Description, choice.SelectedDriverName, 63) == 0) return d;
    }
  return nullptr;
}

// Selection of a GPS, dome or focuser: the old one's disconnect notice when it
// was connected, then the new one's connect notice when it connects at once.
template <class TDriver>
void SelectKind(TDriver** selected, TDriver* d, uint32_t down, uint32_t up, TDriverChoice* choice) {
  if (*selected) {
    if ((*selected)->IsConnected()) PTAVO->BroadcastNotification(nullptr, down);
    (*selected)->UnInitialize();
  }
  *selected = d;
  if (!d) return;
  d->Initialize();
  if (d->IsConnected()) PTAVO->BroadcastNotification(nullptr, up);
  snprintf(choice->SelectedDriverName, sizeof choice->SelectedDriverName, "%s", d->Description);
}

void MountPoll(CTAVO* app, vcore::TEvent*) {
  if (app->telescopeDriver) app->telescopeDriver->InitGetState();
}

}  // namespace

void CTAVO::DoneGPSDrivers() {
  UnloadKind<qgpsdrv::CDriverClassListElem>(&gpsClasses);
  gpsDriver = nullptr;
}
void CTAVO::DoneTelescopeDrivers() {
  UnloadKind<qteldrv::CDriverClassListElem>(&telescopeClasses);
  telescopeDriver = nullptr;
}
void CTAVO::DoneDomeDrivers() {
  UnloadKind<qdomedrv::CDriverClassListElem>(&domeClasses);
  domeDriver = nullptr;
}
void CTAVO::DoneFocuserDrivers() {
  UnloadKind<qfocusdrv::CDriverClassListElem>(&focuserClasses);
  focuserDriver = nullptr;
}

void CTAVO::InitGPSDrivers() {
  DoneGPSDrivers();
  auto* d = LoadKind<qgpsdrv::CDriverClassListElem, qgpsdrv::CDriver>(&gpsClasses, "GPS", settings.GPS.Driver);
  if (d) SelectGPSDriver(d);
}
void CTAVO::InitTelescopeDrivers() {
  DoneTelescopeDrivers();
  auto* d = LoadKind<qteldrv::CDriverClassListElem, qteldrv::CDriver>(&telescopeClasses, "Telescope",
                                                                      settings.Telescope.Driver);
  if (d) SelectTelescopeDriver(d);
}
void CTAVO::InitDomeDrivers() {
  DoneDomeDrivers();
  auto* d = LoadKind<qdomedrv::CDriverClassListElem, qdomedrv::CDriver>(&domeClasses, "Dome", settings.Dome.Driver);
  if (d) SelectDomeDriver(d);
}
void CTAVO::InitFocuserDrivers() {
  DoneFocuserDrivers();
  auto* d = LoadKind<qfocusdrv::CDriverClassListElem, qfocusdrv::CDriver>(&focuserClasses, "Focuser",
                                                                          settings.Focuser.Driver);
  if (d) SelectFocuserDriver(d);
}

void CTAVO::SelectGPSDriver(qgpsdrv::CDriver* d) { SelectKind(&gpsDriver, d, 8101, 8100, &settings.GPS.Driver); }
void CTAVO::SelectDomeDriver(qdomedrv::CDriver* d) { SelectKind(&domeDriver, d, 8301, 8300, &settings.Dome.Driver); }
void CTAVO::SelectFocuserDriver(qfocusdrv::CDriver* d) {
  SelectKind(&focuserDriver, d, 8401, 8400, &settings.Focuser.Driver);
}

void CTAVO::SelectTelescopeDriver(qteldrv::CDriver* d) {
  SetCommandHandler(cmMountPoll, MountPoll);
  if (telescopeDriver) {
    view::ForgetTimer(this);
    if (telescopeDriver->IsConnected()) {
      BroadcastNotification(nullptr, 8201);
      telescopeDriver->Stop();
    }
    telescopeDriver->UnInitialize();
  }
  telescopeDriver = d;
  if (!d) return;
  d->Initialize();
  if (d->IsConnected()) BroadcastNotification(nullptr, 8200);
  snprintf(settings.Telescope.Driver.SelectedDriverName, sizeof settings.Telescope.Driver.SelectedDriverName, "%s",
           d->Description);
  view::RegisterTimer(this, 2000);
}

}  // namespace appcore
