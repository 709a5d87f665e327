// Image sets, their status bar and set windows; multipart FITS files and drops.
#include "imagesets/imageset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/icons.h"
#include "shell/imagedlg.h"
#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "fits/fitshead.h"
#include "image/pixels.h"
#include "imagesets/texts.h"
#include "ownviews.h"
#include "runlib/Storage.h"
#include "views/vclip.h"
#include "views/vdlg.h"
#include "views/vgr.h"
#include "views/vlayout.h"
#include "views/vtab.h"
#include "views/vstock.h"
#include "win/message.h"
#include "win/wingeom.h"

namespace qimgset {

namespace {

constexpr uint32_t kCursorWait = 11;
constexpr uint32_t kStyleTabs = vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable | vwin::wsMaximizeBox |
                                vwin::wsMinimizeBox | vwin::wsAcceptFiles;
constexpr uint32_t kStyleNoTabs = kStyleTabs | vwin::wsClientEdge;
constexpr uint32_t kActivated = 74;

// A set command whose work is supplied from outside through SetSetCommand. While the handler is
// null, CSetWindow::ReceiveEvent still stops the command but does nothing for it.
struct TCommandSlot {
  uint32_t command;
  TSetCommand handler;
};
TCommandSlot commandSlots[] = {{cmSaveAllAs, nullptr}, {cmTransformSet, nullptr}, {cmSensorParameters, nullptr}};
// Stays null until SetImageWindowOpener is called; until then CImageSet::Activate returns without
// effect for an image that has no window.
TImageWindowOpener imageWindowOpener = nullptr;

// Copies at most high bytes, stepping back to the start of a character cut.
void CopyWhole(uint32_t high, char* out, const char* text) {
  // The buffer needs high + 1 bytes. With high 5 and "abcdé", whose last character takes bytes 4
  // and 5, the byte at 5 is a continuation byte, so n steps back to 4 and "abcd" is copied whole.
  size_t n = std::strlen(text);
  if (n > high) {
    n = high;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text, n);
  out[n] = 0;
}

void Error(uint32_t h1, const char* t1, const char* path) {
  appcore::ShowMessage(appcore::mtError, h1, t1, uint32_t(std::strlen(path)), path);
}

}  // namespace

// Returns the previous handler so that a caller can put it back later. Null comes back both for a
// slot that was empty and for a command that has no slot, and in the latter case nothing is
// stored.
TSetCommand SetSetCommand(uint32_t command, TSetCommand handler) {
  for (TCommandSlot& s : commandSlots)
    if (s.command == command) {
      TSetCommand old = s.handler;
      s.handler = handler;
      return old;
    }
  return nullptr;
}

TImageWindowOpener SetImageWindowOpener(TImageWindowOpener opener) {
  TImageWindowOpener old = imageWindowOpener;
  imageWindowOpener = opener;
  return old;
}

void UpdateRecentFiles(uint32_t high, const char* path, BOOLEAN add) { appcore::UpdateMRUList(high, path, add); }

// --- the set --------------------------------------------------------------------

CImageSet::CImageSet() : SetNumber(0), OpenedCount(0), WithoutToolBar(0) { Name[0] = 0; }

// Registration here is undone by ForgetSet in Done. A set made by CSetWindow::CreateInterior does
// not pass through this method and is registered there instead.
void CImageSet::Init(const vcom::CRect& r) {
  CPixelsListBox::Init(r);
  appcore::PTAVO->RegisterSet(this);
}

// The count leaves out the terminator, so the buffer needs high + 1 bytes, and a count of zero
// still writes an empty string. A set without a name of its own gets the prefix and its number in
// brackets, for instance prefix[3].
void CImageSet::GetName(uint32_t high, char* buffer) const {
  if (!high) {
    buffer[0] = 0;
    return;
  }
  if (Name[0]) {
    CopyWhole(high, buffer, Name);
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s[%u]", txt::ImageSetPrefix, SetNumber);
  CopyWhole(high, buffer, text);
}

// A set inside a set window reports to that window, any other set to its owner, and with neither
// the request is dropped. The set passes itself as the event data.
void CImageSet::SendToOwner(uint32_t code) {
  view::CEventHandler* to = SetWindow ? static_cast<view::CEventHandler*>(SetWindow) : owner;
  if (to) to->Send(vcore::evRequest, code, this);
}

// Counts from scratch rather than adjusting the old value, because a removal or a closed window
// may change the number by any amount.
void CImageSet::RecountOpened() {
  OpenedCount = 0;
  CPixelsListElem* e = nullptr;
  for (bool more = Elements.GetFirst(&e); more; more = Elements.GetNext(&e))
    if (e->Pixels && e->Pixels->Window) ++OpenedCount;
}

// The count is raised only for an image that really joined and already has a window. The change is
// reported even when nothing was added.
BOOLEAN CImageSet::AddPixels(qimg::CPixels* image) {
  const BOOLEAN added = CPixelsListBox::AddPixels(image);
  if (added && image->Window) ++OpenedCount;
  SendToOwner(cmSetChanged);
  return added;
}

// A removal that is not quiet may leave images behind, so the opened count is taken again from
// what is left instead of being set to zero.
void CImageSet::RemovePixels(BOOLEAN all, BOOLEAN quiet) {
  CPixelsListBox::RemovePixels(all, quiet);
  RecountOpened();
  SendToOwner(cmSetChanged);
}

vtool::CToolBox* CImageSet::InitToolBar() {
  // A null result is a valid answer here: CSetWindow::Init passes it on and skips SetTarget.
  if (WithoutToolBar) return nullptr;
  vtool::CToolBox* box = CPixelsListBox::InitToolBar();
  box->AddSeparator(8);
  box->AddButton(cmSaveModified, vstock::piSave, vstock::giSave, txt::High(txt::SaveAllModified), txt::SaveAllModified);
  box->AddButton(cmSaveAllAs, appcore::iconSaveAs, appcore::giconSaveAs, txt::High(txt::SaveAllAs), txt::SaveAllAs);
  box->AddSeparator(8);
  box->AddButton(cmNameSet, appcore::iconNameSet, appcore::giconNameSet, txt::High(txt::NameImageSet), txt::NameImageSet);
  box->AddSeparator(8);
  box->AddButton(cmTransformSet, appcore::iconTransform, appcore::giconTransform, txt::High(txt::TransformImagesInSet),
                 txt::TransformImagesInSet);
  box->AddSeparator(8);
  box->AddButton(cmSensorParameters, appcore::iconSensorParameters, appcore::giconSensorParameters,
                 txt::High(txt::DetermineSensorParameters), txt::DetermineSensorParameters);
  return box;
}

void CImageSet::Done() {
  // The set leaves the application's list before its contents go, so nobody finds it there half
  // emptied.
  appcore::PTAVO->ForgetSet(this);
  qimg::DisposeFITSHead(&PrimaryHeader);
  // Calls the list box's version directly: the override would recount and send cmSetChanged to a
  // window that may be closing itself.
  CPixelsListBox::RemovePixels(TRUE, TRUE);
  CPixelsListBox::Done();
}

void CImageSet::Activate() {
  // There may be no current row, or a row without an image; both end here quietly.
  CPixelsListElem* e = ElemAt(current);
  if (!e || !e->Pixels) return;
  qimg::CPixels* image = e->Pixels;
  if (!image->Window) {
    if (!imageWindowOpener) return;
    ++image->RefCount;  // the window's own reference
    if (imageWindowOpener(image)) {
      // The icon and the count change only after the opener reports success, so a failed open
      // leaves the row looking as it did.
      GetElem(current)->icon = appcore::iconImage;
      RecountOpened();
      ListUpdated();
      InvalidateView();
      SendToOwner(cmSetChanged);
    }
    return;
  }
  auto* w = static_cast<vwin::CWindow*>(image->Window);
  // In the tabbed image mode the window shows on its own tab only.
  if (appcore::PTAVO && appcore::PTAVO->tabs)
    if (const uint32_t tab = appcore::PTAVO->FindImageTab(w)) appcore::PTAVO->tabs->SelectPage(tab);
  w->Select();
}

void CImageSet::ReceiveEvent(vcore::TEvent* event) {
  // The data check limits this to activations of this very list. The event is not stopped here and
  // still goes on to the list box below.
  if ((event->type & vcore::evCommandMask) && event->code == kActivated && event->data == this &&
      !event->stopped) {
    Activate();
  } else if (event->type == vcore::evNotification &&
             (event->code == ntImageWindowOpened || event->code == ntImageWindowClosed)) {
    // Rows count from 1 up to and including GetCount. The notification carries the image, and one
    // that is not in this set changes nothing.
    for (uint32_t row = 1; row <= GetCount(); ++row) {
      CPixelsListElem* e = ElemAt(row);
      if (e && e->Pixels == event->data) {
        GetElem(row)->icon = e->GetIcon();
        RecountOpened();
        ListUpdated();
        InvalidateView();
        SendToOwner(cmSetChanged);
        break;
      }
    }
  }
  CPixelsListBox::ReceiveEvent(event);
}

// Images one multipart file may open: a hundred thousand of 1×1 pass the
// memory estimate, yet their open would take hours and the list their memory.
constexpr size_t kMaxMultipartImages = 10000;

// When set, it is called after each image is read, with the number read so far and the total; a
// zero answer abandons the open. With a null call the file is read without progress.
TOpenProgressHook openProgress{nullptr, nullptr};

BOOLEAN CImageSet::OpenMultipartFITS(uint32_t high, const char* path) {
  char p[260];
  // The cap of 259 keeps the copy and its terminator inside p. From here on the cut copy p, not
  // path, is used for opening, for messages and for the set's name.
  CopyWhole(high < 259 ? high : 259, p, path);
  struct stat st{};
  if (stat(p, &st) != 0) {
    Error(qmsg::High(qmsg::FileDoesNotExists), qmsg::FileDoesNotExists, p);
    return FALSE;
  }
  const int fd = open(p, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error(qmsg::High(qmsg::CannotOpenFile), qmsg::CannotOpenFile, p);
    return FALSE;
  }
  // From here on every failing exit must pass through this, so that the descriptor is closed and
  // the header kept in the set is freed.
  auto fail = [&]() {
    qimg::DisposeFITSHead(&PrimaryHeader);
    close(fd);
    return FALSE;
  };
  // Every part's header first: what the images would take is known before
  // the first is read, and a file of more images than memory holds is refused.
  qimg::TFITSStatus status;
  std::vector<qimg::TFITSPart> parts;
  const BOOLEAN listed = qimg::ListFITSParts(fd, &PrimaryHeader, &parts, &status);
  if (listed) {
    // Each part counts for its image memory plus the CPixels object itself, summed in 64 bits so
    // that many large parts do not wrap round.
    uint64_t need = 0, available = 0;
    for (const qimg::TFITSPart& part : parts)
      need += qimg::FITSImageMemory(part.layout, part.headerBlocks) + sizeof(qimg::CPixels);
    // The limit applies only when a memory probe is installed and succeeds. Putting the refusal
    // into status lets it share the report and clean-up of a failed listing.
    if (appcore::CTAVO::memoryProbe && appcore::CTAVO::memoryProbe(&available) && need > available)
      status.error = qimg::TFITSError::TooMuchMemory;
  }
  if (!listed || status.error != qimg::TFITSError::None) {
    qimg::ShowFITSStatus(status, uint32_t(std::strlen(p)), p);
    return fail();
  }
  if (parts.size() > kMaxMultipartImages) {
    static const char tooMany[] = "The multipart FITS file holds more than 10000 images";
    Error(sizeof tooMany, tooMany, p);
    return fail();
  }
  // The images join the set only when all are read: a failure or a Cancel
  // leaves the set as it was and frees what was read.
  std::vector<qimg::CPixels*> read;
  // Images read so far belong to no set yet, so they are freed here before the common clean-up. It
  // may be used only while none has been passed to AddPixels.
  auto drop = [&]() {
    for (qimg::CPixels* image : read) appcore::PTAVO->FreePixels(&image, nullptr, TRUE);
    return fail();
  };
  for (uint32_t index = 0; index < parts.size(); ++index) {
    // Seeking to the recorded offset makes each part independent of where the previous read
    // stopped.
    lseek(fd, off_t(parts[index].offset), SEEK_SET);
    qimg::CPixels* image = appcore::PTAVO->CreatePixels(16, 16, 2);
    if (!image) return drop();
    if (!image->ReadFITS(fd, uint32_t(std::strlen(p)), p, TRUE)) {
      // This image is not in the read list yet, so drop would miss it.
      appcore::PTAVO->FreePixels(&image, nullptr, TRUE);
      return drop();
    }
    qimg::InsertSimple(&image->Header);
    std::snprintf(image->Path, sizeof image->Path, "%s", p);
    // All parts carry the same path, so the index, counted from 0, is what tells them apart.
    image->UpdatePathIndex(index);
    image->SetModified(true);
    read.push_back(image);
    if (openProgress.call && !openProgress.call(openProgress.context, index + 1, uint32_t(parts.size())))
      return drop();
  }
  // Nothing can fail after this point, so the set takes over the images and drop is no longer
  // used. Each AddPixels also sends cmSetChanged, which keeps the status bar in step.
  for (qimg::CPixels* image : read) AddPixels(image);
  close(fd);
  // The set takes the file's path as its name, cut to the size of Name, and cmNewTitle makes the
  // set window show it.
  std::snprintf(Name, sizeof Name, "%s", p);
  SendToOwner(cmNewTitle);
  ListUpdated();
  InvalidateView();
  return TRUE;
}

// --- the status bar -------------------------------------------------------------

CStatusBar::CStatusBar() : Items(0), Opened(0), ColumnWidth(vlayout::ScaleX(80)) {
  // The bar takes no selection itself; a click on it selects the window instead, in ReceiveEvent.
  options &= ~view::voSelectable;
  SetGContext(7);
}

void CStatusBar::PaintView(vgr::CDeviceContext* dc) {
  const int32_t w = rect.width, h = rect.height;
  dc->Rectangle(0, 0, w, h);
  vfont::TFont* font = dc->gc.font;
  char n[16];
  // Draws the label, then the number behind the label's measured width plus gap, so labels of any
  // length do not run into their values.
  auto field = [&](int32_t x, const char* label, uint32_t value, int32_t gap) {
    dc->OutPTextXY(x, 5, uint32_t(std::strlen(label)), label);
    std::snprintf(n, sizeof n, "%u", value);
    dc->OutPTextXY(x + dc->GetPTextW(font, uint32_t(std::strlen(label)), label) + gap, 5, uint32_t(std::strlen(n)), n);
  };
  field(5, txt::Items, Items, 10);
  // Frames are two pixels apart. With a column width of 80 and a bar of 400, they start at 0, 82
  // and 164, and the last takes the remaining 236. A bar too narrow for the second or third field
  // leaves it out.
  dc->ShadedFrame(0, 2, ColumnWidth, h - 2, 1);
  if (w > ColumnWidth) {
    field(ColumnWidth + 7, txt::Opened, Opened, 12);
    dc->ShadedFrame(ColumnWidth + 2, 2, ColumnWidth, h - 2, 1);
  }
  if (w > 2 * ColumnWidth) dc->ShadedFrame(2 * ColumnWidth + 4, 2, w - 2 * ColumnWidth - 4, h - 2, 1);
}

void CStatusBar::ReceiveEvent(vcore::TEvent* event) {
  if (event->type == vcore::evButtonDown) {
    vwin::CWindow* w = GetWindow();
    if (w && !(w->state & view::vsSelected)) w->Select();
  }
  view::CView::ReceiveEvent(event);
}

// --- the set window -------------------------------------------------------------

CSetWindow::CSetWindow() : Set(nullptr), Alive(1), WithoutToolBar(0) {}

void CSetWindow::Init(const vcom::CRect& r) {
  auto* bar = new CStatusBar;
  vcom::CRect b;
  // The height follows the font of context 7, the one the CStatusBar constructor selects, with 8
  // pixels to spare for the frames.
  b.Init(0, 0, 100, vgr::GetTextD(vgr::GetPGContext(7)->font) + 8);
  bar->Init(b);
  bar->options |= view::voStatusBar;
  // The set must exist before the tool bar and the title are asked for, since both come from it;
  // the window's own Init then receives the finished pieces.
  CreateInterior();
  vtool::CToolBox* box = Set->InitToolBar();
  char name[82];
  Set->GetName(81, name);
  const bool tabs = appcore::PTAVO && appcore::PTAVO->settings.Main.ShowTabs;
  vwin::CWindow::Init(r, tabs ? kStyleTabs : kStyleNoTabs, name, nullptr, box, bar);
  // Buttons send their commands to the window, whose ReceiveEvent handles them or hands them on to
  // the set.
  if (box) box->SetTarget(this);
  SetWinIcon(appcore::wiconBigSet, appcore::wiconSmallSet);
  // Later changes arrive through cmSetChanged; this fills in the count for the first painting.
  bar->Items = Set->ImageCount();
}

void CSetWindow::CreateInterior() {
  // A repeated call keeps the existing set instead of making and registering a second one.
  if (interior) return;
  Set = new CImageSet;
  Set->WithoutToolBar = WithoutToolBar;
  // From here on SendToOwner reaches this window, so it must be set before images are added.
  Set->SetWindow = this;
  Set->align = view::alClient;
  // The list box's own Init: the set registers once, here.
  Set->CPixelsListBox::Init(GetInterior());
  appcore::PTAVO->RegisterSet(Set);
  interior = Set;
  view::CNodeView::RegisterFirst(Set);
}

void CSetWindow::Done() {
  if (state & view::vsDone) return;
  // Cleared before the views are released: a cmSetChanged arriving during the teardown must not
  // touch the status bar.
  Alive = 0;
  ReleaseOwnViews(this, false);
  vwin::CWindow::Done();
}

void CSetWindow::ReceiveEvent(vcore::TEvent* event) {
  // A drop event is turned into WM_DROPFILES so that both ways of dropping end in DropFiles. The
  // handle made here is also finished here, and the event is stopped so that the files are not
  // taken twice.
  if (event->type == vcore::evDrop && event->kind == vcore::dropFiles && !event->stopped) {
    if (vclip::HDROP d = vclip::CreateDropFromEvent(event)) {
      LRESULT result = 0;
      ReceiveMsg(WM_DROPFILES, WPARAM(d), 0, &result);
      vclip::DragFinish(d);
    }
    StopEvent(event);
    return;
  }
  if ((event->type & vcore::evCommandMask) && !event->stopped && Set) {
    const uint32_t code = event->code;
    switch (code) {
      case view::cmClose:
        // Not quiet, so the removal can be cancelled. Images left over mean that it was, and the
        // close is stopped; an emptied set lets the command go on to the base window, which
        // closes.
        Set->RemovePixels(TRUE, FALSE);
        if (Set->ImageCount()) {
          StopEvent(event);  // cancelled: the window and the rest stay
          return;
        }
        break;
      case cmSaveModified:
        StopEvent(event);
        if (vdlg::DoMessageBox(this, 0, vdlg::mbYesNo, 1, 0, txt::Warning, txt::OverwriteModified1,
                               txt::OverwriteModified2, txt::OverwriteModified3, vstock::piQMarkBlue) == vdlg::anYes)
          Set->SaveModified();
        break;
      case cmSaveAllAs:
      case cmTransformSet:
      case cmSensorParameters:
        StopEvent(event);
        for (TCommandSlot& s : commandSlots)
          if (s.command == code && s.handler) s.handler(this, code);
        break;
      case cmAddFromFiles:
      case cmAddOpened:
      case cmRemoveSelected:
      case cmRemoveAll:
        // The set may have had this event already on its way here; without the check the command
        // would run twice.
        if (!vcore::RoutedThrough(event, Set)) Set->ReceiveEvent(event);
        break;
      case cmNameSet: {
        StopEvent(event);
        auto* d = new appcore::CGetNameDialog;
        // For an unnamed set GetName yields the generated title, which the next line clears so
        // that the field starts empty. Confirming an empty field therefore brings the generated
        // title back.
        Set->GetName(63, d->name);
        if (!Set->Name[0]) d->name[0] = 0;
        d->Init(txt::High(txt::ImageSetName), txt::ImageSetName);
        if (d->RunModal(1) == view::cmOK) {
          CopyWhole(63, Set->Name, d->name);
          char title[82];
          Set->GetName(81, title);
          SetWinTitle(uint32_t(std::strlen(title)), title);
          appcore::PTAVO->BroadcastNotification(Set, ntSetRenamed);
        }
        d->Done();
        break;
      }
      case cmNewTitle: {
        StopEvent(event);
        char title[82];
        Set->GetName(81, title);
        SetWinTitle(uint32_t(std::strlen(title)), title);
        break;
      }
      case cmSetChanged:
        StopEvent(event);
        // The bar keeps copies of the two counts, so they are refreshed here before it is redrawn.
        if (Alive && statusBar) {
          auto* bar = static_cast<CStatusBar*>(statusBar);
          bar->Items = Set->ImageCount();
          bar->Opened = Set->OpenedCount;
          bar->InvalidateView();
        }
        break;
      default:
        break;
    }
  }
  // Stopped events go on to the base as well, which sees them marked as stopped.
  vwin::CWindow::ReceiveEvent(event);
}

BOOLEAN CSetWindow::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_DROPFILES) {
    auto drop = reinterpret_cast<vclip::HDROP>(wParam);
    if (drop) DropFiles(vclip::DropNames(drop));
    if (result) *result = 0;
    return TRUE;
  }
  return vwin::CWindow::ReceiveMsg(message, wParam, lParam, result);
}

void CSetWindow::DropFiles(const char* names) {
  // The names follow one another, each with its own terminator, and an empty one ends the list.
  // For a.fits and b.fits, p moves by 6 + 1 = 7 to the second name and by 7 again to the end.
  if (!Set || !names) return;
  vgr::SetStockMouse(kCursorWait);
  // Taken off while the list changes and put back after the loop. A return from inside the loop
  // would leave the menu without them and the wait cursor on.
  appcore::RemoveMRUNumbers();
  for (const char* p = names; *p; p += std::strlen(p) + 1) {
    const size_t n = std::strlen(p);
    if (n > 259) {
      // A path cut to fit would name another file: refuse it whole.
      char shown[260];
      CopyWhole(255, shown, p);
      appcore::ShowMessage(appcore::mtError, txt::High(txt::PathTooLong), txt::PathTooLong,
                           uint32_t(std::strlen(shown)), shown);
      continue;
    }
    if (!appcore::HasFITSExtension(p)) continue;
    // A file that is already open is shared rather than read again.
    qimg::CPixels* image = appcore::PTAVO->FindPixels(uint32_t(n), p);
    if (!image) {
      void* slot = nullptr;
      image = appcore::PTAVO->OpenPixels(uint32_t(n), p, &slot);
      // A multipart file opens in a set window of its own.
      if (slot) appcore::PTAVO->RegisterSetWindow(static_cast<CSetWindow*>(slot));
    }
    UpdateRecentFiles(uint32_t(n), p, image != nullptr);
    if (image) Set->AddPixels(image);
  }
  // The File menu shows the recent files as they now stand.
  appcore::AddMRUNumbers();
  appcore::PTAVO->MRUFilesToFileMenus();
  Set->ListUpdated();
  Set->InvalidateView();
  vgr::SetStockMouse(0);
}

}  // namespace qimgset
