// Events of the text view: keys, commands, mouse, timer ticks and drops.
#include <cstring>

#include "textdoc/textview.h"
#include "views/vclip.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vgr.h"

namespace textdoc {

// Turns the events of the text view into edits, cursor moves and selections. ReceiveEvent lets the
// base class act first and goes on only if the event is not stopped; while the view is selected,
// TranslateEvent then rewrites keys into commands in place, so the later branches test the
// translated type and code. A button press goes to ClickAt, and MouseDrag may then run its own
// event loop until the release. The branches share cursorShown and blockMarked, and the cursor is
// taken off before a drag moves it.
void CTextView::TranslateEvent(vcore::TEvent* e) {
  uint32_t type = e->type, code = e->code;
  if (TranslateKey(&type, &code)) {
    e->type = type;
    e->code = code;
  }
}

// The blink timer is registered on gaining the selection and dropped on losing it. PaintCursor
// toggles, so it is called only when the cursor is on. PaintCursor2 draws nothing without
// vsSelected, so the cursor has to go before the base class is told.
void CTextView::SetSelect(BOOLEAN selected) {
  BOOLEAN was = (state & view::vsSelected) != 0;
  if (!selected && was) {
    view::ForgetTimer(this);
    if (cursorShown && !(state & view::vsPrinting))
      PaintCursor();
    else
      cursorShown = 0;
  } else if (selected && !was) {
    BOOLEAN paste = vclip::IsFormatAvailable(vclip::cfText);
    DocEnableCommand(211, paste);
    view::RegisterTimer(this, vcore::CursorBlinkDelay ? vcore::CursorBlinkDelay : 500);
  }
  vdata::CDataView::SetSelect(selected);
}

// Works as a toggle: the command of the open mode closes the window, the other command replaces
// it. The old window's Done reports the closing of its own mode only, so the check mark just set
// stays.
void CTextView::ToFindWindow(uint32_t command) {
  BOOLEAN findMode = command == cmSearchFind;
  CFindWindow* w = static_cast<CFindWindow*>(findWindow);
  if (w && w->findMode == findMode) {
    w->Done();
    return;
  }
  DocCheckCommand(command, 1);
  if (w) w->Done();
  w = new CFindWindow();
  findWindow = w;
  // Has to run before Init, which fills the find box from findText.
  SelectionToFindText();
  vcom::CRect place;
  place.Init(findWindowX, findWindowY, 0, 0);
  w->Init(place, this, findMode);
  if (view::PBackground) view::PBackground->RegisterFirst(w);
  w->Select();
  w->Show();
}

void CTextView::MouseDrag(vcore::TEvent*) {
  BeginCaptureMouse();
  vcore::TEvent ev;
  BOOLEAN started = 0;
  while (WaitForEvent(&ev)) {
    if (ev.type == vcore::evButtonUp) break;
    if (!(ev.type & (vcore::evMouseMove | vcore::evMouseMoveOut))) continue;
    if (!started) {
      // The anchor is set at the first movement, not at the press, so a press without movement
      // leaves the selection alone.
      anchorLine = cursorLine;
      anchorOffset = cursorOffset;
      blockMarked = 1;
      started = 1;
    }
    ConvertToRel(&ev);
    int32_t x = int32_t(ev.code), y = ev.y;
    if (x >= 0 && y >= 0 && x < rect.width && y < rect.height) {
      if (ev.type != vcore::evMouseMove) continue;
      // Undoes the offset of painting, where text starts at 8 - 8 * logX: with logX 2, x = 20
      // gives 20 + 16 - 8 = 28. The margin counts as 0.
      int32_t px = x + logX * 8 - 8;
      if (px < 0) px = 0;
      int32_t line = logY + (lineHeight > 0 ? y / lineHeight : 0);
      if (cursorShown) DocEraseCursor();
      SetLinePtIndex(uint32_t(line), px, 1);
      DisplaySelect();
    } else {
      // Outside the view each event moves the cursor one step towards the mouse, and FitCursor
      // follows. The bounds keep the unsigned values from wrapping.
      uint32_t l = cursorLine, c = cursorColumn;
      if (x < 0 && c > 0) --c;
      if (x >= rect.width && c < 0x7FFFFFFFu) ++c;
      if (y < 0 && l > 0) --l;
      if (y >= rect.height && l + 1 < dimY) ++l;
      if (cursorShown) DocEraseCursor();
      SetLineIndex(l, c);
      DisplaySelect();
      FitCursor(1);
    }
  }
  if (started) {
    blockMarked = 0;
    // A drag that ends where it began passes 0, so it leaves no selection.
    SetSelectActive(anchorLine != cursorLine || anchorOffset != cursorOffset);
    if (!blockMarked) DisplaySelect();
  }
  EndCaptureMouse();
}

void CTextView::ReceiveEvent(vcore::TEvent* e) {
  // 1. the text beam over the view
  if (e->type == vcore::evMouseMove) {
    vgr::SetStockMouse(7);
    StopEvent(e);
  }
  // 2. the framework's own commands (file new, open, save, print, ...)
  vdata::CDataView::ReceiveEvent(e);
  if (e->stopped) return;
  // 3. keys become commands while the view has the focus
  if (state & view::vsSelected) TranslateEvent(e);
  if (e->type & vcore::evCommandMask) {
    uint32_t id = e->code;
    switch (id) {
      case cmReadOnly: {
        SetEditable(!editable);
        if (!editable && cursorShown) DocEraseCursor();
        DocCheckCommand(cmReadOnly, !editable);
        StopEvent(e);
        return;
      }
      case cmFont: {
        vfont::TFont* chosen = nullptr;
        if (vdlg::GetFont(this, Font(), &chosen) == 4 && chosen) {
          // The old font is released only if the dialog gave a different one; otherwise the font
          // about to be set would be gone.
          if (screenFont && screenFont != chosen) {
            vfont::ReleaseFont(screenFont);
          }
          screenFont = chosen;
          gc->font = nullptr;
          SetFont(chosen);
        }
        FitCursor(1);
        StopEvent(e);
        return;
      }
      case cmShowFileName:
        if (CStatusBar* s = Status()) {
          std::memcpy(s->name, fileName, sizeof(s->name));
          s->InvalidateRect(s->nameField);
        }
        StopEvent(e);
        return;
      case cmSearchFind:
      case cmSearchReplace:
        ToFindWindow(id);
        return;
      case cmFindClosed:
      case cmReplaceClosed:
        DocCheckCommand(id == cmFindClosed ? cmSearchFind : cmSearchReplace, 0);
        return;
    }
    // With three recent files the ids cmRecentFile to cmRecentFile + 2 are taken, as indexes 0 to
    // 2.
    if (id >= cmRecentFile && id < cmRecentFile + recentFiles.count) {
      if (OpenRecentFile(id - cmRecentFile)) StopEvent(e);
      return;
    }
    // These return even if DoCommand declines them, so they skip the erasing of the cursor in
    // stage 9.
    static const uint32_t first[] = {
        cmInsertMode, cmAutoIndent, cmHardTabs, cmSelectAll, cmInsertKey, cmAutoIndentKey, cmPrevMark,   cmNextMark,
        cmToggleMark, cmClearMarks, cmFindDown, cmFindUp,    cmFindNext,  cmMarkAll,       cmReplaceOne, cmReplaceAll};
    for (uint32_t f : first)
      if (f == id) {
        if (DoCommand(id)) StopEvent(e);
        return;
      }
  }
  // 5. the blink of the cursor
  if (e->type == vcore::evTimer) {
    if (!(state & view::vsPrinting)) PaintCursor();
    return;
  }
  // 6. mouse
  if (e->type == vcore::evButtonDown && (e->button & 1)) {
    StopEvent(e);
    if (!(state & view::vsSelected)) Select();
    ClickAt(int32_t(e->code), e->y, e->click == 1);
    if (e->click != 1) MouseDrag(e);
    DocStatusPos();
    DocShowCursor();
    return;
  }
  // 7. typed characters
  if ((e->type & vcore::evKeyMask) && editable && (state & view::vsSelected)) {
    // Tab and codes from 32 up are typed; others, such as 13, are left unstopped.
    uint8_t c = uint8_t(e->code & 0xFF);
    if (c == 9 || c >= 32) {
      TypeChar(c);
      StopEvent(e);
    }
    return;
  }
  // 8. drops
  if (e->type == vcore::evDrop) {
    if (e->kind == vcore::dropText && DropText(static_cast<const char*>(e->data), int32_t(e->code), e->y))
      StopEvent(e);
    return;
  }
  // 9. editing and movement commands; any other command still takes the
  // cursor off and brings the selection's painting up to date
  if (e->type & vcore::evCommandMask) {
    if (DoCommand(e->code)) {
      StopEvent(e);
    } else {
      if (cursorShown) DocEraseCursor();
      if (blockMarked) DisplaySelect();
    }
    return;
  }
  // 10. the system's look changed
  if (e->type == vcore::evNotification && e->code == 256 && gc && gc->own) {
    // Font and ownership are kept across the copy, so only the look comes from the stock context.
    vfont::TFont* f = gc->font;
    vgr::CopyGContext(gc, vgr::GetPGContext(4));
    gc->own = 1;
    gc->font = f;
  }
}

}  // namespace textdoc
