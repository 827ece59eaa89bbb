// The clipboard: one handle per format, owned by the clipboard once set.
#include <cstring>
#include <map>

#include "platform/win/clipboard.h"
#include "platform/win/internal.h"
#include "platform/win/kernel.h"

namespace {

struct Clipboard {
  bool open = false;
  HWND opener = 0;
  HWND owner = 0;
  // Ordered by format number, which EnumClipboardFormats relies on.
  std::map<UINT, HANDLE> data;
};

Clipboard& clip() {
  static auto* c = new Clipboard;
  return *c;
}

void free_all() {
  for (auto& [f, h] : clip().data) GlobalFree(h);
  clip().data.clear();
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  Clipboard& c = clip();
  // One opener at a time: a second open fails, even from the same window.
  if (c.open) return 0;
  c.open = true;
  c.opener = owner;
  return 1;
}

BOOL CloseClipboard() {
  Clipboard& c = clip();
  if (!c.open) return 0;
  c.open = false;
  c.opener = 0;
  return 1;
}

BOOL EmptyClipboard() {
  Clipboard& c = clip();
  if (!c.open) return 0;
  free_all();
  // Ownership passes here and not on opening, so a window that just reads does not become the
  // owner.
  c.owner = c.opener;
  return 1;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  Clipboard& c = clip();
  // A handle of size 0 is refused, which includes null: data must be supplied at once, not
  // promised for later.
  if (!c.open || format == 0 || GlobalSize(data) == 0) return 0;
  auto it = c.data.find(format);
  // Setting the same handle again must not free it, or the map would hold a dead one.
  if (it != c.data.end() && it->second != data) GlobalFree(it->second);
  c.data[format] = data;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  Clipboard& c = clip();
  if (!c.open) return 0;
  auto it = c.data.find(format);
  // The handle still belongs to the clipboard, so the caller must not free it.
  return it == c.data.end() ? 0 : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) { return clip().data.count(format) ? 1 : 0; }
int CountClipboardFormats() { return static_cast<int>(clip().data.size()); }

UINT EnumClipboardFormats(UINT format) {
  Clipboard& c = clip();
  if (!c.open) return 0;
  // With formats 1 and 13 stored, passing 0 gives 1, 1 gives 13 and 13 gives 0, the end.
  auto it = format == 0 ? c.data.begin() : c.data.upper_bound(format);
  return it == c.data.end() ? 0 : it->first;
}

HWND GetClipboardOwner() { return IsWindow(clip().owner) ? clip().owner : 0; }

namespace win {

std::string clipboard_text() {
  auto it = clip().data.find(CF_TEXT);
  if (it == clip().data.end()) return "";
  DWORD size = GlobalSize(it->second);
  const char* p = static_cast<const char*>(GlobalLock(it->second));
  if (!p) return "";
  // Bounded by the block's size, in case the text has no terminator.
  std::string s(p, strnlen(p, size));
  GlobalUnlock(it->second);
  return s;
}

void set_clipboard_text(const std::string& text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, static_cast<DWORD>(text.size() + 1));
  if (!h) return;
  char* p = static_cast<char*>(GlobalLock(h));
  std::memcpy(p, text.c_str(), text.size() + 1);
  GlobalUnlock(h);
  Clipboard& c = clip();
  // Replaces the text alone and works without opening the clipboard; other formats and the owner
  // stay.
  auto it = c.data.find(CF_TEXT);
  if (it != c.data.end()) GlobalFree(it->second);
  c.data[CF_TEXT] = h;
}

}  // namespace win
