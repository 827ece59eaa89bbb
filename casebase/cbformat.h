// The case-base text format: the scanner that cuts a case-base text file
// into tokens, and the parser that applies its grammar and hands every
// completed block (setting, question, action, case) to a sink the moment
// the block ends. CB-LOAD stores the blocks in a case base of PELM11; the
// fuzz target and the tests use sinks of their own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Token codes.
enum : int {
  kTokEnd = 0,
  kTokOverflow = 1,
  kTokName = 257,
  kTokInteger = 258,
  kTokReal = 259,
  kTokString = 260,
  kTokFirstKeyword = 261,
  kTokLastKeyword = 326,
};

struct LoadToken {
  int code = kTokEnd;
  std::string text;    // names (upper-cased) and strings (unquoted)
  int32_t integer = 0;
  double real = 0.0;
  uint32_t line = 1;   // the line the token began on
  int32_t column = 0;  // the column after the token
};

// The keyword's code (261..326), or 0 when the text (any case) is none.
int load_keyword_code(const std::string& text);

// The scanner over a whole text. Characters that start no token are
// reported on `notes` ("Ignoring invalid input: %s...\n"); with the trace
// on, every token, line end and blank run is echoed there too.
class LoadScanner {
 public:
  LoadScanner(const std::string& text, bool trace, std::string* notes);
  LoadToken next();
  uint32_t line() const { return line_; }
  int32_t column() const { return column_; }

 private:
  void advance_column(const std::string& s);
  const std::string& text_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  int32_t column_ = 0;
  bool trace_;
  std::string* notes_;
};

// A date and time of the text (month, day, years since 1900, hour, minute,
// second); valid when every part is in its range.
struct LoadDateTime {
  int32_t month, day, year, hour, minute, second;
  bool valid() const;
  uint32_t seconds() const;  // local time, seconds since 1970
};

// One answer item of a case: the question reference, the answer text and
// the two weight marks (122 none, 123 plus, 124 minus).
struct LoadAnswer {
  std::string reference;
  bool reference_is_string = false;
  std::string answer;
  int match_mark = 122, mismatch_mark = 122;
};

struct LoadReference {
  std::string name;
  bool is_string = false;
};

// The blocks as the parser completes them. Fields that a block leaves out
// keep the defaults the sink set when the block began.
struct LoadQuestion {
  std::string name, title, text, tbook, page;
  std::vector<std::string> answers;
  int type = 4;
  int32_t match = 10, mismatch = 0;
  bool match_given = false, mismatch_given = false;
  float minimum = -1000000.0f, maximum = 1000000.0f;
  int8_t browse = 0;
  uint32_t creation = 0, last_update = 0;
};
struct LoadAction {
  std::string name, title, text, tbook, page;
  int8_t browse = 0;
  uint32_t creation = 0, last_update = 0;
};
struct LoadCase {
  std::string name, title, description, tbook, page, comment;
  std::vector<LoadAnswer> answers;
  std::vector<LoadReference> actions;
  uint16_t type = 1;
  uint32_t calls = 0, references = 0, correct_references = 0;
  uint32_t creation = 0, last_update = 0, last_used = 0;
  int8_t browse = 0;
};
// A setting: the keyword and its numbers and text.
struct LoadSetting {
  int keyword = 0;
  std::vector<int32_t> numbers;
  std::string text;
};

class LoadSink {
 public:
  virtual ~LoadSink() = default;
  // Each returns false to stop the parse (after its own message).
  virtual bool setting(const LoadSetting& s) = 0;
  virtual bool question(const LoadQuestion& q) = 0;
  virtual bool action(const LoadAction& a) = 0;
  virtual bool case_block(const LoadCase& c) = 0;
  // The time a block began, for the dates it does not give.
  virtual uint32_t now() = 0;
};

// The outcome of a parse: 0 parsed to the end, 1 stopped by a syntax error
// (line and column of the bad token in *line, *column), 2 stopped by the
// sink.
int parse_load_text(const std::string& text, LoadSink& sink, bool trace, std::string* notes, uint32_t* line,
                    int32_t* column);
