// The browsers at the terminal: the kinds of construct, the items of a
// kind, an item's text (which goes into the history to be edited and
// compiled), and deletion after a question, through the same knowledge of
// each kind that the browser windows use.
#include "ide/browseterm.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "core/io.h"
#include "core/kelobj.h"
#include "core/print.h"
#include "ide/browsekinds.h"
#include "ide/repository.h"
#include "ide/terminal.h"

namespace {

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

void say(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "telvor: %s\n", text.c_str());
}

// Names are symbols, which the reader upper-cases.
std::string symbol_name(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The kind named by the first words (a whole name, "System Functions" as
// two words, or the unambiguous beginning of one); the words used are
// taken off. -1 after a message when none fits.
int take_category(std::vector<std::string>& words) {
  if (words.empty()) return -1;
  if (words.size() >= 2) {
    int two = browse_category_of_name((words[0] + " " + words[1]).c_str());
    if (two >= 0) {
      words.erase(words.begin(), words.begin() + 2);
      return two;
    }
  }
  int found = -1, matches = 0;
  for (int i = 0; i < kBrowseCategories; ++i) {
    const char* name = browse_category_name(i);
    if (strcasecmp(name, words[0].c_str()) == 0) {
      found = i;
      matches = 1;
      break;
    }
    if (strncasecmp(name, words[0].c_str(), words[0].size()) == 0) {
      found = i;
      ++matches;
    }
  }
  if (matches != 1) {
    say(words[0] + " names no kind of construct; /browse lists them");
    return -1;
  }
  words.erase(words.begin());
  return found;
}

void list_categories() {
  for (int i = 0; i < kBrowseCategories; ++i) a_printf(standard_output(), "%s\n", {browse_category_name(i)});
}

void list_items(int category) {
  std::vector<std::string> items = browse_items(category);
  if (category != kBrowseFacts) std::sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
  for (const std::string& item : items) a_printf(standard_output(), "%s\n", {item.c_str()});
}

// The item's text: the one the application keeps for it, where a browser
// would show that, else as its printer writes it; empty when there is none.
std::string item_text(int category, const std::string& name, const BrowseModes& modes) {
  if (browse_uses_repository(category, modes)) {
    char* raw = nullptr;
    if (repository_read_construct(name.c_str(), &raw, nullptr, nullptr) == 0 && raw != nullptr) {
      std::string text = raw;
      delete[] raw;
      // The application keeps line ends as carriage returns.
      for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) {
        if (at + 1 < text.size() && text[at + 1] == '\n')
          text.erase(at, 1);
        else
          text[at] = '\n';
      }
      while (!text.empty() && text.back() == '\n') text.pop_back();
      if (!text.empty()) return text;
    }
  }
  STREAM* s = open_string_stream(nullptr, "w");
  if (s == nullptr) return {};
  struct Closer {
    STREAM* s;
    ~Closer() { close_stream(s); }
  } closer{s};
  if (!browse_print_item(category, a_string_to_symbol(name.c_str()), modes, s)) return {};
  const char* text = string_stream_text(s);
  std::string out = text != nullptr ? text : "";
  size_t start = out.find_first_not_of('\n');
  size_t end = out.find_last_not_of('\n');
  return start == std::string::npos ? std::string() : out.substr(start, end - start + 1);
}

void show_item(int category, std::vector<std::string>& words) {
  BrowseModes modes;
  while (words.size() > 1) {
    const std::string& mode = words.back();
    if (strcasecmp(mode.c_str(), "value") == 0 && category == kBrowseGlobals) {
      modes.value_mode = true;
    } else if (strcasecmp(mode.c_str(), "reset") == 0 && category == kBrowseSchemas) {
      modes.reset_state = true;
    } else {
      break;
    }
    words.pop_back();
  }
  if (words.size() != 1) {
    say("/browse KIND NAME shows one item");
    return;
  }
  if (category == kBrowseFacts) {
    say("facts have no text to show; /browse facts lists them");
    return;
  }
  std::string text = item_text(category, symbol_name(words[0]), modes);
  if (text.empty()) return;  // the printer said why
  a_printf(standard_output(), "%s\n", {text.c_str()});
  // Up brings the text back to be edited; Enter compiles it.
  if (category != kBrowseSystemFunctions) remember_form(text);
}

void delete_item(int category, std::vector<std::string>& words, FILE* input) {
  if (words.size() != 1) {
    say("/delete KIND NAME deletes one item");
    return;
  }
  BrowseModes modes;
  modes.reset_state = true;  // a schema goes from its definition too
  std::string text = symbol_name(words[0]);
  kel_object name = a_string_to_symbol(text.c_str());
  if (!browse_can_delete(category, name, modes)) {
    say(std::string(browse_category_name(category)) + " cannot delete " + text);
    return;
  }
  std::string question = "Delete " + text + "? (y or n) ";
  set_next_prompt(question.c_str());
  char answer[64] = {};
  if (std::fgets(answer, sizeof answer, input) == nullptr) return;
  if (std::tolower(static_cast<unsigned char>(answer[0])) != 'y') return;
  if (!browse_delete_item(category, name, modes)) say(text + " was not deleted");
}

}  // namespace

void browse_command(const std::string& line, FILE* input) {
  std::vector<std::string> words = words_of(line);
  if (words.empty()) return;
  bool deleting = words[0] == "/delete";
  words.erase(words.begin());
  if (words.empty()) {
    if (deleting) {
      say("/delete KIND NAME deletes one item");
    } else {
      list_categories();
    }
    return;
  }
  int category = take_category(words);
  if (category < 0) return;
  if (deleting) {
    delete_item(category, words, input);
  } else if (words.empty()) {
    list_items(category);
  } else {
    show_item(category, words);
  }
}
