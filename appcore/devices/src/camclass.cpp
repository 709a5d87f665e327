// Camera driver classes: loading a camera plug-in, enumerating its cameras on a
// thread of their own while the GUI keeps dispatching, and unloading it.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devices/camdrv.h"
#include "win/message.h"
#include "win/module.h"
#include "win/sync.h"

namespace qcamdrv {

namespace {

// What the running enumeration's callbacks report, kept apart from the class's
// own list: handlers dispatched during the wait may walk that list.
struct TEnumeration {
  // LoadDriver accepts a plug-in only when it exports exactly one of the two, so one of these is
  // set and the other is null.
  qdrv::cam::PEnumerate enumerate = nullptr;
  qdrv::cam::PEnumerateString enumerateString = nullptr;
  // Guards both lists while callbacks add to them. EnumerateInstances reads them without it, after
  // the thread has ended and gCurrent is null again.
  std::mutex lock;
  std::vector<uint32_t> ids;
  std::vector<std::string> texts;
};
// The plug-in callbacks carry no context pointer, so they find their target here. Null means no
// enumeration is under way, and a report arriving then is dropped.
std::atomic<TEnumeration*> gCurrent{nullptr};
bool gEnumerating = false;  // GUI thread: an EnumerateInstances is under way

// Number of CBusy objects alive. Work handed to RunWhenIdle is held back while it is above zero.
int gBusy = 0;
struct TDeferred {
  void (*fn)(void*);
  void* context;
};
std::vector<TDeferred> gDeferred;

// Collects one numeric id. The id 0xFFFFFFFF is ignored, and a repeated id is kept once, so one
// camera cannot get two list entries.
void NumericCallback(uint32_t id) {
  TEnumeration* e = gCurrent.load();
  if (!e || id == 0xFFFFFFFFu) return;
  std::lock_guard<std::mutex> hold(e->lock);
  for (uint32_t x : e->ids)
    if (x == id) return;
  e->ids.push_back(id);
}

void TextCallback(uint32_t high, const char* text) {
  TEnumeration* e = gCurrent.load();
  if (!e || !text) return;
  // Read no further than the plug-in's buffer; a longer name is no name of ours.
  size_t n = strnlen(text, size_t(high) + 1);
  // strnlen stops at high + 1 when it meets no zero byte, so the copy below needs no terminator in
  // the plug-in's buffer.
  if (n > qdrv::cam::DeviceTextLength) return;
  std::string s(text, n);
  std::lock_guard<std::mutex> hold(e->lock);
  for (const std::string& x : e->texts)
    if (x == s) return;
  e->texts.push_back(std::move(s));
}

DWORD EnumerationEntry(LPVOID p) {
  auto* e = static_cast<TEnumeration*>(p);
  if (e->enumerate) e->enumerate(NumericCallback);
  else if (e->enumerateString) e->enumerateString(TextCallback);
  return 0;
}

// Waits for the thread while the GUI keeps dispatching.
void DispatchingWait(HANDLE thread) {
  view::EnterDispatchLoop();
  // MWMO_INPUTAVAILABLE makes the wait return for messages that are already in the queue but were
  // seen before; without it they could lie there until new input arrives.
  while (MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
    if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) break;
    MSG m;
    while (view::VPeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      view::VDispatchMessage(&m);
      // Asked after each message, so a steady stream of messages cannot hold the wait after the
      // thread has ended.
      if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) break;
    }
  }
  view::LeaveDispatchLoop();
}

// Sends the notice to the views and tells whether one of them stopped the event, which counts as
// taking it. Without a background view the answer is false.
bool Offer(uint32_t code, void* data) {
  vcore::TEvent e;
  vcore::InitEvent(&e, vcore::evNotification, code, data);
  if (view::PBackground) view::PBackground->Broadcast(&e);
  return e.stopped;
}

void Rescan(void* p) { static_cast<CDriverClassListElem*>(p)->EnumerateInstances(); }

void RemoveInstance(CDriverClassListElem* c, CDriverInstanceListElem* i) {
  // Remove works on the active element, so the cursor is set to this instance first.
  c->Instances.active = i;
  c->Instances.Remove();
  CDriver* d = i->Driver;
  // Offered while the driver still exists, so that views can let go of it before it is closed and
  // deleted. The pointer may be null for an instance that has no driver yet.
  Offer(ntVanished, d);
  if (d) {
    if (d->Initialised) d->Done();
    delete d;
  }
  delete i;
}

}  // namespace

bool IsBusy() { return gBusy > 0; }

CBusy::CBusy() { ++gBusy; }

CBusy::~CBusy() {
  // The last CBusy to go runs the held work. Each entry leaves the list before its call, so the
  // call may queue itself again or forget others. A CBusy inside the call drains the rest when it
  // ends, and this loop then finds the list empty.
  if (--gBusy) return;
  while (!gDeferred.empty() && !gBusy) {
    TDeferred d = gDeferred.front();
    gDeferred.erase(gDeferred.begin());
    d.fn(d.context);
  }
}

void RunWhenIdle(void (*fn)(void* context), void* context) {
  if (!gBusy) {
    fn(context);
    return;
  }
  for (const TDeferred& d : gDeferred)
    if (d.fn == fn && d.context == context) return;  // asked twice: once is enough
  gDeferred.push_back({fn, context});
}

// Drops the held calls for an object that is going away; one left behind would run on a deleted
// object. The index stays put after an erase because the next entry moves into its place.
void ForgetDeferred(void* context) {
  for (size_t i = 0; i < gDeferred.size();)
    if (gDeferred[i].context == context) gDeferred.erase(gDeferred.begin() + long(i));
    else ++i;
}

CDriverClassListElem::~CDriverClassListElem() {
  ForgetDeferred(this);
  if (Module || Instances.first) UnloadDriver();
}

// Returns 1 once the library is loaded and its entry points fit, even if no camera is found. On
// failure both names stay empty and Module is null.
uint8_t CDriverClassListElem::LoadDriver(uint32_t nameHigh, const char* name, uint32_t fileHigh, const char* file) {
  // 1.
  DriverName[0] = 0;
  FileName[0] = 0;
  if (!file) return 0;
  std::string path(file, strnlen(file, size_t(fileHigh) + 1));
  Module = LoadLibraryA(path.c_str());
  if (!Module) return 0;
  // 2.
  Enumerate = GetProcAddressAs<qdrv::cam::PEnumerate>(Module, "Enumerate");
  EnumerateString = GetProcAddressAs<qdrv::cam::PEnumerateString>(Module, "EnumerateString");
  // True when both entry points are missing or both are present; either way it is not clear how
  // cameras are named, and the library is let go.
  if (!Enumerate == !EnumerateString) {
    Enumerate = nullptr;
    EnumerateString = nullptr;
    FreeLibrary(Module);
    Module = nullptr;
    return 0;
  }
  // 3.
  Configure = nullptr;
  ConfigureString = nullptr;
  if (Enumerate) Configure = GetProcAddressAs<qdrv::cam::PConfigure>(Module, "Configure");
  else ConfigureString = GetProcAddressAs<qdrv::cam::PConfigureString>(Module, "ConfigureString");
  // 4.
  size_t n = name ? strnlen(name, size_t(nameHigh) + 1) : 0;
  // Leaves room for the closing zero: a name of 200 characters keeps its first 127.
  if (n > 127) n = 127;
  if (n) memcpy(DriverName, name, n);
  DriverName[n] = 0;
  // Keeps the part after the last slash: "plugins/cam.so" becomes "cam.so".
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 259) base.resize(259);
  memcpy(FileName, base.c_str(), base.size() + 1);
  // 5.
  EnumerateInstances();
  return 1;
}

void CDriverClassListElem::EnumerateInstances() {
  if (gEnumerating) {
    // One enumeration at a time; a scan asked for meanwhile runs after it.
    RunWhenIdle(Rescan, this);
    return;
  }
  if (!Module || (!Enumerate && !EnumerateString)) return;
  // Views run during the wait and during the offers, so work given to RunWhenIdle is held until
  // this object goes. That is after gEnumerating is cleared at the end, so a held Rescan can
  // start.
  CBusy busy;
  gEnumerating = true;
  // 1.
  for (vlist::CBListElem* p = Instances.first; p; p = p->next) static_cast<CDriverInstanceListElem*>(p)->Present = 0;
  // 2.-4.
  TEnumeration found;
  found.enumerate = Enumerate;
  found.enumerateString = EnumerateString;
  // Published before the thread starts and withdrawn after it ends, because the record lives on
  // this stack frame.
  gCurrent.store(&found);
  EnumerationThread = CreateThread(nullptr, 0, EnumerationEntry, &found, 0, nullptr);
  if (EnumerationThread) {
    DispatchingWait(EnumerationThread);
    CloseHandle(EnumerationThread);
    EnumerationThread = nullptr;
  }
  gCurrent.store(nullptr);
  // The reports join the list only now, on this thread.
  for (uint32_t id : found.ids) {
    CDriverInstanceListElem* hit = nullptr;
    for (vlist::CBListElem* p = Instances.first; p && !hit; p = p->next) {
      auto* i = static_cast<CDriverInstanceListElem*>(p);
      if (i->DeviceId == id) hit = i;
    }
    if (!hit) {
      hit = new CDriverInstanceListElem;
      hit->DeviceId = id;
      snprintf(hit->DeviceText, sizeof hit->DeviceText, "%u", id);
      hit->Class = this;
      Instances.Append(hit);
    }
    hit->Present = 1;
  }
  for (const std::string& t : found.texts) {
    CDriverInstanceListElem* hit = nullptr;
    for (vlist::CBListElem* p = Instances.first; p && !hit; p = p->next) {
      auto* i = static_cast<CDriverInstanceListElem*>(p);
      if (strncmp(i->DeviceText, t.c_str(), 127) == 0 && strlen(i->DeviceText) == t.size()) hit = i;
    }
    if (!hit) {
      hit = new CDriverInstanceListElem;
      memcpy(hit->DeviceText, t.c_str(), t.size() + 1);
      hit->Class = this;
      Instances.Append(hit);
    }
    hit->Present = 1;
  }
  // 5.
  for (vlist::CBListElem* p = Instances.first; p;) {
    auto* i = static_cast<CDriverInstanceListElem*>(p);
    // Taken first because RemoveInstance deletes the element.
    vlist::CBListElem* next = p->next;
    if (!i->Driver) {
      i->Driver = new CDriver;
      memcpy(i->Driver->ClassName, DriverName, sizeof DriverName);
      // The result of the opening replaces the mark from the scan: a camera that was reported but
      // does not open is removed again below.
      i->Present = i->Driver->Init(Module, i->DeviceId, 127, i->DeviceText);
    }
    if (i->Present) {
      i->Driver->ReadInfo();
      // A camera that no role claims is closed again at once.
      if (!Offer(ntFound, i->Driver)) i->Driver->Done();
    } else {
      RemoveInstance(this, i);
    }
    p = next;
  }
  gEnumerating = false;
}

// The instances go first, because closing a driver still calls into the library. The library is
// freed last, after a running enumeration thread has left it. With the entry points null, a scan
// asked for by a view meanwhile returns at once.
void CDriverClassListElem::UnloadDriver() {
  ForgetDeferred(this);
  Enumerate = nullptr;
  EnumerateString = nullptr;
  Configure = nullptr;
  ConfigureString = nullptr;
  while (Instances.first) RemoveInstance(this, static_cast<CDriverInstanceListElem*>(Instances.first));
  if (Module) {
    if (EnumerationThread) DispatchingWait(EnumerationThread);
    FreeLibrary(Module);
    Module = nullptr;
  }
}

static int gInitCount = 0;

void Init_() {
  // Counts the calls; only the first one has an effect, so a later call cannot withdraw the record
  // of a running enumeration.
  if (gInitCount++) return;
  gCurrent.store(nullptr);
}

}  // namespace qcamdrv
