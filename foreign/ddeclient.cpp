// The DDE client: one hidden KelCDDEWClass window per conversation, its
// window procedure, the wait for an answer and the client built-ins.
#include <cstring>
#include <set>
#include <string>

#include "core/check.h"
#include "core/funcall.h"
#include "core/globmem.h"
#include "core/sysdata.h"
#include "foreign/dde.h"
#include "foreign/dllcall.h"
#include "platform/win/ddebridge.h"
#include "platform/win/windows.h"

int32_t dde_timeout = 10000;

namespace {

constexpr int kAdviseLinks = 10;
constexpr const char kClientClass[] = "KelCDDEWClass";

struct AdviseLink {
  ATOM item = 0;  // 0: free
  kel_object function = nullptr;
};

// The record of one conversation, kept in window long 0 of its window.
struct DdeChannel {
  UINT pending = 0;         // the message most recently sent; decides how the next ACK is read
  HGLOBAL advise_options = 0;
  HGLOBAL poke_data = 0;
  HWND partner = 0;         // the server window; 0 until a server answered
  HWND own_window = 0;
  WORD acknowledged = 0;    // kDdeAck when the last acknowledgement was positive
  WORD waiting = 0;         // 1 while a built-in waits for an answer
  char* received = nullptr; // the last text received with WM_DDE_DATA (a counted block)
  AdviseLink links[kAdviseLinks];
};

// Channel windows alive now, so that CLEAR can reach their links.
std::set<HWND>& channel_windows() {
  static std::set<HWND> windows;
  return windows;
}

kel_object nil_or_t(bool b) { return b ? T_SYMBOL : NIL_SYMBOL; }

void drop_received(DdeChannel* c) {
  if (c->received != nullptr) ui_free(c->received);
  c->received = nullptr;
}

void drop_link(AdviseLink& link) {
  if (link.function != nullptr) unregister_value(link.function);
  link = AdviseLink{};
}

// The record of a channel INTEGER: only a live window of the client's own
// class has one, so another window's long 0 is never read as a record.
DdeChannel* channel_of(HWND h) {
  if (h == 0 || !IsWindow(h)) return nullptr;
  char name[sizeof kClientClass + 1];
  if (GetClassName(h, name, sizeof name) == 0 || std::strcmp(name, kClientClass) != 0) return nullptr;
  return reinterpret_cast<DdeChannel*>(GetWindowLong(h, 0));
}

HWND channel_window(kel_object channel) {
  int32_t v = a_integer_value(channel);
  return v > 0 && v <= 0xFFFF ? static_cast<HWND>(v) : 0;
}

// A channel that has a record and a partner, else null.
DdeChannel* open_channel(kel_object channel) {
  DdeChannel* c = channel_of(channel_window(channel));
  return c != nullptr && c->partner != 0 ? c : nullptr;
}

// A shared block of a header word, a format word and text: status, format,
// the text, then `tail` and a zero byte.
HGLOBAL make_block(WORD status, const char* text, const char* tail) {
  size_t length = std::strlen(text), tail_length = std::strlen(tail);
  HGLOBAL h = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, static_cast<DWORD>(length + tail_length + 5));
  if (h == 0) return 0;
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  WORD format = kClipboardText;
  std::memcpy(p, &status, 2);
  std::memcpy(p + 2, &format, 2);
  std::memcpy(p + 4, text, length);
  std::memcpy(p + 4 + length, tail, tail_length);
  p[4 + length + tail_length] = '\0';
  GlobalUnlock(h);
  return h;
}

// The waiting loop: every queued DDE message of the channel window is
// dispatched until one ends the wait or the time-out has passed.
void dde_wait_reply(DdeChannel* c) {
  drop_received(c);  // a late text of an earlier wait is dropped
  DWORD start = GetTickCount();
  c->acknowledged = 0;
  HWND own = c->own_window;
  while (c->waiting == 1) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= static_cast<DWORD>(dde_timeout)) break;
    MSG m;
    bool dispatched = false;
    while (IsWindow(own) && PeekMessage(&m, own, WM_DDE_FIRST, WM_DDE_LAST, PM_NOREMOVE)) {
      if (!GetMessage(&m, own, WM_DDE_FIRST, WM_DDE_LAST)) break;
      TranslateMessage(&m);
      DispatchMessage(&m);
      dispatched = true;
    }
    if (!IsWindow(own)) break;
    // Nothing came: wait for the bridge's input instead of spinning.
    if (!dispatched && c->waiting == 1) win::dde_bridge_wait(static_cast<DWORD>(dde_timeout) - elapsed);
  }
}

void post_ack(HWND from, HWND to, WORD status, ATOM item) {
  if (!PostMessage(to, WM_DDE_ACK, from, MAKELONG(status, item)) && item != 0) GlobalDeleteAtom(item);
}

void on_ack(DdeChannel* c, WPARAM wp, LPARAM lp) {
  c->partner = static_cast<HWND>(wp);
  WORD status = LOWORD(lp);
  ATOM high = HIWORD(lp);
  switch (c->pending) {
    case WM_DDE_INITIATE:
      if (LOWORD(lp) != 0) GlobalDeleteAtom(LOWORD(lp));
      if (high != 0) GlobalDeleteAtom(high);
      break;
    case WM_DDE_ADVISE:
      if (high != 0) GlobalDeleteAtom(high);
      c->acknowledged = status & kDdeAck;
      if (c->acknowledged == 0 && c->waiting == 1) {
        drop_received(c);
        if (c->advise_options != 0) GlobalFree(c->advise_options);
        c->advise_options = 0;
      }
      break;
    case WM_DDE_POKE:
      if (high != 0) GlobalDeleteAtom(high);
      c->acknowledged = status & kDdeAck;
      if (c->poke_data != 0) GlobalFree(c->poke_data);
      c->poke_data = 0;
      break;
    case WM_DDE_EXECUTE:
      if (high != 0) GlobalFree(high);
      c->acknowledged = status & kDdeAck;
      break;
    default:
      if (high != 0) GlobalDeleteAtom(high);
      break;
  }
}

void on_data(HWND hwnd, DdeChannel* c, LPARAM lp) {
  HGLOBAL block = LOWORD(lp);
  ATOM item = HIWORD(lp);
  auto* p = static_cast<const unsigned char*>(block != 0 ? GlobalLock(block) : nullptr);
  DWORD size = block != 0 ? GlobalSize(block) : 0;
  WORD status = 0, format = 0;
  if (p != nullptr && size >= 4) {
    std::memcpy(&status, p, 2);
    std::memcpy(&format, p + 2, 2);
  }
  if (p == nullptr || size < 4 || format != kClipboardText) {
    if (p != nullptr) GlobalUnlock(block);
    c->pending = WM_DDE_ACK;
    post_ack(hwnd, c->partner, 0, item);
    return;
  }
  bool ack_asked = (status & kDdeAck) != 0;
  if (ack_asked) {
    c->pending = WM_DDE_ACK;
    post_ack(hwnd, c->partner, kDdeAck, item);
  }
  bool release = (status & kDdeRelease) != 0;
  AdviseLink* link = nullptr;
  for (AdviseLink& l : c->links)
    if (l.item != 0 && l.item == item) {
      link = &l;
      break;
    }
  // The sender's text need not end inside its block: read at most the
  // block's bytes.
  const char* text = reinterpret_cast<const char*>(p + 4);
  size_t length = strnlen(text, size - 4);
  drop_received(c);
  c->received = static_cast<char*>(ui_alloc(static_cast<uint32_t>(length + 1)));
  if (c->received != nullptr) {
    std::memcpy(c->received, text, length);
    c->received[length] = '\0';
  }
  GlobalUnlock(block);
  if (release) GlobalFree(block);
  if (link != nullptr && c->received != nullptr) {
    char name[513] = {};
    GlobalGetAtomName(item, name, sizeof name);
    std::string value = c->received;
    drop_received(c);
    if (!ack_asked) GlobalDeleteAtom(item);
    if (link->function != nullptr) {
      kel_object args[3] = {intern_integer(hwnd), a_kel_string(name), a_kel_string(value.c_str())};
      a_funcall(link->function, args, 3);
    }
    return;
  }
  if (!ack_asked) GlobalDeleteAtom(item);
}

LRESULT client_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    auto* c = static_cast<DdeChannel*>(ui_alloc(sizeof(DdeChannel)));
    if (c != nullptr) {
      new (c) DdeChannel();
      c->own_window = hwnd;
      channel_windows().insert(hwnd);
    }
    SetWindowLong(hwnd, 0, reinterpret_cast<LONG_PTR>(c));
    return 0;
  }
  auto* c = reinterpret_cast<DdeChannel*>(GetWindowLong(hwnd, 0));
  if (msg == WM_DESTROY) {
    // The record goes with its window, however the window ends.
    if (c != nullptr) {
      for (AdviseLink& l : c->links) {
        if (l.item != 0) GlobalDeleteAtom(l.item);
        drop_link(l);
      }
      drop_received(c);
      // A poke or advise block that was never acknowledged may still wait
      // in the server's queue: it is not freed here.
      c->~DdeChannel();
      ui_free(c);
      SetWindowLong(hwnd, 0, 0);
    }
    channel_windows().erase(hwnd);
    return 0;
  }
  if (c == nullptr || msg < WM_DDE_FIRST || msg > WM_DDE_LAST) return DefWindowProc(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_DDE_TERMINATE: break;
    case WM_DDE_ACK: on_ack(c, wp, lp); break;
    case WM_DDE_DATA: on_data(hwnd, c, lp); break;
    default: return DefWindowProc(hwnd, msg, wp, lp);
  }
  c->waiting = 0;
  // An acknowledgement's atoms are the channel's now: a server that sent it
  // must not delete them again.
  return msg == WM_DDE_ACK ? 1 : 0;
}

// Starts a wait for the answer to `msg`, posted to the partner.
bool post_and_wait(DdeChannel* c, UINT msg, LPARAM lp) {
  c->waiting = 1;
  c->pending = msg;
  if (!PostMessage(c->partner, msg, c->own_window, lp)) {
    c->waiting = 0;
    return false;
  }
  dde_wait_reply(c);
  return true;
}

}  // namespace

LRESULT CLIENTDDEWNDPROC(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return call_back<LRESULT>(0, [&] { return client_procedure(hwnd, msg, wp, lp); });
}

kel_object a_dde_initiate(kel_object application, kel_object topic) {
  const char* app = a_string_value(application);
  const char* top = a_string_value(topic);
  HWND h = CreateWindow(kClientClass, "", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, win::program_instance(), nullptr);
  if (h == 0) return NIL_SYMBOL;
  DdeChannel* c = channel_of(h);
  if (c == nullptr) {
    DestroyWindow(h);
    return NIL_SYMBOL;
  }
  ATOM a_app = GlobalAddAtom(app);
  ATOM a_topic = GlobalAddAtom(top);
  c->pending = WM_DDE_INITIATE;
  SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, h, MAKELONG(a_app, a_topic));
  // The broadcast's own atoms are not needed once every server has
  // answered.
  if (a_app != 0) GlobalDeleteAtom(a_app);
  if (a_topic != 0) GlobalDeleteAtom(a_topic);
  if (c->partner != 0) return intern_integer(h);
  DestroyWindow(h);
  return NIL_SYMBOL;
}

kel_object a_dde_terminate(kel_object channel) {
  DdeChannel* c = open_channel(channel);
  if (c == nullptr) return NIL_SYMBOL;
  HWND own = c->own_window;
  post_and_wait(c, WM_DDE_TERMINATE, 0);
  DestroyWindow(own);
  return T_SYMBOL;
}

kel_object a_dde_receive(kel_object channel, kel_object item) {
  const char* name = a_string_value(item);
  DdeChannel* c = open_channel(channel);
  if (c == nullptr) return NIL_SYMBOL;
  ATOM atom = GlobalAddAtom(name);
  if (!post_and_wait(c, WM_DDE_REQUEST, MAKELONG(kClipboardText, atom))) {
    if (atom != 0) GlobalDeleteAtom(atom);
    return NIL_SYMBOL;
  }
  c = open_channel(channel);  // the wait may have ended the window
  if (c == nullptr || c->received == nullptr) return NIL_SYMBOL;
  kel_object text = a_kel_string(c->received);
  drop_received(c);
  return text;
}

kel_object a_dde_poke(kel_object channel, kel_object item, kel_object value) {
  const char* name = a_string_value(item);
  const char* text = a_string_value(value);
  DdeChannel* c = open_channel(channel);
  if (c == nullptr) return NIL_SYMBOL;
  HGLOBAL block = make_block(0, text, "\r\n");
  if (block == 0) return NIL_SYMBOL;
  c->poke_data = block;
  ATOM atom = GlobalAddAtom(name);
  if (!post_and_wait(c, WM_DDE_POKE, MAKELONG(block, atom))) {
    GlobalFree(block);
    c->poke_data = 0;
    if (atom != 0) GlobalDeleteAtom(atom);
    return NIL_SYMBOL;
  }
  c = open_channel(channel);
  return nil_or_t(c != nullptr && c->acknowledged != 0);
}

kel_object a_dde_advise(kel_object channel, kel_object item, kel_object function) {
  const char* name = a_string_value(item);
  DdeChannel* c = open_channel(channel);
  if (c == nullptr) return NIL_SYMBOL;
  AdviseLink* link = nullptr;
  for (AdviseLink& l : c->links)
    if (l.item == 0) {
      link = &l;
      break;
    }
  // With every link in use nothing is posted.
  if (link == nullptr) return NIL_SYMBOL;
  HGLOBAL options = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, 4);
  if (options == 0) return NIL_SYMBOL;
  auto* p = static_cast<unsigned char*>(GlobalLock(options));
  WORD flags = kDdeAck, format = kClipboardText;
  std::memcpy(p, &flags, 2);
  std::memcpy(p + 2, &format, 2);
  GlobalUnlock(options);
  c->advise_options = options;
  ATOM atom = GlobalAddAtom(name);
  c->pending = WM_DDE_ADVISE;
  if (atom != 0 && PostMessage(c->partner, WM_DDE_ADVISE, c->own_window, MAKELONG(options, atom))) {
    // The link keeps its own reference to the item's name.
    link->item = GlobalAddAtom(name);
    link->function = register_value(function);
    return T_SYMBOL;
  }
  // A link whose request was never posted is not kept.
  if (atom != 0) GlobalDeleteAtom(atom);
  GlobalFree(options);
  c->advise_options = 0;
  return NIL_SYMBOL;
}

kel_object a_dde_unadvise(kel_object channel, kel_object item) {
  const char* name = a_string_value(item);
  DdeChannel* c = open_channel(channel);
  if (c == nullptr) return NIL_SYMBOL;
  ATOM atom = GlobalAddAtom(name);
  for (AdviseLink& l : c->links)
    if (l.item != 0 && l.item == atom) {
      GlobalDeleteAtom(l.item);
      drop_link(l);
      break;
    }
  c->pending = WM_DDE_UNADVISE;
  if (PostMessage(c->partner, WM_DDE_UNADVISE, c->own_window, MAKELONG(0, atom))) return T_SYMBOL;
  if (atom != 0) GlobalDeleteAtom(atom);
  return NIL_SYMBOL;
}

kel_object a_dde_execute(kel_object channel, kel_object command) {
  const char* text = a_string_value(command);
  DdeChannel* c = open_channel(channel);
  if (c == nullptr) return NIL_SYMBOL;
  size_t length = std::strlen(text);
  HGLOBAL block = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, static_cast<DWORD>(length + 1));
  if (block == 0) return NIL_SYMBOL;
  std::memcpy(GlobalLock(block), text, length + 1);
  GlobalUnlock(block);
  if (!post_and_wait(c, WM_DDE_EXECUTE, MAKELONG(0, block))) {
    GlobalFree(block);
    return NIL_SYMBOL;
  }
  c = open_channel(channel);
  return nil_or_t(c != nullptr && c->acknowledged != 0);
}

kel_object a_dde_set_timeout(kel_object milliseconds) {
  int32_t v = a_integer_value(milliseconds);
  int32_t old = dde_timeout;
  dde_timeout = v;
  return intern_integer(old);
}

namespace {

// Opens a conversation for one request and always closes it again: NIL when
// the conversation cannot be opened or the request fails, otherwise what
// closing it gives.
template <class Request>
kel_object in_one_conversation(kel_object application, kel_object topic, Request request) {
  kel_object channel = a_dde_initiate(application, topic);
  if (channel == NIL_SYMBOL) return NIL_SYMBOL;
  if (request(channel) == NIL_SYMBOL) {
    a_dde_terminate(channel);
    return NIL_SYMBOL;
  }
  return a_dde_terminate(channel);
}

}  // namespace

kel_object a_set_remote(kel_object item, kel_object value, kel_object application, kel_object topic) {
  return in_one_conversation(application, topic, [&](kel_object channel) { return a_dde_poke(channel, item, value); });
}

kel_object a_execute_remote(kel_object command, kel_object application, kel_object topic) {
  return in_one_conversation(application, topic, [&](kel_object channel) { return a_dde_execute(channel, command); });
}

kel_object a_get_remote(kel_object item, kel_object application, kel_object topic) {
  kel_object channel = a_dde_initiate(application, topic);
  if (channel == NIL_SYMBOL) return NIL_SYMBOL;
  kel_object text = a_dde_receive(channel, item);
  a_dde_terminate(channel);
  return text;
}

void dde_client_clear() {
  for (HWND h : channel_windows())
    if (DdeChannel* c = channel_of(h))
      for (AdviseLink& l : c->links)
        if (l.function != nullptr) {
          unregister_value(l.function);
          l.function = nullptr;
        }
}
