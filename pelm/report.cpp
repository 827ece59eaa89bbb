// Reports for people: the report file opened (with the file-exists prompt),
// the writing routines (formatted line, wrapped text, number text, dates),
// and the case-base report with its dialog-driven entry.
#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pelm/internal.h"
#include "platform/win/dosfile.h"
#include "platform/win/msgbox.h"

using namespace pelm;

namespace pelm {

// ---- the report file -------------------------------------------------------

void add_report_extension(char* name) {
  // The search covers four characters, so CASES.TXT stays as it is, while A.REPORT, whose last
  // four are PORT, becomes A.REPORT.RPT.
  if (!name) return;
  size_t n = std::strlen(name);
  // A point among the last four characters, before any separator, is an extension.
  for (size_t i = n, seen = 0; i > 0 && seen < 4; --i, ++seen) {
    char c = name[i - 1];
    if (c == ':' || c == '\\' || c == '/') break;
    if (c == '.') return;
  }
  std::strcat(name, ".RPT");
}

// Returns 0 with the open file in OUT, which the caller must close, 7 when the user cancels at the
// prompt, and -1 when fopen fails. OUT is null in the last two cases.
int open_report(const char* name, HWND owner, FILE** out) {
  *out = nullptr;
  std::string path = text_or_empty(name);
  if (path.find_first_of(":\\/") == std::string::npos) path = "./" + path;
  path = win::dos_path(path);
  const char* mode = "w";
  if (file_exists(path)) {
    // The prompt gives 0 for cancel and 2 for append. Another answer keeps mode "w", which empties
    // the existing file.
    int choice = OVERWRITEBOX(owner, 150, 150, path.c_str());
    if (choice == 0) return 7;
    // Append writes the whole report after what the file holds.
    if (choice == 2) mode = "a";
  }
  *out = std::fopen(path.c_str(), mode);
  return *out ? 0 : -1;
}

// ---- writing routines ----------------------------------------------------------

int report_line(FILE* f, const char* format, ...) {
  // A call writes at most 1999 characters. vsnprintf returns the length the full text would have
  // had, so a longer one is cut back to what the buffer holds before fwrite uses the count.
  char buf[2000];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
  std::fwrite(buf, 1, static_cast<size_t>(n), f);
  return n;
}

// Collects one output line and breaks it once it passes 64 characters, indentation included: with
// indent 12, 52 characters of text fit. With indent_first false the text continues behind a label
// already written, whose width is not counted. Wrapped lines get indent + extra blanks, lines
// after a line break in the text just indent. Empty text still writes a line end, which write_case
// needs after its ANSWER label when there is no answer.
void report_wrapped(FILE* f, const char* text, int indent, bool indent_first, int extra) {
  const char* p = text_or_empty(text);
  while (*p == ' ') ++p;
  std::string line(indent_first ? static_cast<size_t>(indent) : 0, ' ');
  size_t start = line.size();
  auto emit = [&] {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
  };
  for (; *p; ++p) {
    char c = *p;
    // Dropping CR makes CR LF and a bare LF end a line alike.
    if (c == '\r') continue;
    if (c == '\n') {
      emit();
      while (p[1] == '\r' || p[1] == '\n' || p[1] == ' ' || p[1] == '\t') ++p;
      line.assign(static_cast<size_t>(indent), ' ');
      start = line.size();
      // A text ending in line breaks is complete here; the emit after the loop would add a line of
      // bare indentation.
      if (!p[1]) return;
      continue;
    }
    line += c;
    if (line.size() <= 64) continue;
    // Past column 64: break before the last run of letters and digits,
    // unless that run fills the whole line.
    size_t j = line.size();
    while (j > start && IsCharAlphaNumeric(line[j - 1])) --j;
    // One word fills the line, so it may grow past 64 until a character that is no letter or digit
    // offers a break.
    if (j == start) continue;
    // The unfinished word moves to the next line. When the break falls on a blank or punctuation
    // mark, run is empty, and the blanks that follow are skipped so that the next line does not
    // begin with them.
    std::string run = line.substr(j);
    line.resize(j);
    while (line.size() > start && line.back() == ' ') line.pop_back();
    emit();
    line.assign(static_cast<size_t>(indent + extra), ' ');
    start = line.size();
    line += run;
    if (run.empty())
      while (p[1] == ' ') ++p;
  }
  emit();
}

// Gives six significant digits, then trims zeros but keeps one decimal. 12.5 has magnitude 1, so
// four decimals make 12.5000, trimmed to 12.5; 1234567 gets no decimals and ends as 1234567.0.
// Zero leaves first because it has no logarithm.
std::string number_text(double v) {
  if (v == 0) return "0.0";
  int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  int decimals = 5 - magnitude;
  if (decimals < 0) decimals = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
  } else {
    s += ".";
  }
  if (s.back() == '.') s += "0";
  return s;
}

void report_header(FILE* f) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b ", &tm);
  report_line(f, "\n%s%2d %02d:%02d:%02d %d\n\n", buf, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
              tm.tm_year + 1900);
}

}  // namespace pelm

namespace {

// Indentations of 6 and 12 blanks. Q equals the indent of 12 passed to report_wrapped, so labels
// and wrapped texts line up; change them together.
const char* const P = "      ";
const char* const Q = "            ";

void write_date(FILE* f, const char* label, uint32_t when) {
  // A zero time prints nothing, rather than a date at the start of 1970.
  if (when == 0) return;
  std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  report_line(f, "%s%s%d/%d/%d %d:%d:%d\n", P, label, tm.tm_mon + 1, tm.tm_mday, tm.tm_year, tm.tm_hour, tm.tm_min,
              tm.tm_sec);
}

void write_browse(FILE* f, NDB_ADDR browse_dba, int8_t browse, const char* tbook, const char* page) {
  // The browse flag counts just when there is an address; without one the line says TEXT whatever
  // the flag holds.
  report_line(f, browse_dba && browse ? "%sBROWSE GRAPHIC\n" : "%sBROWSE TEXT\n", P);
  if (browse_dba) report_line(f, "%sTOOLBOOK\n%sBOOK : %s%sPAGE : %s\n", P, Q, tbook, P, page);
}

// Other values, and empty text, give 3. No scoring pair in write_case contains 3, so such a
// question gets no SCORING line.
int weight_code(const std::string& s) {
  long v = std::strtol(s.c_str(), nullptr, 10);
  return v == 122 ? 0 : v == 123 ? 1 : v == 124 ? 2 : 3;
}

// Prints the case that stands in the handle, so CBREPORT calls it after CBSEARCHRECORD has
// returned 0. Without details it writes the id and the title.
void write_case(FILE* f, CB_HANDLE h, bool details) {
  const LoadedCase& c = h->cas;
  if (!details) {
    report_line(f, "CASE ID : %lu\n", static_cast<unsigned long>(c.rec.id));
    report_wrapped(f, c.title, 6, true, 0);
    return;
  }
  report_line(f, "BEGIN CASE CASE%lu\n", static_cast<unsigned long>(c.rec.id));
  report_line(f, "%sTITLE\n", P);
  report_wrapped(f, c.title, 12, true, 0);
  std::vector<std::string> answers = split_list(c.texts[TX_ANSWERS]);
  // Entry 0 of the answers is the description. The answer to question i is therefore entry i + 1,
  // while titles, match and mismatch share the index i.
  if (!answers.empty() && !answers[0].empty()) {
    report_line(f, "%sDESCRIPTION\n", P);
    report_wrapped(f, answers[0].c_str(), 12, true, 0);
  }
  std::vector<std::string> titles = split_list(c.texts[TX_QUESTION_TITLES]);
  std::vector<std::string> match = split_list(c.texts[TX_MATCH]), mismatch = split_list(c.texts[TX_MISMATCH]);
  if (!titles.empty()) {
    report_line(f, "%sQUESTIONS\n", P);
    for (size_t i = 0; i < titles.size(); ++i) {
      report_wrapped(f, titles[i].c_str(), 12, true, 0);
      report_line(f, "%s    ANSWER  : ", Q);
      report_wrapped(f, i + 1 < answers.size() ? answers[i + 1].c_str() : "", 26, false, 0);
      // These lists may be shorter than the titles; a missing entry counts as empty text. Match
      // 122 with mismatch 124 gives codes 0 and 2, printed as (-).
      int m = weight_code(i < match.size() ? match[i] : ""), mm = weight_code(i < mismatch.size() ? mismatch[i] : "");
      const char* scoring = m == 0 && mm == 0 ? "default" : m == 0 && mm == 2 ? "-" : m == 1 && mm == 0 ? "+"
                          : m == 1 && mm == 2 ? "+-" : nullptr;
      if (scoring) report_line(f, "%s    SCORING : (%s)\n", Q, scoring);
    }
  }
  std::vector<std::string> actions = split_list(c.texts[TX_ACTION_TITLES]);
  if (!actions.empty()) {
    report_line(f, "%sACTIONS\n", P);
    for (const auto& a : actions) report_wrapped(f, a.c_str(), 12, true, 0);
  }
  write_browse(f, c.rec.browse_dba, c.browse, c.tbook, c.page);
  if (c.rec.author) report_line(f, "%sAUTHOR %u\n", P, static_cast<unsigned>(c.rec.author));
  write_date(f, "CREATION    ", c.rec.creation);
  write_date(f, "LAST_UPDATE ", c.rec.last_update);
  write_date(f, "LAST_USED   ", c.rec.last_used);
  if (c.rec.calls) report_line(f, "%sNUMBER_OF_CALLS %lu\n", P, static_cast<unsigned long>(c.rec.calls));
  if (c.rec.references) report_line(f, "%sREFERENCE_COUNT %lu\n", P, static_cast<unsigned long>(c.rec.references));
  if (c.rec.correct_references)
    report_line(f, "%sCORRECT_REFERENCE_COUNT %lu\n", P, static_cast<unsigned long>(c.rec.correct_references));
  if (c.texts[TX_COMMENT] && *c.texts[TX_COMMENT]) {
    report_line(f, "%sCOMMENT\n", P);
    report_wrapped(f, c.texts[TX_COMMENT], 12, true, 0);
  }
  // The types are single bits, the same ones that CBIREPORTGENERATION combines into its status
  // filter. Another value prints no STATUS line.
  switch (c.rec.type) {
    case 1: report_line(f, "%sSTATUS ACTIVE\n", P); break;
    case 2: report_line(f, "%sSTATUS UNRESOLVED\n", P); break;
    case 4: report_line(f, "%sSTATUS ARCHIVE\n", P); break;
    case 8: report_line(f, "%sSTATUS DRAFT\n", P); break;
    default: break;
  }
  report_line(f, "END CASE\n\n");
}

// Shared by questions and actions, which both have a title and a text. A null or empty text drops
// the TEXT heading too.
template <class Loaded>
void write_titled_start(FILE* f, const Loaded& x) {
  report_line(f, "%sTITLE\n", P);
  report_wrapped(f, x.title, 12, true, 0);
  if (x.text && *x.text) {
    report_line(f, "%sTEXT\n", P);
    report_wrapped(f, x.text, 12, true, 0);
  }
}

template <class Loaded>
void write_titled_end(FILE* f, const Loaded& x) {
  write_browse(f, x.rec.browse_dba, x.browse, x.tbook, x.page);
  if (x.rec.author) report_line(f, "%sAUTHOR %u\n", P, static_cast<unsigned>(x.rec.author));
  write_date(f, "CREATION    ", x.rec.creation);
  write_date(f, "LAST_UPDATE ", x.rec.last_update);
}

void write_question(FILE* f, CB_HANDLE h, bool details) {
  const LoadedQuestion& q = h->question;
  if (!details) {
    report_line(f, "QUESTION ID : %u\n", static_cast<unsigned>(q.rec.id));
    report_wrapped(f, q.title, 6, true, 0);
    return;
  }
  report_line(f, "BEGIN QUESTION QUESTION%u\n", static_cast<unsigned>(q.rec.id));
  write_titled_start(f, q);
  report_line(f, "%sANSWERS\n%sTYPE : ", P, Q);
  switch (q.rec.type) {
    case 1: report_line(f, "YES_OR_NO\n"); break;
    case 2: report_line(f, "TEXT\n"); break;
    case 3: {
      float lo, hi;
      // Copying the bytes reads the floats without depending on their alignment in the record. Six
      // digits in number_text also hide float rounding: 0.1 stored as a float prints as 0.1.
      std::memcpy(&lo, reinterpret_cast<const char*>(&q.rec) + offsetof(QuestionRec, numeric_min), sizeof lo);
      std::memcpy(&hi, reinterpret_cast<const char*>(&q.rec) + offsetof(QuestionRec, numeric_max), sizeof hi);
      report_line(f, "NUMBER\n%sMIN : %s\n%sMAX : %s\n", Q, number_text(lo).c_str(), Q, number_text(hi).c_str());
      break;
    }
    case 4: {
      report_line(f, "LIST\n");
      std::vector<std::string> list = split_list(q.answers);
      if (!list.empty()) {
        report_line(f, "%sLIST :\n", Q);
        for (const auto& a : list) report_wrapped(f, a.c_str(), 19, true, 0);
      }
      break;
    }
    default: report_line(f, "\n"); break;
  }
  report_line(f, "%sWEIGHT\n%sMATCH : %d%sMISMATCH : %d\n", P, Q, static_cast<int>(q.rec.match), P,
              static_cast<int>(q.rec.mismatch));
  write_titled_end(f, q);
  report_line(f, "END QUESTION\n\n");
}

void write_action(FILE* f, CB_HANDLE h, bool details) {
  const LoadedAction& a = h->action;
  if (!details) {
    report_line(f, "ACTION ID : %u\n", static_cast<unsigned>(a.rec.id));
    report_wrapped(f, a.title, 6, true, 0);
    return;
  }
  report_line(f, "BEGIN ACTION ACTION%u\n", static_cast<unsigned>(a.rec.id));
  write_titled_start(f, a);
  write_titled_end(f, a);
  report_line(f, "END ACTION\n\n");
}

// The handle's case, question and action as they stand, unsaved edits
// included: a report walk loads records into the handle, and this puts the
// caller's back afterwards.
class SavedRecords {
 public:
  // Copying the structures copies just the text pointers, so the texts are duplicated as well.
  // Otherwise the saved records would point to blocks that are freed when the handle's records are
  // replaced.
  explicit SavedRecords(CB_HANDLE h) : h_(h), cas_(h->cas), question_(h->question), action_(h->action) {
    for (char*& p : cas_.texts) p = copy(p);
    question_.text = copy(question_.text);
    question_.answers = copy(question_.answers);
    action_.text = copy(action_.text);
  }
  // Frees the texts the handle holds now, then hands it the saved ones, which it owns from here
  // on. A text pointer taken from the handle before the report is no longer valid afterwards.
  ~SavedRecords() {
    for (char*& p : h_->cas.texts) block_free(p);
    block_free(h_->question.text);
    block_free(h_->question.answers);
    block_free(h_->action.text);
    h_->cas = cas_;
    h_->question = question_;
    h_->action = action_;
  }

 private:
  static char* copy(const char* p) { return p ? block_text(p) : nullptr; }
  CB_HANDLE h_;
  LoadedCase cas_;
  LoadedQuestion question_;
  LoadedAction action_;
};

// Brings the owner window from CBIREPORTGENERATION to CBREPORT, which has no parameter for it. It
// is 0 when CBREPORT is called directly.
HWND g_report_owner = 0;

}  // namespace

extern "C" CB_STATUS CBREPORT(const char* file_name, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  FILE* f = nullptr;
  int opened = open_report(file_name, g_report_owner, &f);
  if (opened == 7) return 7;
  if (opened != 0) return CB_ERR_REPORT_FILE;
  HWND pb = PBSHOW(g_report_owner, "Case Base Report", "", 110);
  // Shares the progress box with the record search while the walk runs.
  g_search_progress = pb;
  report_header(f);
  CaseSearch& s = case_search();
  int16_t failure = 0;
  bool written = false;
  int empty_kinds = 0;
  {
    // The block around this object sets the moment when the caller's records return: after the
    // last kind, before the statistics are written.
    SavedRecords saved(h);
    NDB_TASK* t = h->task;
    const struct {
      int kind;
      int32_t field;
      int16_t* include;
      const char* label;
    } kinds[] = {{REC_CASE, FLD_CASE_ID, &s.include_cases, "Case :"},
                 {REC_QUESTION, FLD_QUESTION_ID, &s.include_questions, "Question :"},
                 {REC_ACTION, FLD_ACTION_ID, &s.include_actions, "Action :"}};
    for (const auto& k : kinds) {
      // A transaction lasts for one kind and ends with the loop pass. When its read lock fails,
      // the failure is kept for the result and the next kind is still tried.
      Transaction tx(t, "find record");
      if (!tx.read_lock()) {
        failure = CB_ERR_READ_LOCK;
        continue;
      }
      NDB_ADDR dba = 0;
      // No first key means there are no records of this kind. This test stands before the include
      // test so that unselected kinds count too; CB_EMPTY needs all three to be empty.
      if (ndb_key_first(t, 0, k.field) != 0 || ndb_current_address(t, 0, &dba) != 0) {
        ++empty_kinds;
        continue;
      }
      if (!*k.include && !s.include_statistics) continue;
      int count;
      if (k.kind == REC_CASE) {
        // Puts the handle on the first record and marks it as not loaded, so that data of the
        // earlier record is not taken for it. The first record is also counted here.
        h->cas.dba = dba;
        h->cas.loaded = 0;
        count = static_cast<int>(++s.cases);
      } else if (k.kind == REC_QUESTION) {
        h->question.dba = dba;
        h->question.loaded = 0;
        count = ++s.questions;
      } else {
        h->action.dba = dba;
        h->action.loaded = 0;
        count = ++s.actions;
      }
      if (pb) PBMODIFY(pb, k.label, static_cast<int16_t>(count));
      // The first pass starts the search and later ones continue it. A nonzero status ends this
      // kind; a negative one is also kept as the failure, and a later failure replaces it.
      for (int16_t first = 1;; first = 0) {
        CB_STATUS st = CBSEARCHRECORD(static_cast<int16_t>(k.kind), first, h);
        if (st < 0) failure = st;
        if (st != 0) break;
        // A kind walked just for the statistics is searched to its end but not printed.
        if (!*k.include) continue;
        bool details = s.include_details != 0;
        if (k.kind == REC_CASE) write_case(f, h, details);
        else if (k.kind == REC_QUESTION) write_question(f, h, details);
        else write_action(f, h, details);
        written = true;
      }
    }
  }
  char stats[200];
  std::snprintf(stats, sizeof stats, "There are %lu Cases, %u Questions, and %u Actions in the case base.",
                static_cast<unsigned long>(s.cases), static_cast<unsigned>(s.questions),
                static_cast<unsigned>(s.actions));
  // After a failure the counts may be incomplete, so they are neither written nor shown.
  bool show_stats = s.include_statistics && failure == 0;
  if (show_stats) report_line(f, "%s", stats);
  report_line(f, "\n");
  std::fclose(f);
  // The shared handle is cleared before PBHIDE destroys the window, so that no later search
  // updates a box that is gone.
  g_search_progress = 0;
  if (pb) PBHIDE(pb);
  if (show_stats) MessageBox(0, stats, "Pelmora", MB_TASKMODAL | MB_ICONINFORMATION);
  // The order decides which result wins: an empty case base, then a failure, then nothing found.
  // The last applies just when some kind was to be printed; a report of statistics alone succeeds.
  if (empty_kinds == 3) return CB_EMPTY;
  if (failure) return failure;
  if (!written && (s.include_cases || s.include_questions || s.include_actions)) return CB_NOT_FOUND;
  return 0;
}

extern "C" CB_STATUS CBIREPORTGENERATION(HWND owner, char* file_name, const char* search_text,
                                         const char* kind_digits, const char* status_digits, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  g_report_owner = owner;
  // The criteria outlast a call, so they are cleared before new ones are set.
  CBCLEARSEARCHFIELDS(h);
  if (search_text && *search_text) CBWRITESEARCHFIELD(search_text, 0, 1, 10052, h);
  if (kind_digits && *kind_digits) {
    // Given digits replace the selection: the four kinds go off, then each known digit turns one
    // on. "02" leaves cases and actions. A null or empty text skips this and keeps the selection
    // as it stands after clearing.
    for (int kind : {10006, 10012, 10017, 10051}) CBINCLUDERECORDS(static_cast<int16_t>(kind), 0);
    for (const char* p = kind_digits; *p; ++p) {
      if (*p == '0') CBINCLUDERECORDS(REC_CASE, 1);
      else if (*p == '1') CBINCLUDERECORDS(REC_QUESTION, 1);
      else if (*p == '2') CBINCLUDERECORDS(REC_ACTION, 1);
      else if (*p == '3') CBINCLUDERECORDS(10051, 1);
    }
  }
  // Builds the filter from the bits write_case names: 0 active, 1 draft, 2 unresolved, 3 archive.
  // "02" gives 1 | 2 = 3. Without digits no filter is written.
  uint16_t types = 0;
  for (const char* p = text_or_empty(status_digits); *p; ++p) {
    if (*p == '0') types |= 1;
    else if (*p == '1') types |= 8;
    else if (*p == '2') types |= 2;
    else if (*p == '3') types |= 4;
  }
  if (status_digits && *status_digits) CBWRITESEARCHFIELD(&types, FLD_CASE_TYPE, 0, REC_CASE, h);
  add_report_extension(file_name);
  CB_STATUS st = CBREPORT(file_name, h);
  // Reset so that a later direct CBREPORT does not use this window, which may be gone by then.
  g_report_owner = 0;
  // Success and a cancelled prompt need no message. Other results are shown to the user and still
  // returned to the caller.
  if (st == 0 || st == 7) return st;
  if (st == CB_NOT_FOUND)
    MessageBox(0, "No Record found that satisfy your selection criteria.", "Pelmora",
               MB_TASKMODAL | MB_ICONINFORMATION);
  else if (st == CB_EMPTY)
    MessageBox(0, "The Case Base is empty.", "Pelmora", MB_TASKMODAL | MB_ICONINFORMATION);
  else
    CBERROR(0, st);
  return st;
}
