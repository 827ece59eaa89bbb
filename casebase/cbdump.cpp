// CB-DUMP: the cases, questions, actions or settings of a case base of
// PELM11 written as case-base text, in the loadable form (which CB-LOAD
// reads back) or in the report form (titles in place of references).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "casebase/cbload.h"
#include "casebase/cbservices.h"
#include "core/globmem.h"
#include "core/io.h"
#include "core/print.h"
#include "pelm/pelm11.h"

namespace {

// Turns records of an open case base into case-base text in a file. cb_dump opens the case base
// and the progress window, then dump_records opens the output and walks the records of one kind.
// CBFINDRECORD makes each record current on the handle, and a Dumper block method reads the fields
// of that current record and prints them; the settings are one root record that globals finds for
// itself. A mask with one bit set names the field to read, lo giving the lower 16 bits and hi the
// upper: lo(8) is 0x8, hi(8) is 0x80000. A failed read returns false up to the caller of cb_dump,
// and text already printed stays in the file.
constexpr uint32_t lo(uint32_t b) { return b; }
constexpr uint32_t hi(uint32_t b) { return b << 16; }
constexpr int16_t kQuestion = CB_QUESTION_REC, kAction = CB_ACTION_REC, kCase = CB_CASE_REC, kRoot = CB_ROOT_REC;
// Room for any text field: the loader keeps every list under 20000
// characters and every other text shorter.
constexpr size_t kFieldRoom = 65536;

// Puts a backslash before each quote and backslash, so that a"b becomes a\"b. Line breaks pass
// through unchanged, which lets case_block escape a whole list first and split it into lines
// afterwards.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Gives each line of a list its own pair of quotes: a carriage return gets the closing quote
// before it, a line feed the opening quote after it. With lines a and b parted by CR LF, the
// result is "a", CR LF, "b". The text must be escaped before this call, since escaping afterwards
// would also hit the quotes added here.
std::string quote_lines(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '\n' ? std::string("\n\"") : c == '\r' ? std::string("\"\r") : std::string(1, c);
  return out + "\"";
}

// Month/day/year in local time, without leading zeros. tm_mon counts from 0, hence the + 1; the
// year is printed as tm_year holds it, counted from 1900, so 1995 gives 95 and 2003 gives 103.
std::string date_text(uint32_t t) {
  std::time_t tt = t;
  std::tm tm{};
  localtime_r(&tt, &tm);
  char b[64];
  std::snprintf(b, sizeof b, "%d/%d/%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year);
  return b;
}
std::string time_text(uint32_t t) {
  std::time_t tt = t;
  std::tm tm{};
  localtime_r(&tt, &tm);
  char b[64];
  std::snprintf(b, sizeof b, "%d:%d:%d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

// Turns one line of a weight list into the sign printed for it. An empty or non-numeric line reads
// as 0 through atoi and so gives "d", like any number other than 123 and 124.
const char* mark(const std::string& line) {
  int v = std::atoi(line.c_str());
  return v == 123 ? "+" : v == 124 ? "-" : "d";
}

// Prints the record that is current on the handle, so CBFINDRECORD must have succeeded before a
// case, question or action block is asked for. It borrows the handle and the stream: dump_records
// closes the stream and cb_dump the handle.
class Dumper {
 public:
  Dumper(CB_HANDLE h, HWND owner, HWND progress, FILE* out) : h_(h), owner_(owner), progress_(progress), out_(out) {}

  // The report flag changes just two masks, those of the questions and the actions, to pick the
  // fields holding titles instead of references. The four parallel lists are read and checked
  // before BEGIN CASE is printed, so a case whose lists disagree leaves nothing in the file.
  bool case_block(bool report) {
    uint32_t id = 0;
    std::string title, questions, answers, match, mismatch, actions, tbook, page, comment;
    uint16_t author = 0, type = 0;
    uint32_t creation = 0, update = 0, used = 0, calls = 0, refs = 0, correct = 0;
    int8_t browse = 0;
    if (!value(lo(1), kCase, &id) || !text(lo(2), kCase, &title) ||
        !text(report ? lo(8192) : hi(8), kCase, &questions) || !text(lo(16384), kCase, &answers) ||
        !text(lo(32768), kCase, &match) || !text(hi(1), kCase, &mismatch))
      return false;
    // The weight lists are split without escaping because they are never printed as text; mark
    // reduces each line to a sign.
    std::vector<std::string> q = split_field_lines(escape(questions)), a = split_field_lines(escape(answers)),
                             m = split_field_lines(match), mm = split_field_lines(mismatch);
    // The answers carry one extra line in front, the description, so question i pairs with a[i +
    // 1] but with m[i] and mm[i]. Two questions need three answer lines and two lines in each
    // weight list. The test also guarantees that a[0] exists when there are no questions.
    if (a.size() != q.size() + 1 || m.size() != q.size() || mm.size() != q.size()) {
      warning_box(owner_, "DUMP: Case does not have an equal number of questions, answers, and weights");
      return false;
    }
    std::fprintf(out_, "BEGIN CASE CASE%lu\n", static_cast<unsigned long>(id));
    if (!title.empty()) std::fprintf(out_, "\tTITLE \"%s\"\n", escape(title).c_str());
    if (!a[0].empty()) std::fprintf(out_, "\tDESCRIPTION \"%s\"\n", a[0].c_str());
    if (!q.empty()) {
      std::fprintf(out_, "\tQUESTIONS\n");
      for (size_t i = 0; i < q.size(); ++i)
        std::fprintf(out_, "\t\t%s : \"%s\" (MATCH_WEIGHT : %s MISMATCH_WEIGHT : %s)\n", q[i].c_str(),
                     a[i + 1].c_str(), mark(m[i]), mark(mm[i]));
    }
    if (!text(report ? lo(4096) : hi(4), kCase, &actions)) return false;
    actions = escape(actions);
    if (!actions.empty()) std::fprintf(out_, "\tACTIONS %s\n", actions.c_str());
    if (!text(lo(4), kCase, &tbook)) return false;
    if (!tbook.empty()) {
      if (!text(lo(8), kCase, &page)) return false;
      std::fprintf(out_, "\tTOOLBOOK\n\t\tBOOK : \"%s\"\n\t\tPAGE : \"%s\"\n", escape(tbook).c_str(),
                   escape(page).c_str());
    }
    // Each variable has the width of its field, since value hands CBREADFIELD a bare address;
    // changing a type here changes how many bytes there are to write into.
    if (!value(hi(16), kCase, &browse) || !value(lo(64), kCase, &author) || !text(hi(2), kCase, &comment) ||
        !value(lo(16), kCase, &creation) || !value(lo(32), kCase, &update) || !value(lo(1024), kCase, &used) ||
        !value(lo(128), kCase, &calls) || !value(lo(256), kCase, &refs) || !value(lo(512), kCase, &correct) ||
        !value(lo(2048), kCase, &type))
      return false;
    std::fprintf(out_, "\tBROWSE %s\n", browse != 0 ? "GRAPHIC" : "TEXT");
    if ((author & 0xFF) != 0) std::fprintf(out_, "\tAUTHOR %hu\n", author);
    if (!comment.empty()) std::fprintf(out_, "\tCOMMENT \"%s\"\n", escape(comment).c_str());
    dates("CREATION", creation);
    dates("LAST_UPDATE", update);
    dates("LAST_USED", used);
    std::fprintf(out_, "\tNUMBER_OF_CALLS %lu\n\tREFERENCE_COUNT %lu\n\tCORRECT_REFERENCE_COUNT %lu\n",
                 static_cast<unsigned long>(calls), static_cast<unsigned long>(refs),
                 static_cast<unsigned long>(correct));
    // The codes are compared whole, not tested as bits: 3 matches none of them, and the case then
    // gets no STATUS line.
    const char* status = type == 1 ? "ACTIVE" : type == 2 ? "EXCEPTION" : type == 4 ? "ARCHIVED" : type == 8 ? "INCOMPLETE" : nullptr;
    if (status != nullptr) std::fprintf(out_, "\tSTATUS %s\n", status);
    std::fprintf(out_, "END CASE\n\n");
    return true;
  }

  bool question_block() {
    uint16_t id = 0, author = 0;
    std::string title, body, answers, tbook, page;
    int8_t type = 0, match = 0, mismatch = 0, browse = 0;
    float minimum = 0, maximum = 0;
    uint32_t creation = 0, update = 0;
    if (!value(lo(1), kQuestion, &id) || !text(lo(2), kQuestion, &title) || !text(lo(4), kQuestion, &body) ||
        !value(lo(256), kQuestion, &type))
      return false;
    std::fprintf(out_, "BEGIN QUESTION QUESTION%hu\n", id);
    if (!title.empty()) std::fprintf(out_, "\tTITLE \"%s\"\n", escape(title).c_str());
    if (!body.empty()) std::fprintf(out_, "\tTEXT \"%s\"\n", escape(body).c_str());
    if (type == 1) std::fprintf(out_, "\tANSWERS\n\t\tTYPE : YES_OR_NO\n");
    if (type == 2) std::fprintf(out_, "\tANSWERS\n\t\tTYPE : TEXT\n");
    if (type == 3) {
      if (!value(lo(512), kQuestion, &minimum) || !value(lo(1024), kQuestion, &maximum)) return false;
      // Two buffers, because both formatted numbers must still be intact when the one fprintf
      // prints them.
      char a[kFixedRealBufferSize], b[kFixedRealBufferSize];
      std::fprintf(out_, "\tANSWERS\n\t\tTYPE : NUMBER\n\t\tMIN : %s\t\tMAX : %s\n",
                   format_fixed_real(minimum, a, sizeof a), format_fixed_real(maximum, b, sizeof b));
    }
    if (type == 4) {
      if (!text(lo(32), kQuestion, &answers)) return false;
      std::fprintf(out_, "\tANSWERS\n\t\tTYPE : LIST\n");
      if (!answers.empty()) std::fprintf(out_, "\t\tLIST : \n%s\n", quote_lines(escape(answers)).c_str());
    }
    if (!value(lo(64), kQuestion, &match) || !value(lo(128), kQuestion, &mismatch)) return false;
    std::fprintf(out_, "\tWEIGHT\n\t\tMATCH : %d\n\t\tMISMATCH : %d\n", match, mismatch);
    // The order inside this condition matters: book_page prints the TOOLBOOK part itself, and
    // running first places it between WEIGHT and BROWSE.
    if (!book_page(kQuestion, lo(8), lo(16)) || !value(lo(16384), kQuestion, &browse) ||
        !value(lo(8192), kQuestion, &author) || !value(lo(2048), kQuestion, &creation) ||
        !value(lo(4096), kQuestion, &update))
      return false;
    std::fprintf(out_, "\tBROWSE %s\n\tAUTHOR %hu\n", browse != 0 ? "GRAPHIC" : "TEXT", author);
    dates("CREATION", creation);
    dates("LAST_UPDATE", update);
    std::fprintf(out_, "END QUESTION\n\n");
    return true;
  }

  bool action_block() {
    uint16_t id = 0, author = 0;
    std::string title, body;
    int8_t browse = 0;
    uint32_t creation = 0, update = 0;
    if (!value(lo(1), kAction, &id) || !text(lo(2), kAction, &title) || !text(lo(4), kAction, &body)) return false;
    std::fprintf(out_, "BEGIN ACTION ACTION%hu\n", id);
    if (!title.empty()) std::fprintf(out_, "\tTITLE \"%s\"\n", escape(title).c_str());
    if (!body.empty()) std::fprintf(out_, "\tTEXT \"%s\"\n", escape(body).c_str());
    if (!book_page(kAction, lo(8), lo(16)) || !value(lo(256), kAction, &browse) || !value(lo(128), kAction, &author) ||
        !value(lo(32), kAction, &creation) || !value(lo(64), kAction, &update))
      return false;
    std::fprintf(out_, "\tBROWSE %s\n\tAUTHOR %hu\n", browse != 0 ? "GRAPHIC" : "TEXT", author);
    dates("CREATION", creation);
    dates("LAST_UPDATE", update);
    std::fprintf(out_, "END ACTION\n\n");
    return true;
  }

  // The settings; every text escaped, so that quotes and backslashes in a
  // password or a file name load back unchanged.
  bool globals() {
    int16_t threshold = 0, minutility = 0, color = 0;
    uint16_t matches = 0;
    uint32_t calls = 0, search_stamp = 0, maint_stamp = 0;
    std::string search_pw, maint_pw, file;
    int8_t sink = 0, format = 0, description = 0, absence = 0, qmatch = 0, qmismatch = 0;
    // The settings are not enumerated like other records, so the root record is made current here,
    // under key 0, before the first field is read.
    if (!cb_status_ok(CBFINDRECORD(0, kRoot, h_))) return false;
    if (!value(lo(16), kRoot, &threshold) || !value(lo(32), kRoot, &minutility) || !value(lo(512), kRoot, &calls) ||
        !value(lo(1024), kRoot, &search_stamp) || !text(hi(1), kRoot, &search_pw) ||
        !value(hi(32), kRoot, &maint_stamp) || !text(hi(2), kRoot, &maint_pw) || !value(hi(4), kRoot, &sink) ||
        !value(hi(8), kRoot, &format) || !text(hi(16), kRoot, &file) || !value(lo(2048), kRoot, &description) ||
        !value(lo(4096), kRoot, &absence) || !value(lo(8192), kRoot, &qmatch) ||
        !value(lo(16384), kRoot, &qmismatch) || !value(lo(64), kRoot, &matches) || !value(lo(32768), kRoot, &color))
      return false;
    // Prints a signed setting as its 32-bit unsigned pattern. The step through uint32_t keeps the
    // result the same where unsigned long has 64 bits: -1 prints as 4294967295 in either case.
    auto u = [](int32_t v) { return static_cast<unsigned long>(static_cast<uint32_t>(v)); };
    std::fprintf(out_, "THRESHOLD %hd\nMINIMUM_UTILITY %hd\nTOTAL_CALLS  %lu\n", threshold, minutility,
                 static_cast<unsigned long>(calls));
    std::fprintf(out_, "SEARCH_USER \n\tINDEX_STAMP %lu\n\tPASSWORD \"%s\"\n", static_cast<unsigned long>(search_stamp),
                 escape(search_pw).c_str());
    std::fprintf(out_, "MAINTENANCE_USER \n\tINDEX_STAMP %lu\n\tPASSWORD \"%s\"\n",
                 static_cast<unsigned long>(maint_stamp), escape(maint_pw).c_str());
    std::fprintf(out_, "UNRESOLVED_CASES \n\tDESTINATION %s\n\tFORMAT %s\n\tFILE \"%s\"\nGLOBAL_WEIGHTS\n",
                 sink != 0 ? "DUMP" : "DB", format != 0 ? "LOADABLE" : "REPORT", escape(file).c_str());
    std::fprintf(out_, "\tDESCRIPTION %lu\n\tABSENCE %lu\n\tMATCH_DEFAULT %lu\n\tMISMATCH_DEFAULT %lu\n", u(description),
                 u(absence), u(qmatch), u(qmismatch));
    // matches is read as unsigned but goes through int16_t to be sign-extended like the other
    // settings: 65535 becomes -1 and prints as 4294967295, while 20 stays 20.
    std::fprintf(out_, "\tMAX_MATCHES %lu\n\tCOLOR_THRESHOLD %lu\n", u(static_cast<int16_t>(matches)), u(color));
    return true;
  }

 private:
  template <class T>
  bool value(uint32_t mask, int16_t kind, T* v) {
    // T must be exactly as wide as the field that the mask names; no size is passed, so nothing
    // here would catch a mismatch.
    return cb_status_ok(CBREADFIELD(v, mask, kind, h_));
  }
  bool text(uint32_t mask, int16_t kind, std::string* s) {
    // Refilled with zeros before each read, so nothing of a longer earlier text can follow a
    // shorter one. The caller's string gets its own copy up to the first zero byte, which frees
    // the buffer for the next field.
    buffer_.assign(kFieldRoom, '\0');
    if (!cb_status_ok(CBREADFIELD(buffer_.data(), mask, kind, h_))) return false;
    *s = buffer_.c_str();
    return true;
  }
  // A record without a book counts as success: nothing is printed and the page is not read. False
  // means only that a read failed.
  bool book_page(int16_t kind, uint32_t book_mask, uint32_t page_mask) {
    std::string tbook, page;
    if (!text(book_mask, kind, &tbook)) return false;
    if (tbook.empty()) return true;
    if (!text(page_mask, kind, &page)) return false;
    std::fprintf(out_, "\tTOOLBOOK\n\t\tBOOK : \"%s\"\n\t\tPAGE : \"%s\"\n", escape(tbook).c_str(), escape(page).c_str());
    return true;
  }
  void dates(const char* what, uint32_t t) {
    std::fprintf(out_, "\t%s\n\t\tDATE %s\n\t\tTIME %s\n", what, date_text(t).c_str(), time_text(t).c_str());
  }

  CB_HANDLE h_;
  HWND owner_;
  HWND progress_;
  FILE* out_;
  std::string buffer_;
};

// One dump of records of a kind; false when it could not be completed.
bool dump_records(CB_HANDLE h, HWND owner, HWND progress, const char* file, bool append, const char* type,
                  bool report) {
  // The type has already been checked by cb_dump. The comparisons below rely on that, as whatever
  // is not :GLOBALS, :CASES or :QUESTIONS is handled as actions.
  bool globals = std::strcmp(type, ":GLOBALS") == 0;
  const char* what = globals ? "global" : std::strcmp(type, ":CASES") == 0 ? "dump"
                                        : std::strcmp(type, ":QUESTIONS") == 0 ? "question"
                                                                                 : "action";
  a_printf(standard_output(), "%s", {(std::string("Generating a case ") + what + " file...\n").c_str()});
  FILE* out = std::fopen(file, append ? "a" : "w");
  if (out == nullptr) {
    warning_box(owner, "DUMP: Could not open text file for writing");
    return false;
  }
  Dumper d(h, owner, progress, out);
  bool ok = true;
  if (globals) {
    ok = d.globals();
  } else {
    int16_t kind = std::strcmp(type, ":CASES") == 0 ? kCase : std::strcmp(type, ":QUESTIONS") == 0 ? kQuestion : kAction;
    const char* label = kind == kCase ? "Cases:" : kind == kQuestion ? "Questions:" : "Actions:";
    int16_t count = 0;
    uint32_t key32 = 0;
    uint16_t key16 = 0;
    // CBENUMRECORDS writes the key through an untyped pointer, so it must point to a variable of
    // the right width: 32 bits for cases, 16 for questions and actions.
    void* key = kind == kCase ? static_cast<void*>(&key32) : static_cast<void*>(&key16);
    // The first call passes 1 to start the walk and later ones 0 to go on from the key left in the
    // variable, so the body must not change it. A nonzero status ends the loop.
    for (CB_STATUS st = CBENUMRECORDS(kind, 1, key, h); st == 0; st = CBENUMRECORDS(kind, 0, key, h)) {
      PBMODIFY(progress, label, ++count);
      int32_t k = kind == kCase ? static_cast<int32_t>(key32) : key16;
      // Enumeration yields only the key; this call makes the record current for the block methods.
      // A record that cannot be found is skipped and the walk goes on, but the dump then reports
      // false.
      if (CBFINDRECORD(k, kind, h) != 0) {
        ok = false;
        continue;
      }
      bool written = kind == kCase ? d.case_block(report) : kind == kQuestion ? d.question_block() : d.action_block();
      // A case that fails ends the walk, while a failed question or action is passed over for the
      // next one. The result is false either way.
      if (!written) {
        ok = false;
        if (kind == kCase) break;
      }
    }
  }
  // Closing writes out text still held in the stream's buffer, so an error such as a full disk may
  // first show here and must count against the dump.
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

// Returns true only if the dump and the closing of the case base both succeed. An empty or null
// case base, file name or type is refused before anything is opened; user_id and system_dir go to
// CBOPEN unchecked.
bool cb_dump(const char* user_id, const char* system_dir, const char* case_base, const char* file_name,
             const char* type, bool report, bool append, int32_t parent_window) {
  HWND owner = static_cast<HWND>(parent_window);
  if (case_base == nullptr || *case_base == '\0' || file_name == nullptr || *file_name == '\0' || type == nullptr ||
      *type == '\0') {
    warning_box(owner, "DUMP: invalid arguments");
    return false;
  }
  CB_HANDLE h = nullptr;
  CB_STATUS st = CBOPEN(case_base, user_id, system_dir, &h);
  if (st != 0) {
    CBERROR(0, st);
    return false;
  }
  HWND progress = PBSHOW(owner, "Export", "", 113);
  bool ok;
  // Type names must match exactly, so :cases is refused. The test comes after the opening, and a
  // wrong type therefore sets ok instead of returning, so that the progress window is hidden and
  // the handle closed below.
  if (std::strcmp(type, ":CASES") == 0 || std::strcmp(type, ":QUESTIONS") == 0 || std::strcmp(type, ":ACTIONS") == 0 ||
      std::strcmp(type, ":GLOBALS") == 0) {
    ok = dump_records(h, owner, progress, file_name, append, type, report);
  } else {
    warning_box(owner, "DUMP: Invalid dump type.  Must be :QUESTIONS, :ACTIONS, :CASES, or :GLOBALS");
    ok = false;
  }
  PBHIDE(progress);
  // Closed after a failed dump too. A failing close gives false even when the text was written
  // completely.
  st = CBCLOSE(h);
  if (st != 0) {
    CBERROR(0, st);
    return false;
  }
  return ok;
}
