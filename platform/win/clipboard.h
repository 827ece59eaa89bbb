// The clipboard of the process. SetClipboardData takes over the global
// memory handle; EmptyClipboard frees what it holds.
#pragma once
#include <string>

#include "platform/win/wintypes.h"

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
UINT EnumClipboardFormats(UINT format);
HWND GetClipboardOwner();

namespace win {
// CF_TEXT contents as a string ("" when none), and a direct setter.
std::string clipboard_text();
void set_clipboard_text(const std::string& text);
}  // namespace win
