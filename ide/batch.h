// The front ends of telvor: the terminal front end and `telvor --batch`.
// Both take standard input (or the terminal's lines) as text typed into the
// command window, after loading the files named on the command line.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Gathers typed lines into texts the way the command window takes its
// edit text: a text is complete as soon as it holds a "(" and its
// parentheses balance outside strings (a backslash escapes the next
// character) and outside ";" comments, which end with their line.
class FormGatherer {
 public:
  // Adds one line (without its newline; a pasted block may hold several
  // lines); true when the text is complete.
  bool add_line(const std::string& line);
  // The gathered text, which is then forgotten.
  std::string take();
  // True when only blanks and comments have been gathered.
  bool blank() const;
  // True while a list or a string is open.
  bool unfinished() const;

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

// The exit codes of telvor. The first failure of a run decides its code;
// (EXIT) ends the run with the code so far and KILL-PROCESS with its own.
enum FrontEndExit : int {
  kExitOk = 0,
  kExitError = 1,          // an error reached the top level
  kExitUsage = 2,          // a bad option
  kExitFileFailed = 3,     // a file named on the command line could not be opened, or a form in it failed
  kExitUnfinished = 4,     // the input ended inside an unfinished form
  kExitInterrupted = 130,  // SIGINT ended a run whose input is not a terminal
};

struct FrontEndOptions {
  std::vector<std::string> files;  // loaded in order; "-" reads standard input at its place
  bool batch = false;              // no banner, prompts or line editor, even in a terminal
  const char* send = nullptr;      // an expression for a running telvor: the run only sends it
};

// Runs the front end; returns the exit code.
int run_front_end(const FrontEndOptions& options);
