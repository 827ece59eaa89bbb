// The progress box: a modeless window with an icon, a text and a counter
// that long operations keep up to date.
#include <cstring>

#include "pelm/internal.h"
#include "platform/win/user.h"

namespace {

DLGPROC g_progress_proc = nullptr;  // one progress box at a time
// Control ids of the icons in the dialog. PROGRESSDLGPROC hides them and then shows one, so 102,
// its fallback for a zero or unknown number, must stay listed.
const int kIcons[] = {102, 110, 111, 112, 113, 114};

}  // namespace

extern "C" BOOL PROGRESSDLGPROC(HWND dlg, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    for (int id : kIcons) ShowWindow(GetDlgItem(dlg, id), SW_HIDE);
    int icon = static_cast<int>(lp);
    HWND shown = icon ? GetDlgItem(dlg, icon) : 0;
    ShowWindow(shown ? shown : GetDlgItem(dlg, 102), SW_SHOW);
    pelm::center_window(dlg);
    return 1;
  }
  return 0;
}

// The icon number travels as the creation parameter and reaches PROGRESSDLGPROC as the LPARAM of
// WM_INITDIALOG. When no window is made, the thunk is freed here and the result is 0.
extern "C" HWND PBSHOW(HWND owner, const char* caption, const char* text, int16_t icon) {
  g_progress_proc = MakeProcInstance(PROGRESSDLGPROC, pelm::instance());
  HWND dlg = CreateDialogParam(pelm::instance(), "PROGRESS", owner, g_progress_proc, icon);
  if (!dlg) {
    FreeProcInstance(g_progress_proc);
    g_progress_proc = nullptr;
    return 0;
  }
  SetWindowText(dlg, caption ? caption : "");
  SetDlgItemText(dlg, 101, text ? text : "");
  return dlg;
}

extern "C" int16_t PBMODIFY(HWND progress, const char* text, int16_t count) {
  SetDlgItemInt(progress, 100, static_cast<UINT>(count), 1);
  char old[81];
  GetDlgItemText(progress, 101, old, sizeof old);
  const char* now = text ? text : "";
  if (std::strcmp(old, now) == 0) return 0;
  SetDlgItemText(progress, 101, now);
  return 1;
}

extern "C" void PBHIDE(HWND progress) {
  // The window must go first: while it is being destroyed it still gets messages through the
  // thunk.
  DestroyWindow(progress);
  if (g_progress_proc) FreeProcInstance(g_progress_proc);
  g_progress_proc = nullptr;
}
