// Windows built-ins, user windows, dialogs and the event pump.
#include "foreign/winapi.h"

#include <set>

#include "core/ex.h"
#include "core/funcall.h"
#include "core/sysdata.h"
#include "engine/run.h"
#include "foreign/dde.h"
#include "foreign/dllcall.h"
#include "foreign/pointers.h"
#include "platform/win/windows.h"

// Registers the Windows built-ins and carries window, dialog and queue messages to KEL functions.
// init_windows_interface runs at start and again on CLEAR: it drops the functions that windows and
// dialogs held, installs the event pump and, the first time only, registers the window classes.
// The procedures in dde_window_services must therefore be set before that first call. Messages
// taken by a_empty_event_queue are dispatched to the window procedures, and call_with_message
// hands them to the KEL function kept in the window's extra bytes or in dialog_handler.
int16_t events_ignored = 0;
// 1 while a_empty_event_queue runs, then back to what it was before.
int32_t event_pump_active = 0;
// Survives CLEAR, so that the classes are not registered a second time.
int16_t windows_classes_registered = 0;
WindowsFrame windows_frame;
DdeWindowServices dde_window_services;

namespace {

// The KEL function of the dialog that runs now (KEL-DIALOG-BOX saves and
// restores it around a nested dialog).
kel_object dialog_handler = nullptr;
// KelWClass windows whose function was set; CLEAR takes the functions
// away, since they belong to the engine state that CLEAR ends.
std::set<HWND> windows_with_functions;

// Keeps the low 32 bits of handles and message parameters, so 0xFFFFFFFF reaches the KEL function
// as -1.
kel_object integer(int64_t v) { return intern_integer(static_cast<int32_t>(v)); }

// The four INTEGER arguments of a window or dialog function.
kel_object call_with_message(kel_object function, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  kel_object args[4] = {integer(hwnd), integer(msg), integer(wp),
                        integer(static_cast<int32_t>(static_cast<uint32_t>(lp)))};
  return a_funcall(function, args, 4);
}

// The four classes in their order: the DDE client's and server's, then
// the user windows' and the user MDI children's.
void register_classes() {
  WNDCLASS wc;
  // Room for one pointer at index 0 of each window, where KELWNDPROC keeps the KEL function.
  // GetWindowLong and SetWindowLong with index 0 depend on it.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hInstance = win::program_instance();
  wc.hCursor = LoadCursor(0, IDC_ARROW);
  // A DDE procedure that nobody supplied is replaced by the default one, so the class can still be
  // registered.
  auto or_default = [](WNDPROC p) { return p != nullptr ? p : DefWindowProc; };
  wc.lpfnWndProc = or_default(dde_window_services.client_window_procedure);
  wc.lpszClassName = "KelCDDEWClass";
  RegisterClass(&wc);
  wc.lpfnWndProc = or_default(dde_window_services.server_window_procedure);
  wc.lpszClassName = "KelSDDEWClass";
  RegisterClass(&wc);
  // The same struct serves the later classes too, so this style also holds for KelMDIWClass.
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
  wc.lpfnWndProc = KELWNDPROC;
  // Windows takes a system colour number plus 1 in place of a brush handle.
  wc.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "KelWClass";
  RegisterClass(&wc);
  wc.lpfnWndProc = KELMDIWNDPROC;
  // Without a background brush Windows does not erase these windows by itself.
  wc.hbrBackground = 0;
  wc.lpszClassName = "KelMDIWClass";
  RegisterClass(&wc);
}

// Drops the T or NIL result, which run_services has no use for.
void pump_events() { a_empty_event_queue(); }

HostCell host_a_kel_dialog_box(const HostCell* args, int32_t count) {
  auto v = [&](int32_t i) { return host_detail::value_arg(args, count, i); };
  return cell_of_value(intern_integer(a_kel_dialog_box(v(0), v(1), v(2), v(3))));
}
HostCell host_a_get_app_instance(const HostCell*, int32_t) {
  return cell_of_value(intern_integer(win::program_instance()));
}
HostCell host_a_get_wndproc(const HostCell*, int32_t) {
  return cell_of_value(intern_integer(static_cast<int32_t>(win::proc_id(KELWNDPROC))));
}
HostCell host_a_empty_event_queue(const HostCell*, int32_t) { return cell_of_value(a_empty_event_queue()); }
HostCell host_a_ignore_events(const HostCell* args, int32_t count) { return host_call<a_ignore_events>(args, count); }

// Fills in the columns that are the same in each row; a row gives only its KEL name, entry name,
// host function and parameter specification.
#define ROW(name, entry, fn, spec) {name, entry, ":KEL-OBJECT", ":MSC", "", "", fn, spec, 0}

// The Windows built-ins in their order of registration. The help-desk
// search built-ins take their places in this order where that subsystem
// registers them.
const BUILTIN_DEF windows_builtins[] = {
    ROW("DLL-LOCATE", "a_dll_locate", host_a_dll_locate, "DLLNAME 101100a PROCNAME 101100a PARAMETERS 101100a "),
    ROW("DLL-CALL", "a_dll_call", host_a_dll_call, "PROCHANDLE 101100a PARAMETERS 011100a "),
    ROW("DLL-FREE", "a_dll_free", host_a_dll_free, "PROCHANDLE 101100a "),
    ROW("SET-REMOTE", "a_set_remote", host_call<a_set_remote>,
        "ITEM 101100a VALUE 101100a APPLICATION 101100a TOPIC 101100a "),
    ROW("GET-REMOTE", "a_get_remote", host_call<a_get_remote>, "ITEM 101100a APPLICATION 101100a TOPIC 101100a "),
    ROW("EXECUTE-REMOTE", "a_execute_remote", host_call<a_execute_remote>,
        "COMMAND 101100a APPLICATION 101100a TOPIC 101100a "),
    ROW("DDE-INITIATE", "a_dde_initiate", host_call<a_dde_initiate>, "APPLICATION 101100a TOPIC 101100a "),
    ROW("DDE-TERMINATE", "a_dde_terminate", host_call<a_dde_terminate>, "CHANNEL 101100a "),
    ROW("DDE-RECEIVE", "a_dde_receive", host_call<a_dde_receive>, "CHANNEL 101100a ITEM 101100a "),
    ROW("DDE-POKE", "a_dde_poke", host_call<a_dde_poke>, "CHANNEL 101100a ITEM 101100a VALUE 101100a "),
    ROW("DDE-ADVISE", "a_dde_advise", host_call<a_dde_advise>, "CHANNEL 101100a ITEM 101100a KELFUNCTION 101100a "),
    ROW("DDE-UNADVISE", "a_dde_unadvise", host_call<a_dde_unadvise>, "CHANNEL 101100a ITEM 101100a "),
    ROW("DDE-EXECUTE", "a_dde_execute", host_call<a_dde_execute>, "CHANNEL 101100a COMMAND 101100a "),
    ROW("DDE-SET-TIMEOUT", "a_dde_set_timeout", host_call<a_dde_set_timeout>, "MILLISECONDS 101100a "),
    ROW("KEL-DIALOG-BOX", "a_kel_dialog_box", host_a_kel_dialog_box,
        "MODULE 101100a DIALOG 101100a PARENT 101100a FUNCTION 101100a "),
    ROW("ALLOC-GMEM", "a_alloc_gmem", host_a_alloc_gmem, "SIZE 101100a "),
    ROW("FREE-GMEM", "a_free_gmem", host_a_free_gmem, "BUFFER 101100a "),
    ROW("GET-POINTER-BYTE", "a_get_pointer_byte", host_a_get_pointer_byte, "BUFFER 101100a OFFSET 101100a "),
    ROW("GET-POINTER-WORD", "a_get_pointer_word", host_a_get_pointer_word, "BUFFER 101100a OFFSET 101100a "),
    ROW("GET-POINTER-DWORD", "a_get_pointer_dword", host_a_get_pointer_dword, "BUFFER 101100a OFFSET 101100a "),
    ROW("GET-POINTER-STRING", "a_get_pointer_string", host_a_get_pointer_string, "BUFFER 101100a OFFSET 101100a "),
    ROW("SET-POINTER-BYTE", "a_set_pointer_byte", host_a_set_pointer_byte,
        "BUFFER 101100a OFFSET 101100a VALUE 101100a "),
    ROW("SET-POINTER-WORD", "a_set_pointer_word", host_a_set_pointer_word,
        "BUFFER 101100a OFFSET 101100a VALUE 101100a "),
    ROW("SET-POINTER-DWORD", "a_set_pointer_dword", host_a_set_pointer_dword,
        "BUFFER 101100a OFFSET 101100a VALUE 101100a "),
    ROW("SET-POINTER-STRING", "a_set_pointer_string", host_a_set_pointer_string,
        "BUFFER 101100a OFFSET 101100a VALUE 101100a "),
    ROW("SHIFT-LEFT", "a_shift_left", host_a_shift_left, "VALUE 101100a NUM 101100a "),
    ROW("SHIFT-RIGHT", "a_shift_right", host_a_shift_right, "VALUE 101100a NUM 101100a "),
    ROW("BITWISE-AND", "a_bitwise_and", host_a_bitwise_and, "VALUE1 101100a VALUE2 101100a "),
    ROW("BITWISE-OR", "a_bitwise_or", host_a_bitwise_or, "VALUE1 101100a VALUE2 101100a "),
    ROW("BITWISE-XOR", "a_bitwise_xor", host_a_bitwise_xor, "VALUE1 101100a VALUE2 101100a "),
    ROW("HEX", "a_hex", host_a_hex, "VALUE 101100a "),
    ROW("GET-APP-INSTANCE", "a_get_app_instance", host_a_get_app_instance, ""),
    ROW("GET-WNDPROC", "a_get_wndproc", host_a_get_wndproc, ""),
    ROW("EMPTY-EVENT-QUEUE", "a_empty_event_queue", host_a_empty_event_queue, ""),
    ROW("IGNORE-EVENTS", "a_ignore_events", host_a_ignore_events, "VALUE 101100a "),
    ROW("STRING-TO-FLOAT", "a_string_to_float", host_a_string_to_float, "VALUE 101100a "),
    ROW("STRING-TO-INTEGER", "a_string_to_integer", host_a_string_to_integer, "VALUE 101100a "),
};

#undef ROW

}  // namespace

void register_windows_builtins() { register_builtins(windows_builtins); }

void init_windows_interface(bool main_program) {
  register_windows_builtins();
  // CLEAR ends the values that windows and DLL calls were given.
  for (HWND h : windows_with_functions)
    if (IsWindow(h)) SetWindowLong(h, 0, 0);
  // A window that lost its function here does not get another: KELWNDPROC accepts one only at
  // WM_CREATE, so the window keeps default behaviour from now on.
  windows_with_functions.clear();
  forget_reference_values();
  dialog_handler = nullptr;
  dde_client_clear();
  run_services.pump_events = pump_events;
  if (windows_classes_registered == 0) {
    windows_classes_registered = 1;
    register_classes();
    // Comes after register_classes, because a window can be created only from a registered class.
    if (main_program && dde_window_services.create_server_window != nullptr) dde_window_services.create_server_window();
  }
}

LRESULT KELWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return call_back<LRESULT>(0, [&]() -> LRESULT {
    auto function = reinterpret_cast<kel_object>(GetWindowLong(hwnd, 0));
    if (function == nullptr) {
      // Windows sends some messages, such as WM_NCCREATE, before WM_CREATE; they get the default
      // treatment because no function is known yet.
      if (msg != WM_CREATE) return DefWindowProc(hwnd, msg, wp, lp);
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lp);
      auto param = cs != nullptr ? static_cast<kel_object>(cs->lpCreateParams) : nullptr;
      // Only a value the program handed over with code K names a function.
      if (param == nullptr || !passed_by_reference(param)) return DefWindowProc(hwnd, msg, wp, lp);
      // Stored before the function is called, so messages sent while it handles WM_CREATE already
      // find it.
      SetWindowLong(hwnd, 0, reinterpret_cast<LONG_PTR>(param));
      // Handles stay in the set when their window is destroyed, which is why
      // init_windows_interface asks IsWindow before it writes to one.
      windows_with_functions.insert(hwnd);
      function = param;
    }
    // WM_CREATE goes to the function as well. From then on DefWindowProc is not called here, so
    // the function has to answer each message with an INTEGER.
    return a_integer_value(call_with_message(function, hwnd, msg, wp, lp));
  });
}

BOOL KELDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  return call_back<BOOL>(0, [&]() -> BOOL {
    // lp carries the function that a_kel_dialog_box gave to DialogBoxParam.
    if (msg == WM_INITDIALOG) dialog_handler = reinterpret_cast<kel_object>(lp);
    // 0 leaves the message to the default handling of dialogs.
    if (dialog_handler == nullptr) return 0;
    kel_object v = call_with_message(dialog_handler, dlg, msg, wp, lp);
    // Any value but NIL, the integer 0 included, tells Windows that the message was handled.
    return v != NIL_SYMBOL ? 1 : 0;
  });
}

// User MDI children get default behaviour only; no KEL function is called for them.
LRESULT KELMDIWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefMDIChildProc(hwnd, msg, wp, lp); }

int32_t a_kel_dialog_box(kel_object module, kel_object dialog, kel_object parent, kel_object function) {
  // The arguments are read before the library is loaded, so an error in one of them leaves no
  // library to free.
  const char* module_name = a_string_value(module);
  const char* template_name = a_string_value(dialog);
  HWND owner = static_cast<HWND>(a_integer_value(parent));
  HINSTANCE m = LoadLibrary(module_name);
  // Handles below 32 are error codes by the old LoadLibrary convention. Nothing needs restoring
  // yet, so -1 can be returned directly.
  if (m < 32) return -1;
  DLGPROC proc = MakeProcInstance(KELDLGPROC, win::program_instance());
  // The outer dialog's handler comes back when this one ends, however it
  // ends.
  struct Restore {
    kel_object saved = dialog_handler;
    HINSTANCE module;
    ~Restore() {
      dialog_handler = saved;
      // The library holds the dialog template, so it is let go only once the dialog has ended.
      FreeLibrary(module);
    }
  } restore{dialog_handler, m};
  // Returns only when the dialog is closed; its messages reach KELDLGPROC meanwhile, and a handler
  // may open another dialog from there.
  int result = DialogBoxParam(m, template_name, owner, proc, reinterpret_cast<LPARAM>(function));
  FreeProcInstance(proc);
  // Only the low 16 bits count, with their sign: 65535 comes back as -1.
  return static_cast<int16_t>(result);
}

kel_object a_ignore_events(kel_object value) {
  // The former setting is returned, so a program can put it back later.
  kel_object previous = events_ignored ? T_SYMBOL : NIL_SYMBOL;
  // Null and NIL both switch events on again; any other value, even the integer 0, makes the pump
  // ignore them.
  events_ignored = value != nullptr && value != NIL_SYMBOL ? 1 : 0;
  return previous;
}

kel_object a_empty_event_queue() {
  kel_object result = NIL_SYMBOL;
  struct Active {
    // The old value is saved before the constructor body sets the flag. A pump started from a
    // handler thus leaves it at 1 for the outer one.
    int32_t saved = event_pump_active;
    Active() { event_pump_active = 1; }
    ~Active() { event_pump_active = saved; }
  } active;
  MSG m;
  // The message is only looked at here. events_ignored is tested again for each message because a
  // handler may change it; messages not yet taken then stay queued.
  while (PeekMessage(&m, 0, 0, 0, PM_NOREMOVE) && events_ignored == 0) {
    // GetMessage returns 0 for WM_QUIT, which it has then removed from the queue.
    if (!GetMessage(&m, 0, 0, 0)) {
      // The quit message stays for the loop that ends the program.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    result = T_SYMBOL;
    // Menu shortcuts matter only once there is an MDI client. A message that became a command is
    // finished, and dispatching it too would deliver the key twice.
    if (windows_frame.mdi_client != 0 &&
        (TranslateMDISysAccel(windows_frame.mdi_client, &m) ||
         TranslateAccelerator(windows_frame.frame, windows_frame.accelerators, &m)))
      continue;
    // Posts the character message for a key press, which a later round of this loop picks up.
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  // T when at least one message other than WM_QUIT was taken, else NIL.
  return result;
}
