// The DDE bridge: DDE messages between the window systems of processes of
// one user, over Unix-domain sockets.
//
// Each process whose DDE server listens has a socket in a directory that
// only its user can enter ($TELVOR_DDE_DIR, else $XDG_RUNTIME_DIR/telvor-dde,
// else /tmp/telvor-dde-UID; made with mode 0700 when missing, refused when
// anyone else may enter it). Only peers of the same user are served: the
// peer's credentials are checked on every connection, both ways, and a
// refused peer is logged on standard error and gets nothing.
//
// A window of the other process appears here as a proxy window: a message
// sent or posted to a proxy goes to the peer, with its atoms as names and
// its data, poke, options and command blocks as bytes; the peer makes its
// own atoms and blocks of them, and each side frees its copies when the
// protocol says the receiver owns them. A broadcast WM_DDE_INITIATE reaches
// every peer as well (after this process's own windows), and their
// acknowledgements come back inside the send. A malformed or oversized
// message ends that connection with a message on standard error; the
// others go on.
#pragma once
#include <signal.h>
#include <functional>
#include <string>

#include "platform/win/wintypes.h"

namespace win {

// The largest block a message carries, and the longest name.
constexpr size_t kDdeBridgeMaxBlock = 4u << 20;
constexpr size_t kDdeBridgeMaxName = 255;

// Starts the bridge's part of this window system: the window that carries
// broadcast initiations to the peers. Idempotent.
void dde_bridge_start();
// Lets peers reach this process's windows: listens on a socket of its own.
// False (and logged once) when the directory cannot be used.
bool dde_bridge_listen();
// Ends every connection and stops listening (the socket file goes).
void dde_bridge_stop();
// The directory of the sockets; empty (with *error set) when there is none
// that only this user can enter.
std::string dde_bridge_directory(std::string* error = nullptr);

// True when the window stands for a window of another process.
bool dde_bridge_is_proxy(HWND hwnd);
// Waits up to ms milliseconds for a peer's message (returns at once on the
// test clock, or when nothing could come).
void dde_bridge_wait(DWORD ms);
// Hands every queued message for a proxy to its peer now.
void dde_bridge_flush();
// Waits until fd is readable, calling serve whenever a peer's message has
// come. False when a signal ended the wait early. With a wait mask, the
// signal mask is that mask during the wait only (ppoll), so that a caller
// that blocks a signal outside the wait never misses one that comes between
// its own test of a flag and the wait.
bool dde_bridge_wait_readable(int fd, const std::function<void()>& serve, const sigset_t* wait_mask = nullptr);

// A descriptor that is readable while a peer's message waits (-1 before
// the bridge starts), for loops that wait on descriptors of their own.
int dde_bridge_fd();

// Test support: connections open now, and messages refused so far.
size_t dde_bridge_connections();

}  // namespace win
