// The development environment's start-up: the engine started with its
// hooks, the window classes and fonts, the frame with its MDI client and
// status bar, the command window, the file named on the command line, the
// untitled application, and the recovery loop around the message loop that
// survives every engine error.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/ex.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "engine/reset.h"
#include "engine/run.h"
#include "foreign/dde.h"
#include "foreign/install.h"
#include "foreign/winapi.h"
#include "ide/ide.h"
#include "ide/repository.h"
#include "ide/util/ideutil.h"
#include "platform/win/gdi.h"
#include "platform/win/module.h"
#include "platform/win/msgbox.h"
#include "system/system.h"

// Starts the engine and the windows around it, then runs the message loop until the frame is
// destroyed. ide_main() calls ide_start(), which starts the engine first and then builds the
// classes, fonts, frame and an untitled application; ide_message_loop() follows. The child windows
// and the command-line file wait for posted messages, so they are handled inside the loop, where
// an engine error is caught and recover_from_error() puts the shared state back. The globals below
// carry that state between the window procedures, the engine callbacks and the terminal front end.
int16_t ide_busy = 0;
// Nonzero while a repository is open for the current application; app_named stays 0 as long as
// that application is untitled.
int16_t app_open = 0;
int16_t app_named = 0;
int16_t display_messages = 0;
int16_t update_browsers = 1;
int16_t reset_on_open = 1;
// Cleared by recover_from_error() as well, since an engine error can unwind past the code that set
// it.
int16_t mirroring_suppressed = 0;
// Set only around clear_engine() in new_untitled_application(), so that register_ide_builtins()
// does not replace the application that was just opened.
int16_t ide_clearing = 0;
int16_t help_mode = 0;
int16_t command_line_posted = 0;
HWND output_capture_window = 0;
IdeWindows ide_windows;
std::string application_name;
std::string current_export_file = "default.kel";

namespace {

// kOpenCommandLine carries no pointer; the path waits here until the frame handles the message.
std::string posted_command_line;
int show_state = SW_SHOWNORMAL;

// ---------------------------------------------------------------- the frame

// The frame's own messages; its menu commands come with the frame window's
// Part of the development environment.
LRESULT MAINWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  bool handled = false;
  LRESULT result = frame_window_message(hwnd, msg, wp, lp, &handled);
  if (handled) return result;
  switch (msg) {
    case WM_CREATE: {
      CLIENTCREATESTRUCT ccs;
      ccs.idFirstChild = 60;
      // Submenu positions count from zero, so 5 is the sixth menu; the MDI client appends its list
      // of child windows there. Child identifiers count up from 60 and must not meet the frame's
      // command identifiers.
      ccs.hWindowMenu = GetSubMenu(GetMenu(hwnd), 5);
      ide_windows.mdi_client = CreateWindow("MDIClient", "", WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 0, 0,
                                            hwnd, 0, ide_windows.instance, &ccs);
      ide_util_context().mdi_client = ide_windows.mdi_client;
      // Posted, not sent: WM_CREATE runs inside CreateWindow, before ide_windows.frame is stored,
      // so the children are made once the loop runs.
      PostMessage(hwnd, ide_msg::kFirstShow, static_cast<WPARAM>(show_state), 0);
      return 0;
    }
    case ide_msg::kFirstShow:
      ShowWindow(hwnd, static_cast<int>(wp) != 0 ? static_cast<int>(wp) : SW_SHOW);
      // The browser opens as an icon, while the command window passes state 0 and takes its saved
      // state. The command window is focused last and so keeps the focus.
      if (HWND browser = create_mdi_child("Browser", "KelBrowseWClass", 2)) SetFocus(browser);
      ide_windows.command_window = create_mdi_child("Command", "KelCommandWClass", 0);
      if (ide_windows.command_window != 0) SetFocus(ide_windows.command_window);
      if (ide_windows.banner != 0) {
        DestroyWindow(ide_windows.banner);
        ide_windows.banner = 0;
      }
      return 0;
    case ide_msg::kOpenCommandLine:
      open_command_line_file(posted_command_line.c_str());
      return 0;
    case WM_DESTROY:
      // The handle is stored only after CreateWindow returns, so a window that fails during
      // creation skips this teardown and posts no quit message.
      if (hwnd == ide_windows.frame) {
        WinHelp(hwnd, "telvor.hlp", HELP_QUIT, 0);
        repository_close(0, nullptr);  // the working copies go with the program
        // Zero handles make set_application_title(), create_mdi_child() and the message loop pass
        // over the frame and client from here on.
        ide_windows.frame = ide_windows.mdi_client = ide_windows.status_window = ide_windows.status_shown = 0;
        ide_util_context().mdi_client = 0;
        windows_frame = WindowsFrame{};
        PostQuitMessage(0);
      }
      return 0;
  }
  return DefFrameProc(hwnd, ide_windows.mdi_client, msg, wp, lp);
}

LRESULT BANNERWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      // The window is created with no size, so it is sized here before it is centred. The border
      // is added on both sides: a 3-pixel frame gives 326 by 206 for an inside of 320 by 200.
      int w = 320 + 2 * GetSystemMetrics(SM_CXDLGFRAME), h = 200 + 2 * GetSystemMetrics(SM_CYDLGFRAME);
      MoveWindow(hwnd, 0, 0, w, h, FALSE);
      center_window(hwnd);
      return 0;
    }
    // show_banner() sends this directly because no message loop runs yet to deliver WM_PAINT.
    case ide_msg::kBannerPaint:
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      TextOut(dc, 0, 0, title_text(), static_cast<int>(std::strlen(title_text())));
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

// ---------------------------------------------------------------- the recovery loop

// After an engine error has unwound to the loop.
void recover_from_error() {
  // Code that sets these flags and restores them by plain assignment, as renew_browsers() does,
  // never reaches the restoring lines when an error unwinds through it.
  ide_busy = 0;
  event_pump_active = 0;
  // new_untitled_application() ignores events during a clear and restores the setting only on a
  // normal return, so it is turned off here.
  a_ignore_events(NIL_SYMBOL);
  set_error_context(0, 0, 0);
  send_to_active_child(ide_msg::kErrorReset, 0, 0);
  // Every other window is reset too: a command typed in the command window
  // or a compile in a browser may have let another window become active
  // while it ran, and the edit line must not stay disabled nor the
  // browser's capture keep the console's output. The reset does nothing
  // to a window that was not working.
  broadcast_to_mdi_children(ide_msg::kErrorReset, 0, 0);
  // The frame's teardown does not zero command_window, so the handle is tested with IsWindow()
  // too.
  if (ide_windows.command_window != 0 && IsWindow(ide_windows.command_window))
    SetFocus(command_edit(ide_windows.command_window));
  mirroring_suppressed = 0;
  dde_server_close_all();  // a DDE request the error cut short ends its conversations
  load_nesting_reset();
  if (ide_windows.command_window != 0 && IsWindow(ide_windows.command_window))
    SendMessage(ide_windows.command_window, ide_msg::kCommandReset, 0, 0);
}

// The loop body starts again after every caught error; this keeps the command-line file from being
// posted a second time.
bool first_time_through = true;

// After CLEAR: unless the one browser left is an icon, the browsers close
// (their closing is carried out at once) and one new iconic browser opens.
void renew_browsers() {
  if (ide_windows.mdi_client == 0) return;
  int browsers = 0;
  HWND only = 0;
  for (HWND c = GetWindow(ide_windows.mdi_client, GW_CHILD); c != 0; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[32] = {};
    GetClassName(c, cls, sizeof cls);
    if (std::strcmp(cls, "KelBrowseWClass") == 0) {
      ++browsers;
      only = c;
    }
  }
  // A single iconic browser is kept. With none, with several, or with one that is not an icon, the
  // code below runs and ends with one new icon.
  if (browsers == 1 && IsIconic(only)) return;
  broadcast_to_mdi_children(ide_msg::kCloseBrowsers, 0, 0);
  // The old values are saved rather than assumed to be 0, since this can run while a command is
  // already in progress.
  int16_t pumping = event_pump_active, busy = ide_busy;
  event_pump_active = ide_busy = 1;
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    // The quit message is posted again so that the outer GetMessage() still sees it and ends the
    // program.
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (TranslateMDISysAccel(ide_windows.mdi_client, &m)) continue;
    if (ide_windows.frame != 0 && TranslateAccelerator(ide_windows.frame, ide_windows.accelerators, &m)) continue;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  event_pump_active = pumping;
  ide_busy = busy;
  create_mdi_child("Browser", "KelBrowseWClass", 2);
}

}  // namespace

// ---------------------------------------------------------------- globals and names

const char* title_text() { return ide_title_text(); }

int ide_show_state() { return show_state; }

void set_application_title(const char* name) {
  // The name is stored even without a frame, because the terminal front end prints it from here. A
  // null name counts as empty and leaves the bare title.
  application_name = name != nullptr ? name : "";
  if (ide_windows.frame == 0) return;
  if (application_name.empty()) {
    SetWindowText(ide_windows.frame, title_text());
  } else {
    std::string caption = std::string(title_text()) + " - " + application_name;
    SetWindowText(ide_windows.frame, caption.c_str());
  }
}

void reset_current_export_file() { current_export_file = "default.kel"; }

// ---------------------------------------------------------------- start-up

void ide_user_init() {
  init_foreign_interfaces(true);
  register_ide_builtins();
}

void register_ide_builtins() {
  set_console_mode(1);
  register_ide_function_rows();
  add_reset_function(ide_reset_callback);
  broadcast_to_mdi_children(ide_msg::kRefreshBrowsers, 0, 0);
  // While ide_start() is starting the engine there is no frame yet, so only the registrations
  // above take effect; the rest is for a later clear.
  if (ide_windows.frame == 0) return;
  renew_browsers();
  // A clear from elsewhere drops the current application without saving and opens an untitled one.
  // FALSE is passed because the engine is already cleared. When new_untitled_application() itself
  // is clearing, ide_clearing skips both lines.
  if (app_open && !ide_clearing) app_open = 0;
  if (!app_open && !ide_clearing) new_untitled_application(FALSE);
  if (ide_windows.command_window != 0) {
    SendMessage(ide_windows.command_window, ide_msg::kClearOutput, 0, 0);
    a_printf(standard_output(), "Knowledge base has been cleared.\n");
    SetFocus(ide_windows.command_window);
  }
}

void ide_reset_callback() {
  broadcast_to_mdi_children(ide_msg::kRefreshBrowsers, 0, 0);
  ide_busy = 0;
  a_printf(standard_output(), "Knowledge base has been reset.\n");
}

BOOL register_ide_classes(HINSTANCE instance) {
  // One record is reused for all five classes, so a field set for one carries over to the next
  // unless it is assigned again; the order of the blocks matters.
  WNDCLASS wc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(0, IDC_ARROW);
  wc.cbWndExtra = 0;
  wc.lpfnWndProc = MAINWNDPROC;
  wc.hIcon = LoadIcon(instance, "TermIcon");
  // Windows takes a system colour as a brush when it is given as the colour index plus one.
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  wc.lpszClassName = "KelTermWClass";
  wc.lpszMenuName = "TermMenu";
  register_frame_resources();
  if (!RegisterClass(&wc)) return FALSE;
  // Each of the others keeps its record in its first window long.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.lpszMenuName = nullptr;
  wc.lpfnWndProc = COMMANDWNDPROC;
  wc.hIcon = LoadIcon(instance, "CmndIcon");
  wc.hbrBackground = 0;
  wc.lpszClassName = "KelCommandWClass";
  if (!RegisterClass(&wc)) return FALSE;
  wc.lpfnWndProc = BROWSEWNDPROC;
  wc.hIcon = LoadIcon(instance, "BrowseIcon");
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "KelBrowseWClass";
  if (!RegisterClass(&wc)) return FALSE;
  wc.hbrBackground = 0;
  // This style and the null icon below also apply to the list class, which is registered last.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.hIcon = 0;
  wc.lpfnWndProc = STATUSWNDPROC;
  wc.lpszClassName = "KelStatusWClass";
  if (!RegisterClass(&wc)) return FALSE;
  wc.lpfnWndProc = LISTWNDPROC;
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "KelListWClass";
  return RegisterClass(&wc) != 0;
}

BOOL create_ide_fonts() {
  LOGFONT lf;
  lf.lfHeight = -8;
  lf.lfWeight = 400;
  auto make = [&](int n, BYTE family, int weight, BYTE italic, BYTE underline, int height) {
    LOGFONT f = lf;
    f.lfPitchAndFamily = family;
    f.lfWeight = weight;
    f.lfItalic = italic;
    f.lfUnderline = underline;
    f.lfHeight = height;
    ide_windows.fonts[n] = CreateFontIndirect(&f);
  };
  make(1, 32, 400, 0, 0, -8);
  make(2, 48, 400, 0, 0, -8);
  make(3, 32, 400, 1, 0, -8);
  make(4, 32, 400, 0, 1, -8);
  make(5, 32, 600, 0, 0, -8);
  make(6, 32, 700, 0, 0, -8);
  // A positive height selects by cell height, where the negative ones above select by character
  // height. A caption of 20 pixels gives a font cell of 16.
  make(7, 32, 400, 0, 0, GetSystemMetrics(SM_CYCAPTION) - 4);
  ide_windows.list_font = ide_windows.fonts[1];
  ide_windows.edit_font = ide_windows.fonts[5];
  for (int n : {1, 3, 4, 5, 6, 7})
    if (ide_windows.fonts[n] == 0) return FALSE;
  return TRUE;
}

// list_font and edit_font are only second names for fonts 1 and 5, so they are not deleted
// separately. Zeroing each slot makes a repeated call harmless.
void delete_ide_fonts() {
  for (int n = 1; n <= 7; ++n) {
    if (ide_windows.fonts[n] != 0) DeleteObject(ide_windows.fonts[n]);
    ide_windows.fonts[n] = 0;
  }
}

void show_banner() {
  static bool registered = false;
  if (!registered) {
    WNDCLASS wc;
    wc.lpfnWndProc = BANNERWNDPROC;
    wc.hInstance = ide_windows.instance;
    wc.lpszClassName = "KelBannerWClass";
    registered = RegisterClass(&wc) != 0;
  }
  ide_windows.banner = CreateWindow("KelBannerWClass", "", WS_POPUP | WS_DLGFRAME, 0, 0, 0, 0, 0, 0,
                                    ide_windows.instance, nullptr);
  if (ide_windows.banner == 0) return;
  ShowWindow(ide_windows.banner, SW_SHOW);
  SendMessage(ide_windows.banner, ide_msg::kBannerPaint, 0, 0);
}

HWND create_mdi_child(const char* title, const char* class_name, int state) {
  if (ide_windows.mdi_client == 0) return 0;
  // State 0 asks for the state saved under the title; after that 1 means maximized, 2 minimized
  // and anything else a normal window.
  if (state == 0) state = read_window_state(title);
  MDICREATESTRUCT mcs;
  mcs.szClass = class_name;
  mcs.szTitle = title;
  mcs.hOwner = ide_windows.instance;
  mcs.style = state == 1 ? WS_MAXIMIZE : state == 2 ? WS_MINIMIZE : 0;
  return static_cast<HWND>(SendMessage(ide_windows.mdi_client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs)));
}

BOOL new_untitled_application(BOOL clear) {
  HCURSOR old = SetCursor(LoadCursor(0, IDC_WAIT));
  // The close must come first, since repository_open() refuses with -5 while one is open. Its
  // result is not needed: -1 only means nothing was open. Unsaved changes are dropped, so callers
  // ask about saving beforehand.
  repository_close(0, nullptr);
  if (repository_open(nullptr) != 0) {
    app_open = 0;
    message_box_by_id(ide_windows.frame, 122, TRUE);
    SetCursor(old);
    return FALSE;
  }
  reset_current_export_file();
  app_named = 0;
  set_application_title("(Untitled)");
  app_open = 1;
  if (clear) {
    // Events stay ignored during the clear, and the previous setting is put back afterwards rather
    // than simply switched off.
    kel_object events = a_ignore_events(T_SYMBOL);
    ide_clearing = 1;
    clear_engine();
    ide_clearing = 0;
    a_ignore_events(events);
  }
  SetCursor(old);
  return TRUE;
}

BOOL create_main_window(HINSTANCE instance, int show) {
  if (!create_ide_fonts()) return FALSE;
  eval_string("(trace facts) (trace schemata)");
  ide_windows.accelerators = LoadAccelerators(instance, "TermAcc");
  // Must be set before CreateWindow, because WM_CREATE reads it when it posts kFirstShow.
  show_state = show;
  ide_windows.frame = CreateWindow("KelTermWClass", title_text(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, instance, nullptr);
  if (ide_windows.frame == 0) return FALSE;
  // mdi_client is already filled in here, as WM_CREATE has run by the time CreateWindow returns.
  windows_frame = WindowsFrame{ide_windows.frame, ide_windows.mdi_client, ide_windows.accelerators};
  ide_windows.status_window = CreateWindow("KelStatusWClass", "Ready.", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 0, 0, 0,
                                           ide_windows.frame, 0, instance, nullptr);
  if (ide_windows.status_window == 0) return FALSE;
  UpdateWindow(ide_windows.frame);
  // The status window exists even when hidden; status_shown is 0 in that case and otherwise equals
  // status_window.
  if (read_int_setting("status-bar", 1)) {
    ide_windows.status_shown = ide_windows.status_window;
    CheckMenuItem(GetMenu(ide_windows.frame), 35, MF_CHECKED);
  } else {
    ShowWindow(ide_windows.status_window, SW_HIDE);
    ide_windows.status_shown = 0;
  }
  reset_on_open = static_cast<int16_t>(read_int_setting("reset-on-open", 1) != 0);
  return new_untitled_application(FALSE);
}

void open_command_line_file(const char* path) {
  if (path == nullptr || *path == '\0') return;
  HCURSOR old = SetCursor(LoadCursor(0, IDC_WAIT));
  // Opened only to learn whether the file can be read; it is closed again before the real loading.
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    std::string text = "Unable to find file: " + std::string(path) + ".";
    ide_message_box(ide_windows.frame, text.c_str(), TRUE);
    SetCursor(old);
    return;
  }
  std::fclose(f);
  size_t n = std::strlen(path);
  // Only the last letter decides: "stock.app" and "STOCK.APP" open as applications, while
  // "rules.kel" is loaded as source. The path is not empty here, so n - 1 is valid.
  if (path[n - 1] == 'p' || path[n - 1] == 'P') {
    open_application(path, FALSE);
    SetCursor(old);
    return;
  }
  // The destructor clears ide_busy even when an engine error is thrown out of a_load().
  struct Busy {
    Busy() { ide_busy = 1; }
    ~Busy() { ide_busy = 0; }
  } busy;
  a_load(path);
  SetCursor(old);
}

bool ide_start(HINSTANCE instance, const char* command_line, int show) {
  ide_windows.instance = instance;
  mark_repository_usable();
  SetCursor(LoadCursor(0, IDC_WAIT));
  // SW_SHOWNORMAL is 1 and 1 & 6 is 0, so the banner appears; a minimized (2) or maximized (3)
  // start gives 2 and goes without it.
  if ((show & 6) == 0) show_banner();
  posted_command_line = command_line != nullptr ? command_line : "";
  install_ui_hooks(ide_ui_hooks());
  start_engine(nullptr, ide_user_init, install_signal_handlers);
  a_set_asynch_fun(a_string_to_symbol("EMPTY-EVENT-QUEUE"));
  // Static because registering a class name that already exists fails; a second start reuses the
  // classes.
  static bool classes = false;
  if (!classes) classes = register_ide_classes(instance) != 0;
  if (!classes || !create_main_window(instance, show)) {
    message_box_by_id(0, 105, TRUE);
    return false;
  }
  SetCursor(LoadCursor(0, IDC_WAIT));
  make_console_stream_ide();
  return true;
}

int ide_message_loop() {
  for (;;) {
    SetCursor(LoadCursor(0, IDC_ARROW));
    // A new frame is made on each pass, so the next error has a live catch point again.
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "catch_all", 0);
    try {
      if (first_time_through) {
        first_time_through = false;
        if (!posted_command_line.empty() && ide_windows.frame != 0) {
          command_line_posted = 1;
          // Posted after kFirstShow, so the command window is there before the file loads, and an
          // error in the file is caught by this loop.
          PostMessage(ide_windows.frame, ide_msg::kOpenCommandLine, 0, 0);
        }
      }
      MSG m;
      while (GetMessage(&m, 0, 0, 0)) {
      // A message used up as an accelerator must not be dispatched as well, hence the continue.
      // The MDI keys are tried before the frame's own.
      if (ide_windows.mdi_client != 0 && TranslateMDISysAccel(ide_windows.mdi_client, &m)) continue;
        if (ide_windows.frame != 0 && TranslateAccelerator(ide_windows.frame, ide_windows.accelerators, &m)) continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
      return static_cast<int>(m.wParam);
    } catch (const RestartThrow& t) {
      // A throw meant for an outer restart frame is passed on; only this frame's own errors are
      // recovered from here.
      if (!frame.owns(t)) throw;
      frame.restore();
    }
    recover_from_error();
  }
}

int ide_main(HINSTANCE instance, const char* command_line, int show) {
  // ide_start() has already shown a message when it fails, so the program just ends with 0.
  if (!ide_start(instance, command_line, show)) return 0;
  return ide_message_loop();
}
