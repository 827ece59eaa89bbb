// The library's entry and exit, its counted memory, and the two positioned
// message dialogs.
#include <cstring>
#include <string>

#include "pelm/internal.h"
#include "platform/win/kernel.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"

namespace {

// A library block: zero-filled moveable global memory whose handle sits in
// the first bytes of a header in front of the caller's pointer.  The header
// is 16 bytes (not 2) so that the caller's pointer keeps the alignment of
// ordinary allocations.
constexpr uint32_t kHeader = 16;

// Sums what GlobalSize reports, so the total includes each block's header and any rounding up by
// the system, not just the bytes asked for.
uint32_t g_in_use = 0;  // global sizes of the live blocks

// Only tells the user. Control comes back, and the allocating functions then return null to their
// caller.
void out_of_memory() {
  MessageBox(0, "Out of memory. Exit as soon as possible.", "PELM11.DLL", MB_SYSTEMMODAL | MB_ICONEXCLAMATION);
}

// The block must be a non-null pointer that finish returned, since the handle is read from the 16
// bytes below it.
HGLOBAL handle_of(void* block) {
  HGLOBAL h;
  std::memcpy(&h, static_cast<char*>(block) - kHeader, sizeof h);
  return h;
}

// Turns a fresh or resized handle into a caller's pointer. The lock is kept for as long as the
// caller holds the block, so moveable memory stays put. A failed lock returns null and counts
// nothing.
void* finish(HGLOBAL h) {
  char* base = static_cast<char*>(GlobalLock(h));
  if (base == nullptr) return nullptr;
  std::memcpy(base, &h, sizeof h);
  g_in_use += GlobalSize(h);
  return base + kHeader;
}

}  // namespace

// Nothing is set up here; the templates are registered on the first call of pelm::instance().
extern "C" int16_t LibMain(uint16_t, uint16_t, uint16_t, const char*) { return 1; }

extern "C" int16_t WEP(int16_t) { return 1; }

extern "C" void* WIALLOC(uint32_t bytes) {
  // Without the range test, a request of 0xFFFFFFF0 bytes plus the header would wrap to 0 and
  // yield a tiny block.
  HGLOBAL h = bytes > 0xFFFFFFFFu - kHeader ? 0 : GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes + kHeader);
  void* p = h ? finish(h) : nullptr;
  if (p == nullptr) {
    // A block that could not be locked was never counted, so it is freed without touching
    // g_in_use.
    if (h) GlobalFree(h);
    out_of_memory();
  }
  return p;
}

extern "C" int16_t WIFREE(void* block) {
  if (block == nullptr) return 0;
  HGLOBAL h = handle_of(block);
  GlobalUnlock(h);
  // The size has to be read before GlobalFree, while the handle is still valid.
  g_in_use -= GlobalSize(h);
  GlobalFree(h);
  return 0;
}

// The block is unlocked and uncounted first, so that it may move, and finish then locks and counts
// whichever handle results. The handle can change, which is why finish writes the header again.
extern "C" void* WIREALLOC(void* block, uint32_t bytes) {
  if (block == nullptr) return WIALLOC(bytes);
  HGLOBAL h = handle_of(block);
  DWORD old_size = GlobalSize(h);
  GlobalUnlock(h);
  g_in_use -= old_size;
  HGLOBAL nh = bytes > 0xFFFFFFFFu - kHeader ? 0 : GlobalReAlloc(h, bytes + kHeader, GMEM_MOVEABLE | GMEM_ZEROINIT);
  if (nh == 0) {
    // The old block stays valid and counted: the caller loses nothing.
    finish(h);
    out_of_memory();
    return nullptr;
  }
  char* p = static_cast<char*>(finish(nh));
  DWORD new_size = GlobalSize(nh);
  // Both sizes include the header, so the offset runs from the base. Growing from 48 to 80 clears
  // bytes 48 to 79; a shrink clears nothing.
  if (p && new_size > old_size) std::memset(p - kHeader + old_size, 0, new_size - old_size);
  return p;
}

extern "C" uint32_t WIMEMINUSE(void) { return g_in_use; }

namespace pelm {

// Null text gives a block holding just the NUL, so a null result means that memory ran out. The
// caller owns the copy.
char* block_text(const char* text) {
  const char* s = text ? text : "";
  size_t n = std::strlen(s);
  char* p = static_cast<char*>(WIALLOC(static_cast<uint32_t>(n + 1)));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

char* block_text(const std::string& text) { return block_text(text.c_str()); }

// Clearing the caller's pointer makes a second call harmless, as WIFREE accepts null.
void block_free(char*& p) {
  WIFREE(p);
  p = nullptr;
}

}  // namespace pelm

// ---- MESSAGEBOXXY ------------------------------------------------------------

namespace {

// Lives on MESSAGEBOXXY's stack and borrows its strings, which works because the dialog is modal.
struct MessageBoxParams {
  HWND owner;
  const char* caption;
  const char* text;
  int x, y;
  const char* buttons[3];
};

void move_to(HWND dlg, int x, int y, BOOL repaint) {
  RECT r;
  GetWindowRect(dlg, &r);
  MoveWindow(dlg, x, y, r.right - r.left, r.bottom - r.top, repaint);
}

}  // namespace

extern "C" BOOL MESSAGEBOXXYPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      const MessageBoxParams* p = reinterpret_cast<const MessageBoxParams*>(lp);
      SetWindowText(dlg, p->caption ? p->caption : "");
      SetDlgItemText(dlg, 100, p->text ? p->text : "");
      move_to(dlg, p->x, p->y, 1);
      HWND shown[3];
      int n = 0;
      for (int i = 0; i < 3; ++i) {
        HWND b = GetDlgItem(dlg, 101 + i);
        if (p->buttons[i] && *p->buttons[i]) {
          SetWindowText(b, p->buttons[i]);
          shown[n++] = b;
        } else {
          ShowWindow(b, SW_HIDE);
        }
      }
      RECT dr;
      GetWindowRect(dlg, &dr);
      int w = dr.right - dr.left;
      for (int i = 0; i < n; ++i) {
        // Spreads the shown buttons evenly: at width 300, two land at 100 and 200, three at 75,
        // 150 and 225.
        int centre = w * (i + 1) / (n + 1);
        RECT br;
        GetWindowRect(shown[i], &br);
        POINT tl{br.left, br.top};
        // MoveWindow places a child in client coordinates, while GetWindowRect gives screen ones.
        ScreenToClient(dlg, &tl);
        int bw = br.right - br.left;
        MoveWindow(shown[i], centre - bw / 2, tl.y, bw, br.bottom - br.top, 1);
      }
      return 1;
    }
    case WM_COMMAND:
      switch (wp) {
        case 1: case 101: EndDialog(dlg, 1); return 1;
        case 2: case 102: EndDialog(dlg, 2); return 1;
        case 103: EndDialog(dlg, 3); return 1;
      }
      return 0;
  }
  return 0;
}

extern "C" int16_t MESSAGEBOXXY(HWND owner, const char* caption, const char* text, int16_t x, int16_t y,
                                const char* button1, const char* button2, const char* button3) {
  MessageBoxParams p{owner, caption, text, x, y, {button1, button2, button3}};
  int r = DialogBoxParam(pelm::instance(), "MESSAGEBOXDIALOG", owner, MESSAGEBOXXYPROC,
                         reinterpret_cast<LPARAM>(&p));
  // A dialog that could not be shown, or was closed without a button, counts
  // as the second button when there is one, else the first.
  if (r < 1 || r > 3) r = (button2 && *button2) ? 2 : 1;
  return static_cast<int16_t>(r);
}

// ---- ASKBOXXY ------------------------------------------------------------------

namespace {

struct AskParams {
  const char* caption;
  const char* prompt;
  int x, y;
  // Supplies the initial text and receives the typed one, so it needs room for 255 bytes. It may
  // be null.
  char* answer;
};
AskParams* g_ask = nullptr;  // one ask dialog at a time

}  // namespace

extern "C" BOOL ASKBOXXYPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      // WM_COMMAND does not carry this pointer, so it is kept for the OK branch.
      g_ask = reinterpret_cast<AskParams*>(lp);
      SetWindowText(dlg, g_ask->caption ? g_ask->caption : "");
      SetDlgItemText(dlg, 100, g_ask->prompt ? g_ask->prompt : "");
      if (g_ask->answer && *g_ask->answer) SetDlgItemText(dlg, 101, g_ask->answer);
      move_to(dlg, g_ask->x, g_ask->y, 0);
      return 1;
    case WM_COMMAND:
      if (wp == 1) {
        if (g_ask && g_ask->answer) GetDlgItemText(dlg, 101, g_ask->answer, 255);  // at most 254 and the NUL
        EndDialog(dlg, 1);
        return 1;
      }
      if (wp == 2) {
        EndDialog(dlg, 2);
        return 1;
      }
      return 0;
  }
  return 0;
}

// Returns 1 for OK and 2 for everything else, including a dialog that failed to open. Only OK
// writes to the answer.
extern "C" int16_t ASKBOXXY(HWND owner, const char* caption, const char* prompt, int16_t x, int16_t y,
                            char* answer) {
  AskParams p{caption, prompt, x, y, answer};
  int r = DialogBoxParam(pelm::instance(), "ASKBOXDIALOG", owner, ASKBOXXYPROC, reinterpret_cast<LPARAM>(&p));
  g_ask = nullptr;
  return static_cast<int16_t>(r == 1 ? 1 : 2);
}
