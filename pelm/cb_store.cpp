// Case bases: creating the files, opening and closing a case base with its
// settings records, the lock exports, the index-lock flags, key
// enumeration, the touch of last-used dates and the list dialog entry.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pelm/internal.h"
#include "platform/win/dosfile.h"
#include "platform/win/module.h"

using namespace pelm;

namespace pelm {

// Gives callers a handle to a case base and the calls that work on it as a whole. CBCREATEDBD and
// CBCREATE write the files from templates held as resources; CBOPEN then opens a database task,
// has open_store open the files, checks layouts and version, adds missing settings records, and
// takes everything back on failure. The handle carries the task that later calls work on until
// CBCLOSE frees both. CBREADLOCK leaves its transaction open between calls, so it must be paired
// with CBUNLOCK.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(win::dos_path(path).c_str(), &st) == 0;
}

// Writes the whole type-500 resource NAME of this library into PATH
// (created or truncated).
bool write_template(const char* name, const std::string& path) {
  HINSTANCE m = instance();
  HRSRC r = FindResource(m, name, MAKEINTRESOURCE(500));
  if (!r) return false;
  DWORD size = SizeofResource(m, r);
  HGLOBAL g = LoadResource(m, r);
  const void* data = g ? LockResource(g) : nullptr;
  // An empty resource is valid and makes an empty file; only a non-empty one without data fails.
  bool ok = (data != nullptr || size == 0);
  if (ok) {
    HFILE f = _lcreat(path.c_str(), 0);
    if (f == HFILE_ERROR) {
      ok = false;
    } else {
      // A short write, as on a full disk, counts as failure; the partial file stays.
      if (size > 0 && _lwrite(f, data, static_cast<UINT>(size)) != size) ok = false;
      _lclose(f);
    }
  }
  if (g) {
    UnlockResource(g);
    FreeResource(g);
  }
  return ok;
}

CB_STATUS begin_read_lock(NDB_TASK* task, bool (*lock)(NDB_TASK*)) {
  if (ndb_begin(task, 0, "random lock") != 0) return CB_ERR_READ_LOCK;
  if (!lock(task)) {
    // On success the transaction stays open for the caller to end through CBUNLOCK; on failure it
    // must be ended here, since the caller then has no lock to give back.
    ndb_end(task, 0);
    return CB_ERR_READ_LOCK;
  }
  return 0;
}

}  // namespace pelm

namespace {

int16_t map_open_failure(int st) {
  switch (st) {
    case 5: return CB_ERR_EXCLUSIVE;
    case -921: return CB_ERR_USER_IN_USE;
    case -920: return CB_ERR_LOCK_MANAGER;
    case -904: return CB_ERR_MEMORY;
    case -43: return CB_ERR_NETBIOS;
    case -42: return CB_ERR_USER_ID;
    case -35: return CB_ERR_NAME_TOO_LONG;
    case -34: return CB_ERR_NO_USER_ID;
    case -21: return CB_ERR_DBD;
    case -4: return CB_ERR_INVALID;
    // This also takes the -1 that open_store sets when the key template cannot be written.
    default: return CB_ERR_OPEN;
  }
}

int error_callback(int status, const char* message) {
  CBVISTAERROR(static_cast<int16_t>(status), message);
  return 0;
}

// The layouts this library reads must be those of the dictionary in use.
bool layouts_match(NDB_TASK* t) {
  // Records are read straight into these structs, so a longer record would run past its struct and
  // a different one would put fields in the wrong place. Only the sizes are compared.
  struct {
    int32_t rec;
    size_t size;
  } const want[] = {{REC_ROOT, sizeof(RootRec)},           {REC_ROOT2, sizeof(Root2Rec)},
                    {REC_CASE, sizeof(CaseRec)},           {REC_FEATURE, sizeof(FeatureRec)},
                    {REC_QUESTIONS, sizeof(QuestionsRec)}, {REC_ACTIONS, sizeof(ActionsRec)},
                    {REC_QUESTION, sizeof(QuestionRec)},   {REC_ACTION, sizeof(ActionRec)},
                    {REC_TITLE, sizeof(TitleRec)},         {REC_BROWSE, sizeof(BrowseRec)},
                    {REC_CASE_TITLE, sizeof(CaseTitleRec)}, {REC_COMMENT, sizeof(ChunkRec)},
                    {REC_ANSWERS, sizeof(ChunkRec)},       {REC_SCHEMA, sizeof(ChunkRec)},
                    {REC_QUESTION_TEXT, sizeof(ChunkRec)}, {REC_QUESTION_ANSWER, sizeof(ChunkRec)},
                    {REC_ACTION_TEXT, sizeof(ChunkRec)}};
  for (const auto& w : want)
    if (ndb_record_size(t, 0, w.rec) != static_cast<int>(w.size)) return false;
  return true;
}

void free_handle_texts(CB_HANDLE h) {
  block_free(h->schema_text);
  for (char*& p : h->cas.texts) block_free(p);
  block_free(h->action.text);
  block_free(h->question.text);
  block_free(h->question.answers);
}

}  // namespace

extern "C" void CBVISTAERROR(int16_t, const char*) {}

extern "C" int16_t CBGETEXTENSION(char* buffer) {
  std::strcpy(buffer, "cbd");
  return 0;
}

namespace pelm {

// Opens database DB_NAME on TASK from the files BASE.DATA_EXT and
// BASE.KEY_EXT in shared mode; a lost key file is written anew from the
// template KEY_TEMPLATE and rebuilt from the records first.  *DB_OPEN tells
// whether the database was left open.
int16_t open_store(NDB_TASK* task, const char* base, const char* user_id, const char* system_dir,
                   const char* db_name, const char* data_ext, const char* key_ext, const char* key_template,
                   NDB_ERROR_PROC error_proc, bool* db_open) {
  *db_open = false;
  std::string dir = system_dir && *system_dir ? win::dos_path(system_dir) : std::string(".");
  if (ndb_set_error_callback(task, 0, error_proc) != 0) return CB_ERR_ERROR_PROC;
  if (ndb_set_user_id(task, 0, text_or_empty(user_id)) != 0) return CB_ERR_USER_ID;
  if (ndb_set_dictionary_dir(task, 0, dir.c_str()) != 0 || ndb_set_file_dir(task, 0, dir.c_str()) != 0 ||
      ndb_set_lock_dir(task, 0, dir.c_str()) != 0)
    return CB_ERR_SYSTEM_DIR;
  ndb_options_on(task, 0, 72);
  std::string b = text_or_empty(base);
  std::string dpath = win::dos_path(b + "." + data_ext), kpath = win::dos_path(b + "." + key_ext);
  // Records cannot be remade from keys, so a missing data file ends the open, while a missing key
  // file does not.
  if (!file_exists(dpath)) return CB_ERR_NO_CASE_BASE;
  ndb_map_file(task, 0, db_name, 0, dpath.c_str());
  ndb_map_file(task, 0, db_name, 1, kpath.c_str());
  int st = 0;
  if (!file_exists(kpath)) {
    // A lost key file is rebuilt from the records.
    if (!write_template(key_template, kpath)) {
      st = -1;
    } else if ((st = ndb_open(task, 0, db_name, "x")) == 0) {
      // The rebuild has its own open in mode x and closes again, so that the shared open below
      // starts afresh. If the first open fails, its status goes on to the error mapping instead.
      ndb_rebuild_keys(task, 0);
      ndb_close(task, 0);
    }
  }
  if (st == 0) st = ndb_open(task, 0, db_name, "s");
  if (st != 0) return map_open_failure(st);
  *db_open = true;
  ndb_set_lock_timeout(task, 0, 20);
  return 0;
}

}  // namespace pelm

extern "C" CB_STATUS CBOPEN(const char* path, const char* user_id, const char* system_dir, CB_HANDLE* out) {
  if (!out) return CB_ERR_ARGUMENT;
  *out = nullptr;
  CB_HANDLE h = static_cast<CB_HANDLE>(WIALLOC(sizeof(CB_HANDLE_BLOCK)));
  NDB_TASK* task = static_cast<NDB_TASK*>(WIALLOC(sizeof(NDB_TASK)));
  int16_t result = 0;
  bool task_open = false, db_open = false;
  if (!h || !task) {
    result = CB_ERR_MEMORY;
  } else if (ndb_task_open(task) != 0) {
    result = CB_ERR_TASK;
  } else {
    // task_open and db_open record how far the opening got, so that the clean-up closes only what
    // was opened.
    task_open = true;
    h->task = task;
    *out = h;
    h->error_proc = error_callback;
    result = open_store(task, path, user_id, system_dir, "cb11", "cbd", "cbk", "CASEBASEKEYFILE", h->error_proc,
                        &db_open);
    // The sizes are checked before the first settings record is read or written.
    if (result == 0 && !layouts_match(task)) result = CB_ERR_DBD;
  }
  if (result == 0) {
    // Version check.
    Transaction tx(task, "base record");
    const unsigned char root_only[3] = {REC_ROOT & 0xFF, REC_ROOT >> 8, 'r'};
    if (ndb_lock(task, 0, 1, root_only) != 0) {
      result = CB_ERR_READ_LOCK;
    } else if (ndb_record_first(task, 0, REC_ROOT) == 0) {
      // A case base without a root record passes, as it gets one with version 11 below. VERSION
      // starts at 0, so a failed field read is refused.
      uint16_t version = 0;
      ndb_field_read(task, 0, FLD_VERSION, &version);
      if (version != 11) result = CB_ERR_VERSION;
    }
  }
  if (result == 0) {
    // Settings records with their defaults on the first open.
    Transaction tx(task, "base record");
    // The read lock is enough when both settings records exist; only a missing one calls for the
    // write lock.
    if (!tx.read_lock()) {
      result = CB_ERR_READ_LOCK;
    } else if (ndb_record_first(task, 0, REC_ROOT2) != 0 || ndb_record_first(task, 0, REC_ROOT) != 0) {
      if (!tx.write_lock()) {
        result = CB_ERR_WRITE_LOCK;
      } else {
        // Looked at again under the write lock: another opener may have made them meanwhile.
        int st = 0;
        if (ndb_record_first(task, 0, REC_ROOT2) != 0) {
          Root2Rec r2{};
          st = ndb_record_create(task, 0, REC_ROOT2, &r2);
        }
        if (st == 0 && ndb_record_first(task, 0, REC_ROOT) != 0) {
          RootRec r{};
          r.version = 11;
          r.threshold = 1;
          r.search_threshold = 90;
          r.matches = 5;
          r.description_weight = 20;
          r.absence_weight = 0;
          r.question_match_weight = 10;
          r.question_mismatch_weight = 2;
          st = ndb_record_create(task, 0, REC_ROOT, &r);
        }
        if (st != 0) {
          // Takes back the first record when the second cannot be made, so a case base does not
          // keep half its settings.
          tx.abort();
          result = CB_ERR_WRITE_LOCK;
        } else {
          tx.commit();
        }
      }
    }
  }
  // Taken back in reverse order: the database is closed through its task, and the memory of the
  // task is freed last.
  if (result != 0) {
    if (db_open) ndb_close(task, 0);
    if (task_open) ndb_task_close(task);
    WIFREE(task);
    WIFREE(h);
    *out = nullptr;
  }
  return result;
}

extern "C" CB_STATUS CBCLOSE(CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  ndb_close(h->task, 0);
  ndb_task_close(h->task);
  WIFREE(h->task);
  // The texts are reached through the handle, so they must be freed before it.
  free_handle_texts(h);
  WIFREE(h);
  return 0;
}

extern "C" CB_STATUS CBCREATEDBD(const char* directory) {
  // The name is appended as it stands, so DIRECTORY must end with a separator or be empty.
  std::string path = std::string(text_or_empty(directory)) + "cb11.dbd";
  // Here -1 means that an existing dictionary was left alone.
  if (file_exists(path)) return -1;
  return write_template("CASEBASEDBDFILE", win::dos_path(path)) ? 0 : CB_ERR_DBD_WRITE;
}

extern "C" CB_STATUS CBCREATE(const char* path) {
  std::string base = text_or_empty(path);
  // Unlike the dictionary, existing files of this name are overwritten.
  if (!write_template("CASEBASEDATAFILE", win::dos_path(base + ".cbd"))) return CB_ERR_CREATE;
  if (!write_template("CASEBASEKEYFILE", win::dos_path(base + ".cbk"))) return CB_ERR_CREATE;
  return 0;
}

extern "C" CB_STATUS CBLIST(HWND owner, int16_t kind, void* keys, int16_t multiple, int16_t max_count,
                            CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  int slot;
  switch (kind) {
    case 1: slot = 0; break;
    case 2: slot = 1; break;
    case 3: slot = 2; break;
    case 6: slot = 3; break;
    case 7: slot = 4; break;
    default: return CB_ERR_ARGUMENT;
  }
  // Kinds 1, 2, 3, 6 and 7 use sort slots 0 to 4, so each list has its own sort setting in the
  // handle; only kind 1 has a status filter.
  return run_index_box(owner, h->task, kind, keys, multiple, max_count, &h->sort_types[slot],
                       kind == 1 ? &h->status_filter : nullptr, h);
}

extern "C" CB_STATUS CBLOCKINDEX(int16_t lock, int16_t which, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  Transaction tx(h->task, "lock index");
  if (!tx.write_lock()) return CB_ERR_WRITE_LOCK;
  if (ndb_record_first(h->task, 0, REC_ROOT2) != 0) return CB_ERR_WRITE_LOCK;
  int32_t field;
  if (which == 1) field = FLD_LOCK_CBM;
  else if (which == 2) field = FLD_LOCK_CBR;
  else return CB_ERR_ARGUMENT;
  // The flag is stored in the case base and outlasts this call; the write lock only makes the test
  // and the setting one step. A second lock request gets CB_ERR_INDEX_LOCKED, while an unlock
  // writes 0 without a test.
  int8_t flag = 0;
  if (lock) {
    ndb_field_read(h->task, 0, field, &flag);
    if (flag) return CB_ERR_INDEX_LOCKED;
    flag = 1;
  }
  if (ndb_field_write(h->task, 0, field, &flag) != 0) {
    tx.abort();
    return CB_ERR_WRITE_LOCK;
  }
  tx.end();
  return 0;
}

extern "C" CB_STATUS CBENUMRECORDS(int16_t kind, int16_t first, void* key, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  Transaction tx(h->task, "enumerating records");
  if (!tx.read_lock()) return CB_ERR_READ_LOCK;
  int32_t field;
  switch (kind) {
    case REC_CASE: field = FLD_CASE_ID; break;
    case REC_QUESTION: field = FLD_QUESTION_ID; break;
    case REC_ACTION: field = FLD_ACTION_ID; break;
    default: return CB_ERR_RECORD_KIND;
  }
  // The position stays in the task between calls, so CBSEARCHRECORD for the same kind, which steps
  // along the same key, moves it too.
  int st = first ? ndb_key_first(h->task, 0, field) : ndb_key_next(h->task, 0, field);
  if (st != 0) return CB_NOT_FOUND;
  // KEY must have room for a 32-bit number for cases and a 16-bit one for questions and actions.
  if (ndb_field_read(h->task, 0, field, key) != 0) return CB_ERR_READ_LOCK;
  return 0;
}

extern "C" CB_STATUS CBTOUCHCASES(const char* names, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (!names || !*names) return 0;
  Transaction tx(h->task, "find record");
  if (!tx.write_lock()) return CB_ERR_WRITE_LOCK;
  uint32_t now = now_seconds();
  int16_t result = 0;
  for (const std::string& item : split_list(names)) {
    // Case numbers are 32-bit: the whole number names the case.
    uint32_t key = static_cast<uint32_t>(name_key(item.substr(0, 19).c_str()));
    if (key == 0 || ndb_key_find(h->task, 0, FLD_CASE_ID, &key) != 0) {
      // An unknown case does not stop the run: the others are still stamped and committed, and the
      // result tells that one was missing.
      result = CB_NOT_FOUND;
      continue;
    }
    if (ndb_field_write(h->task, 0, FLD_CASE_LAST_USED_DATE, &now) != 0) {
      // A failed write also drops the dates set earlier in this call.
      tx.abort();
      return CB_ERR_WRITE_LOCK;
    }
  }
  tx.commit();
  return result;
}

extern "C" CB_STATUS CBREADLOCK(CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  // Success leaves a transaction open on the task until CBUNLOCK ends it.
  return begin_read_lock(h->task, take_read_packet);
}

extern "C" CB_STATUS CBUNLOCK(CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  ndb_end(h->task, 0);
  return 0;
}
