// CB-LOAD and CB-CLEAR-LOADER: a case-base text file parsed and stored in a
// case base of PELM11, every block written as one record the moment the
// block ends, with the progress box shown while it works; and the loader's
// name tables, which map the block names of earlier loads to their records.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

#include "casebase/cbcontext.h"
#include "casebase/cbformat.h"
#include "casebase/cbload.h"
#include "core/ex.h"
#include "core/globmem.h"
#include "core/io.h"
#include "core/print.h"
#include "pelm/pelm11.h"

namespace {

// Field masks come in two 16-bit halves: lo gives bits 0 to 15 as they are and hi moves its
// argument up by 16, so hi(8) is 524288. Keep the two apart when adding a field, since lo(8) and
// hi(8) name different fields of the same record.
constexpr uint32_t lo(uint32_t b) { return b; }
constexpr uint32_t hi(uint32_t b) { return b << 16; }
constexpr int16_t kQuestion = CB_QUESTION_REC, kAction = CB_ACTION_REC, kCase = CB_CASE_REC, kRoot = CB_ROOT_REC;
// The product of the two is the most names one table takes in remember: 1024 * 100 = 102400.
constexpr size_t kSegment = 1024, kSegments = 100;
// The most characters a list of lines may hold: a longer one is refused,
// never cut (cut lists of one case would no longer match line by line).
constexpr size_t kListRoom = 20000;

// A name table: block names to record numbers. Names are compared whole
// (two long names that share their first characters stay apart).
struct NameTable {
  std::unordered_map<std::string, uint32_t> numbers;
  // The pointer leads into the table and stays good until the entry is cleared, because an
  // unordered_map does not move its elements when it grows. An unknown name gives nullptr, which
  // differs from a stored number 0.
  const uint32_t* find(const std::string& name) const {
    auto it = numbers.find(name);
    return it != numbers.end() ? &it->second : nullptr;
  }
};
// The tables outlive a single load, which is how a block can refer to a name from an earlier one.
// They do not note which case base a number belongs to, so clear_cb_loader has to run before
// loading into a different one.
NameTable question_names, action_names, case_names;

std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }
// Line ends inside a text become one blank each (CR LF from files written
// on DOS, LF from files written here).
std::string one_line(const std::string& s) {
  // "a\r\nb\nc" becomes "a b c"; a CR with no LF after it is copied unchanged. The record fields
  // use CR LF to part their lines, so a line end left inside an answer would shift the lines after
  // it.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (s[i] == '\n') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}
void add_line(std::string& list, const std::string& line) {
  // The separator goes before a line and not after it, so a finished list has no trailing CR LF.
  // split_field_lines cuts at the same two characters.
  if (!list.empty()) list += "\r\n";
  list += line;
}

// The parser hands each finished block to this sink. A block method checks its input, finds or
// creates the record, writes the fields, flushes, reads the record number back and files it under
// the block's name. The order matters: the number read back is what later references to that name
// resolve to.
class DatabaseSink : public LoadSink {
 public:
  DatabaseSink(CB_HANDLE h, HWND owner, bool merge, HWND progress)
      : h_(h), owner_(owner), merge_(merge), progress_(progress) {}

  uint32_t now() override { return static_cast<uint32_t>(std::time(nullptr)); }

  bool setting(const LoadSetting& s) override {
    // Settings share one root record, asked for as number 0, so repeated settings land in the same
    // place.
    if (!cb_status_ok(CBFINDORCREATERECORD(0, kRoot, h_))) return false;
    const auto& n = s.numbers;
    // The casts narrow the parsed 32-bit number to the width of the field, and a value outside
    // that width is not reported.
    auto i16 = [&](uint32_t mask, int32_t v) { return value<int16_t>(mask, kRoot, static_cast<int16_t>(v)); };
    auto u32 = [&](uint32_t mask, int32_t v) { return value<uint32_t>(mask, kRoot, static_cast<uint32_t>(v)); };
    auto i8 = [&](uint32_t mask, int32_t v) { return value<int8_t>(mask, kRoot, static_cast<int8_t>(v)); };
    bool ok = true;
    switch (s.keyword) {
      case 302: ok = i16(lo(16), n[0]); break;                     // THRESHOLD
      case 303: ok = i16(lo(32), n[0]); break;                     // MINIMUM_UTILITY
      case 304: ok = u32(lo(512), n[0]); break;                    // TOTAL_CALLS
      case 323: ok = value<uint16_t>(lo(64), kRoot, static_cast<uint16_t>(n[0])); break;  // MAX_MATCHES
      case 326: ok = i16(lo(32768), n[0]); break;                  // COLOR_THRESHOLD
      // A setting with several parts is joined by &&, so the first part that fails stops the rest
      // and the flush below is skipped.
      case 309: ok = u32(lo(1024), n[0]) && text(hi(1), kRoot, s.text); break;   // SEARCH_USER
      case 312: ok = u32(hi(32), n[0]) && text(hi(2), kRoot, s.text); break;     // MAINTENANCE_USER
      case 313: ok = i8(hi(4), n[0]) && i8(hi(8), n[1]) && text(hi(16), kRoot, s.text); break;  // UNRESOLVED_CASES
      case 321:                                                    // GLOBAL_WEIGHTS
        ok = i8(lo(2048), n[0]) && i8(lo(4096), n[1]) && i8(lo(8192), n[2]) && i8(lo(16384), n[3]);
        break;
      // A keyword without a case writes no field and still counts as success, so the load goes on.
      default: break;
    }
    return ok && cb_status_ok(CBFLUSHRECORD(kRoot, 0, 1, h_));
  }

  bool question(const LoadQuestion& q) override {
    // The weights are tested when the file gave them; a match weight starts at 1 but a mismatch
    // weight may be 0. These refusals come before the record is opened, so a rejected question
    // leaves nothing half written.
    if (q.match_given && (q.match < 1 || q.match > 100))
      return box("Match Weight for Question %s is not between 1 and 100.  Aborting...", q.name);
    if (q.mismatch_given && (q.mismatch < 0 || q.mismatch > 100))
      return box("Mismatch Weight for Question %s is not between 0 and 100.  Aborting...", q.name);
    // The range test applies to type 3 alone, and equal bounds pass.
    if (q.type == 3 && q.minimum > q.maximum)
      return box("Min value is greater than max value in Question %s.  Aborting...", q.name);
    PBMODIFY(progress_, "Questions:", static_cast<int16_t>(++questions_));
    std::string answers;
    for (const std::string& a : q.answers) add_line(answers, a);
    // The size includes the CR LF pairs between the answers; exactly 20000 characters still pass.
    if (answers.size() > kListRoom)
      return box("Question %s holds an answer list longer than 20000 characters.  Aborting...", q.name);
    uint32_t number = record_number(question_names, q.name);
    if (!cb_status_ok(CBFINDORCREATERECORD(static_cast<int32_t>(number), kQuestion, h_))) return false;
    // Long titles and texts are shortened to 1000 characters and the two short fields to 100
    // without a message, unlike the answer list, which was refused above if too long. The chain
    // stops at the first failed write, so the flush at its end is reached when every field went
    // in.
    bool ok = text(lo(2), kQuestion, cut(q.title, 1000)) && text(lo(4), kQuestion, cut(q.text, 1000)) &&
              value<int8_t>(lo(64), kQuestion, static_cast<int8_t>(q.match)) &&
              value<int8_t>(lo(128), kQuestion, static_cast<int8_t>(q.mismatch)) &&
              value<float>(lo(512), kQuestion, q.minimum) && value<float>(lo(1024), kQuestion, q.maximum) &&
              text(lo(8), kQuestion, cut(q.tbook, 100)) && text(lo(16), kQuestion, cut(q.page, 100)) &&
              text(lo(32), kQuestion, answers) && value<int8_t>(lo(256), kQuestion, static_cast<int8_t>(q.type)) &&
              value<uint32_t>(lo(2048), kQuestion, q.creation) && value<uint32_t>(lo(4096), kQuestion, q.last_update) &&
              value<uint16_t>(lo(8192), kQuestion, 0) && value<int8_t>(lo(16384), kQuestion, q.browse) &&
              cb_status_ok(CBFLUSHRECORD(kQuestion, 0, 1, h_));
    // The record may be new, so its number is read back from the store and not taken from the
    // number asked for. Question and action numbers are 16 bits wide, case numbers 32; the
    // variable must have the width of the field.
    uint16_t id = 0;
    if (!ok || !cb_status_ok(CBREADFIELD(&id, lo(1), kQuestion, h_))) return false;
    return remember(question_names, q.name, id);
  }

  // Takes the same path as question, but an action carries no weights, range or answer list, so
  // there is nothing to refuse before the record is opened.
  bool action(const LoadAction& a) override {
    PBMODIFY(progress_, "Actions:", static_cast<int16_t>(++actions_));
    uint32_t number = record_number(action_names, a.name);
    if (!cb_status_ok(CBFINDORCREATERECORD(static_cast<int32_t>(number), kAction, h_))) return false;
    bool ok = text(lo(2), kAction, cut(a.title, 1000)) && text(lo(4), kAction, cut(a.text, 1000)) &&
              text(lo(8), kAction, cut(a.tbook, 100)) && text(lo(16), kAction, cut(a.page, 100)) &&
              value<uint32_t>(lo(32), kAction, a.creation) && value<uint32_t>(lo(64), kAction, a.last_update) &&
              value<uint16_t>(lo(128), kAction, 0) && value<int8_t>(lo(256), kAction, a.browse) &&
              cb_status_ok(CBFLUSHRECORD(kAction, 0, 1, h_));
    uint16_t id = 0;
    if (!ok || !cb_status_ok(CBREADFIELD(&id, lo(1), kAction, h_))) return false;
    return remember(action_names, a.name, id);
  }

  bool case_block(const LoadCase& c) override {
    // The lists are built completely before the case record is touched, so an undefined reference
    // leaves the case base without a partial case.
    std::string question_list, answers = one_line(c.description), match, mismatch, action_list;
    for (const LoadAnswer& a : c.answers) {
      // A quoted string where a block name belongs marks the file as a report, which cannot be
      // loaded back.
      if (a.reference_is_string) return report_form();
      uint32_t number;
      // 8 is the length of "QUESTION", the part skipped when the name itself carries the record
      // number; the actions below pass 6 for "ACTION".
      if (!reference(question_names, a.reference, 8, kQuestion, &number))
        return box("Question %s not defined.  Aborting...", a.reference);
      // The stored line holds the record number, not the name from the file: a block that got
      // number 7 is written as QUESTION7 whatever it was called. This list, match and mismatch
      // gain one non-empty line per answer and so stay in step.
      add_line(question_list, "QUESTION" + std::to_string(number));
      add_line(answers, one_line(a.answer));
      add_line(match, std::to_string(a.match_mark));
      add_line(mismatch, std::to_string(a.mismatch_mark));
    }
    for (const LoadReference& r : c.actions) {
      if (r.is_string) return report_form();
      uint32_t number;
      if (!reference(action_names, r.name, 6, kAction, &number))
        return box("Action %s not defined.  Aborting...", r.name);
      add_line(action_list, "ACTION" + std::to_string(number));
    }
    for (const std::string* list : {&question_list, &answers, &match, &mismatch, &action_list})
      if (list->size() > kListRoom) return box("Case %s holds a list longer than 20000 characters.  Aborting...", c.name);
    PBMODIFY(progress_, "Cases:", static_cast<int16_t>(++cases_));
    uint32_t number = record_number(case_names, c.name);
    if (!cb_status_ok(CBFINDORCREATERECORD(static_cast<int32_t>(number), kCase, h_))) return false;
    bool ok = text(lo(2), kCase, cut(c.title, 1000)) && text(lo(4), kCase, cut(c.tbook, 100)) &&
              text(lo(8), kCase, cut(c.page, 100)) && value<uint16_t>(lo(64), kCase, 0) &&
              value<uint32_t>(lo(16), kCase, c.creation) && value<uint32_t>(lo(32), kCase, c.last_update) &&
              value<uint32_t>(lo(1024), kCase, c.last_used) && value<uint32_t>(lo(128), kCase, c.calls) &&
              value<uint32_t>(lo(256), kCase, c.references) &&
              value<uint32_t>(lo(512), kCase, c.correct_references) && text(hi(8), kCase, question_list) &&
              text(lo(16384), kCase, answers) && text(lo(32768), kCase, match) && text(hi(1), kCase, mismatch) &&
              text(hi(4), kCase, action_list) && text(hi(2), kCase, cut(c.comment, 286)) &&
              value<uint16_t>(lo(2048), kCase, c.type) && value<int8_t>(hi(16), kCase, c.browse) &&
              cb_status_ok(CBFLUSHRECORD(kCase, 0, 1, h_));
    // Must be 32 bits wide here, unlike the id in question and action.
    uint32_t id = 0;
    if (!ok || !cb_status_ok(CBREADFIELD(&id, lo(1), kCase, h_))) return false;
    return remember(case_names, c.name, id);
  }

 private:
  // CBWRITEFIELD receives an address and a mask but no size, so T has to be exactly the type of
  // the field the mask names. A wrong T would compile and store wrong bytes.
  template <class T>
  bool value(uint32_t mask, int16_t kind, T v) {
    return cb_status_ok(CBWRITEFIELD(&v, mask, kind, h_));
  }
  bool text(uint32_t mask, int16_t kind, const std::string& s) {
    return cb_status_ok(CBWRITEFIELD(s.c_str(), mask, kind, h_));
  }
  bool box(const char* format, const std::string& name) {
    // The format must hold a single %s. Its two characters are replaced by the name, so the format
    // length plus the name plus one for the terminator is enough room. The false result lets
    // callers refuse a block in one return statement.
    std::string text(std::strlen(format) + name.size() + 1, '\0');
    std::snprintf(text.data(), text.size(), format, name.c_str());
    warning_box(owner_, text.c_str());
    return false;
  }
  bool report_form() {
    warning_box(owner_, "Can't load a Report File.  Use a Load File.");
    return false;
  }
  uint32_t record_number(const NameTable& table, const std::string& name) {
    // With merge a known name still gives 0, so a block is not written over the record of an
    // earlier block of that name. Without merge the earlier number is reused and loading the same
    // file again updates its records.
    if (merge_) return 0;
    const uint32_t* n = table.find(name);
    return n != nullptr ? *n : 0;
  }
  bool remember(NameTable& table, const std::string& name, uint32_t number) {
    auto it = table.numbers.find(name);
    if (it != table.numbers.end()) {
      // Under merge the name moves to the newest record, so later references follow it. Otherwise
      // the block was written to the record already listed and the entry stays as it is.
      if (merge_) it->second = number;
      return true;
    }
    size_t count = table.numbers.size();
    if (count >= kSegment * kSegments) {
      warning_box(owner_, "The loader's name table is full.");
      return false;
    }
    // Reports each 1024 names filled: the first message comes at 1024 names with segment 0, the
    // next at 2048 with segment 1.
    if (count > 0 && count % kSegment == 0) a_warning("segment %ld", {static_cast<int32_t>(count / kSegment - 1)});
    table.numbers.emplace(name, number);
    return true;
  }
  // A reference by name: a block of this or an earlier load, else the
  // stored record whose number the name carries after its prefix.
  bool reference(const NameTable& table, const std::string& name, size_t prefix, int16_t kind, uint32_t* number) {
    // The table goes first, so a block called QUESTION12 that was stored as record 40 resolves to
    // 40 and not to 12.
    if (const uint32_t* n = table.find(name)) {
      *number = kind == kCase ? *n : (*n & 0xFFFF);
      return true;
    }
    if (name.size() <= prefix) return false;
    const char* digits = name.c_str() + prefix;
    char* end = nullptr;
    long v = std::strtol(digits, &end, 10);
    // Refuses a name with no digits, with anything after them, or with a number below 1: "ACTION7"
    // passes, while "ACTION7x" and "ACTION0" do not.
    if (end == digits || *end != '\0' || v <= 0 || v > 0x7FFFFFFF) return false;
    // The status is compared directly and not through cb_status_ok, so a missing record does not
    // raise CBERROR's box before the caller's "not defined" message.
    if (CBFINDRECORD(static_cast<int32_t>(v), kind, h_) != 0) return false;
    *number = static_cast<uint32_t>(v);
    return true;
  }

  // Borrowed: load_case_base opens the handle and closes it after the parse.
  CB_HANDLE h_;
  HWND owner_;
  bool merge_;
  HWND progress_;
  uint16_t questions_ = 0, actions_ = 0, cases_ = 0;
};

}  // namespace

// Reads the file, opens or makes the case base, parses through a DatabaseSink, closes, and
// reindexes if asked. The text is read in full first, so a file that cannot be opened leaves the
// case base untouched.
bool load_case_base(const char* user_id, const char* system_dir, const char* case_base, const char* file_name,
                    bool trace, bool create_index, bool merge, int32_t parent_window) {
  HWND owner = static_cast<HWND>(parent_window);
  const char* file = file_name != nullptr ? file_name : "";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::string text = std::string("Could not open ") + file;
    warning_box(owner, text.c_str());
    return false;
  }
  std::stringstream content;
  // An empty file sets the fail state of content here, but str() still gives an empty text for the
  // parser.
  content << in.rdbuf();
  in.close();
  const char* dir = system_dir != nullptr ? system_dir : "";
  const char* name = case_base != nullptr ? case_base : "";
  CB_HANDLE h = nullptr;
  CB_STATUS st = CBOPEN(name, user_id, dir, &h);
  // A case base is made only where there is none: one that exists but does
  // not open (locked, damaged, of another version) is left alone.
  if (st == -4) {
    st = CBCREATE(name);
    if (st == 0) {
      std::string dbd_dir = *dir != '\0' ? std::string(dir) + "/" : std::string();
      st = CBCREATEDBD(dbd_dir.c_str());
      // Status -1 from CBCREATEDBD is accepted like 0, and the open that follows decides. Making
      // the case base does not give a handle, hence the second CBOPEN.
      if (st == 0 || st == -1) st = CBOPEN(name, user_id, dir, &h);
    }
  }
  if (st != 0) {
    CBERROR(0, st);
    return false;
  }
  a_printf(standard_output(), "Loading %s into a case base, %s...\n", {file, name});
  // There is no return between here and the end, so PBHIDE and CBCLOSE run whether or not the
  // parse succeeds.
  HWND progress = PBSHOW(owner, "Import", "", 112);
  DatabaseSink sink(h, owner, merge, progress);
  std::string notes;
  uint32_t line = 0;
  int32_t column = 0;
  int parsed = parse_load_text(content.str(), sink, trace, &notes, &line, &column);
  if (!notes.empty()) a_printf(standard_output(), "%s", {notes.c_str()});
  // Status 1 is a syntax error and gets its message here. Other failures get none, since the
  // sink's methods show their own box before they return false.
  if (parsed == 1) {
    if (trace) {
      char pointer[128];
      // The width puts the caret under the column within a 64-character row: column 70 gives 70 %
      // 64 = 6, so the caret stands in the sixth place.
      std::snprintf(pointer, sizeof pointer, "\n%*s\n%*s\n", static_cast<int>(column % 64), "^",
                    static_cast<int>(column % 64), "Syntax error");
      a_printf(standard_output(), "%s", {pointer});
    }
    char text[600];
    std::snprintf(text, sizeof text, "Syntax Error: near line %ld in %s.\n", static_cast<long>(line), file);
    warning_box(owner, text);
  }
  PBHIDE(progress);
  // A failed close is reported but does not change the result, which depends on the parse alone.
  if (CBCLOSE(h) != 0) {
    std::string text = std::string("can't close DB, ") + name + "; already closed";
    warning_box(owner, text.c_str());
  }
  // Runs after the close because it opens the case base by name, and also after a failed parse,
  // since blocks stored before the failure remain in the case base.
  if (create_index) reindex_case_base(name, user_id, dir, 2, 0, parent_window);
  return parsed == 0;
}

bool cb_status_ok(int16_t status) {
  if (status == 0) return true;
  CBERROR(0, status);
  return false;
}

// Afterwards record_number gives 0 for the old names, and a reference to an earlier block works
// only through the record number in its name.
void clear_cb_loader() {
  question_names.numbers.clear();
  action_names.numbers.clear();
  case_names.numbers.clear();
}

std::vector<std::string> split_field_lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\r\n\r\nb" gives "a", "" and "b": an empty line in the middle is kept. "a\r\n" gives just
  // "a", because the loop ends when start reaches the size.
  while (start < s.size()) {
    size_t end = s.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}
