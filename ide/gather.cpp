// The command window's rule for when a typed text is complete.
#include <cctype>

#include "ide/batch.h"

void FormGatherer::scan(char c) {
  // A comment ends with its line, also inside a pasted block of lines.
  if (in_comment_) {
    if (c == '\n') in_comment_ = false;
    return;
  }
  if (escaped_) {
    escaped_ = false;
    return;
  }
  if (c == '\\') {
    escaped_ = true;
    blank_ = false;
    return;
  }
  if (in_string_) {
    if (c == '"') in_string_ = false;
    return;
  }
  switch (c) {
    case '"': in_string_ = true; break;
    case ';': in_comment_ = true; return;
    case '(':
      ++depth_;
      seen_open_ = true;
      break;
    case ')': --depth_; break;
    default:
      if (std::isspace(static_cast<unsigned char>(c))) return;
  }
  blank_ = false;
}

bool FormGatherer::add_line(const std::string& line) {
  if (!text_.empty()) text_ += '\n';
  text_ += line;
  for (char c : line) scan(c);
  in_comment_ = false;  // a comment ends with its line
  escaped_ = false;
  return seen_open_ && depth_ <= 0 && !in_string_;
}

std::string FormGatherer::take() {
  std::string t = std::move(text_);
  *this = FormGatherer();
  return t;
}

bool FormGatherer::blank() const { return blank_; }

bool FormGatherer::unfinished() const { return depth_ > 0 || in_string_; }
