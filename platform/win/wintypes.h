// Basic Windows types of the in-process window system.
#pragma once
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint16_t;    // 16-bit as the programs see it
using LONG = int32_t;
using HANDLE = uint16_t;  // small numbers from registries of live objects
using HGLOBAL = uint16_t;
using HWND = uint16_t;
using HINSTANCE = uint16_t;
using WPARAM = uint16_t;
using LPARAM = int64_t;   // wide enough to carry a real pointer
using LRESULT = int64_t;
using LONG_PTR = int64_t; // window extra slots hold a pointer
using ATOM = uint16_t;
using HMENU = uint16_t;
using HACCEL = uint16_t;
using HDC = uint16_t;
using HGDIOBJ = uint16_t;
using HFONT = uint16_t;
using HBRUSH = uint16_t;
using HPEN = uint16_t;
using HBITMAP = uint16_t;
using HICON = uint16_t;
using HCURSOR = uint16_t;
using HMODULE = uint16_t;
using HRSRC = uint16_t;
using HTASK = uint16_t;
using HFILE = int;
using COLORREF = uint32_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
using FARPROC = void (*)();

struct POINT {
  int x = 0;
  int y = 0;
};
struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};
struct SIZE {
  int cx = 0;
  int cy = 0;
};

// The first four fields have the types and order of the WNDPROC parameters, so a message can be
// passed to a window procedure field by field. A default-built MSG is all zero.
struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

// Widening hi to unsigned before the shift keeps bit 15 from being shifted into the sign of an
// int. MAKELONG(0x5678, 0x1234) gives 0x12345678; a hi of 0x8000 or more gives a negative LONG,
// which LOWORD and HIWORD still split correctly.
constexpr LONG MAKELONG(WORD lo, WORD hi) {
  return static_cast<LONG>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16));
}
// The result is unsigned, so a packed coordinate of -1 comes back as 65535 unless the caller casts
// it to a signed 16-bit type.
constexpr WORD LOWORD(int64_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Only bits 16 to 31 survive. A pointer carried in an LPARAM cannot be rebuilt from LOWORD and
// HIWORD.
constexpr WORD HIWORD(int64_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(WORD v) { return static_cast<BYTE>(v & 0xFF); }
constexpr BYTE HIBYTE(WORD v) { return static_cast<BYTE>(v >> 8); }
// Red sits in the lowest byte: RGB(0x12, 0x34, 0x56) is 0x563412.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (static_cast<COLORREF>(b) << 16); }
// Resource names given as small numbers.
inline const char* MAKEINTRESOURCE(WORD id) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(id)); }
// Test this before reading p as a string, since a numbered name is not a readable address. Null
// also passes, as number 0.
inline bool IS_INTRESOURCE(const char* p) { return reinterpret_cast<uintptr_t>(p) < 0x10000; }

constexpr BOOL TRUE_ = 1;
constexpr BOOL FALSE_ = 0;
#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif

// GlobalAlloc flags
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GMEM_SHARE = GMEM_DDESHARE;
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GMEM_NODISCARD = 0x0020;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// MessageBox styles and answers
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
// The low four bits hold one choice, not separate flags: MB_YESNOCANCEL (3) contains the bits of 1
// and 2. Mask first, then compare for equality. A style of 0x0124 splits into MB_YESNO,
// MB_ICONQUESTION and MB_DEFBUTTON2.
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONASTERISK = 0x0040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x00F0;
constexpr UINT MB_DEFBUTTON1 = 0x0000;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFBUTTON3 = 0x0200;
constexpr UINT MB_DEFMASK = 0x0F00;
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;

// Answers start at 1, leaving 0 distinct from every button.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

#include "platform/win/winconst.h"
