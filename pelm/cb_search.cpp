// Search texts and text search: the engine's search call built as KEL text
// from the caller's answers, its answer turned back into the display lists,
// one case written as a schema text, record names turned into numbers, and
// the search of case-base records by title and text with the library-wide
// criteria.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pelm/internal.h"
#include "platform/win/dosfile.h"

using namespace pelm;

namespace pelm {

// Serves two separate jobs. For an engine search, CBBUILDSEARCH writes the query from the answered
// questions and hands back the names and answers it used, in the list form that CBPARSEMATCH
// expects next to the engine's reply. For a text search, CBCLEARSEARCHFIELDS and
// CBWRITESEARCHFIELD set the criteria, and CBSEARCHRECORD then steps through the records of one
// kind and loads the next match into the handle. Criteria and counters live in one object shared
// by all handles, so a search on another case base must set them anew.
CaseSearch& case_search() {
  static CaseSearch s;
  return s;
}

HWND g_search_progress = 0;

}  // namespace pelm

namespace {

// Double quotes and backslashes become blanks, so that a text cannot leave
// the KEL string it is written into.
std::string cleaned(const std::string& s) {
  // One character replaces one, so the length stays the same; BUILDCASESCHEMA relies on this when
  // it writes the result back into the caller's list.
  std::string out = s;
  for (char& c : out)
    if (c == '"' || c == '\\') c = ' ';
  return out;
}

// A number answer: blanks around, an optional sign, digits with at most one
// point, at least one digit.  Anything else is not written into KEL text.
bool is_number(const std::string& s, std::string* trimmed) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  std::string t = s.substr(b, e - b + 1);
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  int digits = 0, points = 0;
  // The text " -3.5 " gives -3.5, and 5. and .5 pass too; 1.2.3 fails at its second point, and a
  // lone sign or point fails the digit test below.
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') ++digits;
    else if (t[i] == '.' && ++points == 1) continue;
    else return false;
  }
  if (digits == 0) return false;
  *trimmed = t;
  return true;
}

std::string upper(std::string s) {
  AnsiUpper(s.data());
  return s;
}

void copy_out(char* out, const std::string& s) {
  // No buffer size is passed, so OUT must have room for the text and its closing zero; a null OUT
  // skips this result.
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
}

// Appends LINE to the CR LF list TEXT.
void add_line(std::string& text, const std::string& line) {
  if (!text.empty()) text += "\r\n";
  text += line;
}

bool find_question(NDB_TASK* t, uint16_t key, QuestionRec* q, NDB_ADDR* dba = nullptr) {
  // Key 0 stands for no question. The lookup makes the record current, and the address and the
  // record are then taken from that position, so the order matters.
  if (key == 0 || ndb_key_find(t, 0, FLD_QUESTION_ID, &key) != 0) return false;
  if (dba && ndb_current_address(t, 0, dba) != 0) return false;
  return ndb_record_read(t, 0, q) == 0;
}

bool find_action(NDB_TASK* t, uint16_t key, ActionRec* a) {
  return key != 0 && ndb_key_find(t, 0, FLD_ACTION_ID, &key) == 0 && ndb_record_read(t, 0, a) == 0;
}

std::string question_title(NDB_TASK* t, const QuestionRec& q) {
  return record_title(t, q.title_dba, q.title, sizeof q.title);
}

// Score line: the score, one blank, then 5, 3 or 1 further blanks for a
// score of 1, 2 or 3 characters, then the title.
std::string score_line(long score, const std::string& title) {
  std::string s = std::to_string(score);
  // A score of 7 is followed by six blanks, 85 by four and 100 by two; a longer score gets one.
  size_t pad = s.size() == 1 ? 5 : s.size() == 2 ? 3 : s.size() == 3 ? 1 : 0;
  return s + std::string(1 + pad, ' ') + title;
}

// The question and action keys of a case, in their stored order.
void case_keys(NDB_TASK* t, const CaseRec& rec, std::vector<uint16_t>& questions, std::vector<uint16_t>& actions) {
  // Each key array ends at its first 0 or when it is full. The case record holds up to ten
  // actions; further ones come from the member records below.
  for (int i = 0; i < 10 && rec.action_keys[i] != 0; ++i) actions.push_back(rec.action_keys[i]);
  // Questions and further actions hang on the feature record. If it is absent or unreadable, the
  // keys found so far stand and no error is reported.
  if (!rec.feature_dba) return;
  FeatureRec f{};
  if (read_record_at(t, rec.feature_dba, &f) != 0) return;
  for (int i = 0; i < 15 && f.keys[i] != 0; ++i) questions.push_back(f.keys[i]);
  if (ndb_owner_from_address(t, 0, SET_CASE_QUESTIONS, rec.feature_dba) == 0)
    for (int r = ndb_member_first(t, 0, SET_CASE_QUESTIONS); r == 0; r = ndb_member_next(t, 0, SET_CASE_QUESTIONS)) {
      QuestionsRec q{};
      if (ndb_record_read(t, 0, &q) != 0) break;
      for (int i = 0; i < 21 && q.keys[i] != 0; ++i) questions.push_back(q.keys[i]);
    }
  if (ndb_owner_from_address(t, 0, SET_CASE_ACTIONS, rec.feature_dba) == 0)
    for (int r = ndb_member_first(t, 0, SET_CASE_ACTIONS); r == 0; r = ndb_member_next(t, 0, SET_CASE_ACTIONS)) {
      ActionsRec a{};
      if (ndb_record_read(t, 0, &a) != 0) break;
      for (int i = 0; i < 42 && a.keys[i] != 0; ++i) actions.push_back(a.keys[i]);
    }
}

std::string case_title(NDB_TASK* t, const CaseRec& rec) {
  CaseTitleRec ct{};
  if (rec.title_dba && read_record_at(t, rec.title_dba, &ct) == 0) {
    // The stored title may fill the field to its end, so a closing zero is forced.
    ct.title[80] = 0;
    return ct.title;
  }
  return std::string();
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v)
    if (x == s) return true;
  return false;
}

}  // namespace

extern "C" int32_t CBGETKEY(const char* name) { return name_key(name); }

// With the description printer and the yes/no question Question12 answered Yes, the result is
// (pelm-search case-bases "(description \"printer\") (Question12 \"Y\")"). The query is a KEL
// string inside a KEL expression, so its inner quotes need a backslash.
extern "C" CB_STATUS CBBUILDSEARCH(char* expression, char* out_names, char* out_answers, const char* description,
                                   const char* names, const char* answers, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  NDB_TASK* t = h->task;
  Transaction tx(t, "build search");
  if (!tx.read_lock()) return CB_ERR_READ_LOCK;
  std::string expr = "(pelm-search case-bases \"(description \\\"" + cleaned(text_or_empty(description)) + "\\\") ";
  std::string names_out, answers_out;
  std::vector<std::string> name_list = split_list(names), answer_list = split_list(answers);
  for (size_t i = 0; i < name_list.size(); ++i) {
    const std::string& name = name_list[i];
    std::string given = i < answer_list.size() ? answer_list[i] : std::string();
    std::string answer = cleaned(given);
    // The test ignores case, so the text Not Answered that CBPARSEMATCH returns for open questions
    // is left out of the next search.
    if (lstrcmpi(answer.c_str(), "not answered") == 0) continue;
    if (name.size() <= 8) continue;
    uint16_t key = static_cast<uint16_t>(name_key(name.c_str() + 8));
    QuestionRec q{};
    // An unknown question is left out of the query and of both returned lists, so these name just
    // the terms that were sent.
    if (!find_question(t, key, &q)) continue;
    std::string term;
    // Type 3 goes out as a bare number, type 1 as Y or N, and other types as quoted text. For type
    // 1 only the exact text Yes gives Y.
    if (q.type == 3) {
      std::string number;
      if (!is_number(answer, &number)) continue;  // not a number: not a term of the search
      term = number + ")";
    } else if (q.type == 1) {
      term = given == "Yes" ? "\\\"Y\\\")" : "\\\"N\\\")";
    } else {
      term = "\\\"" + answer + "\\\")";
    }
    add_line(names_out, name);
    add_line(answers_out, given);
    // The name written is made from the number looked up, never copied.
    expr += "(Question" + std::to_string(key) + " " + term;
  }
  expr += "\")";
  copy_out(expression, expr);
  copy_out(out_names, names_out);
  copy_out(out_answers, answers_out);
  return 0;
}

extern "C" CB_STATUS CBPARSEMATCH(int16_t order, const char* match, const char* answered_names, char* answers,
                                  char* out_question_titles, char* out_question_names, char* out_case_lines,
                                  char* out_case_names, char* out_action_lines, char* out_action_names,
                                  CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  NDB_TASK* t = h->task;
  Transaction tx(t, "parse match");
  if (!tx.read_lock()) return CB_ERR_READ_LOCK;
  // ANSWERS is both input and output: its text is kept here because the buffer is overwritten at
  // the end.
  std::string kept = text_or_empty(answers);
  std::vector<std::string> answered = split_list(answered_names);
  std::vector<std::string> q_titles, q_names, q_answers, case_lines, case_names, a_lines, a_names;
  auto add_answered = [&] {
    for (const std::string& name : answered) {
      QuestionRec q{};
      if (name.size() <= 8 || !find_question(t, static_cast<uint16_t>(name_key(name.c_str() + 8)), &q)) continue;
      q_titles.push_back(question_title(t, q));
      q_names.push_back(name);
    }
    // KEPT goes in as one element although it can hold many lines, so q_answers and q_names cannot
    // be matched by index.
    if (!kept.empty()) q_answers.push_back(kept);
  };
  if (order == 1) add_answered();
  long best = -1;
  std::vector<std::string> parts;
  {
    std::string m = text_or_empty(match), item;
    size_t pos = 0;
    // The reply 101,95,102,80 becomes four parts, read below as case 101 with score 95 and case
    // 102 with score 80; a last part without a partner is ignored.
    while (pos <= m.size()) {
      size_t comma = m.find(',', pos);
      if (comma == std::string::npos) comma = m.size();
      parts.push_back(m.substr(pos, comma - pos));
      pos = comma + 1;
    }
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    uint32_t id = static_cast<uint32_t>(name_key(parts[i].c_str()));
    long score = std::strtol(parts[i + 1].c_str(), nullptr, 10);
    CaseRec rec{};
    if (id == 0 || ndb_key_find(t, 0, FLD_CASE_ID, &id) != 0 || ndb_record_read(t, 0, &rec) != 0) continue;
    case_names.push_back(parts[i]);
    if (score > best) best = score;
    case_lines.push_back(score_line(score, case_title(t, rec)));
    std::vector<uint16_t> questions, actions;
    case_keys(t, rec, questions, actions);
    for (uint16_t k : questions) {
      std::string name = "Question" + std::to_string(k);
      // A question shared by several cases is listed once. The answered list is tested too
      // because, unless ORDER is 1, those names are not yet in q_names.
      if (contains(answered, name) || contains(q_names, name)) continue;
      QuestionRec q{};
      if (!find_question(t, k, &q)) continue;
      q_titles.push_back(question_title(t, q));
      q_names.push_back(name);
      q_answers.push_back("Not Answered");
    }
    for (uint16_t k : actions) {
      std::string name = "Action" + std::to_string(k);
      // An action shared by several cases keeps the score of the first one in the reply: if 101
      // and 102 both name Action7, its line shows 95.
      if (contains(a_names, name)) continue;
      ActionRec a{};
      if (!find_action(t, k, &a)) continue;
      a_lines.push_back(score_line(score, record_title(t, a.title_dba, a.title, sizeof a.title)));
      a_names.push_back(name);
    }
  }
  if (order != 1) add_answered();
  copy_out(answers, join_lines(q_answers));
  copy_out(out_question_titles, join_lines(q_titles));
  copy_out(out_question_names, join_lines(q_names));
  copy_out(out_case_lines, join_lines(case_lines));
  copy_out(out_case_names, join_lines(case_names));
  copy_out(out_action_lines, join_lines(a_lines));
  copy_out(out_action_names, join_lines(a_names));
  // BEST starts at -1, which thus means that no case was found; scores are capped at 32767, the
  // largest signed 16-bit value.
  return static_cast<CB_STATUS>(best < -1 ? -1 : best > 32767 ? 32767 : best);
}

namespace {

// The next line of TEXT (ending at CR LF, or at its end); the CR is cut in
// place and TEXT moves past the line end.
char* next_line(char*& text) {
  char* line = text;
  if (!text) return const_cast<char*>("");
  char* cr = std::strchr(text, '\r');
  if (cr) {
    *cr = 0;
    text = cr[1] == '\n' ? cr + 2 : cr + 1;
  } else {
    text += std::strlen(text);
  }
  return line;
}

}  // namespace

// NAMES, ANSWERS and MARKS are cut up by next_line as they are read, so the caller cannot use them
// as whole lists afterwards. Without a task or a read lock the schema still gets its description
// and number key, but no questions.
extern "C" char* BUILDCASESCHEMA(char* output, const char* case_name, const char* description, int16_t count,
                                 char* names, char* answers, char* marks, char* out_marked, CB_HANDLE h) {
  if (!output) return output;
  std::string out = "(schema " + std::string(text_or_empty(case_name)) + "\n\t(description \"" +
                    cleaned(text_or_empty(description)) + "\")\n";
  std::string marked;
  if (has_task(h)) {
    NDB_TASK* t = h->task;
    Transaction tx(t, "build case schema");
    bool locked = tx.read_lock();
    for (int i = 0; locked && i < count; ++i) {
      // The three lists move on together before a question can be skipped; otherwise later answers
      // and marks would slip to the wrong names.
      char* name = next_line(names);
      char* answer = next_line(answers);
      char* mark = next_line(marks);
      QuestionRec q{};
      if (!find_question(t, static_cast<uint16_t>(name_key(name)), &q)) continue;
      std::string a = answer;
      if (q.type == 2 || q.type == 4) {
        a = cleaned(a);
        std::strcpy(answer, a.c_str());  // the same length: cleaned in place
      } else if (q.type == 1) {
        a = a == "Yes" ? "Y" : "N";
        std::strcpy(answer, a.c_str());
      }
      std::string number;
      if (q.type == 3 && !is_number(a, &number)) continue;  // not a number: left out
      out += "\t(" + std::string(name) + " ";
      if (q.type == 1 || q.type == 4) {
        out += "\"" + a;
        // Unsigned, because 0xB1, the plus-minus sign in the Windows Latin code page, would be -79
        // in a signed char and miss the test below.
        unsigned char m = static_cast<unsigned char>(mark[0]);
        if (m == '+') out += "\" (:match-weight :select))\n";
        else if (m == '-') out += "\" (:mismatch-weight :reject))\n";
        else if (m == 0xB1) out += "\" (:match-weight :select) (:mismatch-weight :reject))\n";
        else out += "\")\n";
        if (!marked.empty()) marked += ",";
        marked += name;
      } else if (q.type == 2) {
        out += "\"" + a + "\")\n";
      } else {
        out += number + ")\n";
      }
    }
  }
  char key[16];
  // Printed unsigned, so a case number above 2147483647 does not turn negative; its ten digits fit
  // the buffer.
  std::snprintf(key, sizeof key, "%u", static_cast<unsigned>(static_cast<uint32_t>(name_key(case_name))));
  out += "\t(number-key " + std::string(key) + ")\n\t)\n";
  copy_out(output, out);
  copy_out(out_marked, marked);
  return output;
}

extern "C" CB_STATUS CBCLEARSEARCHFIELDS(CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  // The include flags and the record counters are part of the same object and go back to their
  // initial values as well.
  case_search() = CaseSearch{};
  return 0;
}

extern "C" CB_STATUS CBWRITESEARCHFIELD(const void* value, int32_t field, int16_t mode, int16_t kind, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  CaseSearch& s = case_search();
  if (kind == 10052) {
    s.text = std::string(text_or_empty(static_cast<const char*>(value))).substr(0, 250);
    s.mode = mode;
    s.text_set = true;
    return 0;
  }
  if (kind == REC_CASE) {
    if (field != FLD_CASE_TYPE || !value) return CB_ERR_FIELD;
    std::memcpy(&s.case_types, value, 2);
    s.types_set = true;
    return 0;
  }
  return CB_ERR_RECORD_KIND;
}

extern "C" int16_t CBINCLUDERECORDS(int16_t kind, int16_t flag) {
  CaseSearch& s = case_search();
  int16_t* slot = kind == REC_CASE       ? &s.include_cases
                  : kind == REC_QUESTION ? &s.include_questions
                  : kind == REC_ACTION   ? &s.include_actions
                  : kind == 10050        ? &s.include_details
                  : kind == 10051        ? &s.include_statistics
                                         : nullptr;
  if (!slot) return 0;
  // The former flag is returned so that a caller can put it back; an unknown kind also gives 0.
  int16_t old = *slot;
  *slot = flag;
  return old;
}

namespace {

bool text_matches(const CaseSearch& s, const std::string& text) {
  // With the search text jam, the title Paper Jam matches in mode 1, which looks for a part, but
  // not in mode 2, which compares the whole text.
  std::string a = upper(text), b = upper(s.text);
  if (s.mode == 1) return a.find(b) != std::string::npos;
  if (s.mode == 2) return a == b;
  return false;
}

// Whether the record at DBA of KIND meets the criteria.
bool record_matches(NDB_TASK* t, int kind, NDB_ADDR dba) {
  const CaseSearch& s = case_search();
  if (kind == REC_CASE) {
    CaseRec rec{};
    if (read_record_at(t, dba, &rec) != 0) return false;
    // One common bit is enough: with mask 3 a record of type 2 passes and one of type 4 does not.
    if (s.types_set && (rec.type & s.case_types) == 0) return false;
    if (!s.text_set) return true;
    if (text_matches(s, case_title(t, rec))) return true;
    std::string description;
    if (rec.feature_dba) {
      description = read_chunks(t, SET_CASE_ANSWERS, rec.feature_dba);
      // The search covers the text before the first CR; without a CR the whole text is taken.
      description = description.substr(0, description.find('\r'));
    }
    return text_matches(s, description);
  }
  if (!s.text_set) return true;
  if (kind == REC_QUESTION) {
    QuestionRec q{};
    if (read_record_at(t, dba, &q) != 0) return false;
    return text_matches(s, question_title(t, q)) || text_matches(s, read_chunks(t, SET_QUESTION_TEXT, dba));
  }
  ActionRec a{};
  if (read_record_at(t, dba, &a) != 0) return false;
  return text_matches(s, record_title(t, a.title_dba, a.title, sizeof a.title)) ||
         text_matches(s, read_chunks(t, SET_ACTION_TEXT, dba));
}

}  // namespace

extern "C" CB_STATUS CBSEARCHRECORD(int16_t kind, int16_t first, CB_HANDLE h) {
  if (!has_task(h)) return CB_ERR_NOT_OPEN;
  if (kind != REC_CASE && kind != REC_QUESTION && kind != REC_ACTION) return CB_ERR_RECORD_KIND;
  NDB_TASK* t = h->task;
  Transaction tx(t, "search record");
  if (!tx.read_lock()) return CB_ERR_READ_LOCK;
  CaseSearch& s = case_search();
  int32_t field = kind == REC_CASE ? FLD_CASE_ID : kind == REC_QUESTION ? FLD_QUESTION_ID : FLD_ACTION_ID;
  NDB_ADDR* kept = kind == REC_CASE ? &h->cas.dba : kind == REC_QUESTION ? &h->question.dba : &h->action.dba;
  int16_t* loaded = kind == REC_CASE ? &h->cas.loaded : kind == REC_QUESTION ? &h->question.loaded : &h->action.loaded;
  // FIRST set to 1 tests the record the handle already stands on before moving; other values go
  // straight to the next one, so repeated calls find later matches.
  bool test_kept = first == 1 && *kept != 0;
  for (;;) {
    NDB_ADDR dba = *kept;
    if (!test_kept) {
      // A move clears the loaded flag, because the address then no longer belongs to the record
      // last loaded into the handle.
      if (ndb_key_next(t, 0, field) != 0 || ndb_current_address(t, 0, &dba) != 0) return CB_NOT_FOUND;
      *kept = dba;
      *loaded = 0;
      const char* label;
      int16_t count;
      if (kind == REC_CASE) {
        label = "Case :";
        count = static_cast<int16_t>(++s.cases);
      } else if (kind == REC_QUESTION) {
        label = "Question :";
        count = static_cast<int16_t>(++s.questions);
      } else {
        label = "Action :";
        count = static_cast<int16_t>(++s.actions);
      }
      if (g_search_progress) PBMODIFY(g_search_progress, label, count);
      EMPTYEVENTQUEUE();
    }
    // Cleared after one pass; otherwise a kept record that does not match would be tested forever.
    test_kept = false;
    if (record_matches(t, kind, dba)) return static_cast<CB_STATUS>(load_record(h, kind, dba));
  }
}
