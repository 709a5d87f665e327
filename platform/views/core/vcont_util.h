// Internal helpers of the controls.
#pragma once

#include <cstdint>
#include <cstring>

#include "views/vgr.h"
#include "views/view.h"

namespace vcont {

inline const vgr::TGContext* GC(const view::CView* v) {
  if (v && v->gc) return v->gc;
  vgr::TGContext* g = vgr::GetPGContext(v ? v->gcNum : 4);
  return g ? g : vgr::GetPGContext(0);
}

inline vcom::CRect Local(const view::CView* v) {
  vcom::CRect r;
  r.Init(0, 0, v->rect.width, v->rect.height);
  return r;
}

// Copies at most high characters (and what fits in size - 1) and a NUL.
inline void CopyText(char* dst, size_t size, uint32_t high, const char* src) {
  size_t n = 0;
  if (src) {
    size_t limit = size_t(high) + 1 < size ? size_t(high) + 1 : size - 1;
    while (n < limit && src[n]) ++n;
    if (n > size - 1) n = size - 1;
    memcpy(dst, src, n);
  }
  dst[n] = 0;
}

inline int32_t FontHeight(const view::CView* v) {
  const vgr::TGContext* g = GC(v);
  vfont::TFont* f = g && g->font ? g->font : vfont::DefaultFont;
  int32_t h = f ? vgr::GetTextD(f) : 16;
  return h > 0 ? h : 16;
}

inline vfont::TFont* Font(const view::CView* v) {
  const vgr::TGContext* g = GC(v);
  return g && g->font ? g->font : vfont::DefaultFont;
}

// Releases a child view the control made itself.
template <class T>
inline void ReleaseChild(view::CNodeView* owner, T*& child) {
  if (!child) return;
  if (owner->Owns(child)) owner->Forget(child);
  child->Done();
  delete child;
  child = nullptr;
}

// Doubles an array of plain records made with new[] once it is full.
template <class T>
inline void GrowFull(T*& items, uint32_t& capacity, uint32_t count, uint32_t first) {
  if (count != capacity) return;
  uint32_t cap = capacity ? capacity * 2 : first;
  T* n = new T[cap];
  if (count) memcpy(static_cast<void*>(n), items, sizeof(T) * count);
  delete[] items;
  items = n;
  capacity = cap;
}

// Key-code parts.
inline uint32_t KeyVK(uint32_t code) { return (code >> 8) & 0xFF; }
inline uint32_t KeyChar(uint32_t code) { return code & 0xFF; }
inline uint32_t KeyMods(uint32_t code) { return code & 0xFFFF0000u; }
inline bool IsKey(const vcore::TEvent* e) { return (e->type & vcore::evKeyMask) != 0; }

// Modifiers held during a mouse event: TEvent::keyFlags is the key-code
// modifier word shifted down by 16.
constexpr uint8_t mkShift = uint8_t(vcore::kShift >> 16);
constexpr uint8_t mkControl = uint8_t(vcore::kCtrl >> 16);

}  // namespace vcont
