// The case-base text format: keywords, the scanner, dates, and the parser
// of the grammar, which hands each block to its sink when the block ends and
// stops at the first token the grammar does not allow.
#include "casebase/cbformat.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The keywords from code 261 on; the two empty places are 306 and 307.
const char* const kKeywords[] = {
    "BEGIN", "QUESTION", "END", "TITLE", "TEXT", "ANSWERS", "TYPE", "YES_OR_NO", "NUMBER", "LIST", "MIN", "MAX",
    "WEIGHT", "MATCH", "MISMATCH", "TOOLBOOK", "BOOK", "PAGE", "AUTHOR", "ACTION", "CASE", "DESCRIPTION",
    "QUESTIONS", "FULL", "ACTIONS", "COMMENT", "MISC", "SCORING", "BROWSE", "GRAPHIC", "MATCH_WEIGHT",
    "MISMATCH_WEIGHT", "CREATION", "DATE", "TIME", "LAST_UPDATE", "LAST_USED", "NUMBER_OF_CALLS", "REFERENCE_COUNT",
    "CORRECT_REFERENCE_COUNT", "VERSION", "THRESHOLD", "MINIMUM_UTILITY", "TOTAL_CALLS", "INDEX", "", "", "STATUS",
    "SEARCH_USER", "INDEX_STAMP", "PASSWORD", "MAINTENANCE_USER", "UNRESOLVED_CASES", "DESTINATION", "FORMAT", "FILE",
    "DUMP", "DB", "LOADABLE", "REPORT", "GLOBAL_WEIGHTS", "ABSENCE", "MAX_MATCHES", "MATCH_DEFAULT",
    "MISMATCH_DEFAULT", "COLOR_THRESHOLD"};
// A keyword's place in the table plus 261 is its token code, so 66 places span 261 to 326. A word
// added or dropped in the middle shifts every later code.
static_assert(sizeof kKeywords / sizeof kKeywords[0] == 66);

// The order must follow kKeywords place by place, since the scanner returns codes computed from
// the table and the parser compares them with these names. INDEX is 305, and the jump to STATUS =
// 308 steps over the two empty places. FILE_ stands for the word FILE, a name <cstdio> already
// declares.
enum Kw : int {
  BEGIN = 261, QUESTION, END, TITLE, TEXT, ANSWERS, TYPE, YES_OR_NO, NUMBER, LIST, MIN, MAX, WEIGHT, MATCH,
  MISMATCH, TOOLBOOK, BOOK, PAGE, AUTHOR, ACTION, CASE, DESCRIPTION, QUESTIONS, FULL, ACTIONS, COMMENT, MISC,
  SCORING, BROWSE, GRAPHIC, MATCH_WEIGHT, MISMATCH_WEIGHT, CREATION, DATE, TIME, LAST_UPDATE, LAST_USED,
  NUMBER_OF_CALLS, REFERENCE_COUNT, CORRECT_REFERENCE_COUNT, VERSION, THRESHOLD, MINIMUM_UTILITY, TOTAL_CALLS,
  INDEX, STATUS = 308, SEARCH_USER, INDEX_STAMP, PASSWORD, MAINTENANCE_USER, UNRESOLVED_CASES, DESTINATION,
  FORMAT, FILE_, DUMP, DB, LOADABLE, REPORT, GLOBAL_WEIGHTS, ABSENCE, MAX_MATCHES, MATCH_DEFAULT, MISMATCH_DEFAULT,
  COLOR_THRESHOLD
};
static_assert(COLOR_THRESHOLD == 326);

// Longest token in bytes, measured on the raw text with any quotes and backslashes included.
constexpr size_t kTokenBuffer = 20000;

bool name_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool name_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

}  // namespace

// Compares an upper-cased copy with the table from the front, so "title" matches place 3 and gives
// 264.
int load_keyword_code(const std::string& text) {
  std::string up = text;
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The empty places are skipped so that an empty text yields 0 and not 306.
  for (int i = 0; i < 66; ++i)
    if (kKeywords[i][0] != '\0' && up == kKeywords[i]) return kTokFirstKeyword + i;
  return 0;
}

// Checks each part on its own, not against the calendar: 31 February passes, the year is not
// looked at, and second 60 is refused.
bool LoadDateTime::valid() const {
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59;
}

uint32_t LoadDateTime::seconds() const {
  std::tm t{};
  // std::tm counts months from 0 but days from 1; the year is already in its form, so 99 means
  // 1999.
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_year = year;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value makes mktime work out for itself whether daylight saving time applied on that
  // date.
  t.tm_isdst = -1;
  return static_cast<uint32_t>(std::mktime(&t));
}

// The scanner keeps a reference to the text, not a copy, so the text must outlive it. A null notes
// drops the messages and the trace.
LoadScanner::LoadScanner(const std::string& text, bool trace, std::string* notes)
    : text_(text), trace_(trace), notes_(notes) {}

void LoadScanner::advance_column(const std::string& s) {
  // A tab moves to the next multiple of 8: from column 3 to 8, from 8 to 16. Any other byte counts
  // as one column.
  for (char c : s) column_ = c == '\t' ? (column_ / 8 + 1) * 8 : column_ + 1;
  if (trace_ && notes_ != nullptr) *notes_ += s;
}

// Loops until a token forms, skipping line ends, blanks, comments and unusable bytes on the way.
// The line is read again on each round, so a token gets the line it starts on and not the one
// where the call began. Once the text is used up, each further call returns kTokEnd again.
LoadToken LoadScanner::next() {
  const size_t n = text_.size();
  for (;;) {
    LoadToken t;
    t.line = line_;
    if (pos_ >= n) {
      t.code = kTokEnd;
      return t;
    }
    const size_t start = pos_;
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '\n') {
      ++pos_;
      ++line_;
      column_ = 0;
      if (trace_ && notes_ != nullptr) *notes_ += "\n";
      continue;
    }
    // strchr also finds the NUL that ends its set, hence the separate test for a zero byte in the
    // loop. '\r' is a blank, so CR LF line ends need no case of their own.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      while (pos_ < n && std::strchr(" \t\r\v\f", text_[pos_]) != nullptr && text_[pos_] != '\0') ++pos_;
      advance_column(text_.substr(start, pos_ - start));
      continue;
    }
    // Dropped without a note and without moving the column.
    if (c >= 128) {
      ++pos_;
      continue;
    }
    // Must come before the single-character tokens, or "--" would be read as two minus signs. With
    // a blank between them, "- -" does give two.
    if (c == '-' && pos_ + 1 < n && text_[pos_ + 1] == '-') {
      // A comment runs to the end of its line, the LF with it.
      while (pos_ < n && text_[pos_] != '\n') ++pos_;
      if (trace_ && notes_ != nullptr) *notes_ += text_.substr(start, pos_ - start);
      if (pos_ < n) ++pos_;
      column_ = 0;
      continue;
    }
    // Call this only after pos_ has moved past the token, because the length, the trace echo and
    // the column are all taken from start to pos_. An overflow token matches nothing in the
    // grammar, so the parser ends with a syntax error there.
    auto finish = [&](int code) {
      if (pos_ - start > kTokenBuffer) {
        if (notes_ != nullptr) *notes_ += "LOADER: Token buffer overflow\n";
        t.code = kTokOverflow;
        return t;
      }
      advance_column(text_.substr(start, pos_ - start));
      t.code = code;
      t.column = column_;
      return t;
    };
    if (name_start(c)) {
      while (pos_ < n && name_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      std::string word = text_.substr(start, pos_ - start);
      // Keywords are reserved in any case and leave the token's text empty; only other words
      // become names, upper-cased, so names compare without regard to case.
      int k = load_keyword_code(word);
      if (k != 0) return finish(k);
      for (char& ch : word)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      t.text = word;
      return finish(kTokName);
    }
    if (std::isdigit(c) || (c == '.' && pos_ + 1 < n && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      // Unsigned arithmetic wraps on a long number instead of overflowing a signed type:
      // 4294967297 becomes 1.
      uint32_t value = 0;
      while (pos_ < n && std::isdigit(static_cast<unsigned char>(text_[pos_])))
        value = value * 10u + static_cast<uint32_t>(text_[pos_++] - '0');
      // A point makes the number real even with no digits after it, so "12." is 12.0. For ".5" the
      // loop above takes nothing and the point is found here. The whole spelling is then converted
      // again by strtod.
      bool real = pos_ < n && text_[pos_] == '.';
      if (real) {
        ++pos_;
        while (pos_ < n && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        t.real = std::strtod(text_.substr(start, pos_ - start).c_str(), nullptr);
        return finish(kTokReal);
      }
      t.integer = static_cast<int32_t>(value);
      return finish(kTokInteger);
    }
    // The search uses its own position p, so pos_ stays on the opening quote until the string is
    // known to be complete.
    if (c == '"') {
      // A string forms only when it closes and holds no byte from 128 on.
      size_t p = pos_ + 1;
      std::string value;
      bool formed = false;
      while (p < n) {
        unsigned char d = static_cast<unsigned char>(text_[p]);
        if (d >= 128) break;
        if (d == '"') {
          formed = true;
          break;
        }
        // A backslash keeps the next character as it stands: \" gives a quote and \n gives the
        // letter n, not a line end. Before an LF or at the end of the text it spoils the string.
        if (d == '\\') {
          if (p + 1 >= n) break;
          unsigned char e = static_cast<unsigned char>(text_[p + 1]);
          if (e >= 128 || e == '\n') break;
          value += static_cast<char>(e);
          p += 2;
          continue;
        }
        value += static_cast<char>(d);
        ++p;
      }
      // When the string did not form, control falls through to the invalid-input note, which drops
      // only the quote; what follows it is then scanned as ordinary tokens.
      if (formed) {
        pos_ = p + 1;
        t.text = value;
        // LF inside a string does not count as a line, but moves the column.
        return finish(kTokString);
      }
    }
    if (std::strchr(":()+-/", c) != nullptr && c != '\0') {
      ++pos_;
      // The character is its own token code, which cannot clash with the named codes from 257 on.
      return finish(c);
    }
    ++pos_;
    if (notes_ != nullptr) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "Ignoring invalid input: %c...\n", c);
      *notes_ += buffer;
    }
  }
}

// ---------------------------------------------------------------- the parser

namespace {

// A recursive-descent parser with one token of lookahead in tok_. Each rule starts with tok_ on
// its first token and leaves it on the first token after it. Errors are thrown as Stop from any
// depth and turned into a result code in file().
class Parser {
 public:
  Parser(const std::string& text, LoadSink& sink, bool trace, std::string* notes)
      : scanner_(text, trace, notes), sink_(sink) {
    // Loads the first token, which every rule expects to find in tok_.
    shift();
  }
  int run(uint32_t* line, int32_t* column) {
    int r = file();
    if (r == 1) {
      *line = tok_.line;
      *column = tok_.column;
    }
    return r;
  }

 private:
  // The parse stops through these results: 1 syntax error, 2 the sink.
  struct Stop {
    int code;
  };

  void shift() { tok_ = scanner_.next(); }
  [[noreturn]] void fail() { throw Stop{1}; }
  // expect demands the token and stops the parse without it; accept below leaves a different token
  // in place for the caller to try something else.
  void expect(int code) {
    if (tok_.code != code) fail();
    shift();
  }
  bool accept(int code) {
    if (tok_.code != code) return false;
    shift();
    return true;
  }
  // Takes no sign, because '-' is a token of its own: "THRESHOLD -5" is a syntax error. Only
  // number() reads signs.
  int32_t integer() {
    if (tok_.code != kTokInteger) fail();
    int32_t v = tok_.integer;
    shift();
    return v;
  }
  std::string string() {
    if (tok_.code != kTokString) fail();
    // Copied before shift() overwrites tok_.
    std::string v = tok_.text;
    shift();
    return v;
  }
  std::string name() {
    if (tok_.code != kTokName) fail();
    std::string v = tok_.text;
    shift();
    return v;
  }
  double number() {
    bool negative = false;
    if (accept('+')) {
    } else if (accept('-')) {
      negative = true;
    }
    double v;
    if (tok_.code == kTokInteger)
      v = tok_.integer;
    else if (tok_.code == kTokReal)
      v = tok_.real;
    else
      fail();
    shift();
    return negative ? -v : v;
  }
  // Reads month/day/year and then the time. A date with a part out of range, such as month 13, is
  // still consumed without an error, but *field keeps its earlier value, which is the sink's now()
  // unless an earlier attribute set it.
  void date_time(uint32_t* field) {
    LoadDateTime d{};
    expect(DATE);
    d.month = integer();
    expect('/');
    d.day = integer();
    expect('/');
    d.year = integer();
    expect(TIME);
    d.hour = integer();
    expect(':');
    d.minute = integer();
    expect(':');
    d.second = integer();
    if (d.valid()) *field = d.seconds();
  }
  void book_page(std::string* book, std::string* page) {
    expect(TOOLBOOK);
    expect(BOOK);
    expect(':');
    *book = string();
    expect(PAGE);
    expect(':');
    *page = string();
  }
  int8_t browse() {
    expect(BROWSE);
    if (accept(GRAPHIC)) return 1;
    expect(TEXT);
    return 0;
  }
  void done(bool ok) {
    if (!ok) throw Stop{2};
  }

  // An empty text gives 0. Blocks already handed to the sink stay delivered when a later one
  // fails, so a sink that needs all or nothing must undo them itself.
  int file() {
    try {
      while (tok_.code != kTokEnd) {
        if (tok_.code == BEGIN) {
          shift();
          if (tok_.code == QUESTION)
            question();
          else if (tok_.code == ACTION)
            action();
          else if (tok_.code == CASE)
            case_block();
          else
            fail();
        } else {
          setting();
        }
      }
      return 0;
    } catch (const Stop& s) {
      return s.code;
    }
  }

  void setting() {
    LoadSetting s;
    // Saved before shift() replaces the token.
    s.keyword = tok_.code;
    switch (tok_.code) {
      case THRESHOLD:
      case MINIMUM_UTILITY:
      case TOTAL_CALLS:
      case MAX_MATCHES:
      case COLOR_THRESHOLD:
        shift();
        s.numbers.push_back(integer());
        break;
      case SEARCH_USER:
      case MAINTENANCE_USER:
        shift();
        expect(INDEX_STAMP);
        s.numbers.push_back(integer());
        expect(PASSWORD);
        s.text = string();
        break;
      // numbers[0] is 1 for DUMP and 0 for DB, numbers[1] is 1 for LOADABLE and 0 for REPORT; text
      // holds the file string.
      case UNRESOLVED_CASES:
        shift();
        expect(DESTINATION);
        if (accept(DUMP))
          s.numbers.push_back(1);
        else if (accept(DB))
          s.numbers.push_back(0);
        else
          fail();
        expect(FORMAT);
        if (accept(LOADABLE))
          s.numbers.push_back(1);
        else if (accept(REPORT))
          s.numbers.push_back(0);
        else
          fail();
        expect(FILE_);
        s.text = string();
        break;
      // The four parts are required in this order, and the sink tells them apart only by their
      // position in numbers.
      case GLOBAL_WEIGHTS:
        shift();
        expect(DESCRIPTION);
        s.numbers.push_back(integer());
        expect(ABSENCE);
        s.numbers.push_back(integer());
        expect(MATCH_DEFAULT);
        s.numbers.push_back(integer());
        expect(MISMATCH_DEFAULT);
        s.numbers.push_back(integer());
        break;
      default:
        fail();
    }
    done(sink_.setting(s));
  }

  // The attributes that questions and actions share; false when the token
  // starts none of them.
  template <class Block>
  bool common_attribute(Block& b) {
    // Callers repeat this until it returns false, so attributes may come in any order and more
    // than once, the last one winning.
    switch (tok_.code) {
      case TEXT:
        shift();
        b.text = string();
        return true;
      case AUTHOR:
        shift();
        // The author number must be present but is not kept.
        integer();
        return true;
      case CREATION:
        shift();
        date_time(&b.creation);
        return true;
      case LAST_UPDATE:
        shift();
        date_time(&b.last_update);
        return true;
      case TOOLBOOK:
        book_page(&b.tbook, &b.page);
        return true;
      case BROWSE:
        b.browse = browse();
        return true;
      default:
        return false;
    }
  }

  bool question_attribute(LoadQuestion& q) {
    if (common_attribute(q)) return true;
    if (tok_.code != WEIGHT) return false;
    shift();
    // The given flags let the sink tell a written weight of 10 from the default 10.
    auto match = [&] {
      expect(':');
      q.match = integer();
      q.match_given = true;
    };
    auto mismatch = [&] {
      expect(':');
      q.mismatch = integer();
      q.mismatch_given = true;
    };
    // One weight is required and the other may follow, in either order.
    if (accept(MATCH)) {
      match();
      if (accept(MISMATCH)) mismatch();
    } else if (accept(MISMATCH)) {
      mismatch();
      if (accept(MATCH)) match();
    } else {
      fail();
    }
    return true;
  }

  void question() {
    shift();  // QUESTION
    LoadQuestion q;
    // Set before the attributes are read, so that CREATION and LAST_UPDATE can replace them.
    q.creation = q.last_update = sink_.now();
    q.name = name();
    expect(TITLE);
    q.title = string();
    while (question_attribute(q)) {
    }
    expect(ANSWERS);
    expect(TYPE);
    expect(':');
    if (accept(YES_OR_NO)) {
      q.type = 1;
    } else if (accept(TEXT)) {
      q.type = 2;
    } else if (accept(NUMBER)) {
      q.type = 3;
      // Noted before accept() moves on, since the bounds may come in either order but both are
      // required. "MAX: 10 MIN: 0" reads first = 10 and second = 0, and gives minimum 0 and
      // maximum 10.
      bool min_first = tok_.code == MIN;
      if (!accept(MIN) && !accept(MAX)) fail();
      expect(':');
      double first = number();
      expect(min_first ? MAX : MIN);
      expect(':');
      double second = number();
      q.minimum = static_cast<float>(min_first ? first : second);
      q.maximum = static_cast<float>(min_first ? second : first);
    } else if (accept(LIST)) {
      q.type = 4;
      // The word comes twice, as in TYPE: LIST LIST: "a" "b". The answers end at the first token
      // that is not a string, and there may be none.
      expect(LIST);
      expect(':');
      while (tok_.code == kTokString) q.answers.push_back(string());
    } else {
      fail();
    }
    // Attributes may stand after the answers as well as before them.
    while (question_attribute(q)) {
    }
    expect(END);
    expect(QUESTION);
    done(sink_.question(q));
  }

  void action() {
    shift();  // ACTION
    LoadAction a;
    a.creation = a.last_update = sink_.now();
    a.name = name();
    expect(TITLE);
    a.title = string();
    while (common_attribute(a)) {
    }
    expect(END);
    expect(ACTION);
    done(sink_.action(a));
  }

  // Gives 1 for "+", 2 for "-", 3 for "+-" and 4 for any name, whatever it says. "-+" gives 2 and
  // leaves the "+", on which the caller's next expect() fails.
  int sign_word() {
    if (accept('+')) return accept('-') ? 3 : 1;
    if (accept('-')) return 2;
    name();
    return 4;
  }

  void marks(LoadAnswer& a) {
    if (accept(MATCH_WEIGHT)) {
      expect(':');
      int m = sign_word();
      expect(MISMATCH_WEIGHT);
      expect(':');
      int mm = sign_word();
      // Here each weight has its own sign, so "+-" counts as no mark, just as a name does.
      a.match_mark = m == 1 ? 123 : m == 2 ? 124 : 122;
      a.mismatch_mark = mm == 1 ? 123 : mm == 2 ? 124 : 122;
    } else if (accept(SCORING)) {
      expect(':');
      int s = sign_word();
      // One sign covers both marks: "+" gives 123 and 122, "-" gives 122 and 124, "+-" gives 123
      // and 124, and a name gives 122 twice.
      a.match_mark = s == 1 || s == 3 ? 123 : 122;
      a.mismatch_mark = s == 2 || s == 3 ? 124 : 122;
    } else {
      fail();
    }
    expect(')');
  }

  // After "(": a full text or the marks.
  void parenthesised(LoadAnswer& a, bool& full_seen, bool& marks_seen) {
    // Each kind may appear once per answer, in either order, and the two forms of marks count as
    // one kind. The full text replaces the answer read before the parenthesis.
    if (tok_.code == FULL && !full_seen) {
      shift();
      expect(':');
      a.answer = string();
      expect(')');
      full_seen = true;
    } else if ((tok_.code == MATCH_WEIGHT || tok_.code == SCORING) && !marks_seen) {
      marks(a);
      marks_seen = true;
    } else {
      fail();
    }
  }

  // Returning false without consuming anything is what ends a list. A keyword ends it too, so a
  // reference spelled like a keyword has to be quoted.
  bool reference(LoadReference* r) {
    if (tok_.code == kTokName) {
      r->name = name();
      r->is_string = false;
      return true;
    }
    if (tok_.code == kTokString) {
      r->name = string();
      r->is_string = true;
      return true;
    }
    return false;
  }

  void case_block() {
    shift();  // CASE
    LoadCase c;
    c.creation = c.last_update = c.last_used = sink_.now();
    c.name = name();
    expect(TITLE);
    c.title = string();
    expect(DESCRIPTION);
    c.description = string();
    // In the cases below, continue goes on to the next attribute; the default only leaves the
    // switch, and the break after it then leaves the loop.
    for (;;) {
      switch (tok_.code) {
        case STATUS: {
          shift();
          std::string w = name();
          // The scanner has upper-cased the name, so the status is matched in any case. Any other
          // name gives type 1.
          c.type = w == "INCOMPLETE" ? 8 : w == "EXCEPTION" ? 2 : w == "ARCHIVED" ? 4 : 1;
          continue;
        }
        case CORRECT_REFERENCE_COUNT:
          shift();
          c.correct_references = static_cast<uint32_t>(integer());
          continue;
        case REFERENCE_COUNT:
          shift();
          c.references = static_cast<uint32_t>(integer());
          continue;
        case NUMBER_OF_CALLS:
          shift();
          c.calls = static_cast<uint32_t>(integer());
          continue;
        case LAST_USED:
          shift();
          date_time(&c.last_used);
          continue;
        case LAST_UPDATE:
          shift();
          date_time(&c.last_update);
          continue;
        case CREATION:
          shift();
          date_time(&c.creation);
          continue;
        case MISC:
          shift();
          string();
          continue;
        case COMMENT:
          shift();
          c.comment = string();
          continue;
        case AUTHOR:
          shift();
          integer();
          continue;
        case TOOLBOOK:
          book_page(&c.tbook, &c.page);
          continue;
        case BROWSE:
          c.browse = browse();
          continue;
        case ACTIONS: {
          shift();
          // Repeated lists add to the same vector instead of replacing it.
          LoadReference r;
          while (reference(&r)) c.actions.push_back(r);
          continue;
        }
        case QUESTIONS: {
          shift();
          LoadReference r;
          while (reference(&r)) {
            LoadAnswer a;
            a.reference = r.name;
            a.reference_is_string = r.is_string;
            expect(':');
            a.answer = string();
            // Reset for each answer, so the once-only rule applies per item.
            bool full_seen = false, marks_seen = false;
            while (accept('(')) parenthesised(a, full_seen, marks_seen);
            c.answers.push_back(std::move(a));
          }
          continue;
        }
        default:
          break;
      }
      break;
    }
    expect(END);
    expect(CASE);
    done(sink_.case_block(c));
  }

  LoadScanner scanner_;
  // Not owned; it must outlive the parser.
  LoadSink& sink_;
  LoadToken tok_;
};

}  // namespace

int parse_load_text(const std::string& text, LoadSink& sink, bool trace, std::string* notes, uint32_t* line,
                    int32_t* column) {
  Parser p(text, sink, trace, notes);
  uint32_t l = 0;
  int32_t c = 0;
  int r = p.run(&l, &c);
  if (line != nullptr) *line = l;
  if (column != nullptr) *column = c;
  return r;
}
