// GDI of the in-process window system: handles and fixed metrics only.
//
// Nothing is drawn on a screen. Text written with TextOut or DrawText
// between BeginPaint and EndPaint (or on a GetDC context) is kept per
// window, so tests can read what a window shows; texts, lines, rectangles
// and fills are kept with their colours for a display (win::describe_windows). Every font measures the same way:
// cell height |lfHeight| (16 when 0), average width half of it, rounded up
// (8 for the system font), no external leading.
#pragma once
#include <string>
#include <vector>

#include "platform/win/wintypes.h"

struct LOGFONT {
  int lfHeight = 0;
  int lfWidth = 0;
  int lfEscapement = 0;
  int lfOrientation = 0;
  int lfWeight = 400;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char lfFaceName[32] = {};
};

struct TEXTMETRIC {
  int tmHeight = 0;
  int tmAscent = 0;
  int tmDescent = 0;
  int tmInternalLeading = 0;
  int tmExternalLeading = 0;
  int tmAveCharWidth = 0;
  int tmMaxCharWidth = 0;
  int tmWeight = 0;
  BYTE tmItalic = 0;
  BYTE tmUnderlined = 0;
  BYTE tmStruckOut = 0;
  BYTE tmFirstChar = 0;
  BYTE tmLastChar = 0;
  BYTE tmDefaultChar = 0;
  BYTE tmBreakChar = 0;
  BYTE tmPitchAndFamily = 0;
  BYTE tmCharSet = 0;
  int tmOverhang = 0;
  int tmDigitizedAspectX = 0;
  int tmDigitizedAspectY = 0;
};

struct PAINTSTRUCT {
  HDC hdc = 0;
  BOOL fErase = 0;
  RECT rcPaint;
  BOOL fRestore = 0;
  BOOL fIncUpdate = 0;
  BYTE rgbReserved[16] = {};
};

// Stock objects
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int DEFAULT_PALETTE = 15;
constexpr int SYSTEM_FIXED_FONT = 16;

constexpr int FW_NORMAL = 400;
constexpr int FW_SEMIBOLD = 600;
constexpr int FW_BOLD = 700;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
constexpr BYTE FIXED_PITCH = 0x01;
constexpr BYTE VARIABLE_PITCH = 0x02;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD PATCOPY = 0x00F00021;

// DrawText
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_EXPANDTABS = 0x0040;
constexpr UINT DT_TABSTOP = 0x0080;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_EXTERNALLEADING = 0x0200;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;

HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ GetStockObject(int which);
HFONT CreateFontIndirect(const LOGFONT* lf);
HBRUSH CreateSolidBrush(COLORREF c);
HPEN CreatePen(int style, int width, COLORREF c);
HBITMAP LoadBitmap(HINSTANCE inst, const char* name);
BOOL DeleteObject(HGDIOBJ obj);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);  // the previous object, 0 for a bad handle
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm);
DWORD GetTextExtent(HDC dc, const char* s, int n);  // MAKELONG(width, height)
BOOL TextOut(HDC dc, int x, int y, const char* s, int n);
int DrawText(HDC dc, const char* s, int n, RECT* r, UINT format);  // the text height
COLORREF SetTextColor(HDC dc, COLORREF c);
COLORREF SetBkColor(HDC dc, COLORREF c);
int SetBkMode(HDC dc, int mode);
BOOL PatBlt(HDC dc, int x, int y, int cx, int cy, DWORD rop);
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD rop);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
int FillRect(HDC dc, const RECT* r, HBRUSH b);
BOOL Rectangle(HDC dc, int l, int t, int r, int b);
BOOL MoveTo(HDC dc, int x, int y);
BOOL LineTo(HDC dc, int x, int y);
int GetDeviceCaps(HDC dc, int index);

namespace win {
struct TextRecord {
  int x, y;
  std::string text;
};
// What has been written to a window since its last BeginPaint.
std::vector<TextRecord> captured_text(HWND hwnd);
std::string captured_text_joined(HWND hwnd);  // the texts in order, one per line
// The face, height and weight a font handle was made with (for tests).
bool font_info(HFONT f, LOGFONT* out);
}  // namespace win
