// Tracking search and report: the library-wide criteria for customers and
// calls (numbers, texts, dates, levels, statuses), the search that walks
// customers in number order and a customer's calls from the newest, and the
// tracking report with its dialog-driven entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "pelm/internal.h"
#include "platform/win/dosfile.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"

using namespace pelm;
using ct11::Call;
using ct11::Customer;

namespace {

// These record numbers also serve as the kind argument of the search functions, so a caller states
// with them whether it means a customer or a call.
constexpr int kCustomer = ct11::CUSTOMER_REC;
constexpr int kCall = ct11::CALL_REC;

// A text criterion counts only while set is true. Mode 1 asks for the text anywhere in the value
// and mode 2 for equality; text_passes rejects the value under other modes.
struct TextCriterion {
  std::string text;
  int16_t mode = 0;
  bool set = false;
};
// Modes 2 to 6 compare with value. Mode 7 ignores value and uses the range bounds, which
// TrackSearch keeps apart because they arrive as fields of their own.
struct NumberCriterion {
  int32_t value = 0;
  int16_t mode = 0;
  bool set = false;
};

// The criteria are joined by AND. The statuses and levels masks each accept alternatives: bit n
// set means that number n passes.
struct TrackSearch {
  NumberCriterion customer_id;
  std::map<int32_t, TextCriterion> customer_texts;  // LAST_NAME to PHONE
  char middle_initial = 0;
  bool middle_set = false;
  int32_t customer_from = 0, customer_to = 0;
  NumberCriterion call_id;
  uint32_t statuses = 0, levels = 0;
  bool statuses_set = false, levels_set = false;
  TextCriterion referred, text;
  std::string from_date, to_date;
  bool from_set = false, to_set = false;
  uint16_t stored_format = 0, criteria_format = 0;
  int32_t call_from = 0, call_to = 0;
  int16_t include_calls = 1;
  uint32_t customers = 0;
  // Tells whether a call-level criterion is in force. CTREPORT asks this before it lists a
  // customer without calls, who could not have met such a criterion.
  bool any_call_criterion() const {
    return call_id.set || statuses_set || levels_set || referred.set || text.set || from_set || to_set;
  }
};
// One set of criteria serves the whole library, whichever handle is passed in. It stays in force
// between calls until CTCLEARSEARCHFIELDS resets it, so leftovers from one search narrow the next.
TrackSearch g_track;

// Field widths less one: the longest text each criterion keeps.
size_t text_limit(int32_t field) {
  // A result of 0 also means that the field takes no text criterion; CTWRITESEARCHFIELD relies on
  // this to fall through to its other field numbers.
  switch (field) {
    case ct11::LAST_NAME: case ct11::FIRST_NAME: case ct11::CITY: case ct11::PHONE: return 20;
    case ct11::TITLE: case ct11::ADDRESS: return 40;
    case ct11::COMPANY: return 30;
    case ct11::STATE: return 2;
    case ct11::ZIP: return 12;
    default: return 0;
  }
}

// Takes its argument by value because AnsiUpper changes the characters in place.
std::string upper(std::string s) {
  AnsiUpper(s.data());
  return s;
}

// Both sides are raised to upper case first, so case never matters. An empty criterion text in
// mode 1 is found in every value and so passes everything.
bool text_passes(const TextCriterion& c, const std::string& value) {
  std::string a = upper(value), b = upper(c.text);
  if (c.mode == 1) return a.find(b) != std::string::npos;
  if (c.mode == 2) return a == b;
  return false;
}

// The bounds from and to matter for mode 7 alone, where both ends are included. An unknown mode
// rejects every number.
bool number_passes(const NumberCriterion& c, int32_t v, int32_t from, int32_t to) {
  switch (c.mode) {
    case 2: return v == c.value;
    case 3: return v < c.value;
    case 4: return v > c.value;
    case 5: return v <= c.value;
    case 6: return v >= c.value;
    case 7: return v >= from && v <= to;
    default: return false;
  }
}

const char* const kMonths[12] = {"JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE",
                                 "JULY", "AUGUST", "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

// A date text read with FORMAT as year * 10000 + month * 100 + day.
long date_value(const std::string& text, uint16_t format) {
  // The tokens are taken as month, day and year in that order, whatever the format. Each is cut to
  // its limit, and tokens beyond the third are dropped. "March 5, 1994" read with format 274 gives
  // 19940305, so two dates compare as plain numbers.
  std::string tokens[3];
  size_t limits[3] = {10, 3, 5};
  int n = 0;
  std::string cur;
  // The added blank ends the last token, which would otherwise never be stored.
  for (char c : text + " ") {
    if (c == ' ' || c == ',' || c == '-' || c == '/' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.empty() && n < 3) {
        tokens[n] = cur.substr(0, limits[n]);
        ++n;
      }
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The high digit chooses how the month is written: 1 for a full name, 2 for its first three
  // letters, anything else for a number. Format 274 is hex 112, so high is 1 and low is 2; 2082 is
  // hex 822, a numeric month.
  int high = (format >> 8) & 0xF, low = format & 0xF;
  long month = 0;
  if (high == 1 || high == 2) {
    std::string name = upper(tokens[0]);
    for (int i = 0; i < 12; ++i) {
      std::string m = kMonths[i];
      if (high == 2) m = m.substr(0, 3);
      // A name that matches no month leaves month at 0, which sorts the date before January of its
      // year.
      if (name == m) month = i + 1;
    }
  } else {
    month = std::atol(tokens[0].c_str());
  }
  long day = std::atol(tokens[1].c_str());
  long year = std::atol(tokens[2].c_str());
  // With low digit 1 the year has two digits and pivots at 70: 94 becomes 1994, 70 becomes 1970
  // and 5 becomes 2005.
  if (low == 1) year += year >= 70 ? 1900 : 2000;
  return year * 10000 + month * 100 + day;
}

// Tests a customer against the customer criteria only, and the first one that fails decides. With
// none set, every customer passes.
bool customer_passes(const Customer& c) {
  const TrackSearch& s = g_track;
  if (s.customer_id.set && !number_passes(s.customer_id, c.id, s.customer_from, s.customer_to)) return false;
  for (const auto& [field, crit] : s.customer_texts) {
    if (!crit.set) continue;
    if (!text_passes(crit, customer_field_text(c, field))) return false;
  }
  if (s.middle_set) {
    // The single characters are made into strings so that lstrcmpi can compare them without regard
    // to case.
    char a[2] = {static_cast<char>(c.middle_initial), 0}, b[2] = {s.middle_initial, 0};
    if (lstrcmpi(a, b) != 0) return false;
  }
  return true;
}

// 1 passes, 0 does not, or a failure status.
int call_passes(NDB_TASK* t, const Call& c, NDB_ADDR dba) {
  // The cheap tests on the record itself come first; the call's text has to be fetched through the
  // task, so it is read only for calls that passed all the others.
  const TrackSearch& s = g_track;
  if (s.call_id.set && !number_passes(s.call_id, c.id, s.call_from, s.call_to)) return 0;
  uint32_t status = static_cast<uint32_t>(c.status);
  // The status word packs two numbers: the level in its top byte and the status in its lowest.
  // 0x02000001 is level 2 with status 1.
  uint32_t level = (status >> 24) & 0xFF, low = status & 0xFF;
  // A level of 32 or more has no bit in the mask, and shifting by it would be undefined, so it is
  // rejected before the shift. The status test below does the same.
  if (s.levels_set && (level >= 32 || !(s.levels & (1u << level)))) return 0;
  if (s.statuses_set && (low >= 32 || !(s.statuses & (1u << low)))) return 0;
  // The strnlen bound keeps the read inside the fixed field even when the stored text fills it
  // without a terminator.
  if (s.referred.set && !text_passes(s.referred, std::string(c.referred, strnlen(c.referred, sizeof c.referred))))
    return 0;
  if (s.from_set || s.to_set) {
    // Dates can't be compared until both formats have been written through fields 6002 and 6003; a
    // format of 0 counts as missing. This is a failure rather than a mismatch, so it ends the
    // search.
    if (s.stored_format == 0 || s.criteria_format == 0) return CT_ERR_DATE_FORMAT;
    long stored = date_value(std::string(c.date, strnlen(c.date, sizeof c.date)), s.stored_format);
    // Both limits are inclusive: a call dated on the from or the to day passes.
    if (s.from_set && stored < date_value(s.from_date, s.criteria_format)) return 0;
    if (s.to_set && stored > date_value(s.to_date, s.criteria_format)) return 0;
  }
  if (s.text.set && !text_passes(s.text, read_call_text(t, dba))) return 0;
  return 1;
}

}  // namespace

extern "C" CB_STATUS CTCLEARSEARCHFIELDS(CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  // This also puts include_calls back to 1, so CTINCLUDECALLS has to be called after it, not
  // before.
  g_track = TrackSearch{};
  return 0;
}

// Returns the previous setting, so a caller can put it back later.
extern "C" int16_t CTINCLUDECALLS(int16_t flag) {
  int16_t old = g_track.include_calls;
  g_track.include_calls = flag;
  return old;
}

// Stores one criterion. What value points to depends on the field: a 32-bit number, a terminated
// text, a single character or a 16-bit date format. Writing a field again replaces its earlier
// criterion. The mode is kept unchecked and takes effect only when a record is tested.
extern "C" CB_STATUS CTWRITESEARCHFIELD(const void* value, int32_t field, int16_t mode, int16_t kind, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (!value) return CB_ERR_ARGUMENT;
  TrackSearch& s = g_track;
  auto i32 = [&] {
    int32_t v;
    // Copied bytewise because the caller's pointer need not be aligned for a 32-bit read.
    std::memcpy(&v, value, 4);
    return v;
  };
  auto text = [&](size_t n) { return std::string(static_cast<const char*>(value)).substr(0, n); };
  if (kind == kCustomer) {
    if (field == ct11::CUSTOMER_ID) {
      s.customer_id = {i32(), mode, true};
    } else if (field == ct11::MIDDLE_INITIAL) {
      s.middle_initial = *static_cast<const char*>(value);
      s.middle_set = true;
    } else if (size_t n = text_limit(field)) {
      s.customer_texts[field] = {text(n), mode, true};
    } else if (field == 5000) {
      // The bounds alone set no criterion; they take effect once the customer number has been
      // written with mode 7. Fields 6000 and 6001 are the same for calls.
      s.customer_from = i32();
    } else if (field == 5001) {
      s.customer_to = i32();
    } else {
      return CB_ERR_FIELD;
    }
    return 0;
  }
  if (kind == kCall) {
    uint16_t format;
    switch (field) {
      case ct11::LINE: s.text = {text(250), mode, true}; break;
      case ct11::CALL_ID: s.call_id = {i32(), mode, true}; break;
      case ct11::CALL_STATUS:
        // The value is a bit mask, not a status: 5 accepts statuses 0 and 2.
        s.statuses = static_cast<uint32_t>(i32());
        s.statuses_set = true;
        break;
      case ct11::REFERRED: s.referred = {text(40), mode, true}; break;
      case 6000: s.call_from = i32(); break;
      case 6001: s.call_to = i32(); break;
      case 6002:
      case 6003:
        std::memcpy(&format, value, 2);
        (field == 6002 ? s.stored_format : s.criteria_format) = format;
        break;
      case 6004:
        s.from_date = text(30);
        s.from_set = true;
        break;
      case 6005:
        s.to_date = text(30);
        s.to_set = true;
        break;
      case CT_FLD_LEVEL:
        s.levels = static_cast<uint32_t>(i32());
        s.levels_set = true;
        break;
      default: return CB_ERR_FIELD;
    }
    return 0;
  }
  return CB_ERR_RECORD_KIND;
}

// Finds the next record that meets the criteria and loads it into the handle. With first equal to
// 1 the record already loaded is tested too; otherwise the walk starts beyond it. Repeated calls
// therefore step through the matches, and CB_NOT_FOUND marks the end.
extern "C" CB_STATUS CTSEARCHRECORD(int16_t kind, int16_t first, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (kind != kCustomer && kind != kCall) return CB_ERR_RECORD_KIND;
  NDB_TASK* t = h->task;
  Transaction tx(t, "search record");
  if (!ct_read_lock(t)) return CB_ERR_READ_LOCK;
  TrackSearch& s = g_track;
  NDB_ADDR dba = 0;
  if (kind == kCustomer) {
    // An exact customer number goes straight through the key. The other customer criteria are not
    // tested on this path, and first has no effect.
    if (s.customer_id.set && s.customer_id.mode == 2) {
      int32_t key = s.customer_id.value;
      if (ndb_key_find(t, 0, ct11::CUSTOMER_ID, &key) != 0 || ndb_current_address(t, 0, &dba) != 0)
        return CB_NOT_FOUND;
      return static_cast<CB_STATUS>(load_customer(h, dba, true));
    }
    bool test_current = first == 1 && h->customer_loaded;
    for (;;) {
      if (test_current) {
        dba = h->customer_dba;
      } else {
        // The walk goes on from the task's present place in the customer key, so a caller must
        // have positioned the key beforehand, as CTREPORT does with CTFINDRECORD.
        if (ndb_key_next(t, 0, ct11::CUSTOMER_ID) != 0 || ndb_current_address(t, 0, &dba) != 0) return CB_NOT_FOUND;
        ++s.customers;
        if (g_search_progress) PBMODIFY(g_search_progress, "Customer :", static_cast<int16_t>(s.customers));
        // Handles waiting window messages on each step, so that the program still responds during
        // a long walk.
        EMPTYEVENTQUEUE();
      }
      test_current = false;
      Customer c;
      if (read_record_at(t, dba, &c) != 0) return CB_ERR_READ_LOCK;
      if (customer_passes(c)) return static_cast<CB_STATUS>(load_customer(h, dba, true));
    }
  }
  // An exact call number needs no loaded customer: the call is found by its key and loaded
  // together with its owner. The other call criteria are not tested.
  if (s.call_id.set && s.call_id.mode == 2) {
    int32_t key = s.call_id.value;
    if (ndb_key_find(t, 0, ct11::CALL_ID, &key) != 0 || ndb_current_address(t, 0, &dba) != 0) return CB_NOT_FOUND;
    return static_cast<CB_STATUS>(load_call_with_customer(h, dba));
  }
  if (!h->customer_loaded || !h->call_loaded) return CB_NOT_FOUND;
  const int32_t set = ct11::CUSTOMER_CALLS;
  // The walk needs its place in the set rebuilt from the handle: first the owner, then the loaded
  // call as current record, then that call as current member. Without this, ndb_member_prev would
  // step from wherever earlier work left the set.
  if (ndb_owner_from_address(t, 0, set, h->customer_dba) != 0 || ndb_set_current_address(t, 0, h->call_dba) != 0 ||
      ndb_member_from_current(t, 0, set) != 0)
    return CB_NOT_FOUND;
  bool test_current = first == 1;
  for (;;) {
    if (!test_current && ndb_member_prev(t, 0, set) != 0) return CB_NOT_FOUND;
    test_current = false;
    if (ndb_current_address(t, 0, &dba) != 0) return CB_NOT_FOUND;
    Call c;
    if (ndb_record_read(t, 0, &c) != 0) return CB_ERR_READ_LOCK;
    int passes = call_passes(t, c, dba);
    // A negative result is a failure such as CT_ERR_DATE_FORMAT and ends the search, while 0 only
    // moves it on to the next call.
    if (passes < 0) return static_cast<CB_STATUS>(passes);
    if (passes) return static_cast<CB_STATUS>(load_call(h, dba));
    // The walk goes on from this call.
    if (ndb_set_current_address(t, 0, dba) != 0 || ndb_member_from_current(t, 0, set) != 0) return CB_NOT_FOUND;
  }
}

namespace {

// Writes the customer's block, leaving out empty parts together with their separators, so that a
// missing city leaves no stray comma. A blank line ends the block.
void write_customer(FILE* f, const Customer& c) {
  report_line(f, "CUSTOMER ID : %ld\n", static_cast<long>(c.id));
  std::string name;
  if (c.first_name[0]) name += std::string(c.first_name) + " ";
  if (c.middle_initial) name += std::string(1, static_cast<char>(c.middle_initial)) + ". ";
  name += c.last_name;
  report_line(f, "%s\n", name.c_str());
  for (const char* line : {c.title, c.company, c.address})
    if (*line) report_line(f, "%s\n", line);
  std::string place;
  if (c.city[0]) place += std::string(c.city) + ", ";
  if (c.state[0]) place += std::string(c.state) + " ";
  place += c.zip;
  if (!place.empty()) report_line(f, "%s\n", place.c_str());
  if (c.phone[0]) report_line(f, "%s\n", c.phone);
  report_line(f, "\n");
}

void write_call(FILE* f, const Call& c, const char* text) {
  const char* const B = "    ";
  static const char* const kStatus[4] = {"Resolved", "Waiting", "Referred", "Follow Up"};
  uint32_t status = static_cast<uint32_t>(c.status);
  report_line(f, "%sCALL ID     : %ld\n", B, static_cast<long>(c.id));
  report_line(f, "%sDATE        : %s\n", B, c.date);
  if (c.referred[0]) report_line(f, "%sASSIGNED TO : %s\n", B, c.referred);
  // Only statuses 0 to 3 have a name here; others print an empty status instead of reading past
  // the table.
  report_line(f, "%sSTATUS      : %s\n", B, (status & 0xFF) < 4 ? kStatus[status & 0xFF] : "");
  report_line(f, "%sLEVEL       : %ld\n", B, static_cast<long>((status >> 24) & 0xFF));
  if (text && *text) report_wrapped(f, text, 8, true, 5);
  report_line(f, "\n");
}

// The handle's customer and call as they stand, unsaved edits included, put
// back after the report's walk.
class SavedTracking {
 public:
  // The plain copy of the block would share the call text pointer with the handle. The walk
  // replaces that text, so the saved block gets a duplicate of its own.
  explicit SavedTracking(CT_HANDLE h) : h_(h), saved_(*h) {
    saved_.call_text = h->call_text ? block_text(h->call_text) : nullptr;
  }
  ~SavedTracking() {
    // The text loaded at this moment belongs to the handle and is freed before the assignment
    // overwrites its pointer. The duplicate then passes to the handle.
    block_free(h_->call_text);
    *h_ = saved_;
  }

 private:
  CT_HANDLE h_;
  CT_HANDLE_BLOCK saved_;
};

// Owner window for the file prompt and the progress window. It is 0 except while
// CTIREPORTGENERATION runs.
HWND g_track_owner = 0;

// Writes the passing calls of the loaded customer, newest first, the
// customer's block before the first; true when the customer was written.
int write_calls(FILE* f, CT_HANDLE h, bool* customer_written, bool* written) {
  // Only the first round tests the call already loaded; later rounds continue from the call found
  // last. Running out of calls is a normal end and returns 0, so only negative statuses reach the
  // caller as failures.
  for (int16_t first = 1;; first = 0) {
    CB_STATUS st = CTSEARCHRECORD(kCall, first, h);
    if (st < 0) return st;
    if (st != 0) return 0;
    if (!*customer_written) {
      write_customer(f, h->customer);
      *customer_written = true;
    }
    // With calls excluded the walk still runs, because a passing call is what qualifies the
    // customer for the report.
    if (g_track.include_calls) write_call(f, h->call, h->call_text);
    *written = true;
  }
}

}  // namespace

extern "C" CB_STATUS CTREPORT(const char* file_name, CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  FILE* f = nullptr;
  int opened = open_report(file_name, g_track_owner, &f);
  // The value 7 is handed on unchanged, and CTIREPORTGENERATION returns it without a message;
  // other failures become CT_ERR_REPORT_FILE.
  if (opened == 7) return 7;
  if (opened != 0) return CT_ERR_REPORT_FILE;
  HWND pb = PBSHOW(g_track_owner, "Tracking Report", "", 111);
  g_search_progress = pb;
  report_header(f);
  TrackSearch& s = g_track;
  int result = 0;
  bool written = false;
  {
    // The inner block makes sure that the handle is restored on every way out of the walk, before
    // the report is closed.
    SavedTracking saved(h);
    if (s.customer_id.set && s.customer_id.mode == 2) {
      result = CTSEARCHRECORD(kCustomer, 1, h);
      if (result == 0) {
        write_customer(f, h->customer);
        written = true;
        // The block has just been written, so write_calls must not write it again. The customer
        // appears even if none of the calls pass.
        bool customer_written = true;
        if (s.include_calls && h->call_loaded) result = write_calls(f, h, &customer_written, &written);
      }
    } else if (s.call_id.set && s.call_id.mode == 2) {
      result = CTSEARCHRECORD(kCall, 1, h);
      if (result == 0) {
        write_customer(f, h->customer);
        write_call(f, h->call, h->call_text);
        written = true;
      }
    } else {
      int32_t one = 1;
      h->customer_loaded = 0;
      result = CTFINDRECORD(&one, ct11::CUSTOMER_ID, kCustomer, 0, h);
      if (result == 0) {
        // The first customer is tested without a key step, so the search does not count it; the
        // counter starts at 1 to include it.
        s.customers = 1;
        if (pb) PBMODIFY(pb, "Customer :", 1);
        for (int16_t first = 1;; first = 0) {
          result = CTSEARCHRECORD(kCustomer, first, h);
          if (result != 0) break;
          // Starts as false for each customer, so that the block appears only with the first
          // passing call and customers without one are left out.
          bool customer_written = false;
          if (h->call_loaded) {
            result = write_calls(f, h, &customer_written, &written);
            if (result != 0) break;
          } else if (!s.any_call_criterion()) {
            write_customer(f, h->customer);
            written = true;
          }
        }
      }
    }
  }
  // The walk over all customers normally ends with CB_NOT_FOUND. That is a failure only when
  // nothing was written.
  if (result == CB_NOT_FOUND && written) result = 0;
  report_line(f, "\n");
  std::fclose(f);
  g_search_progress = 0;
  ReleaseCapture();
  if (pb) PBHIDE(pb);
  return static_cast<CB_STATUS>(result);
}

// Turns the dialog's texts into criteria, runs the report and shows a message for a failure. The
// file name buffer must be writable, with room for the extension that may be added.
extern "C" CB_STATUS CTIREPORTGENERATION(HWND owner, char* file_name, const char* search_text,
                                         const char* field_name, const char* dates, const char* level_digits,
                                         const char* status_digits, const char* referred, const char* include_calls,
                                         CT_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  g_track_owner = owner;
  CTCLEARSEARCHFIELDS(h);
  // Follows the clearing, which would reset the flag. An empty text converts to 0 and leaves the
  // calls out.
  CTINCLUDECALLS(static_cast<int16_t>(std::atoi(text_or_empty(include_calls))));
  if (search_text && *search_text) {
    // These fields are searched for the text anywhere in the value, while the state and the two
    // numbers below must match exactly.
    static const std::map<std::string, int32_t> kTextFields = {
        {"Address", ct11::ADDRESS}, {"City", ct11::CITY},   {"Company", ct11::COMPANY}, {"First Name", ct11::FIRST_NAME},
        {"Last Name", ct11::LAST_NAME}, {"Phone", ct11::PHONE}, {"Title", ct11::TITLE},   {"Zip", ct11::ZIP}};
    std::string name = text_or_empty(field_name);
    auto it = kTextFields.find(name);
    if (it != kTextFields.end()) {
      CTWRITESEARCHFIELD(search_text, it->second, 1, kCustomer, h);
    } else if (name == "State") {
      CTWRITESEARCHFIELD(search_text, ct11::STATE, 2, kCustomer, h);
    } else if (name == "Customer ID" || name == "Call ID") {
      int32_t v = std::atoi(search_text);
      if (name == "Customer ID") CTWRITESEARCHFIELD(&v, ct11::CUSTOMER_ID, 2, kCustomer, h);
      else CTWRITESEARCHFIELD(&v, ct11::CALL_ID, 2, kCall, h);
    } else if (name == "Call Record") {
      CTWRITESEARCHFIELD(search_text, ct11::LINE, 1, kCall, h);
    } else if (name == "Assigned To") {
      CTWRITESEARCHFIELD(search_text, ct11::REFERRED, 1, kCall, h);
    }
  }
  {
    std::string all = text_or_empty(dates);
    size_t lf = all.find('\n');
    // The two dates arrive in one text, the from date before the line feed and the to date after
    // it. Without a line feed the whole text is the from date and there is no upper limit.
    std::string from = all.substr(0, lf), to = lf == std::string::npos ? std::string() : all.substr(lf + 1);
    while (!to.empty() && (to.back() == '\n' || to.back() == '\r')) to.pop_back();
    // Stored dates are read with a full month name, the dialog's dates with a numeric month.
    uint16_t stored = 274, criteria = 2082;
    CTWRITESEARCHFIELD(&stored, 6002, 0, kCall, h);
    CTWRITESEARCHFIELD(&criteria, 6003, 0, kCall, h);
    // An empty date or "0/0/1900" counts as no limit on that side.
    if (!from.empty() && from != "0/0/1900") CTWRITESEARCHFIELD(from.c_str(), 6004, 0, kCall, h);
    if (!to.empty() && to != "0/0/1900") CTWRITESEARCHFIELD(to.c_str(), 6005, 0, kCall, h);
  }
  if (level_digits && *level_digits) {
    // Each digit sets the bit of its level: "13" gives 2 + 8 = 10, which accepts levels 1 and 3.
    // Other characters are skipped.
    int32_t levels = 0;
    for (const char* p = level_digits; *p; ++p)
      if (*p >= '0' && *p <= '9') levels |= 1 << (*p - '0');
    CTWRITESEARCHFIELD(&levels, CT_FLD_LEVEL, 0, kCall, h);
  }
  if (status_digits && *status_digits) {
    // The dialog's digits follow another order than the stored statuses: 2 stands for status 3,
    // Follow Up, and 3 for status 2, Referred. "03" gives 1 + 4 = 5, Resolved or Referred.
    int32_t statuses = 0;
    for (const char* p = status_digits; *p; ++p) {
      if (*p == '0') statuses |= 1;
      else if (*p == '1') statuses |= 2;
      else if (*p == '2') statuses |= 8;
      else if (*p == '3') statuses |= 4;
    }
    CTWRITESEARCHFIELD(&statuses, ct11::CALL_STATUS, 0, kCall, h);
    // The name is used only when Referred is among the chosen statuses. It shares its criterion
    // with the "Assigned To" search above and replaces that text when both are given.
    if ((statuses & 4) && referred && *referred) CTWRITESEARCHFIELD(referred, ct11::REFERRED, 1, kCall, h);
  }
  add_report_extension(file_name);
  CB_STATUS st = CTREPORT(file_name, h);
  g_track_owner = 0;
  if (st == 0 || st == 7) return st;
  if (st == CB_NOT_FOUND)
    MessageBox(0, "No record found that satisfy your selecion criteria.", "Pelmora", MB_TASKMODAL | MB_ICONINFORMATION);
  else if (st == CB_EMPTY)
    MessageBox(0, "The Tracking Base is empty.", "Pelmora", MB_TASKMODAL | MB_ICONINFORMATION);
  else
    CTERROR(0, st);
  return st;
}
