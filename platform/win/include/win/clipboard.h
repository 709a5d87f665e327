// The clipboard: an in-process store of formats and global memory blocks.
//
// One thread at a time has the clipboard open. SetClipboardData hands the
// block to the store, which frees it with GlobalFree when the clipboard is
// emptied; GetClipboardData lends the store's block (the caller must not free
// it). CF_TEXT and CF_UNICODETEXT stand in for each other: asking for the one
// that is missing converts the other (UTF-8 <-> UTF-16).
//
// A GUI layer connects the real clipboard with WinSetClipboardHook: Fetch is
// called by OpenClipboard so that the hook can refill the store (with
// WinClipboardStorePut), and Publish by CloseClipboard after this process
// changed the contents.
#pragma once

#include "win/base.h"
#include "win/memory.h"

#ifndef GMEM_DDESHARE
#define GMEM_DDESHARE 0x2000u
#endif
#ifndef GMEM_SHARE
#define GMEM_SHARE 0x2000u
#endif

#define CF_TEXT 1u
#define CF_BITMAP 2u
#define CF_OEMTEXT 7u
#define CF_DIB 8u
#define CF_UNICODETEXT 13u
#define CF_HDROP 15u
#define CF_DIBV5 17u

#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418u
#endif

// FALSE (ERROR_ACCESS_DENIED) while another thread has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees every block of the store; the caller becomes the owner.
BOOL EmptyClipboard();
// The block is the store's from now on; a null block is refused (no delayed
// rendering). Returns the block, null on failure.
HANDLE SetClipboardData(UINT format, HANDLE mem);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
// 0 starts; returns the next format, 0 after the last.
UINT EnumClipboardFormats(UINT format);
HWND GetClipboardOwner();
// Formats from 0xC000 on; the same name (ASCII case ignored) gives the same
// number. 0 for an empty name.
UINT RegisterClipboardFormatA(LPCSTR name);
UINT RegisterClipboardFormatW(LPCWSTR name);
// Name of a registered format; 0 for the standard ones.
int GetClipboardFormatNameA(UINT format, LPSTR name, int size);

struct WinClipboardHook {
  void* context;
  // Called in OpenClipboard with the clipboard open for the caller.
  void (*Fetch)(void* context);
  // Called in CloseClipboard when the store changed since it was opened.
  void (*Publish)(void* context);
};
// Null removes the hook. Returns the previous one (or null).
const WinClipboardHook* WinSetClipboardHook(const WinClipboardHook* hook);
// For hooks: replace the store's contents without an open clipboard.
void WinClipboardStoreClear();
// Copies size bytes as the block of format (replacing an older one).
BOOL WinClipboardStorePut(UINT format, const void* data, SIZE_T size);
// Number of the store's formats, and format number index with its data.
UINT WinClipboardStoreCount();
BOOL WinClipboardStoreGet(UINT index, UINT* format, const void** data, SIZE_T* size);
