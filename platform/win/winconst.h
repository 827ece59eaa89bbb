// Numbers of the window system: messages, styles, notifications, keys.
// Included through wintypes.h.
#pragma once
#include <cstdint>

#include "platform/win/wintypes.h"

// Window messages
constexpr UINT WM_NULL = 0x0000;
// Sent once the handle exists and WM_NCCREATE has been accepted. A return of -1 makes
// CreateWindowEx destroy the window and give back 0, whereas WM_NCCREATE refuses with 0.
constexpr UINT WM_CREATE = 0x0001;
// Reaches a window before its children are destroyed, so a handler can still read them.
// WM_NCDESTROY follows when they are gone.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
// wParam carries one of the SIZE_ kinds below, and lParam packs the client width in its low word
// and the client height in its high word.
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
// wParam is the buffer size with the closing zero counted in, so a size of 10 yields at most 9
// characters.
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_QUERYOPEN = 0x0013;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_SHOWWINDOW = 0x0018;
// One message serves the different control kinds, told apart by the CTLCOLOR_ values, where Win32
// has a message per kind.
constexpr UINT WM_CTLCOLOR = 0x0019;
constexpr UINT WM_WININICHANGE = 0x001A;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_CHILDACTIVATE = 0x0022;
// For top-level and thick-framed windows CreateWindowEx sends this even before WM_NCCREATE, so a
// procedure must cope with it before its own data is set up.
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_DELETEITEM = 0x002D;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
// The answer decides whether creation goes on: 0 abandons the window. DefWindowProc answers 1, so
// a procedure that handles this itself must return non-zero too.
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
// A range bound for message filters, not a message of its own. It equals WM_KEYDOWN, so the two
// cannot both be case labels in one switch.
constexpr UINT WM_KEYFIRST = 0x0100;
// Upper bound of the keyboard range. It lies above WM_SYSCHAR (0x0106), so a test from WM_KEYFIRST
// to here takes in the six key messages above.
constexpr UINT WM_KEYLAST = 0x0108;
constexpr UINT WM_INITDIALOG = 0x0110;
// Brings menu choices and also the notifications of controls, the EN_, BN_, LBN_ and CBN_ codes
// below.
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_MENUCHAR = 0x0120;
constexpr UINT WM_ENTERIDLE = 0x0121;
// Lower bound of the mouse range, with the same number as WM_MOUSEMOVE.
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
// Upper bound of the mouse range. It reaches past WM_RBUTTONUP (0x0205), so a filter also lets
// through button messages that have no name here.
constexpr UINT WM_MOUSELAST = 0x0209;
constexpr UINT WM_PARENTNOTIFY = 0x0210;
constexpr UINT WM_MDICREATE = 0x0220;
constexpr UINT WM_MDIDESTROY = 0x0221;
constexpr UINT WM_MDIACTIVATE = 0x0222;
constexpr UINT WM_MDIRESTORE = 0x0223;
constexpr UINT WM_MDINEXT = 0x0224;
constexpr UINT WM_MDIMAXIMIZE = 0x0225;
constexpr UINT WM_MDITILE = 0x0226;
constexpr UINT WM_MDICASCADE = 0x0227;
constexpr UINT WM_MDIICONARRANGE = 0x0228;
constexpr UINT WM_MDIGETACTIVE = 0x0229;
// The numbers jump from 0x0229 to 0x0230, so a range test over the MDI messages would also cover
// 0x022A to 0x022F.
constexpr UINT WM_MDISETMENU = 0x0230;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
constexpr UINT WM_UNDO = 0x0304;
// WM_DDE_FIRST and WM_DDE_LAST bound the nine DDE messages, 0x03E0 to 0x03E8, and share their
// numbers with the first and last of them.
constexpr UINT WM_DDE_FIRST = 0x03E0;
constexpr UINT WM_DDE_INITIATE = 0x03E0;
constexpr UINT WM_DDE_TERMINATE = 0x03E1;
constexpr UINT WM_DDE_ADVISE = 0x03E2;
constexpr UINT WM_DDE_UNADVISE = 0x03E3;
constexpr UINT WM_DDE_ACK = 0x03E4;
constexpr UINT WM_DDE_DATA = 0x03E5;
constexpr UINT WM_DDE_REQUEST = 0x03E6;
constexpr UINT WM_DDE_POKE = 0x03E7;
constexpr UINT WM_DDE_EXECUTE = 0x03E8;
constexpr UINT WM_DDE_LAST = 0x03E8;
// From here on a number has meaning only within one window class. EM_GETSEL, BM_GETCHECK,
// STM_SETICON and CB_GETEDITSEL are all 0x0400, so a control message sent to the wrong kind of
// control is taken for another one.
constexpr UINT WM_USER = 0x0400;

// Window styles
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
// CreateWindowEx strips this bit, WS_MAXIMIZE and WS_VISIBLE from the stored style and applies
// them at the end through ShowWindow, so the state changes send their usual messages.
constexpr DWORD WS_MINIMIZE = 0x20000000;
// The bit speaks for one window. IsWindowVisible also wants it on the whole chain of parents.
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
// Two bits, WS_BORDER and WS_DLGFRAME together. A test has to compare (style & WS_CAPTION) with
// WS_CAPTION, because a plain non-zero test also succeeds for a window that has just a border.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
// WS_GROUP and WS_TABSTOP share their bits with WS_MINIMIZEBOX and WS_MAXIMIZEBOX. On a control in
// a dialog they steer the keyboard, on a framed window they stand for the caption buttons.
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Works out to 0x00CF0000. WS_OVERLAPPED is zero and adds nothing, so no bit test finds it: a
// window is overlapped when neither WS_POPUP nor WS_CHILD is set.
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Holds the border half of WS_CAPTION but not the other, so a window with this style alone has no
// title bar.
constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;
constexpr DWORD WS_CHILDWINDOW = WS_CHILD;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;

// The 16-bit value 0x8000 read as a signed number. CreateWindowEx compares it as an int, so an
// unsigned 32768 does not match. It is looked for in x and cx, and a match there replaces y or cy
// as well.
constexpr int CW_USEDEFAULT = -32768;

// Class styles
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT CS_GLOBALCLASS = 0x4000;

// Get/SetWindowLong and Word indexes
constexpr int GWL_WNDPROC = -4;
// Negative indexes name fields of the window itself, while zero and above are byte offsets into
// the extra space its class asked for in cbWndExtra.
constexpr int GWW_HINSTANCE = -6;
// Reading gives the parent, or the owner when there is no parent. SetWindowLong has no case for
// this index and returns 0; SetParent is the call that changes the parent.
constexpr int GWW_HWNDPARENT = -8;
// Same number as GWL_ID, so one case label in GetWindowLong serves both the word and the long
// form.
constexpr int GWW_ID = -12;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
// Zero is also a valid offset into the extra bytes. GetWindowLong and SetWindowLong therefore take
// it as the dialog result just for windows marked as dialogs.
constexpr int DWL_MSGRESULT = 0;

// GetWindow
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
// Owner and parent are different links: CreateWindowEx stores an owner for windows without
// WS_CHILD and a parent for those with it.
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

// ShowWindow
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
// A second name for the number of SW_SHOWNORMAL, as SW_MAXIMIZE is for SW_SHOWMAXIMIZED. Naming
// both of a pair in one switch does not compile.
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
// Leaves the size and the maximized or minimized state alone, where SW_SHOWNORMAL and SW_RESTORE
// bring back the saved rectangle.
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
// Shows the window without making it active. SetWindowPos uses it to carry out SWP_SHOWWINDOW.
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// WM_SIZE kinds
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// SetWindowPos
constexpr UINT SWP_NOSIZE = 0x0001;
// SWP_NOSIZE, SWP_NOMOVE and SWP_NOZORDER switch work off, so flags of 0 move, resize and reorder
// the window at once.
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
// The same number as the null handle, so passing 0 as the window to go behind means the front of
// the order unless SWP_NOZORDER is set.
constexpr HWND HWND_TOP = 0;
constexpr HWND HWND_BOTTOM = 1;
// A target for messages and not a window: find() returns null for it, so functions that need a
// real window treat it as unknown.
constexpr HWND HWND_BROADCAST = 0xFFFF;

// System commands
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_NEXTWINDOW = 0xF040;
constexpr WPARAM SC_PREVWINDOW = 0xF050;
// The low four bits of a system command belong to the system and are zero in these codes. Mask
// wParam with 0xFFF0 before comparing: 0xF063 becomes 0xF060, SC_CLOSE.
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr WPARAM SC_TASKLIST = 0xF130;

// PeekMessage
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// Menus
constexpr UINT MF_INSERT = 0x0000;
// The operation bits overlap the item bits: MF_CHANGE equals MF_HILITE and MF_APPEND equals
// MF_OWNERDRAW. Which one is meant depends on the call the value is passed to.
constexpr UINT MF_CHANGE = 0x0080;
constexpr UINT MF_APPEND = 0x0100;
constexpr UINT MF_DELETE = 0x0200;
constexpr UINT MF_REMOVE = 0x1000;
// Zero, so it cannot be tested for. An item is looked up by its command id whenever MF_BYPOSITION
// is absent.
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
// Also zero: an item is a string when MF_BITMAP, MF_SEPARATOR and MF_OWNERDRAW are all missing.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BITMAP = 0x0004;
constexpr UINT MF_OWNERDRAW = 0x0100;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_MENUBARBREAK = 0x0020;
constexpr UINT MF_MENUBREAK = 0x0040;
constexpr UINT MF_HILITE = 0x0080;
constexpr UINT MF_SYSMENU = 0x2000;
constexpr UINT MF_HELP = 0x4000;
constexpr UINT MF_MOUSESELECT = 0x8000;
constexpr UINT MSGF_DIALOGBOX = 0;
constexpr UINT MSGF_MENU = 2;

// Accelerator flags
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FNOINVERT = 0x02;
// The modifiers combine with FVIRTKEY: Ctrl+Shift with a virtual key is 0x01 | 0x04 | 0x08, which
// is 0x0D.
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

// Virtual keys
constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_CANCEL = 0x03;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
// The Alt key.
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_PAUSE = 0x13;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
// VK_PRIOR is Page Up and VK_NEXT is Page Down.
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
// The function keys run without a gap, so key Fn is VK_F1 + n - 1: F12 is 0x70 + 11 = 0x7B.
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F2 = 0x71;
constexpr UINT VK_F3 = 0x72;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F5 = 0x74;
constexpr UINT VK_F6 = 0x75;
constexpr UINT VK_F7 = 0x76;
constexpr UINT VK_F8 = 0x77;
constexpr UINT VK_F9 = 0x78;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_F11 = 0x7A;
constexpr UINT VK_F12 = 0x7B;

// Scroll bars
constexpr int SB_HORZ = 0;
// SB_HORZ and SB_VERT double as indexes into the scroll arrays of a window, and the scroll
// position and range functions reject any other bar.
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_BOTH = 3;
// The scroll codes from here on are what WM_HSCROLL and WM_VSCROLL carry. They reuse the small
// numbers of the bar names above, so the two sets must not be mixed.
constexpr WPARAM SB_LINEUP = 0;
constexpr WPARAM SB_LINEDOWN = 1;
constexpr WPARAM SB_PAGEUP = 2;
constexpr WPARAM SB_PAGEDOWN = 3;
constexpr WPARAM SB_THUMBPOSITION = 4;
// Comes again and again while the thumb is dragged, whereas SB_THUMBPOSITION comes when it is let
// go.
constexpr WPARAM SB_THUMBTRACK = 5;
constexpr WPARAM SB_TOP = 6;
constexpr WPARAM SB_BOTTOM = 7;
constexpr WPARAM SB_ENDSCROLL = 8;

// System metrics
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CYVTHUMB = 9;
constexpr int SM_CXHTHUMB = 10;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_CYKANJIWINDOW = 18;
constexpr int SM_MOUSEPRESENT = 19;
constexpr int SM_CYVSCROLL = 20;
constexpr int SM_CXHSCROLL = 21;
// GetSystemMetrics has no case for this one or SM_SWAPBUTTON, so both read as 0, meaning no.
constexpr int SM_DEBUG = 22;
constexpr int SM_SWAPBUTTON = 23;
constexpr int SM_CXMIN = 28;
constexpr int SM_CYMIN = 29;
constexpr int SM_CXSIZE = 30;
constexpr int SM_CYSIZE = 31;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;

// System colours
constexpr int COLOR_SCROLLBAR = 0;
// A class background brush may be given as one of these indexes plus 1, because COLOR_SCROLLBAR is
// 0 and would look like no brush.
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_ACTIVECAPTION = 2;
constexpr int COLOR_INACTIVECAPTION = 3;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_CAPTIONTEXT = 9;
constexpr int COLOR_ACTIVEBORDER = 10;
constexpr int COLOR_INACTIVEBORDER = 11;
constexpr int COLOR_APPWORKSPACE = 12;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;

// Dialog codes and control ids
constexpr int DS_ABSALIGN = 0x01;
constexpr int DS_SYSMODAL = 0x02;
constexpr int DS_LOCALEDIT = 0x20;
// Tells that a dialog template carries a font size and a font name. A template reader has to step
// over them or it misreads the controls that follow.
constexpr int DS_SETFONT = 0x40;
constexpr int DS_MODALFRAME = 0x80;
constexpr int DS_NOIDLEMSG = 0x100;

// Edit control
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_CENTER = 0x0001;
constexpr DWORD ES_RIGHT = 0x0002;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_UPPERCASE = 0x0008;
constexpr DWORD ES_LOWERCASE = 0x0010;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_NOHIDESEL = 0x0100;
constexpr DWORD ES_OEMCONVERT = 0x0400;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;
// The edit messages count from WM_USER as in 16-bit Windows. Win32 gave them fixed numbers below
// WM_USER, so numbers from a Win32 program do not match.
constexpr UINT EM_GETSEL = WM_USER + 0;
constexpr UINT EM_SETSEL = WM_USER + 1;
constexpr UINT EM_GETRECT = WM_USER + 2;
constexpr UINT EM_SETRECT = WM_USER + 3;
constexpr UINT EM_SCROLL = WM_USER + 5;
constexpr UINT EM_LINESCROLL = WM_USER + 6;
constexpr UINT EM_GETMODIFY = WM_USER + 8;
constexpr UINT EM_SETMODIFY = WM_USER + 9;
constexpr UINT EM_GETLINECOUNT = WM_USER + 10;
constexpr UINT EM_LINEINDEX = WM_USER + 11;
// Takes the index of a character in the line, not a line number; EM_LINEINDEX turns one into the
// other.
constexpr UINT EM_LINELENGTH = WM_USER + 17;
constexpr UINT EM_REPLACESEL = WM_USER + 18;
constexpr UINT EM_SETFONT = WM_USER + 19;
constexpr UINT EM_GETLINE = WM_USER + 20;
constexpr UINT EM_LIMITTEXT = WM_USER + 21;
constexpr UINT EM_CANUNDO = WM_USER + 22;
constexpr UINT EM_UNDO = WM_USER + 23;
constexpr UINT EM_FMTLINES = WM_USER + 24;
constexpr UINT EM_LINEFROMCHAR = WM_USER + 25;
constexpr UINT EM_SETTABSTOPS = WM_USER + 27;
constexpr UINT EM_SETPASSWORDCHAR = WM_USER + 28;
constexpr UINT EM_EMPTYUNDOBUFFER = WM_USER + 29;
constexpr UINT EM_GETFIRSTVISIBLELINE = WM_USER + 30;
constexpr UINT EM_SETREADONLY = WM_USER + 31;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;
// Comes before the changed text is drawn and EN_CHANGE after it, although its number is the higher
// one.
constexpr WORD EN_UPDATE = 0x0400;
constexpr WORD EN_ERRSPACE = 0x0500;
constexpr WORD EN_MAXTEXT = 0x0501;
constexpr WORD EN_HSCROLL = 0x0601;
constexpr WORD EN_VSCROLL = 0x0602;

// Buttons
constexpr DWORD BS_PUSHBUTTON = 0x00;
constexpr DWORD BS_DEFPUSHBUTTON = 0x01;
constexpr DWORD BS_CHECKBOX = 0x02;
constexpr DWORD BS_AUTOCHECKBOX = 0x03;
constexpr DWORD BS_RADIOBUTTON = 0x04;
constexpr DWORD BS_3STATE = 0x05;
constexpr DWORD BS_AUTO3STATE = 0x06;
constexpr DWORD BS_GROUPBOX = 0x07;
constexpr DWORD BS_USERBUTTON = 0x08;
constexpr DWORD BS_AUTORADIOBUTTON = 0x09;
constexpr DWORD BS_OWNERDRAW = 0x0B;
// Button types are numbers and not flags: BS_AUTORADIOBUTTON (0x09) contains the bit of
// BS_DEFPUSHBUTTON (0x01). Mask the style with this first, then compare for equality.
constexpr DWORD BS_TYPEMASK = 0x0F;
constexpr DWORD BS_LEFTTEXT = 0x20;
constexpr UINT BM_GETCHECK = WM_USER + 0;
constexpr UINT BM_SETCHECK = WM_USER + 1;
constexpr UINT BM_GETSTATE = WM_USER + 2;
constexpr UINT BM_SETSTATE = WM_USER + 3;
constexpr UINT BM_SETSTYLE = WM_USER + 4;
constexpr WORD BN_CLICKED = 0;
constexpr WORD BN_PAINT = 1;
constexpr WORD BN_HILITE = 2;
constexpr WORD BN_UNHILITE = 3;
constexpr WORD BN_DISABLE = 4;
constexpr WORD BN_DOUBLECLICKED = 5;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT BST_INDETERMINATE = 2;

// Statics
constexpr DWORD SS_LEFT = 0x00;
constexpr DWORD SS_CENTER = 0x01;
constexpr DWORD SS_RIGHT = 0x02;
// Also a number and not a flag: 0x03 is what SS_CENTER | SS_RIGHT would give.
constexpr DWORD SS_ICON = 0x03;
constexpr DWORD SS_NOPREFIX = 0x80;
constexpr UINT STM_SETICON = WM_USER + 0;
constexpr UINT STM_GETICON = WM_USER + 1;

// List boxes
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_NOREDRAW = 0x0004;
constexpr DWORD LBS_MULTIPLESEL = 0x0008;
constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;
constexpr DWORD LBS_HASSTRINGS = 0x0040;
constexpr DWORD LBS_USETABSTOPS = 0x0080;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_MULTICOLUMN = 0x0200;
constexpr DWORD LBS_WANTKEYBOARDINPUT = 0x0400;
constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
// Mixes list box bits with general window bits and comes to 0x00A00003.
constexpr DWORD LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;
constexpr UINT LB_ADDSTRING = WM_USER + 1;
constexpr UINT LB_INSERTSTRING = WM_USER + 2;
constexpr UINT LB_DELETESTRING = WM_USER + 3;
constexpr UINT LB_RESETCONTENT = WM_USER + 5;
constexpr UINT LB_SETSEL = WM_USER + 6;
constexpr UINT LB_SETCURSEL = WM_USER + 7;
constexpr UINT LB_GETSEL = WM_USER + 8;
constexpr UINT LB_GETCURSEL = WM_USER + 9;
constexpr UINT LB_GETTEXT = WM_USER + 10;
constexpr UINT LB_GETTEXTLEN = WM_USER + 11;
constexpr UINT LB_GETCOUNT = WM_USER + 12;
constexpr UINT LB_SELECTSTRING = WM_USER + 13;
constexpr UINT LB_DIR = WM_USER + 14;
constexpr UINT LB_GETTOPINDEX = WM_USER + 15;
constexpr UINT LB_FINDSTRING = WM_USER + 16;
constexpr UINT LB_GETSELCOUNT = WM_USER + 17;
constexpr UINT LB_GETSELITEMS = WM_USER + 18;
constexpr UINT LB_SETTABSTOPS = WM_USER + 19;
constexpr UINT LB_GETHORIZONTALEXTENT = WM_USER + 20;
constexpr UINT LB_SETHORIZONTALEXTENT = WM_USER + 21;
constexpr UINT LB_SETCOLUMNWIDTH = WM_USER + 22;
constexpr UINT LB_SETTOPINDEX = WM_USER + 24;
constexpr UINT LB_GETITEMRECT = WM_USER + 25;
constexpr UINT LB_GETITEMDATA = WM_USER + 26;
constexpr UINT LB_SETITEMDATA = WM_USER + 27;
constexpr UINT LB_SELITEMRANGE = WM_USER + 28;
constexpr UINT LB_SETCARETINDEX = WM_USER + 31;
constexpr UINT LB_GETCARETINDEX = WM_USER + 32;
constexpr UINT LB_FINDSTRINGEXACT = WM_USER + 35;
constexpr int LB_OKAY = 0;
// Needed as a value of its own because 0 is a valid item index; test a result against LB_ERR and
// not for zero.
constexpr int LB_ERR = -1;
constexpr int LB_ERRSPACE = -2;
// As a WORD this is 0xFFFE, so it has to be compared as a WORD; an int of -2 does not equal it.
constexpr WORD LBN_ERRSPACE = static_cast<WORD>(-2);
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;
constexpr WORD LBN_SELCANCEL = 3;
constexpr WORD LBN_SETFOCUS = 4;
constexpr WORD LBN_KILLFOCUS = 5;

// Combo boxes
constexpr DWORD CBS_SIMPLE = 0x0001;
constexpr DWORD CBS_DROPDOWN = 0x0002;
// Has the bits of both CBS_SIMPLE and CBS_DROPDOWN, so the low two bits must be compared as one
// number.
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
constexpr DWORD CBS_SORT = 0x0100;
constexpr DWORD CBS_HASSTRINGS = 0x0200;
constexpr UINT CB_GETEDITSEL = WM_USER + 0;
constexpr UINT CB_LIMITTEXT = WM_USER + 1;
constexpr UINT CB_SETEDITSEL = WM_USER + 2;
// Combo box and list box messages are not numbered alike: WM_USER + 3 adds a string here but is
// LB_DELETESTRING for a list box.
constexpr UINT CB_ADDSTRING = WM_USER + 3;
constexpr UINT CB_DELETESTRING = WM_USER + 4;
constexpr UINT CB_DIR = WM_USER + 5;
constexpr UINT CB_GETCOUNT = WM_USER + 6;
constexpr UINT CB_GETCURSEL = WM_USER + 7;
constexpr UINT CB_GETLBTEXT = WM_USER + 8;
constexpr UINT CB_GETLBTEXTLEN = WM_USER + 9;
constexpr UINT CB_INSERTSTRING = WM_USER + 10;
constexpr UINT CB_RESETCONTENT = WM_USER + 11;
constexpr UINT CB_FINDSTRING = WM_USER + 12;
constexpr UINT CB_SELECTSTRING = WM_USER + 13;
constexpr UINT CB_SETCURSEL = WM_USER + 14;
constexpr UINT CB_SHOWDROPDOWN = WM_USER + 15;
constexpr UINT CB_GETITEMDATA = WM_USER + 16;
constexpr UINT CB_SETITEMDATA = WM_USER + 17;
constexpr UINT CB_FINDSTRINGEXACT = WM_USER + 24;
constexpr int CB_OKAY = 0;
constexpr int CB_ERR = -1;
constexpr int CB_ERRSPACE = -2;
// 0xFFFF, unlike LBN_ERRSPACE, which is 0xFFFE.
constexpr WORD CBN_ERRSPACE = static_cast<WORD>(-1);
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_DBLCLK = 2;
// The codes part from the list box ones here: 3 is a focus change in a combo box but LBN_SELCANCEL
// in a list box.
constexpr WORD CBN_SETFOCUS = 3;
constexpr WORD CBN_KILLFOCUS = 4;
constexpr WORD CBN_EDITCHANGE = 5;
constexpr WORD CBN_EDITUPDATE = 6;
constexpr WORD CBN_DROPDOWN = 7;

// DlgDirList attributes
constexpr UINT DDL_READWRITE = 0x0000;
constexpr UINT DDL_READONLY = 0x0001;
constexpr UINT DDL_HIDDEN = 0x0002;
constexpr UINT DDL_SYSTEM = 0x0004;
constexpr UINT DDL_DIRECTORY = 0x0010;
constexpr UINT DDL_ARCHIVE = 0x0020;
constexpr UINT DDL_POSTMSGS = 0x2000;
constexpr UINT DDL_DRIVES = 0x4000;
// Limits a listing to entries with the named attributes; without it ordinary files are listed as
// well.
constexpr UINT DDL_EXCLUSIVE = 0x8000;

// Owner draw
constexpr UINT ODT_MENU = 1;
constexpr UINT ODT_LISTBOX = 2;
constexpr UINT ODT_COMBOBOX = 3;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 1;
constexpr UINT ODA_SELECT = 2;
constexpr UINT ODA_FOCUS = 4;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_GRAYED = 0x0002;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_CHECKED = 0x0008;
constexpr UINT ODS_FOCUS = 0x0010;

// WM_CTLCOLOR kinds
constexpr WORD CTLCOLOR_MSGBOX = 0;
constexpr WORD CTLCOLOR_EDIT = 1;
constexpr WORD CTLCOLOR_LISTBOX = 2;
constexpr WORD CTLCOLOR_BTN = 3;
constexpr WORD CTLCOLOR_DLG = 4;
constexpr WORD CTLCOLOR_SCROLLBAR = 5;
constexpr WORD CTLCOLOR_STATIC = 6;

// Clipboard formats
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_OEMTEXT = 7;

// WinHelp
constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_QUIT = 0x0002;
constexpr UINT HELP_INDEX = 0x0003;
constexpr UINT HELP_HELPONHELP = 0x0004;
// In Windows the data that goes with this command is the address of a keyword string. WinHelp in
// window.cpp records it as a plain number.
constexpr UINT HELP_KEY = 0x0101;

// OpenFile
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_COMPAT = 0x0000;
constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
// The share modes are one number in bits 4 to 6, not flags: 0x0030 equals OF_SHARE_EXCLUSIVE |
// OF_SHARE_DENY_WRITE. Mask with 0x0070 before comparing.
constexpr UINT OF_SHARE_DENY_READ = 0x0030;
constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
constexpr UINT OF_PARSE = 0x0100;
constexpr UINT OF_DELETE = 0x0200;
constexpr UINT OF_VERIFY = 0x0400;
constexpr UINT OF_CANCEL = 0x0800;
constexpr UINT OF_CREATE = 0x1000;
constexpr UINT OF_PROMPT = 0x2000;
constexpr UINT OF_EXIST = 0x4000;
constexpr UINT OF_REOPEN = 0x8000;
// Minus one, since 0 can be a valid file handle.
constexpr HFILE HFILE_ERROR = -1;
