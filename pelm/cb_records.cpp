// Case-base records edited through the handle: loading, reading and writing
// fields by mask, find and find-or-create, flush with the time-stamp check,
// delete and the reference tests of questions and actions.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelm/internal.h"

using namespace pelm;

namespace {

// A field mask has two halves: lo(b) names a bit of the low 16 and hi(b) one of the high 16, so
// hi(1) is 65536 and hi(128) is 0x800000. The same bit names a field in CBREADFIELD and
// CBWRITEFIELD and records its change in a dirty mask, so the field switches and the store
// functions must agree on it.
constexpr uint32_t lo(uint32_t b) { return b; }
constexpr uint32_t hi(uint32_t b) { return b << 16; }

constexpr size_t kPasswordMax = 32;  // what the password entries take
constexpr int16_t kNotLoaded = CB_ERR_NOT_LOADED;
constexpr size_t kQuestionShortTitle = 31, kActionShortTitle = 55;

bool valid_kind(int kind) {
  return kind == REC_ROOT || kind == REC_SCHEMA || kind == REC_CASE || kind == REC_QUESTION || kind == REC_ACTION;
}

// Fixed-width texts: copied truncated to their longest length.
void put_text(char* field, size_t width, const char* value) {
  // The value is copied before the field is cleared, so it may point into the field itself.
  // Clearing the full width removes the tail of a longer old text, and the cut leaves room for the
  // terminator: a width of 32 keeps 31 characters.
  std::string s = text_or_empty(value);
  if (s.size() > width - 1) s.resize(width - 1);
  std::memset(field, 0, width);
  std::memcpy(field, s.data(), s.size());
}

std::string cut(const char* value, size_t max) {
  std::string s = text_or_empty(value);
  if (s.size() > max) s.resize(max);
  return s;
}

// No size is passed, so the buffer must have room for the whole text and its terminator. A null
// text comes out as an empty one.
void copy_out_text(void* buffer, const char* text) { std::strcpy(static_cast<char*>(buffer), text_or_empty(text)); }

// Record fields are packed: they are copied by value, never bound to
// references or typed pointers.
#define GET(buf, field)                  \
  do {                                   \
    auto v_ = (field);                   \
    std::memcpy((buf), &v_, sizeof v_);  \
  } while (0)
template <class T>
T value_of(const void* p) {
  // memcpy is used because the host's pointer need not be aligned for T. It must point at no fewer
  // than sizeof(T) bytes.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void change_text(char* field, size_t width, const void* value, uint32_t bit, uint32_t& dirty) {
  // The value is cut before it is compared, so an overlong text whose kept part equals the field
  // does not count as a change. The field must be terminated, as it is compared as a C string.
  std::string s = cut(static_cast<const char*>(value), width - 1);
  if (s != field) {
    put_text(field, width, s.c_str());
    dirty |= bit;
  }
}
void change_block(char*& text, const void* value, uint32_t bit, uint32_t& dirty) {
  const char* v = text_or_empty(static_cast<const char*>(value));
  // A null block and an empty text compare as equal, so writing nothing over nothing sets no bit.
  // The copy is made before the old block is freed, which also lets the value point into that
  // block.
  if (std::strcmp(v, text_or_empty(text)) != 0) {
    char* copy = block_text(v);
    if (!copy) return;
    block_free(text);
    text = copy;
    dirty |= bit;
  }
}
std::string number(long v) { return std::to_string(v); }

// ---- loading -------------------------------------------------------------------

void load_settings(CB_HANDLE h) {
  // A reload drops settings edits that were not flushed: the records are read over the handle's
  // copies and the mask is cleared.
  NDB_TASK* t = h->task;
  if (ndb_record_first(t, 0, REC_ROOT) == 0) ndb_record_read(t, 0, &h->root);
  if (ndb_record_first(t, 0, REC_ROOT2) == 0) ndb_record_read(t, 0, &h->root2);
  h->settings_loaded = 1;
  h->settings_dirty = 0;
}

void load_schema(CB_HANDLE h) {
  // Owner 0 marks the schema's set as a system set. The old text is freed once the new block
  // exists, so a failed allocation keeps it.
  char* text = block_text(read_chunks(h->task, SET_SCHEMA_DEF, 0));
  if (!text) return;
  block_free(h->schema_text);
  h->schema_text = text;
}

void read_browse(NDB_TASK* t, NDB_ADDR dba, char* tbook, char* page, int8_t* browse) {
  BrowseRec b{};
  if (dba && read_record_at(t, dba, &b) == 0) {
    // The terminators are forced before strcpy, in case a stored text fills its field. tbook thus
    // gives up to 8 characters and page up to 32, and the destinations need 9 and 33 bytes.
    b.tbook[8] = 0;
    b.page[32] = 0;
    std::strcpy(tbook, b.tbook);
    std::strcpy(page, b.page);
    *browse = b.browse;
  } else {
    // Without this, the entry of the record loaded before would stay in the handle and pass for
    // this record's own.
    tbook[0] = page[0] = 0;
    *browse = 0;
  }
}

std::string title_of(NDB_TASK* t, NDB_ADDR title_dba, const char* short_title, size_t width) {
  // A title record wins over the short title whenever its address is set. That matters because
  // store_title leaves the old short text in place when a title grows long.
  TitleRec tr{};
  if (title_dba && read_record_at(t, title_dba, &tr) == 0) {
    tr.text[80] = 0;
    return tr.text;
  }
  // strnlen stops at the field's width, so a short title may fill its field without a terminator.
  return std::string(short_title, strnlen(short_title, width));
}

void add_keys(const void* keys, int n, std::vector<uint16_t>& out) {
  // The list ends at the first zero key or after n keys, as 0 names no record. Keys are copied out
  // bytewise because they may lie unaligned in the packed records.
  for (int i = 0; i < n; ++i) {
    uint16_t k;
    std::memcpy(&k, static_cast<const char*>(keys) + 2 * i, 2);
    if (k == 0) break;
    out.push_back(k);
  }
}

int load_case(CB_HANDLE h, NDB_ADDR dba) {
  NDB_TASK* t = h->task;
  LoadedCase& c = h->cas;
  CaseRec rec;
  NDB_STAMP stamp = 0;
  // The stamp must be taken right after the read, while the case is still the current record; the
  // reads below move on to other records. This is also the last step that returns a failure, so a
  // load that fails here leaves the case already in the handle as it was.
  if (read_record_at(t, dba, &rec) != 0 || ndb_current_stamp(t, 0, &stamp) != 0) return CB_ERR_READ_LOCK;
  std::string comment = read_chunks(t, SET_CASE_COMMENT, dba);
  read_browse(t, rec.browse_dba, c.tbook, c.page, &c.browse);
  CaseTitleRec ct{};
  if (rec.title_dba && read_record_at(t, rec.title_dba, &ct) == 0) {
    ct.title[80] = 0;
  } else {
    // A failed read may have filled part of ct, so it is reset to an empty title and zero reserved
    // numbers.
    ct = CaseTitleRec{};
  }
  std::vector<uint16_t> actions, questions;
  std::vector<std::string> match, mismatch;
  std::string answers;
  add_keys(rec.action_keys, 10, actions);
  // The case record holds the first 10 action keys and the feature record the first 15 questions;
  // longer lists go on in member records of 42 actions or 21 questions. A case with 40 questions
  // and 60 actions has its questions split 15 + 21 + 4 and its actions 10 + 42 + 8. The pieces are
  // gathered here in that order.
  if (rec.feature_dba) {
    FeatureRec f{};
    if (read_record_at(t, rec.feature_dba, &f) == 0) {
      for (int i = 0; i < 15 && f.keys[i] != 0; ++i) {
        questions.push_back(f.keys[i]);
        match.push_back(number(f.q_match[i]));
        mismatch.push_back(number(f.q_mismatch[i]));
      }
      answers = read_chunks(t, SET_CASE_ANSWERS, rec.feature_dba);
      if (ndb_owner_from_address(t, 0, SET_CASE_QUESTIONS, rec.feature_dba) == 0)
        for (int r = ndb_member_first(t, 0, SET_CASE_QUESTIONS); r == 0; r = ndb_member_next(t, 0, SET_CASE_QUESTIONS)) {
          QuestionsRec q{};
          if (ndb_record_read(t, 0, &q) != 0) break;
          for (int i = 0; i < 21 && q.keys[i] != 0; ++i) {
            questions.push_back(q.keys[i]);
            match.push_back(number(q.q_match[i]));
            mismatch.push_back(number(q.q_mismatch[i]));
          }
        }
      if (ndb_owner_from_address(t, 0, SET_CASE_ACTIONS, rec.feature_dba) == 0)
        for (int r = ndb_member_first(t, 0, SET_CASE_ACTIONS); r == 0; r = ndb_member_next(t, 0, SET_CASE_ACTIONS)) {
          ActionsRec a{};
          if (ndb_record_read(t, 0, &a) != 0) break;
          add_keys(a.keys, 42, actions);
        }
    }
  }
  std::vector<std::string> action_names, question_names, action_titles, question_titles;
  // A key whose record is gone still gives its name but adds no title, so the title list can be
  // shorter than the name list. CBFLUSHRECORD refuses to store such a case, through
  // check_case_names.
  for (uint16_t k : actions) {
    action_names.push_back("Action" + number(k));
    if (ndb_key_find(t, 0, FLD_ACTION_ID, &k) == 0) {
      ActionRec a{};
      if (ndb_record_read(t, 0, &a) == 0) action_titles.push_back(title_of(t, a.title_dba, a.title, sizeof a.title));
    }
  }
  for (uint16_t k : questions) {
    question_names.push_back("Question" + number(k));
    if (ndb_key_find(t, 0, FLD_QUESTION_ID, &k) == 0) {
      QuestionRec q{};
      if (ndb_record_read(t, 0, &q) == 0)
        question_titles.push_back(title_of(t, q.title_dba, q.title, sizeof q.title));
    }
  }
  std::string texts[TX_COUNT];
  texts[TX_COMMENT] = comment;
  texts[TX_ANSWERS] = answers;
  texts[TX_MATCH] = join_lines(match);
  texts[TX_MISMATCH] = join_lines(mismatch);
  texts[TX_ACTION_NAMES] = join_lines(action_names);
  texts[TX_QUESTION_NAMES] = join_lines(question_names);
  texts[TX_ACTION_TITLES] = join_lines(action_titles);
  texts[TX_QUESTION_TITLES] = join_lines(question_titles);
  // The slots are replaced one and all, also by empty texts, so none keeps text from the case
  // loaded before.
  for (int i = 0; i < TX_COUNT; ++i) {
    block_free(c.texts[i]);
    c.texts[i] = block_text(texts[i]);
  }
  c.rec = rec;
  std::memcpy(c.title, ct.title, sizeof c.title);
  std::memcpy(c.reserved, ct.reserved, sizeof c.reserved);
  c.dba = dba;
  c.stamp = stamp;
  c.loaded = 1;
  c.dirty = 0;
  return 0;
}

// What questions and actions load alike: the record, its text, its browse
// entry and its title.
template <class Loaded>
int load_titled(NDB_TASK* t, NDB_ADDR dba, int32_t text_set, Loaded& x) {
  decltype(x.rec) rec;
  NDB_STAMP stamp = 0;
  // As in load_case, the stamp must be fetched before read_chunks moves the current record. A
  // failure here leaves the handle's old record untouched.
  if (read_record_at(t, dba, &rec) != 0 || ndb_current_stamp(t, 0, &stamp) != 0) return CB_ERR_READ_LOCK;
  std::string text = read_chunks(t, text_set, dba);
  read_browse(t, rec.browse_dba, x.tbook, x.page, &x.browse);
  put_text(x.title, sizeof x.title, title_of(t, rec.title_dba, rec.title, sizeof rec.title).c_str());
  block_free(x.text);
  x.text = block_text(text);
  x.rec = rec;
  x.dba = dba;
  x.stamp = stamp;
  x.loaded = 1;
  x.dirty = 0;
  return 0;
}

int load_question(CB_HANDLE h, NDB_ADDR dba) {
  LoadedQuestion& q = h->question;
  // load_titled does not touch the answers, so they are replaced here, and only after the question
  // itself was read. If that fails, the old question keeps its own answers.
  if (int st = load_titled(h->task, dba, SET_QUESTION_TEXT, q)) return st;
  std::string answers = read_chunks(h->task, SET_QUESTION_ANSWER, dba);
  block_free(q.answers);
  q.answers = block_text(answers);
  return 0;
}

int load_action(CB_HANDLE h, NDB_ADDR dba) { return load_titled(h->task, dba, SET_ACTION_TEXT, h->action); }

// Finds KEY of KIND and loads it: 0, CB_NOT_FOUND or a failure.
int find_and_load(CB_HANDLE h, int32_t key, int kind) {
  NDB_TASK* t = h->task;
  int st;
  if (kind == REC_CASE) {
    // Case numbers have 32 bits, question and action numbers 16. The search reads the key through
    // a pointer, so the variable must have the width of the key field.
    uint32_t k = static_cast<uint32_t>(key);
    if (k == 0 || ndb_key_find(t, 0, FLD_CASE_ID, &k) != 0) return CB_NOT_FOUND;
  } else {
    // Higher bits of the key are dropped: 65537 looks up number 1, while 65536 becomes 0 and is
    // not found.
    uint16_t k = static_cast<uint16_t>(key & 0xFFFF);
    if (k == 0 || ndb_key_find(t, 0, kind == REC_QUESTION ? FLD_QUESTION_ID : FLD_ACTION_ID, &k) != 0)
      return CB_NOT_FOUND;
  }
  NDB_ADDR dba = 0;
  // The key search leaves the found record current; the loaders want its address, because they
  // come back to it for its chunks.
  if ((st = ndb_current_address(t, 0, &dba)) != 0) return CB_ERR_READ_LOCK;
  if (kind == REC_CASE) return load_case(h, dba);
  if (kind == REC_QUESTION) return load_question(h, dba);
  return load_action(h, dba);
}

// ---- references ---------------------------------------------------------------

bool case_refers(NDB_TASK* t, const CaseRec& c, int kind, uint16_t key) {
  // The search goes from near to far: the ten action keys in the case record, the 15 questions in
  // the feature record, then the member records. The feature record has no action keys, so actions
  // go straight on to the members. Lists end at a zero key, so key 0 matches nothing.
  if (kind == REC_ACTION)
    for (int i = 0; i < 10 && c.action_keys[i]; ++i)
      if (c.action_keys[i] == key) return true;
  if (!c.feature_dba) return false;
  FeatureRec f{};
  if (read_record_at(t, c.feature_dba, &f) != 0) return false;
  if (kind == REC_QUESTION)
    for (int i = 0; i < 15 && f.keys[i]; ++i)
      if (f.keys[i] == key) return true;
  int32_t set = kind == REC_QUESTION ? SET_CASE_QUESTIONS : SET_CASE_ACTIONS;
  if (ndb_owner_from_address(t, 0, set, c.feature_dba) != 0) return false;
  for (int r = ndb_member_first(t, 0, set); r == 0; r = ndb_member_next(t, 0, set)) {
    if (kind == REC_QUESTION) {
      QuestionsRec q{};
      if (ndb_record_read(t, 0, &q) != 0) break;
      for (int i = 0; i < 21 && q.keys[i]; ++i)
        if (q.keys[i] == key) return true;
    } else {
      ActionsRec a{};
      if (ndb_record_read(t, 0, &a) != 0) break;
      for (int i = 0; i < 42 && a.keys[i]; ++i)
        if (a.keys[i] == key) return true;
    }
  }
  return false;
}

// Every case from the last CASE_ID to the first; true at the first reference.
bool referenced(NDB_TASK* t, int kind, uint16_t key) {
  // Cases are read one by one, so the answer for a question or action that is free costs a pass
  // over the whole case base.
  for (int r = ndb_key_last(t, 0, FLD_CASE_ID); r == 0; r = ndb_key_prev(t, 0, FLD_CASE_ID)) {
    NDB_ADDR dba = 0;
    CaseRec c{};
    if (ndb_current_address(t, 0, &dba) != 0 || ndb_record_read(t, 0, &c) != 0) break;
    if (case_refers(t, c, kind, key)) return true;
    ndb_set_current_address(t, 0, dba);  // the key walk goes on from this case
  }
  return false;
}

// ---- storing --------------------------------------------------------------------

// Next number of a counter of ROOT_REC (written back).
int next_number(NDB_TASK* t, int32_t field, uint32_t* out) {
  // The counter holds the last number given out: 41 is read, 42 is written back and returned. The
  // caller must hold the write lock, and the number is settled when its transaction commits.
  int st = ndb_record_first(t, 0, REC_ROOT);
  if (st) return st;
  if (field == FLD_NEXT_CASE) {
    uint32_t v = 0;
    if ((st = ndb_field_read(t, 0, field, &v)) != 0) return st;
    if (v == 0xFFFFFFFFu) return NDB_ERR_FULL;
    ++v;
    if ((st = ndb_field_write(t, 0, field, &v)) != 0) return st;
    *out = v;
  } else {
    uint16_t v = 0;
    if ((st = ndb_field_read(t, 0, field, &v)) != 0) return st;
    if (v == 0xFFFF) return NDB_ERR_FULL;  // the next number would be 0, which names no record
    ++v;
    if ((st = ndb_field_write(t, 0, field, &v)) != 0) return st;
    *out = v;
  }
  return 0;
}

// Title of a question or action: short ones in the record, long ones in a TITLE_REC.
int store_title(NDB_TASK* t, const char* title, char* short_field, size_t short_width, uint32_t* title_dba) {
  int st = 0;
  // With a width of 32, a title of up to 31 characters goes into the record and a longer one into
  // a TITLE_REC. A title that has become short again also loses its TITLE_REC, because title_of
  // would go on preferring it.
  if (std::strlen(title) <= short_width - 1) {
    put_text(short_field, short_width, title);
    if (*title_dba) {
      if ((st = ndb_set_current_address(t, 0, *title_dba)) == 0) st = ndb_record_delete(t, 0);
      *title_dba = 0;
    }
    return st;
  }
  TitleRec tr{};
  put_text(tr.text, sizeof tr.text, title);
  // An existing title record is overwritten in place, so the address held by the question or
  // action stays good.
  if (*title_dba) {
    if ((st = ndb_set_current_address(t, 0, *title_dba)) == 0) st = ndb_record_write(t, 0, &tr);
    return st;
  }
  // The new record is current right after its creation, which is the moment to learn its address.
  // The caller must put that address into the owning record, or the title can't be found again.
  if ((st = ndb_record_create(t, 0, REC_TITLE, &tr)) != 0) return st;
  NDB_ADDR a = 0;
  st = ndb_current_address(t, 0, &a);
  *title_dba = a;
  return st;
}

int store_browse(NDB_TASK* t, const char* tbook, const char* page, int8_t browse, uint32_t* browse_dba) {
  int st = 0;
  // tbook alone decides whether an entry exists. When it is empty, the page and the browse value
  // are not stored, and an entry already there is deleted. The changed address goes back through
  // browse_dba, for the caller to put into the owning record.
  if (*tbook) {
    BrowseRec b{};
    put_text(b.tbook, sizeof b.tbook, tbook);
    put_text(b.page, sizeof b.page, page);
    b.browse = browse;
    if (*browse_dba) {
      if ((st = ndb_set_current_address(t, 0, *browse_dba)) == 0) st = ndb_record_write(t, 0, &b);
      return st;
    }
    if ((st = ndb_record_create(t, 0, REC_BROWSE, &b)) != 0) return st;
    NDB_ADDR a = 0;
    st = ndb_current_address(t, 0, &a);
    *browse_dba = a;
    return st;
  }
  if (*browse_dba) {
    if ((st = ndb_set_current_address(t, 0, *browse_dba)) == 0) st = ndb_record_delete(t, 0);
    *browse_dba = 0;
  }
  return st;
}

int finish_store(NDB_TASK* t, NDB_ADDR dba, const void* rec, NDB_STAMP* stamp) {
  // Storing titles, chunks and browse entries has moved the current record, so it is set again
  // before the write. The stamp is read after the write; with the old one, the handle's next flush
  // would take its own change for another user's.
  int st = ndb_set_current_address(t, 0, dba);
  if (st == 0) st = ndb_record_write(t, 0, rec);
  if (st == 0) st = ndb_current_stamp(t, 0, stamp);
  return st;
}

// Where a question's or an action's common fields sit in its dirty mask.
struct TitledLayout {
  // Masks 2, 4, 8 and 16 mean title, text, tbook and page for questions and actions alike, and
  // store_titled uses them directly. The four bits here differ between the two kinds.
  uint32_t creation, last_update, author, browse;
  // Longest title that stays in the record, without its terminator; store_titled adds 1 to get the
  // field's width.
  size_t short_title;
  int32_t text_set, text_record;
};

// Stores what questions and actions have alike (the dates, the author,
// the title, the text and the browse entry); own(cur, dirty) adds the
// record's own fields and texts after its text.
template <class Loaded, class Own>
int store_titled(NDB_TASK* t, Loaded& x, const TitledLayout& l, Own own) {
  decltype(x.rec) cur;
  // The stored record is read afresh and the fields marked dirty are laid over it, so what another
  // user changed in the unmarked fields is kept.
  int st = read_record_at(t, x.dba, &cur);
  if (st) return st;
  ndb_set_reference_stamp(t, 0, x.stamp);
  const uint32_t d = x.dirty;
  if (d & l.creation) cur.creation = x.rec.creation;
  if (d & l.author) cur.author = x.rec.author;
  // A store moves the date to now, unless the host has written the date itself.
  cur.last_update = (d & l.last_update) ? x.rec.last_update : now_seconds();
  if (d & lo(2)) {
    // The address is a packed field, which must not be pointed at, so it travels through a local
    // and back.
    uint32_t dba_ = cur.title_dba;
    st = store_title(t, x.title, cur.title, l.short_title + 1, &dba_);
    cur.title_dba = dba_;
  }
  if (st == 0 && (d & lo(4))) st = write_chunks(t, l.text_set, l.text_record, x.dba, text_or_empty(x.text));
  if (st == 0) st = own(cur, d);
  // tbook, page and browse share one entry, so a change to one of them writes the three from the
  // handle.
  if (st == 0 && (d & (lo(8) | lo(16) | l.browse))) {
    uint32_t dba_ = cur.browse_dba;
    st = store_browse(t, x.tbook, x.page, x.browse, &dba_);
    cur.browse_dba = dba_;
  }
  if (st == 0) st = finish_store(t, x.dba, &cur, &x.stamp);
  // On a failure the handle keeps its dirty bits, so the edits are not forgotten. The record and
  // the mask are renewed together once the write has succeeded.
  if (st) return st;
  x.rec = cur;
  x.dirty = 0;
  return 0;
}

int store_question(CB_HANDLE h) {
  NDB_TASK* t = h->task;
  LoadedQuestion& q = h->question;
  // These bits must match question_field: 2048 creation, 4096 last_update, 8192 author, 16384
  // browse.
  const TitledLayout layout{lo(2048), lo(4096), lo(8192), lo(16384), kQuestionShortTitle, SET_QUESTION_TEXT,
                            REC_QUESTION_TEXT};
  // This part covers the fields an action does not have. The answers are a chunk text of their own
  // and are rewritten when bit 32 is set; otherwise 0 lets store_titled go on.
  return store_titled(t, q, layout, [&](QuestionRec& cur, uint32_t d) {
    if (d & lo(64)) cur.match = q.rec.match;
    if (d & lo(128)) cur.mismatch = q.rec.mismatch;
    if (d & lo(256)) cur.type = q.rec.type;
    if (d & lo(512)) cur.numeric_min = q.rec.numeric_min;
    if (d & lo(1024)) cur.numeric_max = q.rec.numeric_max;
    if (!(d & lo(32))) return 0;
    return write_chunks(t, SET_QUESTION_ANSWER, REC_QUESTION_ANSWER, q.dba, text_or_empty(q.answers));
  });
}

int store_action(CB_HANDLE h) {
  // For an action, masks 32 to 256 name the dates, the author and browse, where a question has its
  // answers, weights and type. An action has no further fields, so the last callable has nothing
  // to add.
  const TitledLayout layout{lo(32), lo(64), lo(128), lo(256), kActionShortTitle, SET_ACTION_TEXT, REC_ACTION_TEXT};
  return store_titled(h->task, h->action, layout, [](ActionRec&, uint32_t) { return 0; });
}

// The question and action names of the case all name existing records.
int16_t check_case_names(CB_HANDLE h) {
  NDB_TASK* t = h->task;
  // Both lists are checked even when they were not edited, since a question or action may have
  // been deleted after the case was loaded. Questions come first, so a case that lacks both kinds
  // reports CB_ERR_NO_QUESTION.
  for (const std::string& n : split_list(h->cas.texts[TX_QUESTION_NAMES])) {
    // A name that gives key 0 is refused without a search, as 0 names no record.
    uint16_t k = static_cast<uint16_t>(name_key(n.c_str()));
    if (k == 0 || ndb_key_find(t, 0, FLD_QUESTION_ID, &k) != 0) return CB_ERR_NO_QUESTION;
  }
  for (const std::string& n : split_list(h->cas.texts[TX_ACTION_NAMES])) {
    uint16_t k = static_cast<uint16_t>(name_key(n.c_str()));
    if (k == 0 || ndb_key_find(t, 0, FLD_ACTION_ID, &k) != 0) return CB_ERR_NO_ACTION;
  }
  return 0;
}

int store_case(CB_HANDLE h) {
  NDB_TASK* t = h->task;
  LoadedCase& c = h->cas;
  CaseRec cur;
  // The stored case is read afresh for merging, as in store_titled. The bits tested below are
  // those of case_field, and a mark without a test here would be cleared without storing anything.
  int st = read_record_at(t, c.dba, &cur);
  if (st) return st;
  ndb_set_reference_stamp(t, 0, c.stamp);
  const uint32_t d = c.dirty;
  if (d & hi(2)) st = write_chunks(t, SET_CASE_COMMENT, REC_COMMENT, c.dba, text_or_empty(c.texts[TX_COMMENT]));
  if (st) return st;
  if (d & lo(64)) cur.author = c.rec.author;
  if (d & lo(16)) cur.creation = c.rec.creation;
  cur.last_update = (d & lo(32)) ? c.rec.last_update : now_seconds();
  if (d & lo(2048)) cur.type = c.rec.type;
  if (d & lo(128)) cur.calls = c.rec.calls;
  if (d & lo(256)) cur.references = c.rec.references;
  if (d & lo(512)) cur.correct_references = c.rec.correct_references;
  if (d & lo(1024)) cur.last_used = c.rec.last_used;
  // The title and the three reserved numbers share one record, so a change to one of them writes
  // the four together.
  if (d & (lo(2) | hi(32) | hi(64) | hi(128))) {
    CaseTitleRec ct{};
    put_text(ct.title, sizeof ct.title, c.title);
    std::memcpy(ct.reserved, c.reserved, sizeof ct.reserved);
    if (cur.title_dba) {
      if ((st = ndb_set_current_address(t, 0, cur.title_dba)) == 0) st = ndb_record_write(t, 0, &ct);
    } else if ((st = ndb_record_create(t, 0, REC_CASE_TITLE, &ct)) == 0) {
      NDB_ADDR a = 0;
      // A title record just created is current now; its address reaches the stored case through
      // cur in finish_store at the end.
      st = ndb_current_address(t, 0, &a);
      cur.title_dba = a;
    }
    if (st) return st;
  }
  if (d & (lo(4) | lo(8) | hi(16))) {
    uint32_t dba_ = cur.browse_dba;
    if ((st = store_browse(t, c.tbook, c.page, c.browse, &dba_)) != 0) return st;
    cur.browse_dba = dba_;
  }
  // Question keys, weights, answers and the overflow lists hang on the feature record. A case
  // without one gets it here, even when none of these changed, so the steps below can rely on its
  // address.
  FeatureRec f{};
  if (cur.feature_dba) {
    if ((st = read_record_at(t, cur.feature_dba, &f)) != 0) return st;
  } else {
    if ((st = ndb_record_create(t, 0, REC_FEATURE, &f)) != 0) return st;
    NDB_ADDR a = 0;
    if ((st = ndb_current_address(t, 0, &a)) != 0) return st;
    cur.feature_dba = a;
  }
  if (d & hi(4)) {
    std::vector<std::string> names = split_list(c.texts[TX_ACTION_NAMES]);
    // Old keys are cleared and old member records deleted before the new ones are made, so a
    // shorter list leaves nothing of the longer one behind.
    std::memset(cur.action_keys, 0, sizeof cur.action_keys);
    for (size_t i = 0; i < names.size() && i < 10; ++i)
      cur.action_keys[i] = static_cast<uint16_t>(name_key(names[i].c_str()));
    if ((st = delete_members(t, SET_CASE_ACTIONS, cur.feature_dba)) != 0) return st;
    // The first 10 keys are in the case record by now. With 60 names this loop runs for i = 10 (42
    // keys) and i = 52 (8 keys); with 10 or fewer it makes no record.
    for (size_t i = 10; i < names.size(); i += 42) {
      ActionsRec a{};
      for (size_t j = 0; j < 42 && i + j < names.size(); ++j)
        a.keys[j] = static_cast<uint16_t>(name_key(names[i + j].c_str()));
      if ((st = ndb_record_create(t, 0, REC_ACTIONS, &a)) != 0) return st;
      // The connect joins the current record to the set's current owner, so the feature record is
      // made the owner after the new record was created and before it is connected.
      if ((st = ndb_owner_from_address(t, 0, SET_CASE_ACTIONS, cur.feature_dba)) != 0) return st;
      if ((st = ndb_connect(t, 0, SET_CASE_ACTIONS)) != 0) return st;
    }
  }
  // A change to the question names, the answers or one of the weight lists rewrites the four
  // together. A question's key and its two weights sit at the same index of the same record, so a
  // new order of names must move the weights too.
  if (d & (hi(8) | lo(16384) | lo(32768) | hi(1))) {
    std::vector<std::string> names = split_list(c.texts[TX_QUESTION_NAMES]);
    std::vector<std::string> match = split_list(c.texts[TX_MATCH]);
    std::vector<std::string> mismatch = split_list(c.texts[TX_MISMATCH]);
    // Questions beyond the end of a weight list get weight 0, and so does a line that does not
    // start with a number.
    auto weight = [](const std::vector<std::string>& w, size_t i) {
      return static_cast<int8_t>(i < w.size() ? std::atoi(w[i].c_str()) : 0);
    };
    std::memset(f.keys, 0, sizeof f.keys);
    std::memset(f.q_match, 0, sizeof f.q_match);
    std::memset(f.q_mismatch, 0, sizeof f.q_mismatch);
    for (size_t i = 0; i < names.size() && i < 15; ++i) {
      f.keys[i] = static_cast<uint16_t>(name_key(names[i].c_str()));
      f.q_match[i] = weight(match, i);
      f.q_mismatch[i] = weight(mismatch, i);
    }
    if ((st = delete_members(t, SET_CASE_QUESTIONS, cur.feature_dba)) != 0) return st;
    // With 40 questions, indexes 0 to 14 are in f already; this loop makes one record from index
    // 15 with 21 keys and one from index 36 with the last 4. The weights are taken at the same
    // index i + j as the name.
    for (size_t i = 15; i < names.size(); i += 21) {
      QuestionsRec q{};
      for (size_t j = 0; j < 21 && i + j < names.size(); ++j) {
        q.keys[j] = static_cast<uint16_t>(name_key(names[i + j].c_str()));
        q.q_match[j] = weight(match, i + j);
        q.q_mismatch[j] = weight(mismatch, i + j);
      }
      if ((st = ndb_record_create(t, 0, REC_QUESTIONS, &q)) != 0) return st;
      if ((st = ndb_owner_from_address(t, 0, SET_CASE_QUESTIONS, cur.feature_dba)) != 0) return st;
      if ((st = ndb_connect(t, 0, SET_CASE_QUESTIONS)) != 0) return st;
    }
    st = write_chunks(t, SET_CASE_ANSWERS, REC_ANSWERS, cur.feature_dba, text_or_empty(c.texts[TX_ANSWERS]));
    if (st) return st;
  }
  // f is written after its keys and weights are set. The case itself comes last, so that the stamp
  // kept in the handle is the one after this store's own changes.
  if ((st = ndb_set_current_address(t, 0, cur.feature_dba)) != 0 || (st = ndb_record_write(t, 0, &f)) != 0) return st;
  if ((st = finish_store(t, c.dba, &cur, &c.stamp)) != 0) return st;
  c.rec = cur;
  c.dirty = 0;
  return 0;
}

// A record deleted by another user made again under a new number.
int recreate(CB_HANDLE h, int kind) {
  // This gives the handle's record a new number, address and stamp but makes just the bare record.
  // The caller must run store afterwards to write its title, texts and lists.
  NDB_TASK* t = h->task;
  uint32_t now = now_seconds();
  uint32_t key = 0;
  int st;
  NDB_ADDR dba = 0;
  if (kind == REC_CASE) {
    LoadedCase& c = h->cas;
    if ((st = next_number(t, FLD_NEXT_CASE, &key)) != 0) return st;
    c.rec.id = key;
    c.rec.creation = c.rec.last_update = c.rec.last_used = now;
    // The old title, browse and feature records went with the deleted case. With their addresses
    // at 0, store_case makes new ones instead of writing to places that are gone.
    c.rec.title_dba = c.rec.browse_dba = c.rec.feature_dba = 0;
    if ((st = ndb_record_create(t, 0, REC_CASE, &c.rec)) != 0) return st;
    if ((st = ndb_current_address(t, 0, &dba)) != 0 || (st = ndb_current_stamp(t, 0, &c.stamp)) != 0) return st;
    c.dba = dba;
    // With all bits set, the store that follows writes everything the handle holds, edited or not,
    // since the new record has none of it yet.
    c.dirty = 0xFFFFFFFFu;
  } else if (kind == REC_QUESTION) {
    LoadedQuestion& q = h->question;
    if ((st = next_number(t, FLD_NEXT_QUESTION, &key)) != 0) return st;
    // next_number stops at 65535 for this counter, so the cut to 16 bits loses nothing.
    q.rec.id = static_cast<uint16_t>(key);
    q.rec.creation = q.rec.last_update = now;
    q.rec.title_dba = q.rec.browse_dba = 0;
    if ((st = ndb_record_create(t, 0, REC_QUESTION, &q.rec)) != 0) return st;
    if ((st = ndb_current_address(t, 0, &dba)) != 0 || (st = ndb_current_stamp(t, 0, &q.stamp)) != 0) return st;
    q.dba = dba;
    // Question and action masks use just the low 16 bits.
    q.dirty = 0xFFFF;
  } else {
    LoadedAction& a = h->action;
    if ((st = next_number(t, FLD_NEXT_ACTION, &key)) != 0) return st;
    a.rec.id = static_cast<uint16_t>(key);
    a.rec.creation = a.rec.last_update = now;
    a.rec.title_dba = a.rec.browse_dba = 0;
    if ((st = ndb_record_create(t, 0, REC_ACTION, &a.rec)) != 0) return st;
    if ((st = ndb_current_address(t, 0, &dba)) != 0 || (st = ndb_current_stamp(t, 0, &a.stamp)) != 0) return st;
    a.dba = dba;
    a.dirty = 0xFFFF;
  }
  return 0;
}

struct RecordState {
  // A pointer, so that flush and delete can change the flag in the handle. The address and the
  // stamp are copies and do not follow a later recreate.
  int16_t* loaded;
  NDB_ADDR dba;
  NDB_STAMP stamp;
};

RecordState state_of(CB_HANDLE h, int kind) {
  if (kind == REC_CASE) return {&h->cas.loaded, h->cas.dba, h->cas.stamp};
  if (kind == REC_QUESTION) return {&h->question.loaded, h->question.dba, h->question.stamp};
  return {&h->action.loaded, h->action.dba, h->action.stamp};
}

int store(CB_HANDLE h, int kind) {
  if (kind == REC_CASE) return store_case(h);
  if (kind == REC_QUESTION) return store_question(h);
  return store_action(h);
}

// Removes a case, question or action with all it owns.
int delete_stored(NDB_TASK* t, int kind, NDB_ADDR dba) {
  // What the record owns is deleted first, while its addresses and sets can still be reached, and
  // the record itself goes last. An address of 0 means there is no such part and is passed over.
  int st;
  if (kind == REC_CASE) {
    CaseRec c;
    if ((st = read_record_at(t, dba, &c)) != 0) return st;
    for (NDB_ADDR a : {c.title_dba, c.browse_dba})
      if (a && ((st = ndb_set_current_address(t, 0, a)) != 0 || (st = ndb_record_delete(t, 0)) != 0)) return st;
    if ((st = delete_members(t, SET_CASE_COMMENT, dba)) != 0) return st;
    // The overflow lists and the answers are members under the feature record, so they are removed
    // through it before it is deleted.
    if (c.feature_dba) {
      for (int32_t set : {SET_CASE_QUESTIONS, SET_CASE_ANSWERS, SET_CASE_ACTIONS})
        if ((st = delete_members(t, set, c.feature_dba)) != 0) return st;
      if ((st = ndb_set_current_address(t, 0, c.feature_dba)) != 0 || (st = ndb_record_delete(t, 0)) != 0) return st;
    }
  } else if (kind == REC_QUESTION) {
    QuestionRec q;
    if ((st = read_record_at(t, dba, &q)) != 0) return st;
    for (NDB_ADDR a : {q.title_dba, q.browse_dba})
      if (a && ((st = ndb_set_current_address(t, 0, a)) != 0 || (st = ndb_record_delete(t, 0)) != 0)) return st;
    if ((st = delete_members(t, SET_QUESTION_TEXT, dba)) != 0) return st;
    if ((st = delete_members(t, SET_QUESTION_ANSWER, dba)) != 0) return st;
  } else {
    ActionRec a;
    if ((st = read_record_at(t, dba, &a)) != 0) return st;
    for (NDB_ADDR x : {a.title_dba, a.browse_dba})
      if (x && ((st = ndb_set_current_address(t, 0, x)) != 0 || (st = ndb_record_delete(t, 0)) != 0)) return st;
    if ((st = delete_members(t, SET_ACTION_TEXT, dba)) != 0) return st;
  }
  // The deletions above have moved the current record, and ndb_record_delete works on the current
  // one.
  if ((st = ndb_set_current_address(t, 0, dba)) != 0) return st;
  return ndb_record_delete(t, 0);
}

// ---- field access ------------------------------------------------------------------

int16_t read_settings_field(CB_HANDLE h, void* buf, uint32_t mask) {
  const RootRec& r = h->root;
  // The mask must equal one of these values; two bits together match no case and give
  // CB_ERR_FIELD. The buffer must be as large as the field asked for.
  switch (mask) {
    case lo(1): GET(buf, r.version); break;
    case lo(2): GET(buf, r.next_case); break;
    case lo(4): GET(buf, r.next_question); break;
    case lo(8): GET(buf, r.next_action); break;
    case lo(16): GET(buf, r.threshold); break;
    case lo(32): GET(buf, r.minutility); break;
    case lo(64): GET(buf, r.matches); break;
    case lo(128): GET(buf, r.scoring); break;
    case lo(256): GET(buf, r.cleaning); break;
    case lo(512): GET(buf, r.total_calls); break;
    case lo(1024): GET(buf, r.search_index_stamp); break;
    case lo(2048): GET(buf, r.description_weight); break;
    case lo(4096): GET(buf, r.absence_weight); break;
    case lo(8192): GET(buf, r.question_match_weight); break;
    case lo(16384): GET(buf, r.question_mismatch_weight); break;
    case lo(32768): GET(buf, r.search_threshold); break;
    // strnlen stops at the field's end if the text fills it. What comes out is the stored form of
    // the password, not what was typed.
    case hi(1): copy_out_text(buf, std::string(r.search_pw, strnlen(r.search_pw, sizeof r.search_pw)).c_str()); break;
    case hi(2): copy_out_text(buf, std::string(r.maint_pw, strnlen(r.maint_pw, sizeof r.maint_pw)).c_str()); break;
    case hi(4): GET(buf, r.unresolved_sink); break;
    case hi(8): GET(buf, r.unresolved_format); break;
    case hi(16):
      copy_out_text(buf, std::string(h->root2.unresolved_file, strnlen(h->root2.unresolved_file, 48)).c_str());
      break;
    case hi(32): GET(buf, r.maint_index_stamp); break;
    default: return CB_ERR_FIELD;
  }
  return 0;
}

int16_t write_settings_field(CB_HANDLE h, const void* v, uint32_t mask) {
  RootRec& r = h->root;
  // The value must have the type named in value_of, such as one byte for a weight and four for an
  // index stamp; a pointer to a narrower number would be read past its end.
  switch (mask) {
    case lo(16): r.threshold = value_of<int16_t>(v); break;
    case lo(32): r.minutility = value_of<int16_t>(v); break;
    case lo(64): r.matches = value_of<uint16_t>(v); break;
    case lo(128): r.scoring = value_of<uint16_t>(v); break;
    case lo(256): r.cleaning = value_of<uint16_t>(v); break;
    case lo(512): r.total_calls = value_of<uint32_t>(v); break;
    case lo(1024): r.search_index_stamp = value_of<uint32_t>(v); break;
    case lo(2048): r.description_weight = value_of<int8_t>(v); break;
    case lo(4096): r.absence_weight = value_of<int8_t>(v); break;
    case lo(8192): r.question_match_weight = value_of<int8_t>(v); break;
    case lo(16384): r.question_mismatch_weight = value_of<int8_t>(v); break;
    case lo(32768): r.search_threshold = value_of<int16_t>(v); break;
    // A password is kept as its salted digest, never as typed.
    case hi(1): put_text(r.search_pw, kPasswordMax + 1, password_form(cut(static_cast<const char*>(v), kPasswordMax).c_str()).c_str()); break;
    // The typed password is cut to 32 characters before the digest is made, so characters after
    // the 32nd make no difference.
    case hi(2): put_text(r.maint_pw, kPasswordMax + 1, password_form(cut(static_cast<const char*>(v), kPasswordMax).c_str()).c_str()); break;
    case hi(4): r.unresolved_sink = value_of<int8_t>(v); break;
    case hi(8): r.unresolved_format = value_of<int8_t>(v); break;
    case hi(16): put_text(h->root2.unresolved_file, sizeof h->root2.unresolved_file, static_cast<const char*>(v)); break;
    case hi(32): r.maint_index_stamp = value_of<uint32_t>(v); break;
    default: return CB_ERR_FIELD;  // the counters and VERSION are the library's own
  }
  // An accepted write marks the setting even when the value is unchanged. Fields of cases,
  // questions and actions are compared first and marked on a real change.
  h->settings_dirty |= mask;
  return 0;
}

// One field of a loaded case, question or action, as its mask names it: a
// number copied by value, a fixed-width text, or a text block.
struct FieldRef {
  // kNone is what an unknown mask gives; reading or writing such a field ends in CB_ERR_FIELD.
  enum Kind { kNone, kValue, kFloat, kText, kBlock } kind = kNone;
  char* at = nullptr;  // the value, the text, or the block's pointer
  size_t size = 0;     // the value's size or the text's width
  bool writable = true;
};

// Record fields are packed: they are reached by offset, never through
// typed pointers.
#define VALUE_FIELD(rec, member, ...) \
  FieldRef { FieldRef::kValue, reinterpret_cast<char*>(&(rec)) + offsetof(decltype(rec), member), sizeof((rec).member), ##__VA_ARGS__ }
// Floats have a kind of their own so that write_field can compare them with a tolerance instead of
// byte by byte.
#define FLOAT_FIELD(rec, member) \
  FieldRef { FieldRef::kFloat, reinterpret_cast<char*>(&(rec)) + offsetof(decltype(rec), member), sizeof(float) }
FieldRef text_field(char* text, size_t width) { return {FieldRef::kText, text, width}; }
// This holds the address of the handle's pointer rather than of the text, because a write replaces
// the block and must leave the new pointer in the handle.
FieldRef block_field(char*& block, bool writable = true) {
  return {FieldRef::kBlock, reinterpret_cast<char*>(&block), sizeof block, writable};
}
FieldRef value_field(void* field, size_t size) { return {FieldRef::kValue, static_cast<char*>(field), size}; }

FieldRef case_field(LoadedCase& c, uint32_t mask) {
  // These are the bits that store_case tests. A new field needs its bit handled there as well, or
  // a write would be marked and never reach the database.
  switch (mask) {
    case lo(1): return VALUE_FIELD(c.rec, id, false);  // CASE_ID is read only
    case lo(2): return text_field(c.title, sizeof c.title);
    case lo(4): return text_field(c.tbook, sizeof c.tbook);
    case lo(8): return text_field(c.page, sizeof c.page);
    case lo(16): return VALUE_FIELD(c.rec, creation);
    case lo(32): return VALUE_FIELD(c.rec, last_update);
    case lo(64): return VALUE_FIELD(c.rec, author);
    case lo(128): return VALUE_FIELD(c.rec, calls);
    case lo(256): return VALUE_FIELD(c.rec, references);
    case lo(512): return VALUE_FIELD(c.rec, correct_references);
    case lo(1024): return VALUE_FIELD(c.rec, last_used);
    case lo(2048): return VALUE_FIELD(c.rec, type);
    case lo(4096): return block_field(c.texts[TX_ACTION_TITLES], false);  // the title lists are read only
    case lo(8192): return block_field(c.texts[TX_QUESTION_TITLES], false);
    case lo(16384): return block_field(c.texts[TX_ANSWERS]);
    case lo(32768): return block_field(c.texts[TX_MATCH]);
    case hi(1): return block_field(c.texts[TX_MISMATCH]);
    case hi(2): return block_field(c.texts[TX_COMMENT]);
    case hi(4): return block_field(c.texts[TX_ACTION_NAMES]);
    case hi(8): return block_field(c.texts[TX_QUESTION_NAMES]);
    // browse and the reserved numbers are members of the handle outside the packed case record, so
    // they are pointed at directly.
    case hi(16): return value_field(&c.browse, sizeof c.browse);
    case hi(32): return value_field(&c.reserved[0], sizeof c.reserved[0]);
    case hi(64): return value_field(&c.reserved[1], sizeof c.reserved[1]);
    case hi(128): return value_field(&c.reserved[2], sizeof c.reserved[2]);
    default: return {};
  }
}

FieldRef question_field(LoadedQuestion& q, uint32_t mask) {
  // Masks 2 to 16 must keep the places they have in action_field, which store_titled relies on.
  // From 32 up the two kinds differ, and the layout in store_question has to follow.
  switch (mask) {
    case lo(1): return VALUE_FIELD(q.rec, id, false);
    case lo(2): return text_field(q.title, sizeof q.title);
    case lo(4): return block_field(q.text);
    case lo(8): return text_field(q.tbook, sizeof q.tbook);
    case lo(16): return text_field(q.page, sizeof q.page);
    case lo(32): return block_field(q.answers);
    case lo(64): return VALUE_FIELD(q.rec, match);
    case lo(128): return VALUE_FIELD(q.rec, mismatch);
    case lo(256): return VALUE_FIELD(q.rec, type);
    case lo(512): return FLOAT_FIELD(q.rec, numeric_min);
    case lo(1024): return FLOAT_FIELD(q.rec, numeric_max);
    case lo(2048): return VALUE_FIELD(q.rec, creation);
    case lo(4096): return VALUE_FIELD(q.rec, last_update);
    case lo(8192): return VALUE_FIELD(q.rec, author);
    case lo(16384): return value_field(&q.browse, sizeof q.browse);
    default: return {};
  }
}

FieldRef action_field(LoadedAction& a, uint32_t mask) {
  switch (mask) {
    // The number is read only because cases name the action by it.
    case lo(1): return VALUE_FIELD(a.rec, id, false);
    case lo(2): return text_field(a.title, sizeof a.title);
    case lo(4): return block_field(a.text);
    case lo(8): return text_field(a.tbook, sizeof a.tbook);
    case lo(16): return text_field(a.page, sizeof a.page);
    case lo(32): return VALUE_FIELD(a.rec, creation);
    case lo(64): return VALUE_FIELD(a.rec, last_update);
    case lo(128): return VALUE_FIELD(a.rec, author);
    case lo(256): return value_field(&a.browse, sizeof a.browse);
    default: return {};
  }
}

#undef VALUE_FIELD
#undef FLOAT_FIELD

const char* block_of(const FieldRef& f) {
  char* block;
  // The field's address leads to the bytes of a pointer, not to text, so the pointer is copied out
  // first.
  std::memcpy(&block, f.at, sizeof block);
  return block;
}

int16_t read_field(const FieldRef& f, void* buf) {
  switch (f.kind) {
    case FieldRef::kValue:
    case FieldRef::kFloat: std::memcpy(buf, f.at, f.size); return 0;
    case FieldRef::kText: copy_out_text(buf, f.at); return 0;
    // A block that was never set is null and is read as an empty text.
    case FieldRef::kBlock: copy_out_text(buf, block_of(f)); return 0;
    default: return CB_ERR_FIELD;
  }
}

// A changed field sets its bit in the record's dirty mask; floats count as
// changed when they are at least 0.001 apart.
int16_t write_field(const FieldRef& f, const void* v, uint32_t mask, uint32_t& dirty) {
  // A read-only field is refused whatever the value is. An unknown mask counts as writable, passes
  // here and is refused by the default case.
  if (!f.writable) return CB_ERR_FIELD;
  switch (f.kind) {
    case FieldRef::kValue:
      // An equal value sets no bit, so a later flush leaves the field alone and does not overwrite
      // what another user may have put there.
      if (std::memcmp(f.at, v, f.size) != 0) {
        std::memcpy(f.at, v, f.size);
        dirty |= mask;
      }
      return 0;
    case FieldRef::kFloat: {
      float old_value, new_value;
      std::memcpy(&old_value, f.at, sizeof old_value);
      std::memcpy(&new_value, v, sizeof new_value);
      // Going from 5.0 to 5.0004 is dropped and the old value stays, while 5.01 is stored. A NaN
      // is not stored, since its comparison gives false.
      if (std::fabs(static_cast<double>(new_value) - static_cast<double>(old_value)) >= 0.001) {
        std::memcpy(f.at, &new_value, sizeof new_value);
        dirty |= mask;
      }
      return 0;
    }
    case FieldRef::kText: change_text(f.at, f.size, v, mask, dirty); return 0;
    case FieldRef::kBlock: {
      // change_block works on a local copy of the pointer. Without the copy back, the handle would
      // go on pointing to the freed block.
      char* block;
      std::memcpy(&block, f.at, sizeof block);
      change_block(block, v, mask, dirty);
      std::memcpy(f.at, &block, sizeof block);
      return 0;
    }
    default: return CB_ERR_FIELD;
  }
}

// The field of a loaded record of the kind (case, question or action).
FieldRef record_field(CB_HANDLE h, int kind, uint32_t mask) {
  switch (kind) {
    case REC_CASE: return case_field(h->cas, mask);
    // The high half is ignored for questions and actions, so 0x10002 names the title just as 2
    // does. CBWRITEFIELD cuts the mask in the same way before the dirty bit is set.
    case REC_QUESTION: return question_field(h->question, mask & 0xFFFF);
    default: return action_field(h->action, mask & 0xFFFF);
  }
}

uint32_t& record_dirty(CB_HANDLE h, int kind) {
  // Settings have their own settings_dirty and must not come here: a kind other than case or
  // question is taken for an action.
  switch (kind) {
    case REC_CASE: return h->cas.dirty;
    case REC_QUESTION: return h->question.dirty;
    default: return h->action.dirty;
  }
}

bool record_loaded(CB_HANDLE h, int kind) {
  // REC_SCHEMA has no flag and would be answered with the action's, so callers deal with it before
  // they ask.
  switch (kind) {
    case REC_ROOT: return h->settings_loaded;
    case REC_CASE: return h->cas.loaded;
    case REC_QUESTION: return h->question.loaded;
    default: return h->action.loaded;
  }
}

// Creates the new record R of KIND and makes it the handle's loaded one,
// with empty titles and browse entry; the caller empties its texts.
template <class Rec, class Loaded>
int create_loaded(NDB_TASK* t, int kind, const Rec& r, Loaded& x) {
  NDB_ADDR dba = 0;
  NDB_STAMP stamp = 0;
  // The address and the stamp are asked for while the new record is current. The handle changes
  // after the three calls have succeeded, so a failure keeps the record that was loaded before.
  int st = ndb_record_create(t, 0, kind, &r);
  if (st == 0) st = ndb_current_address(t, 0, &dba);
  if (st == 0) st = ndb_current_stamp(t, 0, &stamp);
  if (st != 0) return st;
  x.rec = r;
  x.title[0] = x.tbook[0] = x.page[0] = 0;
  x.browse = 0;
  x.dba = dba;
  x.stamp = stamp;
  x.loaded = 1;
  x.dirty = 0;
  return 0;
}

// The settings and the schema text are loaded whole by any find.
bool load_whole(CB_HANDLE h, int kind) {
  // The result true tells the caller that the kind was dealt with here; the key the host passed
  // plays no part then.
  if (kind == REC_ROOT) load_settings(h);
  if (kind == REC_SCHEMA) load_schema(h);
  return kind == REC_ROOT || kind == REC_SCHEMA;
}

}  // namespace

namespace pelm {

std::string record_title(NDB_TASK* t, NDB_ADDR title_dba, const char* short_title, size_t width) {
  return title_of(t, title_dba, short_title, width);
}

int load_record(CB_HANDLE h, int kind, NDB_ADDR dba) {
  // This loads by address, for callers that already know where the record is. It opens no
  // transaction and takes no lock, which is left to the caller. A kind other than case or question
  // is loaded as an action.
  if (kind == REC_CASE) return load_case(h, dba);
  if (kind == REC_QUESTION) return load_question(h, dba);
  return load_action(h, dba);
}

}  // namespace pelm

// ---- exports --------------------------------------------------------------------------

extern "C" CB_STATUS CBREADFIELD(void* buffer, CB_FIELD_MASK mask, int16_t kind, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (!valid_kind(kind)) return CB_ERR_RECORD_KIND;
  if (!buffer) return CB_ERR_ARGUMENT;
  // The schema is one text without fields, so the mask is ignored. It has no loaded flag either,
  // and reads as empty until it has been loaded or written.
  if (kind == REC_SCHEMA) {
    copy_out_text(buffer, h->schema_text);
    return 0;
  }
  if (!record_loaded(h, kind)) return kNotLoaded;
  if (kind == REC_ROOT) return read_settings_field(h, buffer, mask);
  return read_field(record_field(h, kind, mask), buffer);
}

extern "C" CB_STATUS CBWRITEFIELD(const void* value, CB_FIELD_MASK mask, int16_t kind, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (!valid_kind(kind)) return CB_ERR_RECORD_KIND;
  // The schema text is replaced whole, with no comparison and no dirty bit. The copy comes first,
  // so without memory the old text stays.
  if (kind == REC_SCHEMA) {
    char* copy = block_text(static_cast<const char*>(value));
    if (!copy) return CB_ERR_MEMORY;
    block_free(h->schema_text);
    h->schema_text = copy;
    return 0;
  }
  if (kind == REC_ROOT) {
    // A null text writes an empty one; any other field needs a value.
    if (!value && mask != hi(1) && mask != hi(2) && mask != hi(16)) return CB_ERR_ARGUMENT;
    return h->settings_loaded ? write_settings_field(h, value, mask) : kNotLoaded;
  }
  // Finding the field just works out an address, so it can come before the test that the record is
  // loaded. It is needed this early to tell whether a null value is allowed: a writable text takes
  // null as empty, a number does not.
  FieldRef f = record_field(h, kind, mask);
  bool text = f.writable && (f.kind == FieldRef::kText || f.kind == FieldRef::kBlock);
  if (!value && !text) return CB_ERR_ARGUMENT;
  if (!record_loaded(h, kind)) return kNotLoaded;
  return write_field(f, value, kind == REC_CASE ? mask : mask & 0xFFFF, record_dirty(h, kind));
}

extern "C" CB_STATUS CBFINDRECORD(int32_t key, int16_t kind, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (!valid_kind(kind)) return CB_ERR_RECORD_KIND;
  // The destructor ends the transaction on each way out; a find changes nothing in the database,
  // so there is no commit.
  Transaction tx(h->task, "find record");
  if (!tx.read_lock()) return CB_ERR_READ_LOCK;
  if (load_whole(h, kind)) return 0;
  return static_cast<CB_STATUS>(find_and_load(h, key, kind));
}

extern "C" CB_STATUS CBFINDORCREATERECORD(int32_t key, int16_t kind, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (!valid_kind(kind)) return CB_ERR_RECORD_KIND;
  NDB_TASK* t = h->task;
  Transaction tx(t, "find or create record");
  // The search runs under the read lock. The write lock is taken later, in the same transaction,
  // when a record has to be made.
  if (!tx.read_lock()) return CB_ERR_READ_LOCK;
  if (load_whole(h, kind)) return 0;
  int st = find_and_load(h, key, kind);
  // A failed read goes back to the host as it is. Going on would make a second record for one that
  // exists but could not be read.
  if (st != CB_NOT_FOUND) return static_cast<CB_STATUS>(st);
  // A new record under the next number, whatever the key was.
  if (!tx.write_lock()) return CB_ERR_WRITE_LOCK;
  // A host that asks for number 500 may be given 42, so it should read the number back from the
  // loaded record with mask 1.
  int32_t counter = kind == REC_CASE ? FLD_NEXT_CASE : kind == REC_QUESTION ? FLD_NEXT_QUESTION : FLD_NEXT_ACTION;
  uint32_t number = 0;
  uint32_t now = now_seconds();
  if ((st = next_number(t, counter, &number)) != 0) {
    tx.abort();
    return CB_ERR_WRITE_LOCK;
  }
  if (kind == REC_CASE) {
    CaseRec r{};
    r.id = number;
    r.creation = r.last_update = r.last_used = now;
    r.type = 1;
    LoadedCase& c = h->cas;
    st = create_loaded(t, REC_CASE, r, c);
    // The texts still belong to the case loaded before until the creation has succeeded; a new
    // case starts without any, and with zero reserved numbers.
    if (st == 0) {
      for (char*& p : c.texts) block_free(p);
      std::memset(c.reserved, 0, sizeof c.reserved);
    }
  } else if (kind == REC_QUESTION) {
    QuestionRec r{};
    r.id = static_cast<uint16_t>(number);
    r.creation = r.last_update = now;
    LoadedQuestion& q = h->question;
    st = create_loaded(t, REC_QUESTION, r, q);
    if (st == 0) {
      block_free(q.text);
      block_free(q.answers);
    }
  } else {
    ActionRec r{};
    r.id = static_cast<uint16_t>(number);
    r.creation = r.last_update = now;
    LoadedAction& a = h->action;
    st = create_loaded(t, REC_ACTION, r, a);
    if (st == 0) block_free(a.text);
  }
  // The abort also takes back the raised counter, so the number is not used up by a record that
  // was never made.
  if (st != 0) {
    tx.abort();
    return CB_ERR_WRITE_LOCK;
  }
  tx.commit();
  return 0;
}

extern "C" CB_STATUS CBFLUSHRECORD(int16_t kind, int16_t warn, int16_t force, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (!valid_kind(kind)) return CB_ERR_RECORD_KIND;
  NDB_TASK* t = h->task;
  Transaction tx(t, "flush record");
  if (!tx.write_lock()) return CB_ERR_WRITE_LOCK;
  if (kind == REC_ROOT) {
    // Settings that were never loaded have no edits to store, so this is a success. For cases,
    // questions and actions the same state gives CB_ERR_NOT_LOADED.
    if (!h->settings_loaded) return 0;
    RootRec r{};
    Root2Rec r2{};
    // The settings have no stamp check. The stored record is read again and the marked fields are
    // laid over it, so two users who change different settings both keep their changes; for the
    // same setting the later flush wins.
    int st = ndb_record_first(t, 0, REC_ROOT);
    if (st == 0) st = ndb_record_read(t, 0, &r);
    if (st) return CB_ERR_FLUSH;
    const RootRec& m = h->root;
    // version and the three next_ counters are not merged. The handle's counters may be old by
    // now, and writing them back would give out numbers that are already in use.
    const uint32_t d = h->settings_dirty;
    if (d & lo(16)) r.threshold = m.threshold;
    if (d & lo(32)) r.minutility = m.minutility;
    if (d & lo(64)) r.matches = m.matches;
    if (d & lo(128)) r.scoring = m.scoring;
    if (d & lo(256)) r.cleaning = m.cleaning;
    if (d & lo(512)) r.total_calls = m.total_calls;
    if (d & lo(1024)) r.search_index_stamp = m.search_index_stamp;
    if (d & lo(2048)) r.description_weight = m.description_weight;
    if (d & lo(4096)) r.absence_weight = m.absence_weight;
    if (d & lo(8192)) r.question_match_weight = m.question_match_weight;
    if (d & lo(16384)) r.question_mismatch_weight = m.question_mismatch_weight;
    if (d & lo(32768)) r.search_threshold = m.search_threshold;
    if (d & hi(1)) std::memcpy(r.search_pw, m.search_pw, sizeof r.search_pw);
    if (d & hi(2)) std::memcpy(r.maint_pw, m.maint_pw, sizeof r.maint_pw);
    if (d & hi(4)) r.unresolved_sink = m.unresolved_sink;
    if (d & hi(8)) r.unresolved_format = m.unresolved_format;
    if (d & hi(32)) r.maint_index_stamp = m.maint_index_stamp;
    st = ndb_record_write(t, 0, &r);
    // The second record is read even when its file name did not change, because r2 is copied into
    // the handle below.
    if (st == 0) st = ndb_record_first(t, 0, REC_ROOT2);
    if (st == 0) st = ndb_record_read(t, 0, &r2);
    if (st == 0 && (d & hi(16))) {
      std::memcpy(r2.unresolved_file, h->root2.unresolved_file, sizeof r2.unresolved_file);
      st = ndb_record_write(t, 0, &r2);
    }
    if (st) {
      tx.abort();
      return CB_ERR_FLUSH;
    }
    // The handle takes over the merged records and so picks up what other users have changed. On a
    // failure above it keeps its own values and its dirty bits.
    h->root = r;
    h->root2 = r2;
    h->settings_dirty = 0;
    tx.commit();
    return 0;
  }
  if (kind == REC_SCHEMA) {
    // The schema has no dirty mask, so a flush deletes the old chunks and writes the full text,
    // changed or not.
    int st = write_chunks(t, SET_SCHEMA_DEF, REC_SCHEMA, 0, text_or_empty(h->schema_text));
    if (st) {
      tx.abort();
      return CB_ERR_FLUSH;
    }
    tx.commit();
    return 0;
  }
  // The address and stamp describe the record as it was when loaded or last stored, which is what
  // the check below compares with the database.
  RecordState rs = state_of(h, kind);
  if (!*rs.loaded) return CB_ERR_NOT_LOADED;
  // A case naming a question or action that no longer exists is not stored.
  if (kind == REC_CASE) {
    // Nothing has been written at this point, so returning is enough and tx's destructor ends the
    // transaction.
    int16_t names = check_case_names(h);
    if (names) return names;
  }
  int check = ndb_check_stamp(t, 0, rs.dba, rs.stamp);
  // Two ways to store are handed over: the first writes into the existing record, the second makes
  // the record again under a new number and then fills it. recreate has to run before store, which
  // reads the record at the handle's address.
  return flush_by_stamp(tx, check, warn, force, rs.loaded, [&] { return store(h, kind); }, [&] {
    int st = recreate(h, kind);
    return st == 0 ? store(h, kind) : st;
  });
}

extern "C" CB_STATUS CBDELETERECORD(int16_t kind, int16_t warn, int16_t force, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  // The settings and the schema text exist once per case base and can't be deleted, so fewer kinds
  // are accepted here than elsewhere.
  if (kind != REC_CASE && kind != REC_QUESTION && kind != REC_ACTION) return CB_ERR_RECORD_KIND;
  NDB_TASK* t = h->task;
  Transaction tx(t, "delete record");
  if (!tx.write_lock()) return CB_ERR_WRITE_LOCK;
  RecordState rs = state_of(h, kind);
  if (!*rs.loaded) return CB_ERR_NOT_LOADED;
  // Cases hold the numbers of questions and actions, and deleting one in use would leave keys that
  // name nothing. A case is not looked for in other records, so it skips this search.
  if (kind != REC_CASE) {
    uint16_t key = kind == REC_QUESTION ? h->question.rec.id : h->action.rec.id;
    if (referenced(t, kind, key)) return CB_ERR_IN_USE;
  }
  int check = ndb_check_stamp(t, 0, rs.dba, rs.stamp);
  // The two callables are the deletion itself and the clearing of the loaded flag in the handle.
  // Once the flag is 0, field access gives the not-loaded status, though the handle still holds
  // the old values.
  return delete_by_stamp(
      tx, check, warn, force, rs.loaded, [&] { return delete_stored(t, kind, rs.dba); }, [&] { *rs.loaded = 0; });
}

namespace {
CB_STATUS is_free(uint16_t key, int kind, const char* name, CB_HANDLE h) {
  // The result is a status and not a yes or no: 0 means free and CB_REFERENCED means that a case
  // uses the number. Whether the number exists is not tested, so one that was never given out also
  // gives 0.
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  Transaction tx(h->task, name);
  if (!tx.read_lock()) return CB_ERR_READ_LOCK;
  return referenced(h->task, kind, key) ? CB_REFERENCED : 0;
}
}  // namespace

// Nothing has to be loaded for this question, and the search works on local records, so the
// handle's loaded ones and their edits stay as they are.
extern "C" CB_STATUS CBISACTIONFREE(uint16_t key, CB_HANDLE h) { return is_free(key, REC_ACTION, "is action free", h); }
extern "C" CB_STATUS CBISQUESTIONFREE(uint16_t key, CB_HANDLE h) {
  return is_free(key, REC_QUESTION, "is question free", h);
}
