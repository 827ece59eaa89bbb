// The DDE server: the hidden KelSDDEWClass window that answers the
// application TELVOR and the topic SYSTEM, evaluating requested items and
// [eval ...] commands as top-level KEL text.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "core/io.h"
#include "core/loop.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "foreign/dde.h"
#include "foreign/dllcall.h"
#include "foreign/winapi.h"
#include "platform/win/ddebridge.h"
#include "platform/win/windows.h"

DdeServerServices dde_server_services;

namespace {

constexpr int kSlots = 8;  // slot 0 is never used
constexpr DWORD kTerminateWait = 5000;

// What one request holds while it is served.
struct DdeConversation {
  HWND partner = 0;
  ATOM item = 0;
  std::string item_text;
  STREAM* result_stream = nullptr;
  std::string result_text;
  std::string expression;
};

// A data block posted to a client and not yet acknowledged. Each client's
// acknowledgement frees its own oldest block (for the item it names, when
// one is outstanding), so that one client's answer never frees what was
// sent to another.
struct SentData {
  HWND client;
  std::string item;
  HGLOBAL block;
};

struct ServerState {
  HWND window = 0;
  int count = 0;
  int32_t waiting_for_terminate = 0;
  DdeConversation slots[kSlots];
  std::deque<SentData> sent;
};

ServerState& server() {
  static ServerState s;
  return s;
}

DdeConversation& current() { return server().slots[server().count]; }

std::string atom_name(ATOM a) {
  char buf[256] = {};
  if (a == 0 || GlobalGetAtomName(a, buf, sizeof buf) == 0) return {};
  return buf;
}

// The slot lets go of a request's data; it remembers its last client.
void forget_request(DdeConversation& slot) {
  if (slot.result_stream != nullptr) close_stream(slot.result_stream);
  HWND partner = slot.partner;
  slot = DdeConversation{};
  slot.partner = partner;
}

void post_nack(HWND client, ATOM item) {
  if (!PostMessage(client, WM_DDE_ACK, server().window, MAKELONG(0, item)) && item != 0) GlobalDeleteAtom(item);
}

// Blocks sent to windows that are gone will never be acknowledged.
void free_unclaimed_data() {
  auto& sent = server().sent;
  for (auto it = sent.begin(); it != sent.end();) {
    if (IsWindow(it->client)) {
      ++it;
      continue;
    }
    GlobalFree(it->block);
    it = sent.erase(it);
  }
}

bool post_data(HWND client, ATOM item, const std::string& text) {
  HGLOBAL h = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<DWORD>(text.size() + 7));
  if (h == 0) return false;
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  WORD status = kDdeAck | kDdeResponse, format = kClipboardText;
  std::memcpy(p, &status, 2);
  std::memcpy(p + 2, &format, 2);
  std::memcpy(p + 4, text.data(), text.size());
  std::memcpy(p + 4 + text.size(), "\r\n", 3);
  GlobalUnlock(h);
  free_unclaimed_data();
  std::string name = atom_name(item);
  if (PostMessage(client, WM_DDE_DATA, server().window, MAKELONG(h, item))) {
    server().sent.push_back(SentData{client, name, h});
  } else {
    GlobalFree(h);
    if (item != 0) GlobalDeleteAtom(item);
  }
  return true;
}

void on_ack(HWND client, LPARAM lp) {
  ATOM item = HIWORD(lp);
  std::string name = atom_name(item);
  if (item != 0) GlobalDeleteAtom(item);
  auto& sent = server().sent;
  auto chosen = sent.end();
  for (auto it = sent.begin(); it != sent.end(); ++it) {
    if (it->client != client) continue;
    if (chosen == sent.end()) chosen = it;
    if (strcasecmp(it->item.c_str(), name.c_str()) == 0) {
      chosen = it;
      break;
    }
  }
  if (chosen == sent.end()) return;
  GlobalFree(chosen->block);
  sent.erase(chosen);
}

void on_initiate(HWND client, LPARAM lp) {
  ATOM app = LOWORD(lp), topic = HIWORD(lp);
  if (app == 0) return;  // a broadcast for any application
  if (strcasecmp(atom_name(app).c_str(), "TELVOR") != 0) return;
  if (topic != 0 && strcasecmp(atom_name(topic).c_str(), "SYSTEM") != 0) return;
  ServerState& s = server();
  if (s.count < kSlots - 1) ++s.count;
  ATOM a = GlobalAddAtom("TELVOR"), t = GlobalAddAtom("SYSTEM");
  if (SendMessage(client, WM_DDE_ACK, s.window, MAKELONG(a, t)) == 0) {
    GlobalDeleteAtom(a);
    GlobalDeleteAtom(t);
  }
}

void on_terminate(HWND client) {
  ServerState& s = server();
  PostMessage(client, WM_DDE_TERMINATE, s.window, 0);
  if (s.count > 0) --s.count;
}

// The expression a NameInMem item names: the text of a shared block of
// the client's, read no further than the block goes. A client in another
// process cannot name its memory here, so its NameInMem is refused.
bool expression_in_memory(HWND client, const std::string& item, std::string* out) {
  int handle = 0;
  if (item.size() < 10 || std::sscanf(item.c_str() + 10, "%d", &handle) != 1) return false;
  if (handle <= 0 || handle > 0xFFFF || win::dde_bridge_is_proxy(client)) return false;
  HGLOBAL h = static_cast<HGLOBAL>(handle);
  if ((GlobalFlags(h) & GMEM_DDESHARE) == 0) return false;
  const char* p = static_cast<const char*>(GlobalLock(h));
  if (p == nullptr) return false;
  out->assign(p, strnlen(p, GlobalSize(h)));
  GlobalUnlock(h);
  return true;
}

void close_program() {
  if (windows_frame.frame != 0) {
    PostMessage(windows_frame.frame, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (dde_server_services.close_program != nullptr) {
    dde_server_services.close_program();
  } else {
    PostQuitMessage(0);
  }
}

void wait_terminate() {
  ServerState& s = server();
  s.waiting_for_terminate = 1;
  DWORD start = GetTickCount();
  while (s.waiting_for_terminate != 0 && GetTickCount() - start < kTerminateWait) {
    MSG m;
    if (PeekMessage(&m, s.window, WM_DDE_TERMINATE, WM_DDE_TERMINATE, PM_REMOVE)) {
      DispatchMessage(&m);
      continue;
    }
    win::dde_bridge_wait(kTerminateWait - (GetTickCount() - start));
  }
  s.waiting_for_terminate = 0;
}

void on_request(HWND client, LPARAM lp) {
  UINT format = LOWORD(lp);
  ATOM item = HIWORD(lp);
  std::string name = atom_name(item);
  std::string expression;
  bool ok = !name.empty() && format == kClipboardText;
  if (ok && strncasecmp(name.c_str(), "NameInMem", 9) == 0)
    ok = expression_in_memory(client, name, &expression);
  else
    expression = name;
  bool exit_asked = false;
  std::string result;
  if (ok && expression == "(exit)") {
    result = "T";
    exit_asked = true;
  } else if (ok) {
    kel_object previous = a_ignore_events(T_SYMBOL);
    DdeConversation& slot = current();
    slot.partner = client;
    slot.item = item;
    slot.item_text = name;
    slot.expression = expression;
    slot.result_stream = open_string_stream(nullptr, "w");
    // An error here goes on to the top level, which ends every
    // conversation and lets go of what this slot holds.
    kel_object value = eval_string(slot.expression.c_str());
    DdeConversation& after = current();
    if (value != nullptr && after.result_stream != nullptr) a_printf(after.result_stream, "%A", {value});
    const char* text = after.result_stream != nullptr ? string_stream_text(after.result_stream) : nullptr;
    if (text != nullptr) result = text;
    ok = text != nullptr;
    forget_request(after);
    a_ignore_events(previous);
  }
  if (!ok || !post_data(client, item, result)) {
    post_nack(client, item);
    return;
  }
  if (exit_asked) {
    wait_terminate();
    win::dde_bridge_flush();
    close_program();
  }
}

void on_execute(HWND client, LPARAM lp) {
  HGLOBAL h = HIWORD(lp);
  WORD status = 0;
  std::string expression;
  const char* p = static_cast<const char*>(h != 0 ? GlobalLock(h) : nullptr);
  if (p != nullptr) {
    std::string command(p, strnlen(p, GlobalSize(h)));
    GlobalUnlock(h);
    // The first character is the client's opening bracket.
    if (command.size() >= 5 && strncasecmp(command.c_str() + 1, "eval", 4) == 0) {
      std::string rest = command.substr(5);
      if (!rest.empty() && rest.back() == ']') {
        rest.pop_back();
        status = kDdeAck;
        expression = rest;
      }
    }
  }
  PostMessage(client, WM_DDE_ACK, server().window, MAKELONG(status, h));
  if (status != 0) eval_string(expression.c_str());
}

LRESULT server_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HWND client = static_cast<HWND>(wp);
  switch (msg) {
    case WM_DDE_INITIATE: on_initiate(client, lp); return 0;
    case WM_DDE_TERMINATE:
      on_terminate(client);
      server().waiting_for_terminate = 0;
      return 0;
    case WM_DDE_ACK: on_ack(client, lp); return 0;
    case WM_DDE_REQUEST: on_request(client, lp); return 0;
    case WM_DDE_EXECUTE: on_execute(client, lp); return 0;
    case WM_DESTROY:
      if (server().window == hwnd) server().window = 0;
      return 0;
    default: return DefWindowProc(hwnd, msg, wp, lp);
  }
}

}  // namespace

LRESULT SERVERDDEWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return call_back<LRESULT>(0, [&] { return server_procedure(hwnd, msg, wp, lp); });
}

int dde_server_create() {
  ServerState& s = server();
  s.count = 0;
  s.waiting_for_terminate = 0;
  if (s.window == 0 || !IsWindow(s.window)) {
    s.window = CreateWindow("KelSDDEWClass", "", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, win::program_instance(), nullptr);
    if (s.window == 0) return 1;
  }
  // Other processes of this user may reach the server; a bridge that
  // cannot listen leaves it to this process.
  win::dde_bridge_listen();
  return 0;
}

void dde_server_close_all() {
  ServerState& s = server();
  while (s.count > 0) {
    DdeConversation& slot = s.slots[s.count];
    if (slot.partner != 0) {
      if (!PostMessage(slot.partner, WM_DDE_TERMINATE, s.window, MAKELONG(0, slot.item)) && slot.item != 0)
        GlobalDeleteAtom(slot.item);
    }
    forget_request(slot);
    --s.count;
  }
  s.count = 0;
  s.waiting_for_terminate = 0;
}

HWND dde_server_window() { return server().window; }
int dde_server_conversations() { return server().count; }

namespace {
void create_server_window() { dde_server_create(); }
}  // namespace

void install_dde_procedures() {
  dde_window_services.client_window_procedure = CLIENTDDEWNDPROC;
  dde_window_services.server_window_procedure = SERVERDDEWNDPROC;
  win::dde_bridge_start();
}

void install_dde_server_window() { dde_window_services.create_server_window = create_server_window; }
