// USER, KERNEL and GDI as built-in modules, so that programs that load a
// library and call by name reach this window system.
#include "platform/win/windows.h"
#include "platform/win/wsprintf.h"

namespace win::detail {

namespace {
// Turns a function pointer into the untyped address that the module tables hold. F is deduced from
// the argument, so a listed name must not be overloaded: the compiler could not tell which
// function is meant.
template <class F>
void* p(F f) {
  // The signature is lost here. Whoever looks the function up must cast the address back to the
  // exact type before calling it, and the compiler cannot check that the two agree.
  return reinterpret_cast<void*>(f);
}
}  // namespace

// Each table pairs the text a program asks for with the function that answers. Nothing ties the
// two together at compile time, so a misspelt string still builds and only shows when a lookup
// fails.
void register_system_modules() {
  static bool done = false;
  if (done) return;
  // Set before the tables are registered, so that a call arriving while registration is under way
  // returns at once instead of registering the modules twice.
  done = true;
  // Declaring a function in user.h does not put it in this table; it needs an entry of its own.
  // The names are looked up from inside win::detail, so a function of the same name declared in
  // win or win::detail would hide the global one.
  register_module("USER", {
      {"MessageBox", p(&MessageBox)},       {"MessageBeep", p(&MessageBeep)},
      {"FindWindow", p(&FindWindow)},       {"GetActiveWindow", p(&GetActiveWindow)},
      {"GetFocus", p(&GetFocus)},           {"SetFocus", p(&SetFocus)},
      {"SetWindowText", p(&SetWindowText)}, {"GetWindowText", p(&GetWindowText)},
      {"GetWindowTextLength", p(&GetWindowTextLength)},
      {"ShowWindow", p(&ShowWindow)},       {"IsWindow", p(&IsWindow)},
      {"IsWindowVisible", p(&IsWindowVisible)}, {"IsIconic", p(&IsIconic)},
      {"IsZoomed", p(&IsZoomed)},           {"EnableWindow", p(&EnableWindow)},
      {"DestroyWindow", p(&DestroyWindow)}, {"GetParent", p(&GetParent)},
      {"CreateWindow", p(&CreateWindow)},   {"DefWindowProc", p(&DefWindowProc)},
      {"PostMessage", p(&PostMessage)},     {"SendMessage", p(&SendMessage)},
      {"PostQuitMessage", p(&PostQuitMessage)}, {"GetSystemMetrics", p(&GetSystemMetrics)},
      {"GetTickCount", p(&GetTickCount)},   {"GetCurrentTime", p(&GetCurrentTime)},
      {"GetDlgItem", p(&GetDlgItem)},       {"SetDlgItemText", p(&SetDlgItemText)},
      {"GetDlgItemText", p(&GetDlgItemText)}, {"SendDlgItemMessage", p(&SendDlgItemMessage)},
      {"EndDialog", p(&EndDialog)},         {"CheckDlgButton", p(&CheckDlgButton)},
      {"IsDlgButtonChecked", p(&IsDlgButtonChecked)}, {"GetKeyState", p(&GetKeyState)},
      {"KillTimer", p(&KillTimer)},         {"wsprintf", p(&wsprintf)},
      {"AnsiUpper", p(&AnsiUpper)},         {"AnsiLower", p(&AnsiLower)},
      {"IsCharAlpha", p(&IsCharAlpha)},     {"lstrcmpi", p(&lstrcmpi)},
      {"OpenClipboard", p(&OpenClipboard)}, {"CloseClipboard", p(&CloseClipboard)},
      {"EmptyClipboard", p(&EmptyClipboard)}, {"SetClipboardData", p(&SetClipboardData)},
      {"GetClipboardData", p(&GetClipboardData)},
      {"IsClipboardFormatAvailable", p(&IsClipboardFormatAvailable)},
  });
  // The loader calls are entries too, so a program can fetch LoadLibrary or GetProcAddress by name
  // like the rest. The profile entries are the global functions of profile.cpp, so calls by name
  // and direct calls use the same INI files.
  register_module("KERNEL", {
      {"GlobalAlloc", p(&GlobalAlloc)},     {"GlobalReAlloc", p(&GlobalReAlloc)},
      {"GlobalLock", p(&GlobalLock)},       {"GlobalUnlock", p(&GlobalUnlock)},
      {"GlobalFree", p(&GlobalFree)},       {"GlobalSize", p(&GlobalSize)},
      {"GlobalHandle", p(&GlobalHandle)},   {"GlobalFlags", p(&GlobalFlags)},
      {"GlobalAddAtom", p(&GlobalAddAtom)}, {"GlobalDeleteAtom", p(&GlobalDeleteAtom)},
      {"GlobalFindAtom", p(&GlobalFindAtom)}, {"GlobalGetAtomName", p(&GlobalGetAtomName)},
      {"GetProfileString", p(&GetProfileString)}, {"GetProfileInt", p(&GetProfileInt)},
      {"WriteProfileString", p(&WriteProfileString)},
      {"GetPrivateProfileString", p(&GetPrivateProfileString)},
      {"GetPrivateProfileInt", p(&GetPrivateProfileInt)},
      {"WritePrivateProfileString", p(&WritePrivateProfileString)},
      {"GetModuleHandle", p(&GetModuleHandle)}, {"GetModuleFileName", p(&GetModuleFileName)},
      {"LoadLibrary", p(&LoadLibrary)},     {"FreeLibrary", p(&FreeLibrary)},
      {"GetProcAddress", p(&GetProcAddress)}, {"GetCurrentTask", p(&GetCurrentTask)},
      {"lstrlen", p(&lstrlen)},             {"Yield", p(&Yield)},
      {"_lopen", p(&_lopen)},               {"_lcreat", p(&_lcreat)},
      {"_lread", p(&_lread)},               {"_lwrite", p(&_lwrite)},
      {"_llseek", p(&_llseek)},             {"_lclose", p(&_lclose)},
  });
  register_module("GDI", {
      {"GetStockObject", p(&GetStockObject)}, {"DeleteObject", p(&DeleteObject)},
      {"SelectObject", p(&SelectObject)},     {"TextOut", p(&TextOut)},
      {"SetTextColor", p(&SetTextColor)},     {"SetBkColor", p(&SetBkColor)},
  });
}

}  // namespace win::detail
