// The call-tracking store: creating and opening a tracking base, the
// current customer and call of the open handle, their fields, find, next and
// previous, flush with the time-stamp check, delete, the list dialogs and the
// lock exports.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "pelm/internal.h"
#include "platform/win/dosfile.h"

using namespace pelm;
using ct11::Call;
using ct11::Customer;

namespace pelm {

namespace {

// Records 10000 to 10003, then sets 20000 and 20001.
struct CtPacket {
  // Each entry is three bytes: the number, low byte first, then the mode letter. 10000 is 0x2710,
  // so the first entry of the read packet is 0x10, 0x27, 'r'; 20001 is 0x4E21 and ends the packet
  // as 0x21, 0x4E, 'r'.
  unsigned char bytes[6 * 3];
  explicit CtPacket(char mode) {
    const int constants[6] = {10000, 10001, 10002, 10003, 20000, 20001};
    for (int i = 0; i < 6; ++i) {
      bytes[3 * i] = static_cast<unsigned char>(constants[i] & 0xFF);
      bytes[3 * i + 1] = static_cast<unsigned char>(constants[i] >> 8);
      bytes[3 * i + 2] = static_cast<unsigned char>(mode);
    }
  }
};
const CtPacket kCtRead('r');
const CtPacket kCtWrite('w');

// Adapter with the signature that open_store takes as an error procedure. The status is cut to 16
// bits on its way to the exported hook, and the return value is 0 whatever the status.
int error_callback(int status, const char* message) {
  CTVISTAERROR(static_cast<int16_t>(status), message);
  return 0;
}

}  // namespace

// The 6 is the number of three-byte entries in the packet, so it has to change together with the
// list of constants in CtPacket. All six locks are asked for in one call.
bool ct_read_lock(NDB_TASK* t) { return ndb_lock(t, 0, 6, kCtRead.bytes) == 0; }
bool ct_write_lock(NDB_TASK* t) { return ndb_lock(t, 0, 6, kCtWrite.bytes) == 0; }

bool has_task(CT_HANDLE h) { return h != nullptr && h->task != nullptr; }

// Joins the text records of a call in set order. The result is empty when the call has no text or
// cannot be made the owner. The walk moves the current record, so a caller that still needs the
// call has to make it current again.
std::string read_call_text(NDB_TASK* t, NDB_ADDR call) {
  std::string text;
  if (ndb_owner_from_address(t, 0, ct11::CALL_INSTANCE, call) != 0) return text;
  for (int r = ndb_member_first(t, 0, ct11::CALL_INSTANCE); r == 0; r = ndb_member_next(t, 0, ct11::CALL_INSTANCE)) {
    ct11::Text piece;
    if (ndb_record_read(t, 0, &piece) != 0) break;
    // Puts a terminator at the end of the piece before it is appended as a C string; a full piece
    // uses all kCallTextPiece characters before it.
    piece.line[kCallTextPiece] = 0;
    text += piece.line;
  }
  return text;
}

// Everything that can fail is done before the handle is touched: record, stamp and text block are
// ready first, so an error return leaves the previously loaded call whole. The stamp must be read
// before the text, because reading the text moves the current record away from the call.
int load_call(CT_HANDLE h, NDB_ADDR dba) {
  NDB_TASK* t = h->task;
  Call c;
  NDB_STAMP stamp = 0;
  if (read_record_at(t, dba, &c) != 0 || ndb_current_stamp(t, 0, &stamp) != 0) return CB_ERR_READ_LOCK;
  std::string text = read_call_text(t, dba);
  char* block = block_text(text);
  if (!block) return CB_ERR_MEMORY;
  block_free(h->call_text);
  h->call_text = block;
  h->call = c;
  h->call_dba = dba;
  h->call_stamp = stamp;
  h->call_loaded = 1;
  // The call is current again, with the stamp it was read at.
  ndb_set_current_address(t, 0, dba);
  ndb_set_reference_stamp(t, 0, stamp);
  return 0;
}

// Copies the record and its stamp into the handle and clears the dirty bits, so unsaved edits of
// the previous customer are dropped. With with_last_call set, the last call in the customer's set
// is loaded too, and its status becomes the result.
int load_customer(CT_HANDLE h, NDB_ADDR dba, bool with_last_call) {
  NDB_TASK* t = h->task;
  Customer c;
  NDB_STAMP stamp = 0;
  if (read_record_at(t, dba, &c) != 0 || ndb_current_stamp(t, 0, &stamp) != 0) return CB_ERR_READ_LOCK;
  ndb_reserved_129(t, 0);
  h->customer = c;
  h->customer_dba = dba;
  h->customer_stamp = stamp;
  h->customer_loaded = 1;
  h->customer_dirty = 0;
  if (!with_last_call) return 0;
  NDB_ADDR call = 0;
  if (ndb_owner_from_address(t, 0, ct11::CUSTOMER_CALLS, dba) == 0 &&
      ndb_member_last(t, 0, ct11::CUSTOMER_CALLS) == 0 && ndb_current_address(t, 0, &call) == 0)
    return load_call(h, call);
  // A customer without calls must not appear with the call of the one loaded before, so the call
  // counts as not loaded.
  h->call_loaded = 0;
  return 0;
}

// The customer that owns the call at CALL (0 when it has none).
NDB_ADDR owner_of_call(NDB_TASK* t, NDB_ADDR call) {
  // Walks from member to owner: the call becomes current, then the current member of its set, then
  // the set's owner becomes the current record and its address is read. The current record has
  // therefore moved on return.
  NDB_ADDR owner = 0;
  if (ndb_set_current_address(t, 0, call) != 0 || ndb_member_from_current(t, 0, ct11::CUSTOMER_CALLS) != 0 ||
      ndb_owner_make_current(t, 0, ct11::CUSTOMER_CALLS) != 0 || ndb_current_address(t, 0, &owner) != 0)
    return 0;
  return owner;
}

// The call goes first, and the customer is then loaded without its last call; otherwise the last
// call of that customer would replace the one that was asked for.
int load_call_with_customer(CT_HANDLE h, NDB_ADDR call) {
  if (int st = load_call(h, call)) return st;
  NDB_ADDR owner = owner_of_call(h->task, call);
  if (owner) return load_customer(h, owner, false);
  return 0;
}

}  // namespace pelm

namespace {

constexpr int kCustomer = ct11::CUSTOMER_REC;
constexpr int kCall = ct11::CALL_REC;

// The next number of a counter of BASE_REC, written back.
int next_base_number(NDB_TASK* t, int32_t field, int32_t* out) {
  // The number is read, raised and written back in the single BASE_REC, so callers hold the write
  // lock to keep two users from getting the same one. A stored 41 gives 42. As the record starts
  // with zeros, the first number given out is 1, which leaves 0 free to mean no number.
  int st = ndb_record_first(t, 0, ct11::BASE_REC);
  int32_t v = 0;
  if (st == 0) st = ndb_field_read(t, 0, field, &v);
  if (st) return st;
  ++v;
  if ((st = ndb_field_write(t, 0, field, &v)) != 0) return st;
  *out = v;
  return 0;
}

// The call's text as TEXT_REC members of CALL_INSTANCE, in pieces.
int write_call_text(NDB_TASK* t, NDB_ADDR call, const std::string& text) {
  // First empties the set. The owner is looked up again on each pass because deleting the member
  // leaves no position to go on from; the loop ends when the set reports no first member. An empty
  // text therefore just removes the old pieces, which is how delete_call uses it.
  for (;;) {
    int st = ndb_owner_from_address(t, 0, ct11::CALL_INSTANCE, call);
    if (st) return st;
    st = ndb_member_first(t, 0, ct11::CALL_INSTANCE);
    if (st == NDB_END_OF_SET) break;
    if (st || (st = ndb_disconnect(t, 0, ct11::CALL_INSTANCE)) != 0 || (st = ndb_record_delete(t, 0)) != 0) return st;
  }
  // A text of two and a half pieces becomes three records. The piece is zeroed first, so a short
  // last piece is terminated by the zeros after it.
  for (size_t pos = 0; pos < text.size(); pos += kCallTextPiece) {
    ct11::Text piece{};
    text.copy(piece.line, kCallTextPiece, pos);
    int st = ndb_record_create(t, 0, ct11::TEXT_REC, &piece);
    // Creating the record makes it the current one; the set's owner is then chosen, and the
    // connect joins the current record to that owner. The order of these three calls matters.
    if (st == 0) st = ndb_owner_from_address(t, 0, ct11::CALL_INSTANCE, call);
    if (st == 0) st = ndb_connect(t, 0, ct11::CALL_INSTANCE);
    if (st) return st;
  }
  return 0;
}

// Deletes the call at CALL with its text records, out of its customer's set.
int delete_call(NDB_TASK* t, NDB_ADDR call) {
  // A record has to be out of its sets before it can be deleted, so the text pieces go first and
  // the link to the customer next. Here a status of 0 from ndb_is_connected means connected; a
  // call that belongs to no customer skips the disconnect.
  int st = write_call_text(t, call, std::string());
  if (st == 0) st = ndb_set_current_address(t, 0, call);
  if (st == 0 && ndb_is_connected(t, 0, ct11::CUSTOMER_CALLS) == 0) {
    st = ndb_member_from_current(t, 0, ct11::CUSTOMER_CALLS);
    if (st == 0) st = ndb_disconnect(t, 0, ct11::CUSTOMER_CALLS);
  }
  // The steps above may have moved the current record, and ndb_record_delete works on whatever is
  // current, so the call is chosen again right before it.
  if (st == 0) st = ndb_set_current_address(t, 0, call);
  if (st == 0) st = ndb_record_delete(t, 0);
  return st;
}

// Deletes the customer at CUSTOMER with all its calls.
int delete_customer(NDB_TASK* t, NDB_ADDR customer) {
  // Takes the first remaining call on each pass until the set is empty. The owner is looked up
  // anew because delete_call changes both the set position and the current record. A failure stops
  // the loop with the customer record still in place.
  for (;;) {
    int st = ndb_owner_from_address(t, 0, ct11::CUSTOMER_CALLS, customer);
    if (st) return st;
    st = ndb_member_first(t, 0, ct11::CUSTOMER_CALLS);
    if (st == NDB_END_OF_SET) break;
    NDB_ADDR call = 0;
    if (st || (st = ndb_current_address(t, 0, &call)) != 0 || (st = delete_call(t, call)) != 0) return st;
  }
  int st = ndb_set_current_address(t, 0, customer);
  return st ? st : ndb_record_delete(t, 0);
}

// Connects the current record (a call) to the customer at CUSTOMER.
int join_customer(NDB_TASK* t, NDB_ADDR call, NDB_ADDR customer, NDB_STAMP customer_stamp) {
  // The owner is chosen with the stamp the caller knows it by, and then the call is made current
  // again, since the connect takes the current record as the new member.
  int st = ndb_owner_from_address(t, 0, ct11::CUSTOMER_CALLS, customer);
  if (st == 0) st = ndb_set_owner_reference_stamp(t, 0, ct11::CUSTOMER_CALLS, customer_stamp);
  if (st == 0) st = ndb_set_current_address(t, 0, call);
  if (st == 0) st = ndb_connect(t, 0, ct11::CUSTOMER_CALLS);
  return st;
}

// Creates a record of KIND numbered with the next value of the base's
// counter, leaving it the current record; its address in DBA; 0 or the
// failing status.
template <class Record>
int create_numbered(NDB_TASK* t, int32_t counter, int kind, Record* rec, NDB_ADDR* dba) {
  // The number goes into the caller's record before the create, so the caller's copy and the
  // stored one agree and can go straight into the handle. If the create fails the counter has
  // already been raised; new_customer and new_call abort their transaction in that case.
  int32_t id = 0;
  int st = next_base_number(t, counter, &id);
  if (st == 0) {
    rec->id = id;
    st = ndb_record_create(t, 0, kind, rec);
  }
  if (st == 0) st = ndb_current_address(t, 0, dba);
  return st;
}

int new_customer(CT_HANDLE h, Transaction& tx) {
  NDB_TASK* t = h->task;
  // The caller already holds the read lock; the counter and the new record need the write lock as
  // well.
  if (!ct_write_lock(t)) return CB_ERR_WRITE_LOCK;
  Customer c{};
  NDB_ADDR dba = 0;
  NDB_STAMP stamp = 0;
  int st = create_numbered(t, ct11::LAST_CUSTOMER_ID, kCustomer, &c, &dba);
  if (st == 0) st = ndb_current_stamp(t, 0, &stamp);
  if (st) {
    tx.abort();
    return CB_ERR_WRITE_LOCK;
  }
  // The handle changes after the commit, so a failed creation leaves the customer that was loaded
  // before untouched.
  tx.commit();
  h->customer = c;
  h->customer_dba = dba;
  h->customer_stamp = stamp;
  h->customer_loaded = 1;
  h->customer_dirty = 0;
  // A customer just made has no calls, so the call of the previous customer may not stay loaded.
  h->call_loaded = 0;
  return 0;
}

int new_call(CT_HANDLE h, Transaction& tx) {
  NDB_TASK* t = h->task;
  if (!ct_write_lock(t)) return CB_ERR_WRITE_LOCK;
  // Just the deleted result stops the creation. A customer that another user has changed since it
  // was loaded still gets the new call, because joining needs the record to exist and not to be
  // unchanged.
  int check = ndb_check_stamp(t, 0, h->customer_dba, h->customer_stamp);
  if (check == NDB_DELETED) return CT_ERR_CUSTOMER_GONE;  // nothing created
  Call c{};
  NDB_ADDR dba = 0;
  NDB_STAMP stamp = 0;
  int st = create_numbered(t, ct11::LAST_CALL_ID, kCall, &c, &dba);
  if (st == 0) st = join_customer(t, dba, h->customer_dba, h->customer_stamp);
  // The call is read back after the join, so the handle's copy and stamp describe the record as it
  // stands once connected, and the stamp is taken with the call as the current record.
  if (st == 0) st = read_record_at(t, dba, &c);
  if (st == 0) st = ndb_current_stamp(t, 0, &stamp);
  if (st) {
    tx.abort();
    return CB_ERR_WRITE_LOCK;
  }
  tx.commit();
  // The text held so far belongs to the previous call; the new one has no text records yet.
  block_free(h->call_text);
  h->call = c;
  h->call_dba = dba;
  h->call_stamp = stamp;
  h->call_loaded = 1;
  return 0;
}

// Fills the whole field with zeros before copying at most width - 1 characters, so the result is
// terminated and has no leftovers behind the terminator. In a field of width 3, "TEXAS" becomes
// "TE" and a zero. CTWRITEFIELD relies on the zeros when it compares whole fields.
void put_text(char* field, size_t width, const char* value) {
  std::memset(field, 0, width);
  std::strncpy(field, text_or_empty(value), width - 1);
}

// A text field of the customer with its width and dirty bit.
struct CustomerText {
  int32_t field;
  // The width counts the terminating zero, so a field of width 21 holds 20 characters.
  size_t offset, width;
  uint32_t bit;
};
// Widths must agree with the arrays in Customer, since they drive raw copies, and none may exceed
// 41, the size of the buffer in CTWRITEFIELD. Bits 4 and 1024 are missing here because they belong
// to the middle initial and the country, which are not texts and are handled by name.
const CustomerText kCustomerTexts[] = {
    {ct11::LAST_NAME, offsetof(Customer, last_name), 21, 1},  {ct11::FIRST_NAME, offsetof(Customer, first_name), 21, 2},
    {ct11::TITLE, offsetof(Customer, title), 41, 8},          {ct11::COMPANY, offsetof(Customer, company), 31, 16},
    {ct11::ADDRESS, offsetof(Customer, address), 41, 32},     {ct11::CITY, offsetof(Customer, city), 21, 64},
    {ct11::STATE, offsetof(Customer, state), 3, 128},         {ct11::ZIP, offsetof(Customer, zip), 13, 256},
    {ct11::PHONE, offsetof(Customer, phone), 21, 512},
};
const CustomerText* customer_text(int32_t field) {
  for (const auto& f : kCustomerTexts)
    if (f.field == field) return &f;
  return nullptr;
}

}  // namespace

namespace pelm {

// Stops at the width when the field has no terminator; a field that is not in the table gives an
// empty text.
std::string customer_field_text(const Customer& c, int32_t field) {
  const CustomerText* f = customer_text(field);
  if (!f) return std::string();
  const char* p = reinterpret_cast<const char*>(&c) + f->offset;
  return std::string(p, strnlen(p, f->width));
}

}  // namespace pelm

namespace {

// Stores the handle's customer: the stored record with the dirty fields of
// the handle copied in.
int store_customer(CT_HANDLE h) {
  // Reads the record afresh instead of writing the handle's copy, so changes another user made to
  // other fields survive. With city (64) and phone (512) edited the dirty mask is 576, and just
  // those two fields are copied over the stored record.
  NDB_TASK* t = h->task;
  Customer cur;
  int st = read_record_at(t, h->customer_dba, &cur);
  if (st) return st;
  char* to = reinterpret_cast<char*>(&cur);
  const char* from = reinterpret_cast<const char*>(&h->customer);
  for (const auto& f : kCustomerTexts)
    if (h->customer_dirty & f.bit) std::memcpy(to + f.offset, from + f.offset, f.width);
  if (h->customer_dirty & 4) cur.middle_initial = h->customer.middle_initial;
  if (h->customer_dirty & 1024) cur.country = h->customer.country;
  if ((st = ndb_record_write(t, 0, &cur)) != 0) return st;
  // The stamp is taken again after the write; with the old one, the next flush would take this
  // handle's own write for a change by somebody else.
  if ((st = ndb_current_stamp(t, 0, &h->customer_stamp)) != 0) return st;
  // The handle takes over the merged record, so it now also shows what others had changed.
  h->customer = cur;
  h->customer_dirty = 0;
  return 0;
}

// A customer deleted by another user, made again from the handle's data
// under a new number.
int recreate_customer(CT_HANDLE h) {
  // Works on a copy, so the old number stays in the handle if the creation fails. The whole copy
  // is written, edited or not, since no stored record is left to merge with; the dirty bits are
  // then cleared.
  NDB_TASK* t = h->task;
  Customer c = h->customer;
  int st = create_numbered(t, ct11::LAST_CUSTOMER_ID, kCustomer, &c, &h->customer_dba);
  if (st) return st;
  if ((st = ndb_current_stamp(t, 0, &h->customer_stamp)) != 0) return st;
  h->customer = c;
  h->customer_dirty = 0;
  return 0;
}

// Calls have no dirty bits: the whole record is written, and the text pieces are all replaced. The
// stamp is read before the text is written, because write_call_text moves the current record.
int store_call(CT_HANDLE h) {
  NDB_TASK* t = h->task;
  int st = ndb_set_current_address(t, 0, h->call_dba);
  if (st == 0) st = ndb_record_write(t, 0, &h->call);
  if (st == 0) st = ndb_current_stamp(t, 0, &h->call_stamp);
  if (st == 0) st = write_call_text(t, h->call_dba, text_or_empty(h->call_text));
  return st;
}

// A call deleted by another user, made again under a new number.  It is
// joined to the current customer's calls when that customer still exists,
// so that it can be reached again.
int recreate_call(CT_HANDLE h) {
  NDB_TASK* t = h->task;
  Call c = h->call;
  NDB_ADDR dba = 0;
  int st = create_numbered(t, ct11::LAST_CALL_ID, kCall, &c, &dba);
  if (st) return st;
  // The stamp 0 is enough here, as the only result looked at is whether the customer is deleted.
  // Without a usable customer the call is still created, just not joined to a set.
  if (h->customer_loaded && ndb_check_stamp(t, 0, h->customer_dba, 0) != NDB_DELETED) {
    NDB_STAMP owner_stamp = 0;
    // The join gets a stamp read just now and not the one in the handle, which may be older than
    // the stored customer.
    if ((st = ndb_set_current_address(t, 0, h->customer_dba)) != 0 ||
        (st = ndb_current_stamp(t, 0, &owner_stamp)) != 0 ||
        (st = join_customer(t, dba, h->customer_dba, owner_stamp)) != 0)
      return st;
  }
  if ((st = write_call_text(t, dba, text_or_empty(h->call_text))) != 0) return st;
  // Creating text pieces has moved the current record, so the call is made current again before
  // its stamp is read.
  if ((st = ndb_set_current_address(t, 0, dba)) != 0 || (st = ndb_current_stamp(t, 0, &h->call_stamp)) != 0)
    return st;
  h->call = c;
  h->call_dba = dba;
  return 0;
}

// Releases memory and nothing else. The database and the task have to be closed before, as CTCLOSE
// and the error path of CTOPEN do, because the task block itself is freed here.
void free_handle(CT_HANDLE h) {
  if (!h) return;
  block_free(h->call_text);
  WIFREE(h->task);
  WIFREE(h);
}

}  // namespace

extern "C" void CTVISTAERROR(int16_t, const char*) {}

extern "C" int16_t CTGETEXTENSION(char* buffer) {
  // The caller's buffer needs room for four bytes: three letters and the terminator.
  std::strcpy(buffer, "ctd");
  return 0;
}

extern "C" CB_STATUS CTOPEN(const char* path, const char* user_id, const char* system_dir, CT_HANDLE* out) {
  // The caller's handle is set to null at once and filled in at the very end, so a failed open
  // leaves it null.
  if (!out) return CB_ERR_ARGUMENT;
  *out = nullptr;
  CT_HANDLE h = static_cast<CT_HANDLE>(WIALLOC(sizeof(CT_HANDLE_BLOCK)));
  NDB_TASK* task = static_cast<NDB_TASK*>(WIALLOC(sizeof(NDB_TASK)));
  if (!h || !task) {
    WIFREE(h);
    WIFREE(task);
    return CB_ERR_MEMORY;
  }
  h->task = task;
  if (ndb_task_open(task) != 0) {
    free_handle(h);
    return CB_ERR_TASK;
  }
  h->sort_types[0] = h->sort_types[1] = 2;
  h->error_proc = error_callback;
  bool db_open = false;
  int16_t result = open_store(task, path, user_id, system_dir, "ct11", "ctd", "ctk", "CALLTRACKEYFILE",
                              h->error_proc, &db_open);
  // Records are read straight into these structures, so their sizes must match those in the opened
  // database definition; a difference would shift fields or run past the end of a structure.
  if (result == 0 && (ndb_record_size(task, 0, kCustomer) != sizeof(Customer) ||
                      ndb_record_size(task, 0, kCall) != sizeof(Call) ||
                      ndb_record_size(task, 0, ct11::TEXT_REC) != sizeof(ct11::Text)))
    result = CB_ERR_DBD;
  if (result == 0) {
    // The base record with the last numbers given out, made at the first open.
    Transaction tx(task, "base record");
    // Most opens find the base record and need no more than the read lock; the write lock is asked
    // for when the record is missing.
    if (!ct_read_lock(task)) {
      result = CB_ERR_READ_LOCK;
    } else if (ndb_record_first(task, 0, ct11::BASE_REC) != 0) {
      if (!ct_write_lock(task)) {
        result = CB_ERR_WRITE_LOCK;
      } else if (ndb_record_first(task, 0, ct11::BASE_REC) != 0) {
        // Both counters start at 0, so the first customer and the first call each get number 1.
        const int32_t zeros[2] = {0, 0};
        if (ndb_record_create(task, 0, ct11::BASE_REC, zeros) != 0) {
          tx.abort();
          result = CB_ERR_WRITE_LOCK;
        } else {
          tx.commit();
        }
      }
    }
  }
  if (result != 0) {
    // open_store reports through db_open whether there is a database to close. The order is
    // database, task, memory, as in CTCLOSE.
    if (db_open) ndb_close(task, 0);
    ndb_task_close(task);
    free_handle(h);
    return result;
  }
  *out = h;
  return 0;
}

extern "C" CB_STATUS CTCLOSE(CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  ndb_close(h->task, 0);
  ndb_task_close(h->task);
  free_handle(h);
  return 0;
}

extern "C" CB_STATUS CTCREATEDBD(const char* directory) {
  // The file name is appended directly, so the directory must end with its separator; a null or
  // empty directory means the current one.
  std::string path = std::string(text_or_empty(directory)) + "ct11.dbd";
  // An existing definition file is left alone and reported as -1; a failed write gives -2.
  if (file_exists(win::dos_path(path))) return -1;
  return write_template("CALLTRACDBDFILE", win::dos_path(path)) ? 0 : -2;
}

extern "C" CB_STATUS CTCREATE(const char* path) {
  // The path comes without an extension: "calls" gives calls.ctd for the data and calls.ctk for
  // the keys.
  std::string base = text_or_empty(path);
  if (!write_template("CALLTRACDATAFILE", win::dos_path(base + ".ctd"))) return CB_ERR_CREATE;
  if (!write_template("CALLTRACKEYFILE", win::dos_path(base + ".ctk"))) return CB_ERR_CREATE;
  return 0;
}

extern "C" CB_STATUS CTFINDORCREATERECORD(int32_t key, int16_t kind, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (kind != kCustomer && kind != kCall) return CB_ERR_RECORD_KIND;
  // A new call is joined to the loaded customer, so one must be there. The test comes before the
  // search and thus also applies when the call already exists.
  if (kind == kCall && !h->customer_loaded) return CT_ERR_CUSTOMER_NOT_LOADED;
  NDB_TASK* t = h->task;
  Transaction tx(t, "find or create record");
  if (!ct_read_lock(t)) return CB_ERR_READ_LOCK;
  int32_t field = kind == kCustomer ? ct11::CUSTOMER_ID : ct11::CALL_ID;
  NDB_ADDR dba = 0;
  // Key 0 skips the search and asks for a new record. A key that is not found leads to a new
  // record as well, but its number comes from the counter and not from the key.
  if (key != 0 && ndb_key_find(t, 0, field, &key) == 0 && ndb_current_address(t, 0, &dba) == 0)
    return kind == kCustomer ? load_customer(h, dba, true) : load_call_with_customer(h, dba);
  return kind == kCustomer ? new_customer(h, tx) : new_call(h, tx);
}

extern "C" CB_STATUS CTFINDRECORD(const void* value, int32_t field, int16_t kind, int16_t exact, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  // The searchable fields are the customer's number and last name and the call's number.
  bool fits = (kind == kCustomer && (field == ct11::CUSTOMER_ID || field == ct11::LAST_NAME)) ||
              (kind == kCall && field == ct11::CALL_ID);
  if (!fits || !value) return CB_ERR_RECORD_KIND;
  NDB_TASK* t = h->task;
  Transaction tx(t, "find record");
  if (!ct_read_lock(t)) return CB_ERR_READ_LOCK;
  // The last name is a fixed-width key of 21 bytes, so the value is copied into a zeroed buffer of
  // that size; a longer name is cut to 20 characters.
  char name[21] = {};
  const void* key = value;
  if (field == ct11::LAST_NAME) {
    std::strncpy(name, static_cast<const char*>(value), sizeof name - 1);
    key = name;
  }
  if (ndb_key_find(t, 0, field, key) != 0) {
    // Without exact, the failed search still leaves a place in the key order to go on from: "Smi"
    // can lead to "Smith". CB_EMPTY is returned when there is neither a following nor a last key.
    if (exact) return CB_NOT_FOUND;
    // The nearest following key, or the last when none follows.
    if (ndb_key_next(t, 0, field) != 0 && ndb_key_last(t, 0, field) != 0) return CB_EMPTY;
  }
  NDB_ADDR dba = 0;
  if (ndb_current_address(t, 0, &dba) != 0) return CB_ERR_READ_LOCK;
  return kind == kCustomer ? load_customer(h, dba, true) : load_call_with_customer(h, dba);
}

// Reads from the handle without a lock or any database access, so edits that have not been flushed
// are seen. The caller's buffer must fit the field: 4 bytes for a number, the full width for a
// text, and the whole call text with its terminator for LINE.
extern "C" CB_STATUS CTREADFIELD(void* buffer, int32_t field, int16_t kind, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (!buffer) return CB_ERR_ARGUMENT;
  if (kind == kCustomer) {
    if (!h->customer_loaded) return CT_ERR_CUSTOMER_NOT_LOADED;
    const Customer& c = h->customer;
    if (field == ct11::CUSTOMER_ID) {
      std::memcpy(buffer, &c.id, 4);
    } else if (const CustomerText* f = customer_text(field)) {
      const char* text = reinterpret_cast<const char*>(&c) + f->offset;
      size_t n = strnlen(text, f->width - 1);
      std::memcpy(buffer, text, n);
      static_cast<char*>(buffer)[n] = 0;
    } else if (field == ct11::MIDDLE_INITIAL) {
      std::memcpy(buffer, &c.middle_initial, 1);
    } else if (field == ct11::COUNTRY) {
      std::memcpy(buffer, &c.country, 2);
    } else {
      return CB_ERR_FIELD;
    }
    return 0;
  }
  if (kind == kCall) {
    if (!h->call_loaded) return CT_ERR_CALL_NOT_LOADED;
    const Call& c = h->call;
    int32_t v;
    switch (field) {
      case ct11::LINE: std::strcpy(static_cast<char*>(buffer), text_or_empty(h->call_text)); break;
      case ct11::CALL_ID: std::memcpy(buffer, &c.id, 4); break;
      case ct11::CALL_STATUS:
        // The status word holds two values: the status in the low 24 bits and the level in the top
        // 8. 0x03000002 reads as status 2 and level 3.
        v = c.status & 0xFFFFFF;
        std::memcpy(buffer, &v, 4);
        break;
      case ct11::DATE: std::snprintf(static_cast<char*>(buffer), sizeof c.date, "%s", c.date); break;
      case ct11::REFERRED: std::snprintf(static_cast<char*>(buffer), sizeof c.referred, "%s", c.referred); break;
      case CT_FLD_LEVEL:
        v = static_cast<int32_t>((static_cast<uint32_t>(c.status) >> 24) & 0xFF);
        std::memcpy(buffer, &v, 4);
        break;
      default: return CB_ERR_FIELD;
    }
    return 0;
  }
  return CB_ERR_RECORD_KIND;
}

// Changes the handle alone; the database sees the new values when CTFLUSHRECORD is called.
extern "C" CB_STATUS CTWRITEFIELD(const void* value, int32_t field, int16_t kind, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (!value) return CB_ERR_ARGUMENT;
  if (kind == kCustomer) {
    if (!h->customer_loaded) return CT_ERR_CUSTOMER_NOT_LOADED;
    Customer& c = h->customer;
    if (field == ct11::CUSTOMER_ID) {
      std::memcpy(&c.id, value, 4);
      h->customer_stamp = 0;
    } else if (const CustomerText* f = customer_text(field)) {
      char* text = reinterpret_cast<char*>(&c) + f->offset;
      // The new value is built with the same zero padding as the stored field, so comparing the
      // full width is reliable. Writing a value equal to the present one sets no dirty bit, and a
      // later flush then leaves that field to whatever others have stored.
      char next[41] = {};
      put_text(next, f->width, static_cast<const char*>(value));
      if (std::memcmp(next, text, f->width) != 0) {
        std::memcpy(text, next, f->width);
        h->customer_dirty |= f->bit;
      }
    } else if (field == ct11::MIDDLE_INITIAL) {
      int8_t v;
      std::memcpy(&v, value, 1);
      if (v != c.middle_initial) {
        c.middle_initial = v;
        h->customer_dirty |= 4;
      }
    } else if (field == ct11::COUNTRY) {
      // The front end passes the country as a byte: the first byte counts.
      int8_t b;
      std::memcpy(&b, value, 1);
      if (c.country != b) {
        c.country = b;
        h->customer_dirty |= 1024;
      }
    } else {
      return CB_ERR_FIELD;
    }
    return 0;
  }
  if (kind == kCall) {
    if (!h->call_loaded) return CT_ERR_CALL_NOT_LOADED;
    Call& c = h->call;
    int32_t v;
    switch (field) {
      case ct11::LINE: {
        // The new block is made before the old one is released, so running out of memory keeps the
        // previous text.
        char* block = block_text(static_cast<const char*>(value));
        if (!block) return CB_ERR_MEMORY;
        block_free(h->call_text);
        h->call_text = block;
        break;
      }
      case ct11::CALL_ID:
        std::memcpy(&c.id, value, 4);
        h->call_stamp = 0;
        break;
      case ct11::CALL_STATUS:
        std::memcpy(&v, value, 4);
        c.status = static_cast<int32_t>(static_cast<uint32_t>(v) | (static_cast<uint32_t>(c.status) & 0xFF000000u));
        break;
      case ct11::DATE: put_text(c.date, sizeof c.date, static_cast<const char*>(value)); break;
      case ct11::REFERRED: put_text(c.referred, sizeof c.referred, static_cast<const char*>(value)); break;
      case CT_FLD_LEVEL: {
        uint8_t level;
        // The level is taken from a single byte, though CTREADFIELD returns it as four. With
        // status word 0x03000002, writing level 5 gives 0x05000002 and leaves the status at 2.
        std::memcpy(&level, value, 1);
        c.status = static_cast<int32_t>((static_cast<uint32_t>(c.status) & 0x00FFFFFFu) |
                                        (static_cast<uint32_t>(level) << 24));
        break;
      }
      default: return CB_ERR_FIELD;
    }
    return 0;
  }
  return CB_ERR_RECORD_KIND;
}

extern "C" CB_STATUS CTFLUSHRECORD(int16_t kind, int16_t warn, int16_t force, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (kind != kCustomer && kind != kCall) return CB_ERR_RECORD_KIND;
  NDB_TASK* t = h->task;
  Transaction tx(t, "flush record");
  // The lock is taken before the stamp is checked, so nobody can change the record between the
  // check and the write.
  if (!ct_write_lock(t)) return CB_ERR_WRITE_LOCK;
  bool customer = kind == kCustomer;
  if (customer ? !h->customer_loaded : !h->call_loaded)
    return customer ? CT_ERR_CUSTOMER_NOT_LOADED : CT_ERR_CALL_NOT_LOADED;
  // Numbers given out start at 1, so a 0 means that the record has no number, and it is refused.
  if (customer ? h->customer.id == 0 : h->call.id == 0) return customer ? CT_ERR_NO_CUSTOMER_ID : CT_ERR_NO_CALL_ID;
  int check = customer ? ndb_check_stamp(t, 0, h->customer_dba, h->customer_stamp)
                       : ndb_check_stamp(t, 0, h->call_dba, h->call_stamp);
  // Both kinds share the decision on the stamp; what differs is passed in: the loaded flag, how to
  // store over an existing record, and how to create one that is gone. The functions run inside
  // this transaction and under its write lock.
  return flush_by_stamp(
      tx, check, warn, force, customer ? &h->customer_loaded : &h->call_loaded,
      [&] { return customer ? store_customer(h) : store_call(h); },
      [&] { return customer ? recreate_customer(h) : recreate_call(h); });
}

namespace {

CB_STATUS step(int16_t kind, bool forward, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (kind != kCustomer && kind != kCall) return CB_ERR_RECORD_KIND;
  NDB_TASK* t = h->task;
  Transaction tx(t, forward ? "next record" : "previous record");
  if (!ct_read_lock(t)) return CB_ERR_READ_LOCK;
  NDB_ADDR dba = 0;
  if (kind == kCustomer) {
    const int32_t f = ct11::LAST_NAME;
    int st;
    if (!h->customer_loaded) st = forward ? ndb_key_last(t, 0, f) : ndb_key_first(t, 0, f);
    else st = forward ? ndb_key_next(t, 0, f) : ndb_key_prev(t, 0, f);
    if (st != 0) st = forward ? ndb_key_first(t, 0, f) : ndb_key_last(t, 0, f);  // wraps around
    if (st != 0 || ndb_current_address(t, 0, &dba) != 0) return CB_EMPTY;
    return load_customer(h, dba, true);
  }
  // Calls are walked within the set of the loaded customer, so without one there is nothing to
  // step through.
  if (!h->customer_loaded) return CT_ERR_CUSTOMER_NOT_LOADED;
  const int32_t s = ct11::CUSTOMER_CALLS;
  if (ndb_owner_from_address(t, 0, s, h->customer_dba) != 0) return CT_ERR_CUSTOMER_NOT_LOADED;
  // Starting from the end-of-set status means that a missing, deleted or unconnected call falls
  // through to the first call going forward, or the last going back. The same line wraps around,
  // so a customer with a single call gets that call again.
  int st = NDB_END_OF_SET;
  if (h->call_loaded && ndb_set_current_address(t, 0, h->call_dba) == 0 && ndb_is_connected(t, 0, s) == 0 &&
      ndb_member_from_current(t, 0, s) == 0)
    st = forward ? ndb_member_next(t, 0, s) : ndb_member_prev(t, 0, s);
  if (st != 0) st = forward ? ndb_member_first(t, 0, s) : ndb_member_last(t, 0, s);
  if (st != 0 || ndb_current_address(t, 0, &dba) != 0) return CT_NO_CALLS;
  return load_call(h, dba);
}

}  // namespace

extern "C" CB_STATUS CTNEXTRECORD(int16_t kind, CT_HANDLE h) { return step(kind, true, h); }
extern "C" CB_STATUS CTPREVIOUSRECORD(int16_t kind, CT_HANDLE h) { return step(kind, false, h); }

extern "C" CB_STATUS CTINVALIDATECUSTOMER(CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  // Clears just the flag; the data and the loaded call stay. Until a customer is loaded again, his
  // fields cannot be read or flushed and new calls are refused.
  h->customer_loaded = 0;
  return 0;
}

extern "C" CB_STATUS CTDELETERECORD(int16_t kind, int16_t warn, int16_t force, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (kind != kCustomer && kind != kCall) return CB_ERR_RECORD_KIND;
  NDB_TASK* t = h->task;
  Transaction tx(t, "delete record");
  if (!ct_write_lock(t)) return CB_ERR_WRITE_LOCK;
  bool customer = kind == kCustomer;
  if (customer ? !h->customer_loaded : !h->call_loaded)
    return customer ? CT_ERR_CUSTOMER_NOT_LOADED : CT_ERR_CALL_NOT_LOADED;
  // The address is fixed before the deletion starts, because the last function passed below clears
  // the loaded flags.
  NDB_ADDR dba = customer ? h->customer_dba : h->call_dba;
  int check = ndb_check_stamp(t, 0, dba, customer ? h->customer_stamp : h->call_stamp);
  return delete_by_stamp(
      tx, check, warn, force, customer ? &h->customer_loaded : &h->call_loaded,
      [&] { return customer ? delete_customer(t, dba) : delete_call(t, dba); },
      [&] {
        // A customer goes with its calls, so the loaded call goes too.
        if (customer) h->customer_loaded = 0;
        h->call_loaded = 0;
        block_free(h->call_text);
      });
}

extern "C" CB_STATUS CTLISTCUSTOMERS(HWND owner, void* keys, int16_t multiple, int16_t max_count, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  // Each of the two lists has its own entry in sort_types, passed by address, so the order of one
  // does not disturb that of the other.
  return run_index_box(owner, h->task, 5, keys, multiple, max_count, &h->sort_types[0], nullptr, h);
}

extern "C" CB_STATUS CTLISTPENDINGCALLS(HWND owner, void* keys, int16_t multiple, int16_t max_count, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  return run_index_box(owner, h->task, 4, keys, multiple, max_count, &h->sort_types[1], nullptr, h);
}

extern "C" CB_STATUS CTREADLOCK(CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  // Holds the six read locks over several calls from outside; CTUNLOCK is the counterpart that
  // ends them.
  return begin_read_lock(h->task, ct_read_lock);
}

extern "C" CB_STATUS CTUNLOCK(CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  // The result of ending is not looked at: with an open handle, the caller gets 0.
  ndb_end(h->task, 0);
  return 0;
}
