// Network-model database library (the case-base, call-tracking and
// application-repository stores are built on it).
//
// A database is defined by a text dictionary NAME.dbd (records, fields, keys,
// sets; see defs/ for the format) and kept in two files: a data file and a key
// file.  Every call names a task (an 18-byte block the caller allocates and
// zero-fills) and database number 0.  Records, fields and sets are named by
// the constants of the dictionary: record 10000 + index, field
// 1000 x record index + position, set 20000 + index.  Database addresses and
// time stamps are 32-bit.
//
// Results: 0 success, positive values are warnings that changed nothing
// (1 end of set or not connected, 2 no further key, 3 duplicate key,
// 5 database unavailable, 6 record deleted, 7 record changed since a stamp,
// 8 lock not granted in time), negative values are failures.  A failure
// reports itself to the task's error callback, changes nothing, and marks the
// open transaction so that its commit or end rolls it back.
//
// Locking: a database opened "s" (shared) is locked by lock packets inside a
// transaction; a read packet is a shared lock, a packet with any 'w' entry the
// exclusive lock of the whole database.  Outside a transaction each call takes
// the lock it needs for its own length.  "x" (exclusive) and "o" (one user)
// keep every other opener out for as long as the database is open.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NDB_TASK {
  unsigned char bytes[18];
} NDB_TASK;

typedef uint32_t NDB_ADDR;   // database address of a record, 0 = none
typedef uint32_t NDB_STAMP;  // time stamp of a record

// Called with the failure status and its text, for failures only.
typedef int (*NDB_ERROR_PROC)(int status, const char* message);

enum {
  NDB_OK = 0,
  NDB_END_OF_SET = 1,    // no further member; also "not connected"
  NDB_NOT_FOUND = 2,     // no (further) key or record
  NDB_DUPLICATE = 3,     // a unique key would be duplicated; nothing written
  NDB_UNAVAILABLE = 5,   // the database is open elsewhere in a mode that excludes this one
  NDB_DELETED = 6,       // the record no longer exists
  NDB_CHANGED = 7,       // the record was written since the given stamp
  NDB_LOCK_TIMEOUT = 8,  // a lock was not granted within the time-out

  NDB_ERR_TASK = -1,            // the task block is not an open task
  NDB_ERR_NOT_OPEN = -2,        // no database is open on the task
  NDB_ERR_ALREADY_OPEN = -3,    // a database is already open on the task
  NDB_ERR_INVALID_DB = -4,      // a file is not a database of this library (or of this
                                // dictionary), or is damaged
  NDB_ERR_ARGUMENT = -5,        // bad argument (database number, mode, null pointer, ...)
  NDB_ERR_RECORD_TYPE = -6,     // not a record type of the dictionary
  NDB_ERR_FIELD = -7,           // not a field (of the current record's type)
  NDB_ERR_SET = -8,             // not a set of the dictionary
  NDB_ERR_NOT_KEY = -9,         // the field is not a key
  NDB_ERR_NO_CURRENT = -10,     // no current record
  NDB_ERR_NO_OWNER = -11,       // the set has no current owner
  NDB_ERR_NO_MEMBER = -12,      // the set has no current member
  NDB_ERR_WRONG_TYPE = -13,     // the record's type does not fit the set
  NDB_ERR_CONNECTED = -14,      // the record is already connected to the set
  NDB_ERR_HAS_MEMBERS = -15,    // the record owns members; disconnect them first
  NDB_ERR_NOT_LOCKED = -16,     // the transaction does not hold the lock the call needs
  NDB_ERR_NO_TRANSACTION = -17, // no transaction is active
  NDB_ERR_DIRECTORY = -18,      // no such directory
  NDB_ERR_IO = -19,             // the files could not be read or written
  NDB_ERR_NO_FILE = -20,        // a database file does not exist
  NDB_ERR_DICTIONARY = -21,     // the dictionary is missing or not valid
  NDB_ERR_NOT_EXCLUSIVE = -22,  // the call needs the database opened "x" or "o"
  NDB_ERR_ROLLED_BACK = -23,    // a failure inside the transaction: it was rolled back
  NDB_ERR_FULL = -24,           // no more database addresses or stamps
  NDB_ERR_LOCK_PACKET = -25,    // a lock packet names an unknown constant or lock type
  NDB_ERR_NO_USER_ID = -34,     // a shared open needs a user ID
  NDB_ERR_NAME_TOO_LONG = -35,  // a path is too long
  NDB_ERR_USER_ID = -42,        // user IDs are 1 to 7 characters that form a file name
  NDB_ERR_NO_MEMORY = -904,
  NDB_ERR_USER_IN_USE = -921,   // the user ID is in use by another opener
};

// Text of a status (never null).
const char* ndb_status_text(int status);

// --- tasks, settings and opening ---------------------------------------
int ndb_task_open(NDB_TASK* task);                                  // 1
int ndb_task_close(NDB_TASK* task);                                 // 2 (closes an open database first)
int ndb_close(NDB_TASK* task, int dbn);                             // 3
int ndb_set_error_callback(NDB_TASK* task, int dbn, NDB_ERROR_PROC proc);  // 91 (null: none)
int ndb_set_user_id(NDB_TASK* task, int dbn, const char* user_id);  // 32 ("" clears)
int ndb_set_dictionary_dir(NDB_TASK* task, int dbn, const char* dir);  // 28: where NAME.dbd is read
int ndb_set_file_dir(NDB_TASK* task, int dbn, const char* dir);     // 30: base of unmapped file names
int ndb_set_lock_dir(NDB_TASK* task, int dbn, const char* dir);     // 31: checked and kept
int ndb_set_lock_timeout(NDB_TASK* task, int dbn, int units);       // 109 (seconds; see ndb_set_time_unit_ms)
int ndb_options_off(NDB_TASK* task, int dbn, unsigned bits);        // 70
int ndb_options_on(NDB_TASK* task, int dbn, unsigned bits);         // 71
unsigned ndb_options(NDB_TASK* task);
// 86: give file 0 (data) or 1 (keys) of database NAME a path of its own.
int ndb_map_file(NDB_TASK* task, int dbn, const char* db_name, int file_no, const char* path);
// 72: open NAME in mode "s", "x" or "o".
int ndb_open(NDB_TASK* task, int dbn, const char* db_name, const char* mode);
// 123: rebuild the key file from the records (opened "x" or "o").
int ndb_rebuild_keys(NDB_TASK* task, int dbn);

// --- transactions and locks -------------------------------------------
// Transactions nest (a read lock held from begin to end may hold short
// transactions of their own).  Commit and end of any level make what was
// written since the last commit durable, unless a call in between failed: then
// they roll it back and give NDB_ERR_ROLLED_BACK.  Either returns the locks to
// what they were at that level's begin (none at the outermost).  A write
// packet asked for while holding a read packet is refused at once when another
// reader is already waiting to write.  Closing the database ends open
// transactions as end does.
int ndb_begin(NDB_TASK* task, int dbn, const char* name);           // 111 (nests)
// 66: lock COUNT entries of 3 bytes: 16-bit record or set constant (little
// endian), then 'r' or 'w'.
int ndb_lock(NDB_TASK* task, int dbn, int count, const void* packet);
int ndb_commit(NDB_TASK* task, int dbn);                            // 112
int ndb_end(NDB_TASK* task, int dbn);                               // 110 (keeps what was written)
int ndb_abort(NDB_TASK* task, int dbn);  // undo the innermost transaction's writes and end it

// --- records ------------------------------------------------------------
// Buffers hold the record's packed data: its fields in dictionary order, no
// gaps, native byte order (ndb_record_size tells the length).  Writing a text
// field copies up to its NUL and clears the rest of the field.  A write that
// would duplicate a unique key gives 3 and writes nothing.  Records of
// time-stamped types get a new stamp with every write.
int ndb_record_first(NDB_TASK* task, int dbn, int32_t record_type);  // 77
int ndb_record_read(NDB_TASK* task, int dbn, void* buffer);          // 82 (the packed record)
int ndb_record_write(NDB_TASK* task, int dbn, const void* buffer);   // 85
int ndb_field_read(NDB_TASK* task, int dbn, int32_t field, void* buffer);         // 10
int ndb_field_write(NDB_TASK* task, int dbn, int32_t field, const void* value);   // 14
int ndb_record_create(NDB_TASK* task, int dbn, int32_t record_type, const void* buffer);  // 39
int ndb_record_delete(NDB_TASK* task, int dbn);                      // 33
// Packed size of a record type, or a negative status.
int ndb_record_size(NDB_TASK* task, int dbn, int32_t record_type);

// --- keys ---------------------------------------------------------------
// Each task keeps a position per key field.  A find that fails leaves the
// position between keys, so that next gives the nearest greater key and
// previous the nearest smaller one.  Next or previous without a position give
// the first or last key; at the end (2) the position stays where it was.
// Equal values of a key that allows duplicates come in address order.  A
// text value may end (NUL) before the field does.
int ndb_key_find(NDB_TASK* task, int dbn, int32_t field, const void* value);  // 56
int ndb_key_first(NDB_TASK* task, int dbn, int32_t field);           // 58
int ndb_key_last(NDB_TASK* task, int dbn, int32_t field);            // 59
int ndb_key_next(NDB_TASK* task, int dbn, int32_t field);            // 62
int ndb_key_prev(NDB_TASK* task, int dbn, int32_t field);            // 63

// --- addresses and time stamps -------------------------------------------
int ndb_current_address(NDB_TASK* task, int dbn, NDB_ADDR* addr);    // 9
int ndb_set_current_address(NDB_TASK* task, int dbn, NDB_ADDR addr); // 11
int ndb_current_stamp(NDB_TASK* task, int dbn, NDB_STAMP* stamp);    // 48
int ndb_set_reference_stamp(NDB_TASK* task, int dbn, NDB_STAMP stamp);  // 107
int ndb_check_stamp(NDB_TASK* task, int dbn, NDB_ADDR addr, NDB_STAMP stamp);  // 84: 0, 6 or 7

// --- sets ---------------------------------------------------------------
// Each task keeps per set a current owner and a current member.  Members come
// in the set's order (last, first, or sorted by a field of the member; equal
// sort values in connect order).  Connect appends the current record under the
// current owner and makes it the current member; disconnect takes the current
// member out (make a record the current member first with
// ndb_member_from_current) and leaves the place between its neighbours, so
// next goes on with the following member.  Deleting a record takes it out of
// the sets it belongs to; a record that owns members cannot be deleted.  Sets
// owned by the system record always have it as their owner.  Connecting and
// disconnecting do not change the owner's time stamp.
int ndb_owner_from_current(NDB_TASK* task, int dbn, int32_t set);    // 102
int ndb_member_from_current(NDB_TASK* task, int dbn, int32_t set);   // 99
int ndb_is_connected(NDB_TASK* task, int dbn, int32_t set);          // 52: 0 or 1
int ndb_connect(NDB_TASK* task, int dbn, int32_t set);               // 6
int ndb_disconnect(NDB_TASK* task, int dbn, int32_t set);            // 38
int ndb_member_first(NDB_TASK* task, int dbn, int32_t set);          // 41
int ndb_member_last(NDB_TASK* task, int dbn, int32_t set);           // 42
int ndb_member_next(NDB_TASK* task, int dbn, int32_t set);           // 43
int ndb_member_prev(NDB_TASK* task, int dbn, int32_t set);           // 44
int ndb_owner_make_current(NDB_TASK* task, int dbn, int32_t set);    // 40
int ndb_owner_field_read(NDB_TASK* task, int dbn, int32_t field, int32_t set, void* buffer);  // 20
int ndb_owner_from_address(NDB_TASK* task, int dbn, int32_t set, NDB_ADDR addr);  // 21
int ndb_set_owner_reference_stamp(NDB_TASK* task, int dbn, int32_t set, NDB_STAMP stamp);  // 106
int ndb_reserved_129(NDB_TASK* task, int dbn);  // 129: accepted and ignored

// --- dictionaries and files ------------------------------------------------
// Text of a dictionary shipped with the library ("cb11", "ct11", "app"), or null.
const char* ndb_builtin_dictionary(const char* db_name);
// Empty data and key files are zero-length files: this makes (or empties) one.
int ndb_write_empty_file(const char* path);

// --- ordinals -------------------------------------------------------------
// Name of the function behind a library ordinal, or null.
const char* ndb_ordinal_name(int ordinal);

// Test hooks: milliseconds per unit of the lock time-out (1000 by default);
// a page cache of a few pages for databases opened later, so that a large
// transaction reaches the files before it commits.
void ndb_set_time_unit_ms(unsigned ms);
void ndb_set_small_cache(int on);

#ifdef __cplusplus
}
#endif
