// Transactions with the case base's lock packets, chunk texts and other
// record helpers over the database library.
#include <ctime>

#include "pelm/internal.h"

namespace pelm {

namespace {

// Records 10000, 10019, 10001, 10003 to 10018, then sets 20000 to 20008.
struct Packet {
  unsigned char bytes[28 * 3];
  // The buffer is a row of three-byte entries: the constant's low byte, its high byte, then the
  // lock mode. There are 3 + 16 + 9 = 28 constants, the count that ndb_lock is given, so adding
  // one means changing the 28s here and in both lock calls. Record 10003 (0x2713) locked for
  // reading becomes 0x13, 0x27, 'r'.
  explicit Packet(char mode) {
    int constants[28];
    int n = 0;
    constants[n++] = REC_ROOT;
    constants[n++] = REC_ROOT2;
    constants[n++] = REC_SCHEMA;
    for (int r = 10003; r <= 10018; ++r) constants[n++] = r;
    for (int s = 20000; s <= 20008; ++s) constants[n++] = s;
    for (int i = 0; i < 28; ++i) {
      bytes[3 * i] = static_cast<unsigned char>(constants[i] & 0xFF);
      bytes[3 * i + 1] = static_cast<unsigned char>(constants[i] >> 8);
      bytes[3 * i + 2] = static_cast<unsigned char>(mode);
    }
  }
};

const Packet kRead('r');
const Packet kWrite('w');

}  // namespace

bool take_read_packet(NDB_TASK* task) { return ndb_lock(task, 0, 28, kRead.bytes) == 0; }
bool take_write_packet(NDB_TASK* task) { return ndb_lock(task, 0, 28, kWrite.bytes) == 0; }

// A failed begin leaves open_ false: the locks then fail and the closing calls do nothing. commit,
// end and abort clear it, so the destructor has no effect after them.
Transaction::Transaction(NDB_TASK* task, const char* name) : task_(task), open_(ndb_begin(task, 0, name) == 0) {}
Transaction::~Transaction() { end(); }
bool Transaction::read_lock() { return open_ && take_read_packet(task_); }
bool Transaction::write_lock() { return open_ && take_write_packet(task_); }
void Transaction::commit() {
  if (open_) ndb_commit(task_, 0);
  open_ = false;
}
void Transaction::end() {
  if (open_) ndb_end(task_, 0);
  open_ = false;
}
void Transaction::abort() {
  if (open_) ndb_abort(task_, 0);
  open_ = false;
}

uint32_t now_seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

bool has_task(CB_HANDLE h) { return h != nullptr && h->task != nullptr; }

// On success the record stays current, and callers count on that when they ask for its stamp next.
int read_record_at(NDB_TASK* t, NDB_ADDR dba, void* buffer) {
  int st = ndb_set_current_address(t, 0, dba);
  return st ? st : ndb_record_read(t, 0, buffer);
}

// OWNER 0: a system set, whose owner is always current.
static int set_owner(NDB_TASK* t, int32_t set, NDB_ADDR owner) {
  return owner ? ndb_owner_from_address(t, 0, set, owner) : 0;
}

std::string read_chunks(NDB_TASK* t, int32_t set, NDB_ADDR owner) {
  std::string text;
  if (set_owner(t, set, owner) != 0) return text;
  for (int r = ndb_member_first(t, 0, set); r == 0; r = ndb_member_next(t, 0, set)) {
    ChunkRec c;
    if (ndb_record_read(t, 0, &c) != 0) break;
    c.text[83] = 0;
    text += c.text;
  }
  return text;
}

int delete_members(NDB_TASK* t, int32_t set, NDB_ADDR owner) {
  for (;;) {
    // The owner is set afresh in each round and the first member taken, because the previous round
    // deleted the record it stood on.
    int st = set_owner(t, set, owner);
    if (st) return st;
    st = ndb_member_first(t, 0, set);
    if (st == NDB_END_OF_SET) return 0;
    if (st) return st;
    if ((st = ndb_disconnect(t, 0, set)) != 0) return st;
    if ((st = ndb_record_delete(t, 0)) != 0) return st;
  }
}

int write_chunks(NDB_TASK* t, int32_t set, int32_t chunk_rec, NDB_ADDR owner, const std::string& text) {
  int st = delete_members(t, set, owner);
  // A text of 200 characters becomes chunks of 83, 83 and 34. The record starts zeroed, so the
  // chunk text stays terminated. An empty text leaves the set empty.
  for (size_t pos = 0; st == 0 && pos < text.size(); pos += 83) {
    ChunkRec c{};
    text.copy(c.text, 83, pos);
    if ((st = ndb_record_create(t, 0, chunk_rec, &c)) != 0) break;
    if ((st = set_owner(t, set, owner)) != 0) break;
    st = ndb_connect(t, 0, set);
  }
  return st;
}

}  // namespace pelm
