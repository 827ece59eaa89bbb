// The scripting front end of telvor: standard input as text typed into the
// command window.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Gathers typed lines into texts the way the command window takes its
// edit text: a text is complete as soon as it holds a "(" and its
// parentheses balance outside strings (a backslash escapes the next
// character) and outside ";" comments.
class FormGatherer {
 public:
  // Adds one line (without its newline); true when the text is complete.
  bool add_line(const std::string& line);
  // The gathered text, which is then forgotten.
  std::string take();
  // True when only blanks and comments have been gathered.
  bool blank() const;

 private:
  void scan(char c);
  std::string text_;
  int depth_ = 0;
  bool seen_open_ = false;
  bool in_string_ = false;
  bool in_comment_ = false;
  bool escaped_ = false;
  bool blank_ = true;
};

struct BatchOptions {
  std::vector<std::string> files;  // loaded first, in order
  bool interactive = false;        // a prompt and line editing when the input is a terminal
};

// Runs the front end on the input; returns the exit code.
int run_batch(const BatchOptions& options, FILE* input);
