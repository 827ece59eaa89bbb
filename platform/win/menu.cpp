// Menus and accelerators as tables; greyed items refuse their command.
#include <algorithm>
#include <map>

#include "platform/win/internal.h"
#include "platform/win/module.h"

namespace win::detail {
namespace {

// Keeps menus and accelerator tables in registries and turns keys or simulated menu choices into
// WM_COMMAND. Templates registered by module and name are built into live menus or tables at load
// time. A pop-up is a menu with its own handle, which the parent's item refers to, and locate
// walks these links for most calls that name an item. Before a command is sent, the window gets
// its menu initialisation messages, and the greyed state is read after them. Window procedures run
// in between, so the window is tested again after such messages.
struct MenuItem {
  UINT id = 0;
  std::string text;
  UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR, MF_POPUP, MF_HELP ...
  HMENU popup = 0;
};

struct Menu {
  std::vector<MenuItem> items;
  bool popup = false;
};

// Allocated once and left until the process ends, so menus stay usable while other static objects
// are torn down.
Registry<Menu>& menus() {
  static auto* r = new Registry<Menu>(1, 0xFFFE);
  return *r;
}

struct AccelTable {
  std::vector<ACCEL> entries;
};

Registry<AccelTable>& accels() {
  static auto* r = new Registry<AccelTable>(1, 0xFFFE);
  return *r;
}

struct NamedKey {
  HINSTANCE module;
  std::string name;
};
std::vector<std::pair<NamedKey, std::vector<MenuItemTemplate>>>& menu_templates() {
  static auto* v = new std::vector<std::pair<NamedKey, std::vector<MenuItemTemplate>>>;
  return *v;
}
std::vector<std::pair<NamedKey, std::vector<ACCEL>>>& accel_templates() {
  static auto* v = new std::vector<std::pair<NamedKey, std::vector<ACCEL>>>;
  return *v;
}

// The program's own instance and 0 name the same module. Registering and loading both use this, so
// either value finds the template.
HINSTANCE norm(HINSTANCE m) { return m == win::program_instance() ? 0 : m; }

// The item for a command id (searched through the pop-ups) or a position.
MenuItem* locate(HMENU m, UINT item, UINT flags, HMENU* holder = nullptr, size_t* index = nullptr) {
  // By position, only this menu is looked at. By command, its own items are tried before its
  // pop-ups, so a direct item wins over one with the same id further down. The result points into
  // the item vector and is stale once items are inserted or erased.
  Menu* menu = menus().get(m);
  if (!menu) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return nullptr;
    if (holder) *holder = m;
    if (index) *index = item;
    return &menu->items[item];
  }
  for (size_t i = 0; i < menu->items.size(); ++i) {
    MenuItem& it = menu->items[i];
    // Separators are passed over because they can carry id 0 and would otherwise match a search
    // for command 0.
    if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == item) {
      if (holder) *holder = m;
      if (index) *index = i;
      return &it;
    }
  }
  for (auto& it : menu->items) {
    if (it.flags & MF_POPUP) {
      if (MenuItem* r = locate(it.popup, item, flags, holder, index)) return r;
    }
  }
  return nullptr;
}

HMENU build(const std::vector<MenuItemTemplate>& items, bool popup) {
  auto m = std::make_unique<Menu>();
  m->popup = popup;
  Menu* raw = m.get();
  HMENU h = menus().add(std::move(m));
  if (!h) return 0;
  for (const auto& t : items) {
    MenuItem it;
    it.id = t.id;
    it.text = t.text;
    it.flags = t.flags;
    // The nested menu is registered under its own handle, and the item keeps just that number. It
    // is 0 if the registry is full.
    if (t.flags & MF_POPUP) it.popup = build(t.items, true);
    raw = menus().get(h);
    raw->items.push_back(it);
  }
  return h;
}

// Drops the bits that say how to find or change an item, not what it is. The flags are written
// before a pop-up handle is refused, so callers fill a local item and store it only on success.
bool fill(MenuItem* it, UINT flags, UINT id_or_popup, const char* text) {
  it->flags = flags & ~(MF_BYPOSITION | MF_CHANGE | MF_APPEND | MF_DELETE | MF_REMOVE);
  if (flags & MF_POPUP) {
    if (!menus().get(id_or_popup)) return false;
    it->popup = id_or_popup;
    it->id = 0;
  } else {
    it->popup = 0;
    it->id = id_or_popup;
  }
  it->text = (flags & MF_SEPARATOR) || text == nullptr ? std::string() : std::string(text);
  return true;
}

}  // namespace

void destroy_menu_tree(HMENU m) {
  // Taken out of the registry before its pop-ups are visited, so a menu reached a second time is
  // no longer found and the recursion ends.
  std::unique_ptr<Menu> menu = menus().take(m);
  if (!menu) return;
  for (auto& it : menu->items)
    if (it.flags & MF_POPUP) destroy_menu_tree(it.popup);
}

HMENU create_system_menu() {
  std::vector<MenuItemTemplate> items = {
      {SC_RESTORE, "&Restore", MF_STRING, {}},   {SC_MOVE, "&Move", MF_STRING, {}},
      {SC_SIZE, "&Size", MF_STRING, {}},         {SC_MINIMIZE, "Mi&nimize", MF_STRING, {}},
      {SC_MAXIMIZE, "Ma&ximize", MF_STRING, {}}, {0, "", MF_SEPARATOR, {}},
      {SC_CLOSE, "&Close\tAlt+F4", MF_STRING, {}}, {0, "", MF_SEPARATOR, {}},
      {SC_TASKLIST, "S&witch To...\tCtrl+Esc", MF_STRING, {}},
  };
  return build(items, true);
}

// False covers both a usable item and a missing one; found tells them apart.
bool menu_item_greyed(HMENU m, UINT id, bool* found) {
  MenuItem* it = locate(m, id, MF_BYCOMMAND);
  if (found) *found = it != nullptr;
  return it && (it->flags & (MF_GRAYED | MF_DISABLED));
}

HMENU find_menu_holding(HMENU m, UINT id) {
  HMENU holder = 0;
  return locate(m, id, MF_BYCOMMAND, &holder) ? holder : 0;
}

}  // namespace win::detail

using namespace win::detail;

HMENU CreateMenu() { return menus().add(std::make_unique<Menu>()); }

HMENU CreatePopupMenu() {
  auto m = std::make_unique<Menu>();
  m->popup = true;
  return menus().add(std::move(m));
}

BOOL DestroyMenu(HMENU m) {
  if (!menus().get(m)) return 0;
  // A window that still shows it loses it.
  for (auto& [k, w] : state().windows.all()) {
    // Child windows have no menu bar here, so their menu field is passed over, as in GetMenu and
    // SetMenu.
    if (!(w->style & WS_CHILD) && w->menu == m) w->menu = 0;
    if (w->sys_menu == m) w->sys_menu = 0;
  }
  destroy_menu_tree(m);
  return 1;
}

BOOL IsMenu(HMENU m) { return menus().get(m) != nullptr; }

HMENU LoadMenu(HINSTANCE inst, const char* name) {
  if (!name) return 0;
  // An integer resource is looked up by its number as text, so 5 matches a template registered as
  // "#5".
  std::string n = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : std::string(name);
  for (auto& [k, items] : menu_templates())
    if (k.module == norm(inst) && iequal(k.name, n)) return build(items, false);
  return 0;
}

HMENU GetMenu(HWND hwnd) {
  Window* w = find(hwnd);
  if (!w || (w->style & WS_CHILD)) return 0;
  // A menu can also go as part of another menu's tree, which does not touch the windows, so a dead
  // handle is dropped when it is read.
  if (w->menu && !menus().get(w->menu)) w->menu = 0;
  return w->menu;
}

BOOL SetMenu(HWND hwnd, HMENU m) {
  note_change();
  Window* w = find(hwnd);
  if (!w || (w->style & WS_CHILD) || (m && !menus().get(m))) return 0;
  // The previous menu is not destroyed. A handle of 0 takes the menu bar away.
  w->menu = m;
  return 1;
}

HMENU GetSubMenu(HMENU m, int pos) {
  Menu* menu = menus().get(m);
  if (!menu || pos < 0 || static_cast<size_t>(pos) >= menu->items.size()) return 0;
  const MenuItem& it = menu->items[static_cast<size_t>(pos)];
  return (it.flags & MF_POPUP) ? it.popup : 0;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  Window* w = find(hwnd);
  if (!w) return 0;
  // Reverting throws away the changed menu and returns 0; the next call without revert builds a
  // fresh one.
  if (revert) {
    if (w->sys_menu) destroy_menu_tree(w->sys_menu);
    w->sys_menu = 0;
    return 0;
  }
  if (!w->sys_menu || !menus().get(w->sys_menu)) w->sys_menu = create_system_menu();
  return w->sys_menu;
}

int GetMenuItemCount(HMENU m) {
  Menu* menu = menus().get(m);
  return menu ? static_cast<int>(menu->items.size()) : -1;
}

UINT GetMenuItemID(HMENU m, int pos) {
  Menu* menu = menus().get(m);
  if (!menu || pos < 0 || static_cast<size_t>(pos) >= menu->items.size()) return 0xFFFF;
  const MenuItem& it = menu->items[static_cast<size_t>(pos)];
  return (it.flags & MF_POPUP) ? 0xFFFF : it.id;
}

UINT GetMenuState(HMENU m, UINT item, UINT flags) {
  MenuItem* it = locate(m, item, flags);
  if (!it) return 0xFFFF;
  if (it->flags & MF_POPUP) {
    // A pop-up reports its item count in the second byte: three items and no other flags give
    // 0x0310, where 0x10 is MF_POPUP.
    int n = GetMenuItemCount(it->popup);
    return static_cast<UINT>(((n < 0 ? 0 : n) << 8) | (it->flags & 0xFF) | MF_POPUP);
  }
  return it->flags & 0xFFFF;
}

int GetMenuString(HMENU m, UINT item, char* buf, int max, UINT flags) {
  MenuItem* it = locate(m, item, flags);
  // Emptied first, so the caller gets an empty string when the item is not found.
  if (buf && max > 0) buf[0] = 0;
  if (!it) return 0;
  int n;
  copy_out(it->text, buf, max, &n);
  return n;
}

BOOL AppendMenu(HMENU m, UINT flags, UINT id_or_popup, const char* text) {
  note_change();
  Menu* menu = menus().get(m);
  if (!menu) return 0;
  MenuItem it;
  if (!fill(&it, flags, id_or_popup, text)) return 0;
  menu->items.push_back(it);
  return 1;
}

BOOL InsertMenu(HMENU m, UINT pos, UINT flags, UINT id_or_popup, const char* text) {
  note_change();
  Menu* menu = menus().get(m);
  if (!menu) return 0;
  MenuItem it;
  if (!fill(&it, flags, id_or_popup, text)) return 0;
  if (flags & MF_BYPOSITION) {
    // 0xFFFF or a position past the end appends.
    size_t at = pos == 0xFFFF || pos >= menu->items.size() ? menu->items.size() : pos;
    menu->items.insert(menu->items.begin() + static_cast<long>(at), it);
    return 1;
  }
  HMENU holder = 0;
  size_t index = 0;
  // The new item goes in front of the one found, in whichever menu holds it. An unknown command
  // appends to the menu that was passed in.
  if (!locate(m, pos, MF_BYCOMMAND, &holder, &index)) {
    menu->items.push_back(it);
    return 1;
  }
  Menu* h = menus().get(holder);
  h->items.insert(h->items.begin() + static_cast<long>(index), it);
  return 1;
}

BOOL ModifyMenu(HMENU m, UINT pos, UINT flags, UINT id_or_popup, const char* text) {
  note_change();
  MenuItem* it = locate(m, pos, flags);
  if (!it) return 0;
  // Works on a copy, so a refused pop-up handle leaves the item as it was. The flags are replaced
  // as a whole: a check mark or greying is lost unless passed again. A pop-up the item had before
  // is not destroyed.
  MenuItem copy = *it;
  if (!fill(&copy, flags, id_or_popup, text)) return 0;
  *it = copy;
  return 1;
}

namespace {
BOOL remove_item(HMENU m, UINT pos, UINT flags, bool destroy) {
  note_change();
  HMENU holder = 0;
  size_t index = 0;
  MenuItem* it = locate(m, pos, flags, &holder, &index);
  if (!it) return 0;
  // Read before the erase, which leaves the item pointer dangling. RemoveMenu keeps the pop-up
  // registered, so its caller can attach it elsewhere or must destroy it.
  HMENU popup = (it->flags & MF_POPUP) ? it->popup : 0;
  Menu* h = menus().get(holder);
  h->items.erase(h->items.begin() + static_cast<long>(index));
  if (destroy && popup) destroy_menu_tree(popup);
  return 1;
}
}  // namespace

BOOL DeleteMenu(HMENU m, UINT pos, UINT flags) { return remove_item(m, pos, flags, true); }
BOOL RemoveMenu(HMENU m, UINT pos, UINT flags) { return remove_item(m, pos, flags, false); }

int CheckMenuItem(HMENU m, UINT item, UINT flags) {
  note_change();
  MenuItem* it = locate(m, item, flags);
  if (!it) return -1;
  int old = (it->flags & MF_CHECKED) ? MF_CHECKED : MF_UNCHECKED;
  if (flags & MF_CHECKED) it->flags |= MF_CHECKED;
  else it->flags &= ~MF_CHECKED;
  return old;
}

int EnableMenuItem(HMENU m, UINT item, UINT flags) {
  note_change();
  MenuItem* it = locate(m, item, flags);
  if (!it) return -1;
  int old = it->flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together, so flags with neither of them enable the item.
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL DrawMenuBar(HWND hwnd) {
  note_change(); return IsWindow(hwnd); }

HACCEL LoadAccelerators(HINSTANCE inst, const char* name) {
  if (!name) return 0;
  std::string n = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : std::string(name);
  for (auto& [k, entries] : accel_templates()) {
    if (k.module == norm(inst) && iequal(k.name, n)) {
      auto t = std::make_unique<AccelTable>();
      // The entries are copied, so registering the template again does not alter tables already
      // loaded.
      t->entries = entries;
      return accels().add(std::move(t));
    }
  }
  return 0;
}

int TranslateAccelerator(HWND hwnd, HACCEL acc, MSG* m) {
  AccelTable* t = accels().get(acc);
  if (!t || !m || !IsWindow(hwnd)) return 0;
  bool keydown = m->message == WM_KEYDOWN || m->message == WM_SYSKEYDOWN;
  bool ch = m->message == WM_CHAR || m->message == WM_SYSCHAR;
  if (!keydown && !ch) return 0;
  State& s = state();
  // WM_SYSKEYDOWN counts as Alt even when the key table does not show it held.
  bool ctrl = s.keys[VK_CONTROL], shift = s.keys[VK_SHIFT], alt = s.keys[VK_MENU] || m->message == WM_SYSKEYDOWN;
  for (const ACCEL& a : t->entries) {
    if (a.fVirt & FVIRTKEY) {
      if (!keydown || a.key != m->wParam) continue;
      // The modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
      if (((a.fVirt & FCONTROL) != 0) != ctrl || ((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FALT) != 0) != alt)
        continue;
    } else {
      // Character entries compare the character itself, so Ctrl and Shift are not looked at, just
      // Alt through WM_SYSCHAR.
      if (!ch || a.key != m->wParam) continue;
      if (((a.fVirt & FALT) != 0) != (m->message == WM_SYSCHAR)) continue;
    }
    // The menu is brought up to date first, and a greyed item refuses.
    HMENU menu = GetMenu(hwnd);
    bool found = false;
    bool greyed = false;
    if (menu) {
      SendMessage(hwnd, WM_INITMENU, menu, 0);
      // The key counts as used even though its window is gone.
      if (!IsWindow(hwnd)) return 1;
      HMENU holder = find_menu_holding(menu, a.cmd);
      if (holder && holder != menu) SendMessage(hwnd, WM_INITMENUPOPUP, holder, 0);
      if (!IsWindow(hwnd)) return 1;
      greyed = menu_item_greyed(menu, a.cmd, &found);
    }
    if (greyed) return 1;
    // A minimised window refuses commands that are in its menu; one found in no menu is still
    // sent.
    if (IsIconic(hwnd) && found) return 1;
    // The high word 1 marks the command as coming from an accelerator; user_menu sends 0 there.
    SendMessage(hwnd, WM_COMMAND, a.cmd, MAKELONG(0, 1));
    return 1;
  }
  return 0;
}

namespace win {

void register_menu_template(HINSTANCE module, const std::string& name, std::vector<MenuItemTemplate> items) {
  auto& v = menu_templates();
  HINSTANCE m = norm(module);
  for (auto& [k, it] : v)
    if (k.module == m && iequal(k.name, name)) {
      // Registering the same name again replaces the template; menus already built from it stay as
      // they are.
      it = std::move(items);
      return;
    }
  v.push_back({NamedKey{m, name}, std::move(items)});
}

void register_accelerators(HINSTANCE module, const std::string& name, std::vector<ACCEL> entries) {
  auto& v = accel_templates();
  HINSTANCE m = norm(module);
  for (auto& [k, e] : v)
    if (k.module == m && iequal(k.name, name)) {
      e = std::move(entries);
      return;
    }
  v.push_back({NamedKey{m, name}, std::move(entries)});
}

bool user_menu(HWND hwnd, UINT id, bool f1_help) {
  if (!IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return false;
  HMENU menu = GetMenu(hwnd);
  if (!menu) return false;
  SendMessage(hwnd, WM_INITMENU, menu, 0);
  if (!IsWindow(hwnd)) return false;
  // The WM_INITMENU handler may have put another menu on the window.
  menu = GetMenu(hwnd);
  HMENU holder = find_menu_holding(menu, id);
  if (!holder) return false;
  if (holder != menu) {
    SendMessage(hwnd, WM_INITMENUPOPUP, holder, 0);
    if (!IsWindow(hwnd)) return false;
  }
  bool found = false;
  // Asked after both initialisation messages, since their handlers are where a program usually
  // greys items.
  if (menu_item_greyed(GetMenu(hwnd), id, &found) || !found) return false;
  SendMessage(hwnd, WM_MENUSELECT, id, MAKELONG(0, holder));
  if (!IsWindow(hwnd)) return false;
  if (f1_help) {
    // F1 reads as held just while WM_ENTERIDLE is handled, for a handler that checks the key state
    // to offer help on the selected item.
    set_key_state(VK_F1, true);
    SendMessage(hwnd, WM_ENTERIDLE, MSGF_MENU, MAKELONG(hwnd, 0));
    set_key_state(VK_F1, false);
    if (!IsWindow(hwnd)) return false;
  }
  // 0xFFFF with a null menu is the notice that the menu has closed; it comes before the command.
  SendMessage(hwnd, WM_MENUSELECT, 0, MAKELONG(0xFFFF, 0));
  if (!IsWindow(hwnd)) return false;
  SendMessage(hwnd, WM_COMMAND, id, 0);
  // Says that the command was sent, not that the window survived it.
  return true;
}

void set_key_state(UINT vk, bool down) {
  if (vk < 256) state().keys[vk] = down;
}

bool user_key(UINT vk, bool ctrl, bool shift, bool alt) {
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  if (!target) return false;
  // The modifiers travel with the message and become the key state when it
  // is taken from the queue.
  LPARAM lp = 1 | kDriverKey | (ctrl ? kCtrlBit : 0) | (shift ? kShiftBit : 0) | (alt ? kAltBit : 0);
  // The key is queued, not handled, when this returns. Bit 31 in the second message marks the
  // release.
  PostMessage(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(vk), lp);
  PostMessage(target, alt ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(vk), lp | (LPARAM{1} << 31));
  return true;
}

}  // namespace win
