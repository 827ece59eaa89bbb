// Shared declarations of the library's own files: record layouts of the
// case base, the open case-base handle, transactions and text helpers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pelm/pelm11.h"
#include "platform/ndb/ct11.h"
#include "platform/ndb/ndb.h"
#include "platform/win/wintypes.h"

namespace pelm {

// ---- the library's module (templates, resources) ----------------------------
HINSTANCE instance();
void center_window(HWND hwnd);  // centre on the screen, size kept, no repaint

// ---- library blocks -----------------------------------------------------------
char* block_text(const char* text);             // a library block holding a copy ("" for null)
char* block_text(const std::string& text);
void block_free(char*& p);                      // frees and nulls
inline const char* text_or_empty(const char* p) { return p ? p : ""; }

// ---- status codes -----------------------------------------------------------
enum : int16_t {
  CB_OK = 0,
  CB_DELETED_BY_OTHER = 1,
  CB_CHANGED_BY_OTHER = 2,
  CB_NOT_FOUND = 3,
  CB_EMPTY = 4,
  CB_REFERENCED = 5,
  CB_ERR_WRITE_LOCK = -1,
  CB_ERR_READ_LOCK = -2,
  CB_ERR_OPEN = -3,
  CB_ERR_NO_CASE_BASE = -4,
  CB_ERR_TASK = -5,
  CB_ERR_MEMORY = -6,
  CB_ERR_NOT_OPEN = -7,
  CB_ERR_CREATE = -8,
  CB_ERR_USER_ID = -9,
  CB_ERR_FIELD = -10,
  CB_ERR_FLUSH = -13,
  CB_ERR_DELETE = -14,
  CB_ERR_EXCLUSIVE = -15,
  CB_ERR_INVALID = -16,
  CB_ERR_NO_USER_ID = -17,
  CB_ERR_NAME_TOO_LONG = -18,
  CB_ERR_LOCK_MANAGER = -19,
  CB_ERR_USER_IN_USE = -20,
  CB_ERR_NETBIOS = -21,
  CB_ERR_ERROR_PROC = -22,
  CB_ERR_RECORD_KIND = -23,
  CB_ERR_SYSTEM_DIR = -27,
  CB_ERR_DBD = -28,
  CB_ERR_NOT_LOADED = -31,
  CB_ERR_DBD_WRITE = -32,
  CB_ERR_ARGUMENT = -33,
  CB_ERR_IN_USE = -34,
  CB_ERR_NO_QUESTION = -36,
  CB_ERR_NO_ACTION = -37,
  CB_ERR_INDEX_LOCKED = -38,
  CB_ERR_VERSION = -39,
  // Call tracking.
  CT_NO_CALLS = 5,
  CT_ERR_NO_CUSTOMER_ID = -11,
  CT_ERR_CUSTOMER_NOT_LOADED = -12,
  CT_ERR_NO_CALL_ID = -24,
  CT_ERR_CALL_NOT_LOADED = -25,
  CT_ERR_CUSTOMER_GONE = -26,
  CT_ERR_DATE_FORMAT = -29,
  CT_ERR_REPORT_FILE = -30,
  CB_ERR_REPORT_FILE = -35,
};

// ---- record layouts of the case base (packed, as stored) --------------------
#pragma pack(push, 1)
struct RootRec {
  uint16_t version, next_question, next_action;
  uint32_t next_answer, next_case;
  int16_t threshold, search_threshold, maint_threshold, minutility;
  uint16_t matches, scoring, cleaning;
  uint32_t total_calls, search_index_stamp;
  int8_t description_weight, absence_weight, question_match_weight, question_mismatch_weight;
  char search_pw[33], maint_pw[33];  // 32 characters: all that the password entries take
  int8_t unresolved_sink, unresolved_format;
  uint32_t maint_index_stamp;
};
struct Root2Rec {
  int8_t lock_cbr, lock_cbm;
  char unresolved_file[48];
};
struct TitleRec {
  char text[81];
};
struct BrowseRec {
  char tbook[9];
  char page[33];
  int8_t browse;
};
struct CaseTitleRec {
  char title[81];
  int32_t reserved[3];
};
struct CaseRec {
  uint32_t id;
  uint16_t author;
  uint32_t creation, last_update, calls, references, correct_references, last_used;
  uint32_t title_dba, browse_dba, feature_dba;
  uint16_t action_keys[10];
  uint16_t type;
  char future[12];
};
struct FeatureRec {
  int8_t q_match[15], q_mismatch[15];
  uint16_t keys[15];
};
struct QuestionsRec {
  int8_t q_match[21], q_mismatch[21];
  uint16_t keys[21];
};
struct ActionsRec {
  uint16_t keys[42];
};
struct ChunkRec {
  char text[84];
};
struct QuestionRec {
  uint16_t id, author;
  uint32_t creation, last_update;
  int8_t match, mismatch, type;
  float numeric_min, numeric_max;
  uint32_t title_dba, browse_dba;
  char title[32];
};
struct ActionRec {
  uint16_t id, author;
  uint32_t creation, last_update, title_dba, browse_dba;
  char title[56];
};
#pragma pack(pop)
static_assert(sizeof(RootRec) == 112 && sizeof(Root2Rec) == 50 && sizeof(CaseRec) == 76);
static_assert(sizeof(FeatureRec) == 60 && sizeof(QuestionsRec) == 84 && sizeof(ActionsRec) == 84);
static_assert(sizeof(QuestionRec) == 63 && sizeof(ActionRec) == 76 && sizeof(CaseTitleRec) == 93);
static_assert(sizeof(BrowseRec) == 43 && sizeof(TitleRec) == 81);

// Record, field and set constants.
enum : int32_t {
  REC_ROOT = 10000, REC_SCHEMA = 10001, REC_SYSTEM = 10002, REC_TITLE = 10003, REC_BROWSE = 10004,
  REC_CASE_TITLE = 10005, REC_CASE = 10006, REC_FEATURE = 10007, REC_COMMENT = 10008, REC_QUESTIONS = 10009,
  REC_ANSWERS = 10010, REC_ACTIONS = 10011, REC_QUESTION = 10012, REC_QUESTION_TEXT = 10013,
  REC_QUESTION_ANSWER = 10014, REC_ACTION = 10017, REC_ACTION_TEXT = 10018, REC_ROOT2 = 10019,
  FLD_VERSION = 0, FLD_NEXT_QUESTION = 1, FLD_NEXT_ACTION = 2, FLD_NEXT_CASE = 4,
  FLD_CASE_ID = 6000, FLD_CASE_LAST_USED_DATE = 6007, FLD_CASE_TYPE = 6012,
  FLD_QUESTION_ID = 12000, FLD_ACTION_ID = 17000, FLD_LOCK_CBR = 19000, FLD_LOCK_CBM = 19001,
  SET_SCHEMA_DEF = 20000, SET_CASE_COMMENT = 20001, SET_CASE_QUESTIONS = 20002, SET_CASE_ANSWERS = 20003,
  SET_CASE_ACTIONS = 20004, SET_QUESTION_TEXT = 20005, SET_QUESTION_ANSWER = 20006, SET_ACTION_TEXT = 20008,
};

// ---- the open case-base handle ----------------------------------------------
enum CaseText { TX_COMMENT, TX_ANSWERS, TX_MATCH, TX_MISMATCH, TX_ACTION_NAMES, TX_QUESTION_NAMES,
                TX_ACTION_TITLES, TX_QUESTION_TITLES, TX_COUNT };

struct LoadedCase {
  NDB_ADDR dba;
  NDB_STAMP stamp;
  int16_t loaded;
  uint32_t dirty;
  CaseRec rec;
  char title[81];
  char tbook[9];
  char page[33];
  int8_t browse;
  char* texts[TX_COUNT];
  int32_t reserved[3];
};
struct LoadedAction {
  NDB_ADDR dba;
  NDB_STAMP stamp;
  int16_t loaded;
  uint32_t dirty;
  ActionRec rec;
  char title[81];
  char tbook[9];
  char page[33];
  int8_t browse;
  char* text;
};
struct LoadedQuestion {
  NDB_ADDR dba;
  NDB_STAMP stamp;
  int16_t loaded;
  uint32_t dirty;
  QuestionRec rec;
  char title[81];
  char tbook[9];
  char page[33];
  int8_t browse;
  char* text;
  char* answers;
};

}  // namespace pelm

struct CB_HANDLE_BLOCK {
  NDB_TASK* task;
  NDB_ERROR_PROC error_proc;
  int16_t sort_types[5];  // list kinds 1, 2, 3, 6, 7
  int16_t status_filter;  // list kind 1
  pelm::RootRec root;
  pelm::Root2Rec root2;
  int16_t settings_loaded;
  uint32_t settings_dirty;
  char* schema_text;
  pelm::LoadedCase cas;
  pelm::LoadedAction action;
  pelm::LoadedQuestion question;
};

struct CT_HANDLE_BLOCK {
  NDB_TASK* task;
  int16_t sort_types[2];  // customer list, pending-call list
  ct11::Customer customer;
  NDB_STAMP customer_stamp;
  int16_t customer_loaded;
  NDB_ADDR customer_dba;
  uint32_t customer_dirty;
  ct11::Call call;
  NDB_STAMP call_stamp;
  int16_t call_loaded;
  NDB_ADDR call_dba;
  char* call_text;
  NDB_ERROR_PROC error_proc;
};

namespace pelm {

// ---- the call-tracking store ---------------------------------------------------
constexpr int32_t CT_FLD_LEVEL = 6006;  // the call's level: the top byte of CALL_STATUS
constexpr size_t kCallTextPiece = 215;  // characters of call text in one TEXT_REC
bool ct_read_lock(NDB_TASK* t);
bool ct_write_lock(NDB_TASK* t);
bool has_task(CT_HANDLE h);
std::string read_call_text(NDB_TASK* t, NDB_ADDR call);
int load_customer(CT_HANDLE h, NDB_ADDR dba, bool with_last_call);
int load_call(CT_HANDLE h, NDB_ADDR dba);
int load_call_with_customer(CT_HANDLE h, NDB_ADDR call);
// A text field of a customer (LAST_NAME to PHONE but MIDDLE_INITIAL); "" for another field.
std::string customer_field_text(const ct11::Customer& c, int32_t field);

// ---- transactions with the lock packets --------------------------------------
// Every export runs one named transaction; the read packet locks all record
// types and sets for reading, the write packet for writing.
class Transaction {
 public:
  Transaction(NDB_TASK* task, const char* name);
  ~Transaction();  // ends it when still open
  bool read_lock();   // false when refused
  bool write_lock();
  void commit();
  void end();
  void abort();       // undoes what this transaction wrote
 private:
  NDB_TASK* task_;
  bool open_;
};
bool take_read_packet(NDB_TASK* task);
bool take_write_packet(NDB_TASK* task);

// Flushes one loaded record inside TX by what checking its stamp gave: an
// unchanged record is stored; one another user deleted is made again (and
// stored) only with FORCE, else the caller hears CB_DELETED_BY_OTHER; one
// another user changed is stored only with FORCE, and the caller hears
// CB_CHANGED_BY_OTHER without FORCE or with WARN; any other answer unloads
// the record. A failed write undoes the transaction and the handle keeps
// its changes. STORE and RECREATE give 0 on success.
template <class Store, class Recreate>
CB_STATUS flush_by_stamp(Transaction& tx, int check, int16_t warn, int16_t force, int16_t* loaded, Store store,
                         Recreate recreate) {
  CB_STATUS result = 0;
  int st = 0;
  if (check == 0) {
    st = store();
  } else if (check == NDB_DELETED) {
    if (force) {
      st = recreate();
    } else {
      result = CB_DELETED_BY_OTHER;
    }
  } else if (check == NDB_CHANGED) {
    if (force) st = store();
    if (warn || !force) result = CB_CHANGED_BY_OTHER;
  } else {
    *loaded = 0;
    tx.commit();
    return CB_ERR_FLUSH;
  }
  if (st != 0) {
    tx.abort();
    return CB_ERR_FLUSH;
  }
  tx.commit();
  return result;
}
// Deletes one loaded record inside TX by what checking its stamp gave: an
// unchanged record is removed; one another user deleted is unloaded and
// the caller hears CB_DELETED_BY_OTHER whatever the flags; one another user
// changed is removed only with FORCE, and the caller hears
// CB_CHANGED_BY_OTHER without FORCE or with WARN; any other answer gives
// CB_ERR_DELETE and changes nothing. REMOVE gives 0 on success, and a
// failed one undoes the transaction; UNLOAD then lets go of what the
// handle held of the removed record.
template <class Remove, class Unload>
CB_STATUS delete_by_stamp(Transaction& tx, int check, int16_t warn, int16_t force, int16_t* loaded, Remove remove,
                          Unload unload) {
  CB_STATUS result = 0;
  bool removing = false;
  if (check == 0) {
    removing = true;
  } else if (check == NDB_DELETED) {
    result = CB_DELETED_BY_OTHER;
    *loaded = 0;
  } else if (check == NDB_CHANGED) {
    removing = force != 0;
    if (warn || !force) result = CB_CHANGED_BY_OTHER;
  } else {
    return CB_ERR_DELETE;
  }
  if (removing) {
    if (remove() != 0) {
      tx.abort();
      return CB_ERR_DELETE;
    }
    unload();
  }
  tx.commit();
  return result;
}
// The lock a caller takes by hand across several exports: a transaction
// begun and read-locked with LOCK (the case base's or the call store's
// packet), ended again when the lock is refused; 0 or CB_ERR_READ_LOCK.
CB_STATUS begin_read_lock(NDB_TASK* task, bool (*lock)(NDB_TASK*));

// ---- records ---------------------------------------------------------------
// Chunk texts of the set owned by the record at OWNER.
std::string read_chunks(NDB_TASK* t, int32_t set, NDB_ADDR owner);
int write_chunks(NDB_TASK* t, int32_t set, int32_t chunk_rec, NDB_ADDR owner, const std::string& text);
int delete_members(NDB_TASK* t, int32_t set, NDB_ADDR owner);
int read_record_at(NDB_TASK* t, NDB_ADDR dba, void* buffer);
uint32_t now_seconds();
bool has_task(CB_HANDLE h);

// Title of a question or action: its long title when it has one, else the short one.
std::string record_title(NDB_TASK* t, NDB_ADDR title_dba, const char* short_title, size_t width);
// Loads the case, question or action at DBA fully into the handle.
int load_record(CB_HANDLE h, int kind, NDB_ADDR dba);

// ---- text search criteria, shared by every open case base --------------------
struct CaseSearch {
  std::string text;  // at most 250 characters
  int16_t mode = 0;
  bool text_set = false;
  uint16_t case_types = 0;
  bool types_set = false;
  uint32_t cases = 0;
  uint16_t questions = 0, actions = 0;
  int16_t include_cases = 1, include_questions = 1, include_actions = 1, include_details = 1,
          include_statistics = 1;
};
CaseSearch& case_search();
// The progress dialog that a search shows its counters in (0: none).
extern HWND g_search_progress;

// ---- reports ---------------------------------------------------------------------
// ".RPT" appended to a name without extension (the buffer has room for it).
void add_report_extension(char* name);
// Opens the report file NAME for writing, asking first when it exists:
// 0 opened, 7 cancelled, -1 not opened.
int open_report(const char* name, HWND owner, FILE** out);
int report_line(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report_wrapped(FILE* f, const char* text, int indent, bool indent_first, int extra);
std::string number_text(double v);
void report_header(FILE* f);

// ---- passwords -------------------------------------------------------------------
// The kept form of a password (a salted digest, 32 characters); "" stays "".
std::string password_form(const char* clear);
bool is_password_form(const char* text);
// Whether TYPED is the password kept as KEPT (a kept form, or an older clear text).
bool password_matches(const char* typed, const char* kept);

// ---- files and opening -------------------------------------------------------------
bool file_exists(const std::string& path);
// Writes the whole type-500 resource NAME of this library into PATH.
bool write_template(const char* name, const std::string& path);
int16_t open_store(NDB_TASK* task, const char* base, const char* user_id, const char* system_dir,
                   const char* db_name, const char* data_ext, const char* key_ext, const char* key_template,
                   NDB_ERROR_PROC error_proc, bool* db_open);

// ---- line lists ---------------------------------------------------------------
int count_items(const char* text, char delimiter);
std::string item_at(const char* text, int n, char delimiter);
void append3(char* buffer, const char* a, const char* b, const char* c);
std::vector<std::string> split_list(const char* text);  // items split at CR, the LF after it skipped
std::string join_lines(const std::vector<std::string>& lines);  // CR LF between, none at the end
// A record name turned into its number: leading letters skipped, then a
// signed decimal number (leading blanks and tabs and one sign allowed).
int32_t name_key(const char* name);

// ---- the help desk's dialogs ---------------------------------------------------------
// Moves the dialog to (X, Y) in screen coordinates, its size kept.
void place_dialog(HWND dlg, int x, int y);
// The text of control ID, at most MAX characters.
std::string dialog_text(HWND dlg, int id, int max = 4096);
// The text without the blanks and tabs at either end.
std::string trim_blanks(const std::string& s);
// A message box with the stop icon and the product's caption.
void stop_box(HWND dlg, const char* text);
// Runs the library's dialog NAME over OWNER with PARAMS as its creation
// parameter; a dialog that could not be made gives 0.
int16_t run_dialog(HWND owner, const char* name, DLGPROC proc, const void* params);
// (X, Y) in OWNER's client coordinates turned into screen coordinates (as
// given when there is no owner).
void owner_to_screen(HWND owner, int16_t* x, int16_t* y);
// A name that may be written: at most 8 characters before its extension and
// none of the characters that file names must not hold.
bool valid_save_name(const std::string& path);
// The Find... buttons of the option and preference dialogs: the find dialog
// for file TYPE (1 case base, 2 tracking base, 4 case-base text file) over
// DLG at (100, 100); the file chosen goes into edit EDIT as directory, "\"
// and name.  False when nothing was chosen.
bool find_file_into(HWND dlg, int type, int edit);

// Index dialog entry for CBLIST.
int16_t run_index_box(HWND owner, NDB_TASK* task, int kind, void* keys, int multiple, int max_count,
                      int16_t* sort_type, int16_t* status_filter, void* handle);

}  // namespace pelm
