// The undo and redo ring.
#include <cstring>

#include "runlib/Storage.h"
#include "textdoc/textdoc.h"

namespace textdoc {

// Records edits in a ring of slots and replays them backwards or forwards. undoHead is the newest
// record not undone, undoBottom the empty slot before the oldest, and equal values mean there is
// nothing to undo. Records beyond undoHead are kept for Redo until Do adds a new one. groupEnd
// marks the last record of a step, and replaying keeps Do from recording the edits that Undo and
// Redo make.
void CTextDoc::UndoStateToMenus(BOOLEAN undoOn, BOOLEAN redoOn) {
  DocEnableCommand(cmUndo, undoOn);
  DocEnableCommand(cmRedo, redoOn);
}

void CTextDoc::ClearSlot(uint32_t i) {
  TUndoRecord& r = undo[i];
  // Records of type 4 and above own their block. Zeroing the slot afterwards gives type 0, which
  // Redo reads as no record.
  if (r.type >= 4 && r.block) Storage::Free(&r.block);
  std::memset(&r, 0, sizeof(r));
}

BOOLEAN CTextDoc::CanRedo() const {
  uint32_t next = (undoHead + 1) % UndoSlots;
  return next != undoBottom && undo[next].type != 0;
}

// Takes over the block: it is stored in the record or, during a replay, freed. The cursor at the
// time of the call becomes the place for Undo, so redoLine and redoOffset must come from the
// caller.
void CTextDoc::Do(uint32_t type, uint64_t len, void* block, char character, uint32_t redoLine,
                  uint32_t redoOffset, BOOLEAN groupEnd) {
  uint8_t* b = static_cast<uint8_t*>(block);
  if (fixedColourLines && (cursorLine < fixedColourLines || redoLine < fixedColourLines)) {
    fixedColourLines = 0;
    DocInvalidateAll();
  }
  if (replaying) {
    if (type >= 4 && b) Storage::Free(&b);
    return;
  }
  // An edit without its block cannot be recorded, but its end mark goes to the newest record so
  // that the next step does not join this one.
  if (type >= 4 && !b) {
    if (groupEnd && undoHead != undoBottom) undo[undoHead].groupEnd = 1;
    return;
  }
  UndoStateToMenus(1, 0);
  undoHead = (undoHead + 1) % UndoSlots;
  if (undoHead == undoBottom) {
    // Full: drop exactly the oldest whole step; its last slot becomes the
    // new empty bottom.
    uint32_t bottom = undoBottom;
    // With bottom 0 and a step in slots 1 and 2, both are cleared and bottom becomes 2. A step
    // that fills the ring is dropped whole.
    for (;;) {
      uint32_t n = (bottom + 1) % UndoSlots;
      if (n == undoHead) break;
      BOOLEAN end = undo[n].groupEnd;
      ClearSlot(n);
      bottom = n;
      if (end) break;
    }
    undoBottom = bottom;
  } else {
    // A new edit makes the undone records useless, so their slots are freed here.
    for (uint32_t i = undoHead;; i = (i + 1) % UndoSlots) {
      ClearSlot(i);
      if (i == undoBottom) break;
    }
  }
  TUndoRecord& r = undo[undoHead];
  r.type = type;
  if (type >= 4) {
    r.block = b;
    r.length = len;
  } else {
    r.character = uint8_t(character);
  }
  r.redoLine = redoLine;
  r.redoOffset = redoOffset;
  r.undoLine = cursorLine;
  r.undoOffset = cursorOffset;
  r.groupEnd = groupEnd ? 1 : 0;
}

void CTextDoc::Undo() {
  if (undoHead == undoBottom) return;
  SetSelectActive(0);
  if (selectionShown) DisplaySelect();
  replaying = 1;
  uint32_t keep = options & toKeepBlanks;
  // Forced on during the replay; the caller's setting is put back afterwards.
  options |= toKeepBlanks;
  BOOLEAN fixedHit = 0;
  do {
    TUndoRecord& r = undo[undoHead];
    SetLineByteIndex(r.undoLine, r.undoOffset);
    FitCursor(1);
    uint8_t ch = r.character;
    switch (r.type) {
      case 1: DeleteText(1, 0); break;
      case 2: InsertText(&ch, 1); break;
      // Types 3 and 6 return the cursor to the recorded place after the text is back.
      case 3:
        InsertText(&ch, 1);
        SetLineByteIndex(r.undoLine, r.undoOffset);
        FitCursor(1);
        break;
      case 4: DeleteText(r.length, 0); break;
      case 5: InsertText(r.block, r.length); break;
      case 6:
        InsertText(r.block, r.length);
        SetLineByteIndex(r.undoLine, r.undoOffset);
        FitCursor(1);
        break;
    }
    fixedHit = r.redoLine < fixedColourLines || r.undoLine < fixedColourLines;
    // Steps back from slot 0 to the last one. The loop ends at a groupEnd because that mark closes
    // the step before.
    undoHead = undoHead == 0 ? UndoSlots - 1 : undoHead - 1;
  } while (!undo[undoHead].groupEnd && undoHead != undoBottom);
  options = (options & ~toKeepBlanks) | keep;
  replaying = 0;
  UndoStateToMenus(undoHead != undoBottom, 1);
  SetSaved(0);
  DocStatusPos();
  if (fixedHit) {
    fixedColourLines = 0;
    DocInvalidateAll();
  }
}

void CTextDoc::Redo() {
  uint32_t next = (undoHead + 1) % UndoSlots;
  if (next == undoBottom || undo[next].type == 0) return;
  SetSelectActive(0);
  if (selectionShown) DisplaySelect();
  replaying = 1;
  uint32_t keep = options & toKeepBlanks;
  options |= toKeepBlanks;
  BOOLEAN fixedHit = 0;
  for (;;) {
    undoHead = next;
    TUndoRecord& r = undo[undoHead];
    SetLineByteIndex(r.redoLine, r.redoOffset);
    FitCursor(1);
    uint8_t ch = r.character;
    switch (r.type) {
      case 1: InsertText(&ch, 1); break;
      case 2: DeleteText(1, 0); break;
      case 3: DeleteText(1, 1); break;
      case 4: InsertText(r.block, r.length); break;
      case 5: DeleteText(r.length, 0); break;
      case 6: DeleteText(r.length, 1); break;
    }
    fixedHit = r.redoLine < fixedColourLines || r.undoLine < fixedColourLines;
    // Here the mark belongs to the step being replayed, so it is tested after the record has been
    // applied.
    if (r.groupEnd || (undoHead + 1) % UndoSlots == undoBottom) break;
    next = (undoHead + 1) % UndoSlots;
    if (undo[next].type == 0) break;
  }
  options = (options & ~toKeepBlanks) | keep;
  replaying = 0;
  UndoStateToMenus(1, CanRedo());
  SetSaved(0);
  DocStatusPos();
  if (fixedHit) {
    fixedColourLines = 0;
    DocInvalidateAll();
  }
}

void CTextDoc::ClearUndoBuffer() {
  UndoStateToMenus(0, 0);
  // Visits every slot, as undone records may own blocks too.
  for (uint32_t i = 0; i < UndoSlots; ++i) ClearSlot(i);
  undoHead = undoBottom = 0;
}

}  // namespace textdoc
