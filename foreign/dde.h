// Dynamic Data Exchange: the client built-ins (conversations as hidden
// KelCDDEWClass windows) and the server window of class KelSDDEWClass that
// answers the application TELVOR and the topic SYSTEM by evaluating KEL
// text. Both speak the window layer's DDE messages; the layer's bridge
// carries them to other processes of the same user.
#pragma once
#include <cstdint>

#include "core/funs.h"
#include "core/kelobj.h"
#include "platform/win/wintypes.h"

// Status bits of the first word of a DDE data, poke or options block and
// of an acknowledgement, and the one clipboard format spoken.
constexpr WORD kDdeAck = 0x8000;       // fAck / fAckReq
constexpr WORD kDdeDeferUpd = 0x4000;  // fDeferUpd
constexpr WORD kDdeRelease = 0x2000;   // fRelease
constexpr WORD kDdeResponse = 0x1000;  // fResponse
constexpr WORD kClipboardText = 1;     // CF_TEXT

// ---- Client ----------------------------------------------------------------

// The time-out of every wait for an answer, in milliseconds (10000 at
// start); DDE-SET-TIMEOUT changes it.
extern int32_t dde_timeout;

LRESULT CLIENTDDEWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

kel_object a_dde_initiate(kel_object application, kel_object topic);
kel_object a_dde_terminate(kel_object channel);
kel_object a_dde_receive(kel_object channel, kel_object item);
kel_object a_dde_poke(kel_object channel, kel_object item, kel_object value);
kel_object a_dde_advise(kel_object channel, kel_object item, kel_object function);
kel_object a_dde_unadvise(kel_object channel, kel_object item);
kel_object a_dde_execute(kel_object channel, kel_object command);
kel_object a_dde_set_timeout(kel_object milliseconds);
kel_object a_set_remote(kel_object item, kel_object value, kel_object application, kel_object topic);
kel_object a_execute_remote(kel_object command, kel_object application, kel_object topic);
kel_object a_get_remote(kel_object item, kel_object application, kel_object topic);

// CLEAR ends the values the advise links were given: the links stay, their
// functions go.
void dde_client_clear();

// ---- Server ----------------------------------------------------------------

LRESULT SERVERDDEWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Makes the hidden server window once (later calls only reset the
// conversation count) and lets other processes of the user reach it.
// 0 on success, 1 when the window cannot be made.
int dde_server_create();
// Ends every open conversation and lets go of what an interrupted request
// still holds; the top level calls it after every error that reaches it.
void dde_server_close_all();
// The server window, or 0 while there is none.
HWND dde_server_window();
// The conversations counted now (0 to 7).
int dde_server_conversations();

// Where the server asks the program to close itself (the "(exit)" request):
// the program installs it; without one, the request posts WM_QUIT.
struct DdeServerServices {
  void (*close_program)() = nullptr;
};
extern DdeServerServices dde_server_services;

// ---- Start-up --------------------------------------------------------------

// Gives the window interface the procedures of both DDE classes; both
// deliverables call it before the window interface starts.
void install_dde_procedures();
// Makes the window interface create the server window at start-up: the
// program calls it, the engine library does not.
void install_dde_server_window();
