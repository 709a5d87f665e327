// Menu models; the backend shows them natively.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "vbackend.h"
#include "views/vcore.h"
#include "views/view.h"

namespace view {

namespace {

// Keeps each menu as a flat array of items, where an entry may own a nested menu, and leaves the
// display to the backend. AddItem parses its shortcut text into a key code, which FindShortcut
// later compares with key input to find a command id. Lookups and state changes by id descend into
// nested menus. Edits raise changeCount, so a shown copy can tell that it is stale. Done must run
// before destruction when there are nested menus, because the destructor frees the array alone.
constexpr uint32_t kMatchMask = vcore::kShift | vcore::kCtrl | vcore::kAlt | 0xFF00u;

// Reads at most len bytes, so text needs no terminator within that length, and cuts to cap - 1 to
// leave room for the zero. Null text gives an empty string; cap must be at least 1.
void CopyText(char* to, size_t cap, uint32_t len, const char* text) {
  size_t n = text ? strnlen(text, len) : 0;
  if (n >= cap) n = cap - 1;
  if (n) memcpy(to, text, n);
  to[n] = 0;
}

struct TKeyName {
  const char* name;
  uint32_t vk;
};
const TKeyName kKeys[] = {
    {"Del", 0x2E},      {"Delete", 0x2E},  {"Ins", 0x2D},     {"Insert", 0x2D},
    {"Tab", 0x09},      {"Enter", 0x0D},   {"Return", 0x0D},  {"Esc", 0x1B},
    {"Escape", 0x1B},   {"Backspace", 0x08}, {"Space", 0x20}, {"PgUp", 0x21},
    {"PageUp", 0x21},   {"PgDn", 0x22},    {"PageDown", 0x22}, {"End", 0x23},
    {"Home", 0x24},     {"Left", 0x25},    {"Up", 0x26},      {"Right", 0x27},
    {"Down", 0x28},     {"+", 0xBB},       {"Plus", 0xBB},    {"-", 0xBD},
    {"Minus", 0xBD},    {"Num+", 0x6B},    {"Num-", 0x6D},
};

}  // namespace

// Strips leading modifiers, then takes the rest as one key; the result holds the modifier bits
// plus the virtual key shifted up by 8. "Ctrl+F5" gives 0x70 + 4 = 0x74, hence kCtrl | 0x7400.
// Text without a known key gives 0, which stands for no shortcut.
uint32_t ParseShortcut(const char* text) {
  if (!text || !*text) return 0;
  uint32_t mods = 0;
  const char* p = text;
  for (;;) {
    const char* plus = strchr(p, '+');
    if (!plus || plus == p) break;  // "Ctrl++" keeps the last '+'
    size_t n = static_cast<size_t>(plus - p);
    if (n == 4 && strncasecmp(p, "Ctrl", 4) == 0) {
      mods |= vcore::kCtrl;
    } else if (n == 5 && strncasecmp(p, "Shift", 5) == 0) {
      mods |= vcore::kShift;
    } else if (n == 3 && strncasecmp(p, "Alt", 3) == 0) {
      mods |= vcore::kAlt;
    } else {
      // What precedes this '+' may be part of a key name: "Num+" stays whole and is looked up in
      // kKeys.
      break;
    }
    p = plus + 1;
  }
  if (!*p) return 0;
  uint32_t vk = 0;
  // Letters and digits have their uppercase ASCII code as virtual key. A lone "F" ends here,
  // before the function-key branch.
  if (!p[1] && isalnum(static_cast<unsigned char>(*p))) {
    vk = static_cast<uint32_t>(toupper(static_cast<unsigned char>(*p)));
  } else if ((*p == 'F' || *p == 'f') && isdigit(static_cast<unsigned char>(p[1]))) {
    int f = atoi(p + 1);
    if (f >= 1 && f <= 24) vk = 0x70u + static_cast<uint32_t>(f - 1);
  } else {
    for (const TKeyName& k : kKeys) {
      if (strcasecmp(p, k.name) == 0) {
        vk = k.vk;
        break;
      }
    }
  }
  if (!vk) return 0;
  return mods | (vk << 8);
}

CAbstractMenu::CAbstractMenu()
    : items(nullptr), count(0), capacity(0), iconWidth(16), iconHeight(16), target(nullptr),
      peer(nullptr), changeCount(0) {}

CAbstractMenu::~CAbstractMenu() { free(items); }

// Nested menus are emptied before they are deleted, as their destructor does not descend. The null
// pointer left in items makes the later free in the destructor harmless.
void CAbstractMenu::Done() {
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].subMenu) {
      items[i].subMenu->Done();
      delete items[i].subMenu;
    }
  }
  free(items);
  items = nullptr;
  count = capacity = 0;
  changeCount++;
}

namespace {
// Capacity goes 8, 16, 32 and so on. realloc may move the array, so an item pointer, also one from
// FindItem, holds only until the next append.
TMenuItem* Append(CAbstractMenu* m) {
  if (m->count == m->capacity) {
    uint32_t cap = m->capacity ? m->capacity * 2 : 8;
    void* p = realloc(m->items, sizeof(TMenuItem) * cap);
    if (!p) abort();
    m->items = static_cast<TMenuItem*>(p);
    m->capacity = cap;
  }
  TMenuItem* it = &m->items[m->count++];
  // realloc leaves the new slot uninitialized; zeroing it gives empty texts, null pointers and an
  // unchecked item.
  memset(it, 0, sizeof *it);
  it->enabled = 1;
  it->accessIndex = -1;
  m->changeCount++;
  return it;
}
}  // namespace

void CAbstractMenu::AddItem(uint32_t textLen, const char* text, uint32_t shortcutLen,
                            const char* shortcut, int32_t accessIndex, vgr::TIcon* icon,
                            vgr::TIcon* greyIcon, uint32_t id) {
  TMenuItem* it = Append(this);
  CopyText(it->text, sizeof it->text, textLen, text);
  CopyText(it->shortcut, sizeof it->shortcut, shortcutLen, shortcut);
  it->accessIndex = accessIndex;
  it->icon = icon;
  it->greyIcon = greyIcon;
  it->id = id;
  it->shortcutKey = ParseShortcut(it->shortcut);
}

void CAbstractMenu::AddLine() {
  TMenuItem* it = Append(this);
  it->line = 1;
}

// The menu passes into this one's ownership: Done deletes it, so it must come from new and hang
// under one parent only.
void CAbstractMenu::AddMenu(uint32_t textLen, const char* text, int32_t accessIndex,
                            CPopUpMenu* menu) {
  TMenuItem* it = Append(this);
  CopyText(it->text, sizeof it->text, textLen, text);
  it->accessIndex = accessIndex;
  it->subMenu = menu;
}

void CAbstractMenu::SetIconSize(int32_t width, int32_t height) {
  iconWidth = width;
  iconHeight = height;
  changeCount++;
}

// Depth first, the first match wins; lines and sub-menu entries never match, and id 0 finds
// nothing.
TMenuItem* CAbstractMenu::FindItem(uint32_t id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (!items[i].line && !items[i].subMenu && items[i].id == id) return &items[i];
    if (items[i].subMenu) {
      TMenuItem* f = items[i].subMenu->FindItem(id);
      if (f) return f;
    }
  }
  return nullptr;
}

namespace {
// Every item of the id, also repeated ones (Find sits in two sub-menus). Only
// a menu whose item changed counts a change: the commands are enabled again on
// every round, and the GUI rebuilds a menu bar whose count moved.
bool ForEach(CAbstractMenu* m, uint32_t id, bool (*fn)(TMenuItem*, BOOLEAN), BOOLEAN on) {
  bool changed = false;
  for (uint32_t i = 0; i < m->count; ++i) {
    if (m->items[i].subMenu) {
      // The recursive call stands before the || so that it runs even when an earlier item has
      // already changed.
      changed = ForEach(m->items[i].subMenu, id, fn, on) || changed;
    } else if (!m->items[i].line && m->items[i].id == id) {
      changed = fn(&m->items[i], on) || changed;
    }
  }
  if (changed) m->changeCount++;
  return changed;
}
}  // namespace

void CAbstractMenu::EnableItem(uint32_t id, BOOLEAN on) {
  ForEach(this, id, [](TMenuItem* it, BOOLEAN v) {
    // The negations reduce both values to 0 or 1, so two different nonzero values do not count as
    // a change.
    const bool changed = !it->enabled != !v;
    it->enabled = v;
    return changed;
  }, on);
}
void CAbstractMenu::Enable(uint32_t id) { EnableItem(id, 1); }
void CAbstractMenu::Disable(uint32_t id) { EnableItem(id, 0); }
void CAbstractMenu::CheckItem(uint32_t id, BOOLEAN on) {
  ForEach(this, id, [](TMenuItem* it, BOOLEAN v) {
    const bool changed = !it->checked != !v;
    it->checked = v;
    return changed;
  }, on);
}
void CAbstractMenu::Check(uint32_t id) { CheckItem(id, 1); }
void CAbstractMenu::Uncheck(uint32_t id) { CheckItem(id, 0); }

void CAbstractMenu::SetItemText(uint32_t id, uint32_t textLen, const char* text) {
  TMenuItem* it = FindItem(id);
  if (!it) return;
  CopyText(it->text, sizeof it->text, textLen, text);
  changeCount++;
}

void CAbstractMenu::SetItemColor(uint32_t id, uint32_t color) {
  TMenuItem* it = FindItem(id);
  if (!it) return;
  it->textColor = color;
  changeCount++;
}

// Takes out the first match among the direct items and stops there. Without one, each sub-menu
// gets the same request, so repeats in different sub-menus all go.
void CAbstractMenu::RemoveItem(uint32_t id) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!items[i].subMenu && !items[i].line && items[i].id == id) {
      memmove(items + i, items + i + 1, sizeof(TMenuItem) * (count - i - 1));
      count--;
      changeCount++;
      return;
    }
  }
  for (uint32_t i = 0; i < count; ++i)
    if (items[i].subMenu) items[i].subMenu->RemoveItem(id);
}

void CAbstractMenu::RemoveFrom(uint32_t index) {
  if (index < count) {
    count = index;
    changeCount++;
  }
}

BOOLEAN CAbstractMenu::IsEnabled(uint32_t id) {
  TMenuItem* it = FindItem(id);
  return it && it->enabled;
}

BOOLEAN CAbstractMenu::IsChecked(uint32_t id) {
  TMenuItem* it = FindItem(id);
  return it && it->checked;
}

uint32_t CAbstractMenu::FindShortcut(uint32_t keyCode) {
  // Other bits of the key code are dropped, so they cannot spoil the comparison; a code without a
  // virtual key matches nothing.
  uint32_t key = keyCode & kMatchMask;
  if (!(key & 0xFF00)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const TMenuItem& it = items[i];
    if (it.subMenu) {
      uint32_t id = it.subMenu->FindShortcut(keyCode);
      if (id) return id;
    } else if (!it.line && it.enabled && it.shortcutKey && (it.shortcutKey & kMatchMask) == key) {
      return it.id;
    }
  }
  return 0;
}

CPopUpMenu::CPopUpMenu() {}

// Derives the key codes again from the shortcut texts, needed where a text was set other than
// through AddItem.
void CPopUpMenu::InitItems() {
  for (uint32_t i = 0; i < count; ++i) items[i].shortcutKey = ParseShortcut(items[i].shortcut);
  changeCount++;
}

uint32_t CPopUpMenu::PopUp(int32_t screenX, int32_t screenY, CEventHandler* to) {
  uint32_t id = vback::PopUpMenu(this, screenX, screenY);
  // An explicit receiver goes before the menu's own target. Id 0 means that nothing was chosen and
  // sends no command.
  CEventHandler* t = to ? to : target;
  if (id && t) t->Send(vcore::evCommand, id, nullptr);
  return id;
}

CMenuBar::CMenuBar() {}

}  // namespace view
