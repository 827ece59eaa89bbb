// The DDE bridge between processes of one user: the socket directory and
// its checks, listening and connecting with the peer check, the framing of
// messages, proxy windows, and the carrying of atoms and blocks.
#include "platform/win/ddebridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/win/atom.h"
#include "platform/win/internal.h"
#include "platform/win/kernel.h"

namespace win {
namespace {

// ---------------------------------------------------------------- frames
//
// A frame is a 32-bit little-endian body length, then the body:
//   u8 kind, u8 flags, u16 message, u16 from, u16 to, u16 word, u16 ref,
//   u16 length + name, u16 length + second name, u32 length + block.
// `from` is the sender's window in the sender's process, `to` the
// receiver's window in the receiver's (0 for an initiation).

enum FrameKind : uint8_t {
  kPost = 1,          // a posted DDE message
  kInitiate = 2,      // a broadcast initiation; ref numbers it
  kInitiateAck = 3,   // an acknowledgement sent inside an initiation; ref is its number
  kInitiateEnd = 4,   // every window has answered initiation ref
  kGone = 5,          // window `from` no longer exists
};
constexpr uint8_t kHasBlock = 1;      // the block field is a block (else none)
constexpr uint8_t kRefIsCommand = 2;  // an ACK that gives back command block `ref`

// 12 bytes of fixed fields (two single bytes and five 16-bit values), then the two name lengths
// and the block length: 20 bytes, the size of a body whose names and block are empty.
constexpr size_t kFixedBody = 12 + 2 + 2 + 4;
// The largest body decode can accept. The receiving code compares the length prefix with it before
// buffering further, so one frame cannot make a connection's buffer grow without bound.
constexpr size_t kMaxBody = kFixedBody + 2 * kDdeBridgeMaxName + kDdeBridgeMaxBlock;
// The limit holds for each connection separately: wait_initiation starts its own deadline when it
// is called, and the waits run one after another.
constexpr int kInitiateWaitMs = 2000;
constexpr int kSendTimeoutMs = 2000;
// Counted per connection, not over the whole process.
constexpr size_t kMaxProxies = 4096;

struct Frame {
  uint8_t kind = 0;
  uint8_t flags = 0;
  UINT message = 0;
  HWND from = 0;
  HWND to = 0;
  WORD word = 0;
  WORD ref = 0;
  std::string name;
  std::string name2;
  std::string block;
};

// Takes the low 16 bits in little-endian order whatever the host's order is, so 0x1234 goes out as
// 34 12.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The body is built first because its length has to precede it. A request with a five-letter item
// name gives a body of 20 + 5 = 25 bytes and 29 bytes on the wire; the prefix says 25, not
// counting itself.
std::string encode(const Frame& f) {
  std::string body;
  body.push_back(static_cast<char>(f.kind));
  body.push_back(static_cast<char>(f.flags));
  put16(body, f.message);
  put16(body, f.from);
  put16(body, f.to);
  put16(body, f.word);
  put16(body, f.ref);
  put16(body, static_cast<uint16_t>(f.name.size()));
  body += f.name;
  put16(body, static_cast<uint16_t>(f.name2.size()));
  body += f.name2;
  put32(body, static_cast<uint32_t>(f.block.size()));
  body += f.block;
  std::string out;
  put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// Reads one body; false when it is not a well-formed frame.
bool decode(const unsigned char* p, size_t n, Frame* f) {
  // This makes the fixed reads up to p[11] valid. The variable parts are checked again below,
  // since a long first name can push the later fields past n.
  if (n < kFixedBody) return false;
  f->kind = p[0];
  f->flags = p[1];
  f->message = get16(p + 2);
  f->from = get16(p + 4);
  f->to = get16(p + 6);
  f->word = get16(p + 8);
  f->ref = get16(p + 10);
  size_t at = 12;
  for (std::string* name : {&f->name, &f->name2}) {
    if (at + 2 > n) return false;
    size_t len = get16(p + at);
    at += 2;
    if (len > kDdeBridgeMaxName || at + len > n) return false;
    name->assign(reinterpret_cast<const char*>(p + at), len);
    // make_atom passes the name on as a C string, so an embedded zero would silently shorten it.
    // Such a frame is refused instead.
    if (name->find('\0') != std::string::npos) return false;
    at += len;
  }
  if (at + 4 > n) return false;
  size_t len = get32(p + at);
  at += 4;
  // The block must end exactly where the body ends; trailing bytes make the frame malformed just
  // as missing ones do.
  if (len > kDdeBridgeMaxBlock || at + len != n) return false;
  f->block.assign(reinterpret_cast<const char*>(p + at), len);
  if (f->kind < kPost || f->kind > kGone) return false;
  // An initiation has a frame kind of its own because it needs a number and an end mark, so it is
  // not accepted as a posted message.
  if (f->kind == kPost && (f->message < WM_DDE_FIRST || f->message > WM_DDE_LAST || f->message == WM_DDE_INITIATE))
    return false;
  // The flag separates an empty block from no block. Bytes without the flag contradict each other
  // and are refused.
  if ((f->flags & kHasBlock) == 0 && !f->block.empty()) return false;
  return true;
}

// ---------------------------------------------------------------- state

// A copy of a block made here for a local window, freed when the local
// window answers through the proxy (for data and pokes the sender keeps).
struct Copy {
  HWND local;
  HWND proxy;
  HGLOBAL block;
};

// One stream socket to one peer process, whichever side opened it. A connection that fails is only
// marked dead and stays in the bridge's map until reap, so pointers held further up the stack
// remain valid while a frame is handled.
struct Connection {
  int id = 0;
  int fd = -1;
  std::string path;          // the peer's socket, for connections made from here
  std::string in;            // bytes received and not yet taken
  bool dead = false;
  // Filled when a local window sends to the peer or initiates towards it, and emptied by
  // report_gone. Frames addressed to a window outside this set are ignored.
  std::set<HWND> exposed;    // local windows the peer may address
  std::map<HWND, HWND> proxies;  // the peer's window -> its proxy here
  std::vector<Copy> copies;      // data and poke copies awaiting their answer
  // The local window sees only the handle of the copy, while the peer knows only its own handle.
  // The acknowledgement has to be translated back through this map.
  std::map<std::pair<HWND, HGLOBAL>, WORD> command_copies;  // (proxy, copy) -> the peer's handle
  std::set<std::pair<HWND, HGLOBAL>> commands_sent;        // (local sender, handle) given to the peer
  // An entry exists only while forward_initiate is sending or waiting; once it is erased, late
  // answers with that number are dropped.
  std::map<WORD, bool> initiations;                         // number -> ended
  WORD delivering = 0;       // the initiation being delivered here, while it runs
  HWND delivering_proxy = 0;
};

// Keeps the connection's number, not a pointer, so a lookup after the connection has gone finds
// nothing instead of freed memory.
struct ProxyInfo {
  int connection;
  HWND remote;
};

struct Bridge {
  bool started = false;
  HWND window = 0;
  int epoll = -1;
  int listener = -1;
  std::string socket_path;
  // Remembers a failed attempt to listen, so later calls neither retry nor log again.
  // dde_bridge_stop clears it.
  bool listen_refused = false;
  std::map<int, std::unique_ptr<Connection>> connections;
  std::map<HWND, ProxyInfo> proxies;
  // Starts at 1 because 0 in the epoll data stands for the listener.
  int next_connection = 1;
  // Zero is skipped, also on wrap-around, because delivering == 0 means that no initiation is
  // being delivered.
  WORD next_initiation = 1;
  int poll_source = 0;
  int depth = 0;             // frames being handled (re-entry guard)
  // Set by the waiting functions when the epoll descriptor is readable; it lets poll_bridge skip
  // its one-millisecond limit once.
  bool input_ready = false;
  // True while a peer's initiation is broadcast here. The broadcast also reaches the bridge's own
  // window, which must not send it out to the peers again.
  bool delivering_broadcast = false;
  std::chrono::steady_clock::time_point last_check{};
};

// The object is never deleted, so the exit handler can still read the socket path.
Bridge& bridge() {
  static Bridge* b = new Bridge;  // lives as long as the process
  return *b;
}

// The format must contain exactly one %s, which receives the text.
void log(const char* format, const std::string& what) {
  std::fprintf(stderr, format, what.c_str());
  std::fflush(stderr);
}

// ---------------------------------------------------------------- directory

bool private_directory(const std::string& dir, std::string* error) {
  // lstat does not follow a symbolic link, so a link fails the directory test below even if its
  // target would pass. A directory created here is examined in the same way as one that already
  // existed.
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0 || lstat(dir.c_str(), &st) != 0) {
      if (error) *error = dir + ": " + std::strerror(errno);
      return false;
    }
  }
  // The mask covers every group and other bit: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
  // is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    if (error) *error = dir + " is not a directory that only this user can enter";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- sockets

bool same_user(int fd, uid_t* peer) {
  // The kernel supplies these credentials, so they do not depend on anything the peer sends. The
  // output is written only when the lookup succeeds.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *peer = cred.uid;
  return cred.uid == geteuid();
}

// The event carries the number, so an event for a connection that has died meanwhile looks up to
// null. Without EPOLLET the watch is level-triggered: bytes left unread are reported again at the
// next wait.
void watch(int fd, int id) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = static_cast<uint64_t>(id);
  epoll_ctl(bridge().epoll, EPOLL_CTL_ADD, fd, &ev);
}

// Takes over the descriptor, which reap closes later. The returned pointer is owned by the map and
// is valid until reap erases the entry.
Connection* add_connection(int fd, const std::string& path) {
  Bridge& b = bridge();
  auto c = std::make_unique<Connection>();
  c->id = b.next_connection++;
  c->fd = fd;
  c->path = path;
  // The descriptor is blocking, so this bounds how long a send can stall on a peer that does not
  // read. 2000 ms becomes 2 seconds and 0 microseconds.
  timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  watch(fd, c->id);
  Connection* raw = c.get();
  b.connections[raw->id] = std::move(c);
  return raw;
}

// A dead connection counts as absent, even though it is still in the map.
Connection* connection(int id) {
  auto& m = bridge().connections;
  auto it = m.find(id);
  return it == m.end() || it->second->dead ? nullptr : it->second.get();
}

// Stops traffic but leaves the descriptor open, so its number cannot be reused by another socket
// before reap removes the connection. Calling it twice is harmless.
void mark_dead(Connection* c) {
  if (c->dead) return;
  c->dead = true;
  epoll_ctl(bridge().epoll, EPOLL_CTL_DEL, c->fd, nullptr);
  shutdown(c->fd, SHUT_RDWR);
}

// Sends the whole frame or gives up the connection. After a partial frame the peer would read the
// next frame's start as the rest of this one, so an error or a timeout cannot be followed by
// further sends.
bool send_frame(Connection* c, const Frame& f) {
  if (c->dead) return false;
  std::string bytes = encode(f);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the process.
    ssize_t n = ::send(c->fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      mark_dead(c);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------- atoms and blocks

std::string atom_text(ATOM a) {
  // The buffer has room for the longest allowed name and its terminator. Atom 0 and an unknown
  // atom both give an empty string, which make_atom turns back into 0 on the other side, so a null
  // atom survives the trip.
  char buf[kDdeBridgeMaxName + 1] = {};
  if (a == 0 || GlobalGetAtomName(a, buf, sizeof buf) == 0) return {};
  return buf;
}

ATOM make_atom(const std::string& name) { return name.empty() ? 0 : GlobalAddAtom(name.c_str()); }

// False for a null handle, a failed lock or a block above the size limit; the output is written
// only on success.
bool block_bytes(HGLOBAL h, std::string* out) {
  const char* p = static_cast<const char*>(h != 0 ? GlobalLock(h) : nullptr);
  if (p == nullptr) return false;
  DWORD size = GlobalSize(h);
  bool fits = size <= kDdeBridgeMaxBlock;
  if (fits) out->assign(p, size);
  GlobalUnlock(h);
  return fits;
}

// The caller owns the new block. Zero means that the allocation failed.
HGLOBAL make_block(const std::string& bytes) {
  HGLOBAL h = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, static_cast<DWORD>(bytes.size()));
  if (h == 0) return 0;
  std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
  GlobalUnlock(h);
  return h;
}

// The first two bytes hold the status bits of a data or poke block. Bytes 00 20 read as 0x2000,
// which is kRelease; a block shorter than two bytes counts as having no bits set.
WORD status_of(const std::string& block) {
  return block.size() >= 2 ? get16(reinterpret_cast<const unsigned char*>(block.data())) : 0;
}

// With this bit set the receiver frees the block; without it the sender keeps ownership.
constexpr WORD kRelease = 0x2000;

// ---------------------------------------------------------------- proxies

LRESULT proxy_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT bridge_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

void register_bridge_classes() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASS wc;
  wc.lpfnWndProc = bridge_procedure;
  wc.lpszClassName = "TelvorDdeBridge";
  RegisterClass(&wc);
  wc.lpfnWndProc = proxy_procedure;
  wc.lpszClassName = "TelvorDdeProxy";
  RegisterClass(&wc);
}

// Has no parent, so it is a top-level window and hears a broadcast WM_DDE_INITIATE, which is how
// local initiations enter the bridge. It is created again if it has been destroyed.
HWND bridge_window() {
  Bridge& b = bridge();
  if (b.window == 0 || !IsWindow(b.window)) {
    register_bridge_classes();
    b.window = CreateWindow("TelvorDdeBridge", "", WS_OVERLAPPED, 0, 0, 0, 0, 0, 0, 0, nullptr);
  }
  return b.window;
}

// Gives the same proxy for the same remote window as long as it exists, so a local window sees one
// steady partner. Zero means the limit is reached or the window could not be created.
HWND proxy_for(Connection* c, HWND remote) {
  auto it = c->proxies.find(remote);
  if (it != c->proxies.end() && IsWindow(it->second)) return it->second;
  if (c->proxies.size() >= kMaxProxies) return 0;
  HWND parent = bridge_window();
  // A child of the bridge window, so broadcasts to top-level windows do not reach the proxies.
  HWND h = CreateWindow("TelvorDdeProxy", "", WS_CHILD, 0, 0, 0, 0, parent, 0, 0, nullptr);
  if (h == 0) return 0;
  // The two maps must stay in step: arriving frames look up by remote window, outgoing messages by
  // proxy. forget_proxy removes both entries.
  c->proxies[remote] = h;
  bridge().proxies[h] = ProxyInfo{c->id, remote};
  return h;
}

// Frees what a proxy's conversation still holds here and forgets it.
void forget_proxy(Connection* c, HWND proxy) {
  auto& copies = c->copies;
  for (auto it = copies.begin(); it != copies.end();) {
    if (it->proxy != proxy) {
      ++it;
      continue;
    }
    // No answer will come for this copy any more, so this is the last chance to free it.
    GlobalFree(it->block);
    it = copies.erase(it);
  }
  for (auto it = c->command_copies.begin(); it != c->command_copies.end();) {
    if (it->first.first != proxy) {
      ++it;
      continue;
    }
    GlobalFree(it->first.second);
    it = c->command_copies.erase(it);
  }
  for (auto it = c->proxies.begin(); it != c->proxies.end(); ++it)
    if (it->second == proxy) {
      c->proxies.erase(it);
      break;
    }
  bridge().proxies.erase(proxy);
}

// Drops the queued messages a proxy sent here: their blocks are about to go.
void drop_messages_from(HWND proxy) {
  auto& q = detail::state().queue;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [proxy](const MSG& m) {
                           // In a DDE message wParam is the sending window, and handle posts with
                           // the proxy in that place.
                           return m.wParam == proxy && m.message >= WM_DDE_FIRST && m.message <= WM_DDE_LAST;
                         }),
          q.end());
}

// The order matters. Queued messages go first because they carry handles that forget_proxy frees.
// The window goes last, so that its WM_DESTROY finds no entry and nothing is freed twice.
void destroy_proxy(Connection* c, HWND proxy) {
  drop_messages_from(proxy);
  forget_proxy(c, proxy);
  if (IsWindow(proxy)) DestroyWindow(proxy);
}

void close_connection(Connection* c) {
  mark_dead(c);
  // The handles are collected first because destroy_proxy erases from c->proxies, which would
  // invalidate a running iteration.
  std::vector<HWND> proxies;
  for (auto& [remote, proxy] : c->proxies) proxies.push_back(proxy);
  for (HWND p : proxies) destroy_proxy(c, p);
}

// Connections that died are closed and removed outside any frame handling.
void reap() {
  Bridge& b = bridge();
  // While depth is above zero, a caller further up the stack may still hold a Connection pointer.
  if (b.depth > 0) return;
  for (auto it = b.connections.begin(); it != b.connections.end();) {
    Connection* c = it->second.get();
    if (!c->dead) {
      ++it;
      continue;
    }
    close_connection(c);
    ::close(c->fd);
    it = b.connections.erase(it);
  }
}

// ---------------------------------------------------------------- sending

// A message for a proxy goes to its peer. Returns what SendMessage should
// give back.
LRESULT forward(HWND proxy, UINT msg, WPARAM wp, LPARAM lp) {
  Bridge& b = bridge();
  auto pit = b.proxies.find(proxy);
  if (pit == b.proxies.end()) return 0;
  Connection* c = connection(pit->second.connection);
  if (c == nullptr) return 0;
  HWND sender = static_cast<HWND>(wp);
  // From now on the peer may address this window; without this its answers would be dropped in
  // handle.
  if (sender != 0) c->exposed.insert(sender);
  Frame f;
  f.kind = kPost;
  f.message = msg;
  f.from = sender;
  f.to = pit->second.remote;
  // What the two words mean depends on the message: a status, a clipboard format, an atom or a
  // block handle. Atoms are sent as text and blocks as bytes, because the numbers are of no use to
  // the peer.
  WORD lo = LOWORD(lp), hi = HIWORD(lp);
  switch (msg) {
    case WM_DDE_ACK:
      // During the broadcast in deliver_initiate an ACK carries atoms in both words. At other
      // times the low word is a status, so the same message has to be read differently.
      if (c->delivering != 0 && c->delivering_proxy == proxy) {
        // The answer to an initiation being delivered: the peer's client
        // takes the two names; the atoms were given to us.
        f.kind = kInitiateAck;
        f.ref = c->delivering;
        f.name = atom_text(lo);
        f.name2 = atom_text(hi);
        if (lo != 0) GlobalDeleteAtom(lo);
        if (hi != 0) GlobalDeleteAtom(hi);
        send_frame(c, f);
        // Nonzero says that the atoms were taken. handle relies on the same convention when it
        // sends WM_DDE_ACK to a local client.
        return 1;
      }
      f.word = lo;
      // The high word is either a command block or an atom, and only this map can tell. If the
      // peer's block 0x0120 was copied here as 0x0340, an ACK with 0x0340 frees the copy and
      // travels with ref 0x0120.
      if (auto cc = c->command_copies.find({proxy, hi}); cc != c->command_copies.end()) {
        f.flags = kRefIsCommand;
        f.ref = cc->second;
        GlobalFree(hi);
        c->command_copies.erase(cc);
        break;
      }
      // The answer to data or a poke: the copy made for this window goes.
      for (auto it = c->copies.begin(); it != c->copies.end(); ++it)
        if (it->local == sender && it->proxy == proxy) {
          // Copies are appended as they are delivered, so the first match is the oldest unanswered
          // block of this pair of windows.
          GlobalFree(it->block);
          c->copies.erase(it);
          break;
        }
      f.name = atom_text(hi);
      if (hi != 0) GlobalDeleteAtom(hi);
      break;
    case WM_DDE_DATA:
    case WM_DDE_POKE:
    case WM_DDE_ADVISE:
      f.name = atom_text(hi);
      // A zero handle leaves the flag clear, and the peer's side then posts a zero handle too.
      if (lo != 0 && block_bytes(lo, &f.block)) f.flags = kHasBlock;
      if (hi != 0) GlobalDeleteAtom(hi);
      // A released block is the receiver's to free: this copy is done.
      if (msg != WM_DDE_ADVISE && (f.flags & kHasBlock) && (status_of(f.block) & kRelease)) GlobalFree(lo);
      break;
    case WM_DDE_REQUEST:
    case WM_DDE_UNADVISE:
      f.word = lo;
      f.name = atom_text(hi);
      if (hi != 0) GlobalDeleteAtom(hi);
      break;
    case WM_DDE_EXECUTE:
      if (hi != 0 && block_bytes(hi, &f.block)) f.flags = kHasBlock;
      // The handle travels along so that the acknowledgement can name it. The block itself stays
      // with the sender, and commands_sent records that it may come back.
      f.ref = hi;
      if (hi != 0) c->commands_sent.insert({sender, hi});
      break;
    case WM_DDE_TERMINATE:
      f.name = atom_text(hi);
      if (hi != 0) GlobalDeleteAtom(hi);
      break;
    default: return 0;
  }
  // A failed send needs no handling here: the connection is then marked dead and reap cleans up.
  send_frame(c, f);
  return 0;
}

// Every queued message for a proxy leaves the queue for its peer, in order.
void forward_queued() {
  Bridge& b = bridge();
  if (b.proxies.empty()) return;
  auto& q = detail::state().queue;
  // The messages are taken out before the first one is sent, so the queue is not being walked
  // while forward runs.
  std::vector<MSG> out;
  for (auto it = q.begin(); it != q.end();) {
    if (b.proxies.count(it->hwnd) == 0) {
      ++it;
      continue;
    }
    out.push_back(*it);
    it = q.erase(it);
  }
  for (const MSG& m : out) forward(m.hwnd, m.message, m.wParam, m.lParam);
}

// Local windows that a peer knew and that are gone: the peer lets their
// proxies go.
void report_gone() {
  for (auto& [id, c] : bridge().connections) {
    if (c->dead) continue;
    for (auto it = c->exposed.begin(); it != c->exposed.end();) {
      if (IsWindow(*it)) {
        ++it;
        continue;
      }
      Frame f;
      f.kind = kGone;
      f.from = *it;
      send_frame(c.get(), f);
      // A window that is gone can no longer have its commands acknowledged.
      for (auto s = c->commands_sent.begin(); s != c->commands_sent.end();)
        s = s->first == *it ? c->commands_sent.erase(s) : std::next(s);
      it = c->exposed.erase(it);
    }
  }
}

// ---------------------------------------------------------------- receiving

void refuse(Connection* c, const char* why) {
  // Only marks the connection, because this can run in the middle of frame handling; reap does the
  // closing later.
  log("telvor: a DDE peer sent %s; its conversation ends\n", why);
  mark_dead(c);
}

void deliver_initiate(Connection* c, const Frame& f);

void handle(Connection* c, const Frame& f) {
  Bridge& b = bridge();
  switch (f.kind) {
    case kInitiate: deliver_initiate(c, f); return;
    case kInitiateEnd: {
      auto it = c->initiations.find(f.ref);
      // The stream keeps order, so every answer the peer sent before this mark has already been
      // handled.
      if (it != c->initiations.end()) it->second = true;
      return;
    }
    case kGone: {
      auto it = c->proxies.find(f.from);
      if (it != c->proxies.end()) destroy_proxy(c, it->second);
      return;
    }
    case kInitiateAck: {
      auto it = c->initiations.find(f.ref);
      // Only an initiation still waiting takes answers.
      if (it == c->initiations.end() || it->second || c->exposed.count(f.to) == 0 || !IsWindow(f.to)) return;
      HWND proxy = proxy_for(c, f.from);
      if (proxy == 0) return;
      ATOM a = make_atom(f.name), t = make_atom(f.name2);
      // Sent, not posted, because the client expects answers while its initiation is still
      // running. A zero result means that the atoms were not taken, so they are released here.
      if (SendMessage(f.to, WM_DDE_ACK, proxy, MAKELONG(a, t)) == 0) {
        if (a != 0) GlobalDeleteAtom(a);
        if (t != 0) GlobalDeleteAtom(t);
      }
      return;
    }
    default: break;
  }
  // A posted message: only for a window that took part in a conversation
  // with this peer.
  if (c->exposed.count(f.to) == 0 || !IsWindow(f.to)) return;
  HWND proxy = proxy_for(c, f.from);
  if (proxy == 0) {
    refuse(c, "more conversations than are served");
    return;
  }
  ATOM atom = 0;
  HGLOBAL block = 0;
  WORD lo = f.word, hi = 0;
  bool has_block = (f.flags & kHasBlock) != 0;
  switch (f.message) {
    case WM_DDE_ACK:
      if (f.flags & kRefIsCommand) {
        // Only a command block this window gave the peer comes back.
        auto it = c->commands_sent.find({f.to, f.ref});
        // An unknown handle is dropped, so the local window never receives a command handle it did
        // not send.
        if (it == c->commands_sent.end()) return;
        c->commands_sent.erase(it);
        hi = f.ref;
      } else {
        hi = atom = make_atom(f.name);
      }
      break;
    case WM_DDE_DATA:
    case WM_DDE_POKE:
    case WM_DDE_ADVISE:
      hi = atom = make_atom(f.name);
      if (has_block) {
        block = make_block(f.block);
        if (block == 0) {
          if (atom != 0) GlobalDeleteAtom(atom);
          return;
        }
      }
      lo = block;
      break;
    case WM_DDE_REQUEST:
    case WM_DDE_UNADVISE:
    case WM_DDE_TERMINATE:
      hi = atom = make_atom(f.name);
      if (f.message == WM_DDE_TERMINATE) lo = 0;
      break;
    case WM_DDE_EXECUTE:
      if (!has_block) return;
      block = make_block(f.block);
      if (block == 0) return;
      lo = 0;
      hi = block;
      break;
    default: return;
  }
  // After a successful post the atom and block belong to the message. If the post fails nobody
  // else will release them, so both are freed here.
  if (!PostMessage(f.to, f.message, proxy, MAKELONG(lo, hi))) {
    if (atom != 0) GlobalDeleteAtom(atom);
    if (block != 0) GlobalFree(block);
    return;
  }
  // Recorded only after the post succeeded, since a failed post has already freed the block. The
  // receiver cannot answer earlier because posting only queues.
  if (f.message == WM_DDE_EXECUTE) c->command_copies[{proxy, block}] = f.ref;
  // Without the release bit the local window leaves the block alone, so it is remembered and freed
  // at the answer. With the bit, the window frees it and remembering it would free it twice:
  // status 0x9000 is remembered, 0x2000 is not.
  if (block != 0 && (f.message == WM_DDE_DATA || f.message == WM_DDE_POKE) && !(status_of(f.block) & kRelease))
    c->copies.push_back(Copy{f.to, proxy, block});
  (void)b;
}

// Takes every complete frame received on c.
void take_frames(Connection* c) {
  Bridge& b = bridge();
  for (;;) {
    if (c->dead || c->in.size() < 4) return;
    size_t length = get32(reinterpret_cast<const unsigned char*>(c->in.data()));
    if (length > kMaxBody) {
      refuse(c, "a message larger than allowed");
      return;
    }
    if (c->in.size() < 4 + length) return;
    Frame f;
    bool ok = decode(reinterpret_cast<const unsigned char*>(c->in.data()) + 4, length, &f);
    // Removed before handling, because a window procedure called from handle can start an
    // initiation, and wait_initiation then takes frames from this same buffer. It must find the
    // next frame at the front.
    c->in.erase(0, 4 + length);
    if (!ok) {
      refuse(c, "a malformed message");
      return;
    }
    ++b.depth;
    struct Leave {
      // Runs at the end of each pass, so every increment is matched however handling ends.
      ~Leave() { --bridge().depth; }
    } leave;
    handle(c, f);
  }
}

// Reads what has come on c without waiting; false at its end.
void read_connection(Connection* c) {
  char buf[65536];
  for (;;) {
    if (c->dead) return;
    ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      c->in.append(buf, static_cast<size_t>(n));
      // The prefix at the front is checked as soon as it is there, so an oversized frame is
      // refused before the rest of it is collected.
      if (c->in.size() >= 4) {
        size_t length = get32(reinterpret_cast<const unsigned char*>(c->in.data()));
        if (length > kMaxBody) {
          refuse(c, "a message larger than allowed");
          return;
        }
      }
      // A read that does not fill the buffer has most likely emptied the socket. Anything that
      // arrives later is reported by epoll again.
      if (static_cast<size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    mark_dead(c);  // the peer has gone
    return;
  }
  take_frames(c);
}

void accept_peers() {
  Bridge& b = bridge();
  for (;;) {
    // The listener is non-blocking, so the loop ends when no connection waits. On Linux the
    // accepted socket does not inherit that mode: it blocks on sends, and reads ask for
    // MSG_DONTWAIT instead.
    int fd = accept4(b.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    uid_t peer = 0;
    if (!same_user(fd, &peer)) {
      log("telvor: refused a DDE connection from user %s\n", std::to_string(peer));
      ::close(fd);
      continue;
    }
    // With an empty path connect_to never matches this connection, so initiations from here open
    // one of their own.
    add_connection(fd, "");
  }
}

// Everything that has come from peers: new connections and frames.
void read_peers(int timeout_ms) {
  Bridge& b = bridge();
  if (b.epoll < 0) return;
  epoll_event events[16];
  // At most 16 events are taken per call; the others stay pending for the next one. A failed wait
  // returns -1 and the loop is skipped.
  int n = epoll_wait(b.epoll, events, 16, timeout_ms);
  b.last_check = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == 0) {
      accept_peers();
      continue;
    }
    // Looked up for each event, since handling an earlier one may have ended this connection.
    if (Connection* c = connection(static_cast<int>(events[i].data.u64))) read_connection(c);
  }
}

// Called at every GetMessage and PeekMessage. Sockets are looked at when
// input is known to wait, and otherwise at most once a millisecond, so
// that a busy event pump costs next to nothing.
void poll_bridge() {
  Bridge& b = bridge();
  // Sent before report_gone runs, so the last messages of a window that has just closed reach the
  // peer before its proxy there is destroyed.
  forward_queued();
  // A window procedure called from frame handling may pump messages itself. Reading or reaping
  // then would interleave with the frame in progress, so only the queue is forwarded.
  if (b.depth == 0) {
    auto now = std::chrono::steady_clock::now();
    if (b.input_ready || now - b.last_check >= std::chrono::milliseconds(1)) {
      b.input_ready = false;
      read_peers(0);
    }
    report_gone();
    reap();
  }
  // Handling frames may have caused new messages for proxies; they leave now and not at the next
  // call.
  forward_queued();
}

// ---------------------------------------------------------------- initiations

Connection* connect_to(const std::string& path) {
  // One connection per server socket is reused for all later initiations to it.
  for (auto& [id, c] : bridge().connections)
    if (!c->dead && c->path == path) return c.get();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminator has to fit as well: Linux gives sun_path 108 bytes, so the longest usable path
  // has 107 characters.
  if (path.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A socket nobody listens on is left from a process that has ended.
    if (errno == ECONNREFUSED) unlink(path.c_str());
    ::close(fd);
    return nullptr;
  }
  uid_t peer = 0;
  if (!same_user(fd, &peer)) {
    log("telvor: refused a DDE server of user %s\n", std::to_string(peer));
    ::close(fd);
    return nullptr;
  }
  return add_connection(fd, path);
}

// The peers' sockets, oldest first, so that the newest server answers last.
std::vector<std::string> peer_sockets() {
  std::vector<std::pair<timespec, std::string>> found;
  std::string dir = dde_bridge_directory();
  if (dir.empty()) return {};
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {};
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // At least one character must precede the suffix: 4711.sock passes, .sock alone does not.
    if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
    std::string path = dir + "/" + name;
    // Windows of this process are reached by the local broadcast itself, so its own socket is left
    // out.
    if (path == bridge().socket_path) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
    found.push_back({st.st_mtim, path});
  }
  closedir(d);
  // Ordered by seconds, then nanoseconds, then path, so that equal times still give a fixed order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec < b.first.tv_sec;
    if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec < b.first.tv_nsec;
    return a.second < b.second;
  });
  std::vector<std::string> out;
  for (auto& [t, p] : found) out.push_back(p);
  return out;
}

// Waits for the end of initiation n on c, handling what comes meanwhile.
void wait_initiation(Connection* c, WORD n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInitiateWaitMs);
  // The number is kept because handling frames runs window procedures, and the connection may end
  // there; each pass looks it up afresh.
  int id = c->id;
  for (;;) {
    c = connection(id);
    if (c == nullptr) return;
    auto it = c->initiations.find(n);
    if (it == c->initiations.end() || it->second) break;
    // Frames already buffered come first, because poll reports only bytes still in the socket.
    // Other frames are handled here too, so two processes that initiate towards each other at once
    // do not block one another.
    take_frames(c);
    it = c->initiations.find(n);
    if (c->dead || it->second) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{c->fd, POLLIN, 0};
    // After a signal the loop goes round and computes the remaining time again, so interruptions
    // do not extend the deadline.
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      char buf[65536];
      ssize_t got = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) c->in.append(buf, static_cast<size_t>(got));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR)) mark_dead(c);
    }
  }
  if ((c = connection(id)) != nullptr) c->initiations.erase(n);
}

void forward_initiate(HWND sender, LPARAM lp) {
  Bridge& b = bridge();
  // The first test stops an initiation that came from a peer from going back out.
  if (b.delivering_broadcast || sender == 0) return;
  std::string app = atom_text(LOWORD(lp)), topic = atom_text(HIWORD(lp));
  // All peers are asked before the first wait, so they can work at the same time. Numbers are
  // stored because a connection may end during an earlier wait.
  std::vector<std::pair<int, WORD>> waits;
  // Keeps reap and the socket reading in poll_bridge away while windows answer and perhaps pump
  // messages.
  ++b.depth;
  struct Leave {
    ~Leave() { --bridge().depth; }
  } leave;
  for (const std::string& path : peer_sockets()) {
    Connection* c = connect_to(path);
    if (c == nullptr) continue;
    Frame f;
    f.kind = kInitiate;
    f.from = sender;
    f.ref = b.next_initiation++;
    // 65535 is followed by 0, which is replaced by 1.
    if (b.next_initiation == 0) b.next_initiation = 1;
    f.name = app;
    f.name2 = topic;
    // The sender is exposed and the number registered before the frame leaves, because handle
    // drops an answer if either is missing.
    c->exposed.insert(sender);
    c->initiations[f.ref] = false;
    if (send_frame(c, f)) waits.push_back({c->id, f.ref});
  }
  for (auto& [id, n] : waits)
    if (Connection* c = connection(id)) wait_initiation(c, n);
}

// A peer's initiation reaches this process's top-level windows.
void deliver_initiate(Connection* c, const Frame& f) {
  Bridge& b = bridge();
  HWND proxy = proxy_for(c, f.from);
  // The end mark is sent even when no proxy could be made; otherwise the peer would wait out its
  // full 2000 ms.
  Frame end;
  end.kind = kInitiateEnd;
  end.ref = f.ref;
  if (proxy != 0) {
    ATOM a = make_atom(f.name), t = make_atom(f.name2);
    // The earlier values are put back afterwards, because a window answering this initiation may
    // cause another one to be delivered inside it.
    WORD saved = c->delivering;
    HWND saved_proxy = c->delivering_proxy;
    c->delivering = f.ref;
    c->delivering_proxy = proxy;
    b.delivering_broadcast = true;
    struct Restore {
      Connection* c;
      WORD saved;
      HWND saved_proxy;
      ~Restore() {
        c->delivering = saved;
        c->delivering_proxy = saved_proxy;
        bridge().delivering_broadcast = false;
      }
    } restore{c, saved, saved_proxy};
    // SendMessage returns only after the windows have processed the broadcast, so answers they
    // send to the proxy meanwhile have gone out through forward before the end mark.
    SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, proxy, MAKELONG(a, t));
    if (a != 0) GlobalDeleteAtom(a);
    if (t != 0) GlobalDeleteAtom(t);
  }
  send_frame(c, end);
}

LRESULT proxy_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages sent directly to a proxy arrive here; posted ones are normally taken from the queue
  // by forward_queued.
  if (msg >= WM_DDE_FIRST && msg <= WM_DDE_LAST && msg != WM_DDE_INITIATE) return forward(hwnd, msg, wp, lp);
  if (msg == WM_DESTROY) {
    auto it = bridge().proxies.find(hwnd);
    // An entry is left only when the window was destroyed by some way other than destroy_proxy.
    if (it != bridge().proxies.end()) {
      // Searches the map directly and not through connection(), because a dead connection still
      // holds copies that must be freed.
      if (auto cit = bridge().connections.find(it->second.connection); cit != bridge().connections.end())
        forget_proxy(cit->second.get(), hwnd);
      else
        bridge().proxies.erase(it);
    }
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

LRESULT bridge_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DDE_INITIATE) {
    forward_initiate(static_cast<HWND>(wp), lp);
    return 0;
  }
  // Lets bridge_window create a new window at the next call.
  if (msg == WM_DESTROY && bridge().window == hwnd) bridge().window = 0;
  return DefWindowProc(hwnd, msg, wp, lp);
}

}  // namespace

// ---------------------------------------------------------------- entries

std::string dde_bridge_directory(std::string* error) {
  // An empty variable counts as unset. A directory that is set but fails the check gives an empty
  // result; there is no fallback to the defaults below.
  if (const char* d = std::getenv("TELVOR_DDE_DIR"); d != nullptr && *d != '\0')
    return private_directory(d, error) ? std::string(d) : std::string();
  std::string dir;
  // Only an absolute path is accepted, so the location does not depend on the current directory.
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && *r == '/')
    dir = std::string(r) + "/telvor-dde";
  else
    dir = "/tmp/telvor-dde-" + std::to_string(geteuid());
  return private_directory(dir, error) ? dir : std::string();
}

void dde_bridge_start() {
  Bridge& b = bridge();
  // The epoll set and the poll source are made once, while the window is checked at every call
  // because it can be destroyed.
  if (!b.started) {
    b.started = true;
    b.epoll = epoll_create1(EPOLL_CLOEXEC);
    b.poll_source = add_poll_source(poll_bridge);
  }
  bridge_window();
}

bool dde_bridge_listen() {
  Bridge& b = bridge();
  dde_bridge_start();
  if (b.listener >= 0) return true;
  if (b.listen_refused || b.epoll < 0) return false;
  std::string error;
  std::string dir = dde_bridge_directory(&error);
  // Every failure goes through here, so the reason is logged once and later calls return false at
  // once.
  auto fail = [&](const std::string& why) {
    b.listen_refused = true;
    log("telvor: DDE stays inside this process: %s\n", why);
    return false;
  };
  if (dir.empty()) return fail(error);
  std::string path = dir + "/" + std::to_string(getpid()) + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return fail(path + ": the name is too long for a socket");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  unlink(path.c_str());  // a socket of an ended process with our number
  // The mode is narrowed before listen, so no connection can be made while the wider mode from
  // bind still applies.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(fd, 64) != 0) {
    // The text is built before close, which may change errno.
    std::string why = path + ": " + std::strerror(errno);
    ::close(fd);
    return fail(why);
  }
  b.listener = fd;
  b.socket_path = path;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  epoll_ctl(b.epoll, EPOLL_CTL_ADD, fd, &ev);
  // Listening can stop and start again, but one exit handler is enough: it reads the path at exit,
  // and a stopped bridge has an empty one.
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = true;
    std::atexit([] {
      if (!bridge().socket_path.empty()) unlink(bridge().socket_path.c_str());
    });
  }
  return true;
}

void dde_bridge_stop() {
  Bridge& b = bridge();
  for (auto& [id, c] : b.connections) mark_dead(c.get());
  // reap does nothing while depth is above zero, so depth is set to 0 for this one call. It is
  // restored afterwards so that the guards still on the stack count down correctly.
  int depth = b.depth;
  b.depth = 0;
  reap();
  b.depth = depth;
  if (b.listener >= 0) {
    epoll_ctl(b.epoll, EPOLL_CTL_DEL, b.listener, nullptr);
    ::close(b.listener);
    b.listener = -1;
  }
  if (!b.socket_path.empty()) unlink(b.socket_path.c_str());
  // The exit handler then has nothing to remove, and a later dde_bridge_listen can start afresh.
  b.socket_path.clear();
  b.listen_refused = false;
}

bool dde_bridge_is_proxy(HWND hwnd) { return hwnd != 0 && bridge().proxies.count(hwnd) != 0; }

void dde_bridge_wait(DWORD ms) {
  Bridge& b = bridge();
  if (b.epoll < 0 || detail::state().test_clock || b.depth > 0) return;
  pollfd p{b.epoll, POLLIN, 0};
  // Capped, so a request for 5000 ms returns after at most about 100 and the caller gets to look
  // at its other work.
  int timeout = ms > 100 ? 100 : static_cast<int>(ms);
  // The epoll descriptor itself becomes readable when one of its sockets has input. Nothing is
  // read here; the flag makes the next poll_bridge do it.
  if (::poll(&p, 1, timeout) > 0) b.input_ready = true;
}

void dde_bridge_flush() { forward_queued(); }

// Waits for fd while peers are still served. True means that fd should be read, false that a
// signal came in; wait_mask is in force only during the wait.
bool dde_bridge_wait_readable(int fd, const std::function<void()>& serve, const sigset_t* wait_mask) {
  Bridge& b = bridge();
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {b.epoll, POLLIN, 0}};
    int n = ::ppoll(p, b.epoll >= 0 ? 2 : 1, nullptr, wait_mask);
    if (n < 0) {
      if (errno == EINTR) return false;
      return true;  // let the reader find out
    }
    if (b.epoll >= 0 && (p[1].revents & POLLIN)) {
      b.input_ready = true;
      // Peer input does not end the wait: unless fd is ready too, the loop waits again.
      serve();
    }
    // Any event counts, also a hang-up or an error, so the reader meets it in its own read.
    if (p[0].revents != 0) return true;
  }
}

// Gives -1 until dde_bridge_start has run.
int dde_bridge_fd() { return bridge().epoll; }

// Dead connections still waiting for reap are not counted.
size_t dde_bridge_connections() {
  size_t n = 0;
  for (auto& [id, c] : bridge().connections)
    if (!c->dead) ++n;
  return n;
}

}  // namespace win
