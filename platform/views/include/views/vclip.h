// Clipboard and dropped data of the views framework, over the clipboard store of
// the platform layer (win/clipboard.h), so that code using OpenClipboard and
// SetClipboardData sees the same contents. Text is CF_TEXT (UTF-8 here);
// private formats are registered by name and travel to the desktop as MIME
// types "application/x-tavo-<name>". The GUI backend hooks the store to the
// desktop's clipboard.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "views/vcore.h"
#include "views/vstream.h"
#include "win/base.h"

namespace vclip {

constexpr uint32_t cfText = 1;          // CF_TEXT
constexpr uint32_t cfUnicodeText = 13;  // CF_UNICODETEXT (UTF-16LE)
constexpr uint32_t cfHDrop = 15;        // file list
constexpr uint32_t cfFirstPrivate = 0xC000;

// The same name gives the same number for the life of the process; 0 for an
// empty name.
uint32_t RegisterFormat(const char* name);
// Name of a registered format, or "text/plain" and friends for the standard ones;
// false when unknown.
BOOLEAN GetFormatName(uint32_t format, uint32_t high, char* name);
// The MIME type a format travels as; false when unknown.
BOOLEAN GetFormatMime(uint32_t format, uint32_t high, char* mime);

// Writing: Empty, then SetData per format; each call opens and closes the
// clipboard, which publishes the contents. Data are copied. False while another
// thread holds the clipboard open.
BOOLEAN Empty();
BOOLEAN SetData(uint32_t format, const void* data, uint64_t size);
BOOLEAN SetText(const char* text);  // CF_TEXT with CF_UNICODETEXT beside it

// Reading sees the desktop's clipboard when a GUI runs, else this process's.
BOOLEAN IsFormatAvailable(uint32_t format);
// Size of the data, 0 when the format is not there.
uint64_t GetDataSize(uint32_t format);
// Appends the data to the stream; false when the format is not there.
BOOLEAN GetData(uint32_t format, vstream::CStream* out);
// Text of CF_TEXT (NUL-terminated, at most high bytes); the length, 0 when none.
uint32_t GetText(uint32_t high, char* text);
// Ends each line with CR LF as Windows text on the clipboard has it (for callers
// that count on it); the desktop gets LF.
uint32_t GetTextCRLF(uint32_t high, char* text);

// Dropped files: a block {POINT, count, names NUL-terminated, empty name}. It is
// what an evDrop event of kind dropFiles carries in data and a WM_DROPFILES
// message carries in wParam.
typedef void* HDROP;
HDROP CreateDropList(int32_t x, int32_t y, uint32_t count, const char* const* paths);
// index 0xFFFFFFFF: the count. Otherwise copies name index (at most size - 1
// bytes and a NUL) and returns its length; a null buffer gives the length only.
UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size);
BOOLEAN DragQueryPoint(HDROP drop, POINT* point);
void DragFinish(HDROP drop);
// The drop block of a file-drop event (evDrop of kind dropFiles); null for
// other events. Release with DragFinish.
HDROP CreateDropFromEvent(const vcore::TEvent* event);
// The NUL-separated name list (ending with an empty name) inside a drop block.
const char* DropNames(HDROP drop);

void Init_();

}  // namespace vclip
