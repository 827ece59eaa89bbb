// The entry of the foreign interfaces into the engine: the Windows
// built-ins and their registration, the window classes of the system, the
// window and dialog procedures through which KEL functions handle window
// messages, KEL-DIALOG-BOX, and the event pump EMPTY-EVENT-QUEUE with its
// switch IGNORE-EVENTS.
//
// A KelWClass window keeps its KEL function in window long 0: the creation
// parameter of CreateWindow, which must be a value the program passed with
// DLL-CALL code K. RUN pumps the window layer's messages before its first
// cycle and after every cycle through the run services (engine/run.h)
// while the switch is on.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"
#include "platform/win/wintypes.h"

// The switch of IGNORE-EVENTS (1: off); it survives CLEAR.
extern int16_t events_ignored;
// 1 while EMPTY-EVENT-QUEUE runs.
extern int32_t event_pump_active;
extern int16_t windows_classes_registered;

// What the development environment's frame adds to the pump: with an MDI
// client, the MDI system keys and the frame's accelerators are translated.
struct WindowsFrame {
  HWND frame = 0;
  HWND mdi_client = 0;
  HACCEL accelerators = 0;
};
extern WindowsFrame windows_frame;

// What the DDE client and server give the window interface: the window
// procedures of their classes KelCDDEWClass and KelSDDEWClass, and the
// making of the server's hidden window. Entries left unset register the
// class with DefWindowProc and make no window.
struct DdeWindowServices {
  WNDPROC client_window_procedure = nullptr;
  WNDPROC server_window_procedure = nullptr;
  void (*create_server_window)() = nullptr;
};
extern DdeWindowServices dde_window_services;

// Start-up and every CLEAR: registers the Windows built-ins; the first
// time also the four window classes and, in the main program, the DDE
// server's window; installs the event pump in RUN.
void init_windows_interface(bool main_program);
void register_windows_builtins();

LRESULT KELWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
BOOL KELDLGPROC(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
LRESULT KELMDIWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// EMPTY-EVENT-QUEUE: T when a message was taken from the queue.
kel_object a_empty_event_queue();
kel_object a_ignore_events(kel_object value);
int32_t a_kel_dialog_box(kel_object module, kel_object dialog, kel_object parent, kel_object function);
