// Text preprocessing: ignored words, global and slot synonyms, the suffix
// cascade, phonetic codes and the word framing of character features, each
// on the separators and word tables of the current case base.
#include <cstring>
#include <string>

#include "casebase/cbcontext.h"
#include "casebase/cbservices.h"
#include "core/ex.h"

namespace {

bool is_vowel(char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U' || c == 'Y'; }

bool ends_with(const std::string& w, const char* suffix) {
  size_t n = std::strlen(suffix);
  return w.size() >= n && w.compare(w.size() - n, n, suffix) == 0;
}

const char kSuffixMark = '-';

void remove_mark(std::string& w) {
  if (!w.empty() && w.back() == kSuffixMark) w.pop_back();
}

// Calls f(word) for every maximal run of non-separators.
template <class F>
void for_each_word(const std::string& text, F f) {
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && cb_is_separator(static_cast<unsigned char>(text[i]))) ++i;
    if (i == n) break;
    size_t j = i;
    while (j < n && !cb_is_separator(static_cast<unsigned char>(text[j]))) ++j;
    if (!f(text.substr(i, j - i))) break;
    i = j;
  }
}

kel_object find_word_entry(const char* text, bool* found) {
  *found = false;
  CASE_BASE* cb = current_case_base;
  if (cb == nullptr) return nullptr;
  kel_object s = lookup_string(text);
  if (s == nullptr) return nullptr;
  auto it = cb->words.find(s);
  if (it == cb->words.end()) return nullptr;
  *found = true;
  return it->second;
}

bool is_ignored_word(const char* text) {
  bool found;
  kel_object r = find_word_entry(text, &found);
  return found && r == nullptr;
}

const char* global_synonym(const char* text) {
  bool found;
  kel_object r = find_word_entry(text, &found);
  return r != nullptr ? r->u.text : nullptr;
}

const char* slot_synonym(const char* text, kel_object slot) {
  CASE_BASE* cb = current_case_base;
  if (cb == nullptr || cb->slot_synonyms == nullptr || slot == nullptr) return nullptr;
  kel_object s = lookup_string(text);
  if (s == nullptr) return nullptr;
  auto it = cb->slot_synonyms->find({slot, s});
  return it == cb->slot_synonyms->end() ? nullptr : it->second->u.text;
}

// The common frame: CB-INIT, the word loop, the length limit, the result
// joined by single blanks. piece(word, out) gives false for no piece; the
// limit is base + factor * L. With marked, the piece may still carry the
// suffix mark: the limit test counts it, and it is removed afterwards.
template <class Piece>
kel_object run_words(const char* name, kel_object case_base, kel_object string, size_t factor, size_t base,
                     bool upcase, bool marked, Piece piece) {
  if (!cb_init(case_base)) return nullptr;
  if (string == nullptr || kel_type(string) != KT_STRING) {
    a_warning("%s on case base %A failed\n\t because %A is not a string.", {name, case_base, string});
    return nullptr;
  }
  std::string text = string->u.text;
  if (upcase) upcase_text(text.data(), text.size());
  const size_t limit = factor * text.size() + base;
  std::string result;
  for_each_word(text, [&](const std::string& word) {
    std::string p;
    if (!piece(word, p)) return true;
    if (result.size() + p.size() > limit) {
      a_warning("The string %s is too long,\n\t and will truncated.", {string->u.text});
      return false;
    }
    if (marked) remove_mark(p);
    result += p;
    result += ' ';
    return true;
  });
  if (!result.empty() && result.back() == ' ') result.pop_back();
  return a_kel_string(result.c_str());
}

}  // namespace

bool cb_is_separator(unsigned char c) { return current_case_base != nullptr && current_case_base->separators[c] != 0; }

void upcase_text(char* text, size_t count) {
  for (size_t i = 0; i < count && text[i] != '\0'; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

namespace {

// Takes off the last n characters when the stem keeps two characters and a
// vowel; marks the word otherwise, so that no later test matches it.
void cut_suffix(std::string& w, size_t n) {
  std::string stem = w.substr(0, w.size() - n);
  bool vowel = false;
  for (char c : stem) vowel = vowel || is_vowel(c);
  if (stem.size() >= 2 && vowel)
    w = stem;
  else
    w += kSuffixMark;
}

}  // namespace

void strip_suffixes(std::string& w) {
  int step = 1;
  for (;;) {
    switch (step) {
      case 1:
        if (ends_with(w, "ABLY")) {
          cut_suffix(w, 4);
          step = 7;
          continue;
        }
        if (ends_with(w, "IBLY")) {
          cut_suffix(w, 4);
          return;
        }
        if (ends_with(w, "ILY"))
          cut_suffix(w, 3);
        else if (ends_with(w, "LY"))
          cut_suffix(w, 2);
        step = 2;
        continue;
      case 2:
        if (ends_with(w, "SS")) return;
        if (ends_with(w, "OUS")) {
          cut_suffix(w, 3);
          return;
        }
        if (ends_with(w, "IES")) {
          cut_suffix(w, 2);
          step = 3;
        } else if (ends_with(w, "S")) {
          cut_suffix(w, 1);
          step = 1;
        } else if (ends_with(w, "IED")) {
          cut_suffix(w, 2);
          step = 3;
        } else if (ends_with(w, "ED")) {
          cut_suffix(w, 2);
          step = 4;
        } else if (ends_with(w, "ING")) {
          cut_suffix(w, 3);
          step = 4;
        } else if (ends_with(w, "OR") || ends_with(w, "ER")) {
          cut_suffix(w, 2);
          step = 1;
        } else if (ends_with(w, "IAL")) {
          cut_suffix(w, 3);
          return;
        } else {
          if (ends_with(w, "AL")) cut_suffix(w, 2);
          if (ends_with(w, "ION")) {
            cut_suffix(w, 3);
            step = 6;
          } else {
            step = 3;
          }
        }
        continue;
      case 3:
        if (ends_with(w, "ARY")) {
          cut_suffix(w, 3);
        } else if (ends_with(w, "ABILITY")) {
          cut_suffix(w, 7);
          step = 7;
          continue;
        } else if (ends_with(w, "IBILITY")) {
          cut_suffix(w, 7);
        } else if (ends_with(w, "ITY")) {
          cut_suffix(w, 3);
          step = 5;
          continue;
        } else if (ends_with(w, "IFY")) {
          cut_suffix(w, 3);
        }
        return;
      case 4:
        if (ends_with(w, "ABL")) {
          cut_suffix(w, 3);
          step = 7;
        } else if (ends_with(w, "IBL")) {
          cut_suffix(w, 3);
          return;
        } else {
          step = 5;
        }
        continue;
      case 5:
        if (ends_with(w, "IV")) cut_suffix(w, 2);
        step = 6;
        continue;
      case 6:
        if (ends_with(w, "AT")) cut_suffix(w, 2);
        step = 7;
        continue;
      default:
        if (ends_with(w, "IS"))
          cut_suffix(w, 2);
        else if (ends_with(w, "IFIC"))
          cut_suffix(w, 4);
        else if (ends_with(w, "OLV"))
          cut_suffix(w, 3);
        return;
    }
  }
}

void phonetic_code(const char* word, std::string& out, uint32_t max_length) {
  out.clear();
  size_t n_chars = std::strlen(word);
  if (n_chars == 0) return;
  auto starts = [&](size_t at, const char* s) { return std::strncmp(word + at, s, std::strlen(s)) == 0; };
  if (starts(0, "KN") || starts(0, "GN") || starts(0, "PN"))
    out += 'N';
  else if (starts(0, "AE"))
    out += 'E';
  else if (starts(0, "WR"))
    out += 'R';
  else if (word[0] == 'X')
    out += 'S';
  else if (starts(0, "WH"))
    out += 'W';
  else
    out += word[0];
  auto in = [](char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; };
  for (size_t i = 1; i < n_chars && out.size() < max_length; ++i) {
    char x = word[i], p = word[i - 1];
    bool last = i + 1 == n_chars;
    char n = last ? '\0' : word[i + 1];
    size_t r = n_chars - 1 - i;
    size_t rest = i + 1;  // the characters after x
    if (x == p && x != 'C') continue;
    switch (x) {
      case 'A': case 'E': case 'I': case 'O': case 'U':
        break;
      case 'B':
        if (!(last && p == 'M')) out += 'B';
        break;
      case 'C':
        if ((r >= 2 && starts(rest, "IA")) || n == 'H')
          out += 'X';
        else if (in(n, "IEY")) {
          if (p != 'S') out += 'S';
        } else
          out += 'K';
        break;
      case 'D':
        out += (r >= 2 && (starts(rest, "GE") || starts(rest, "GI") || starts(rest, "GY"))) ? 'J' : 'T';
        break;
      case 'G':
        if (r >= 2 && n == 'H' && !is_vowel(word[i + 2])) break;
        if (r == 1 && n == 'N') break;
        if (r == 3 && std::strcmp(word + rest, "NED") == 0) break;
        if (i >= 2 && p == 'D' && r >= 2 && in(n, "EIY")) break;
        out += in(n, "IEY") ? 'J' : 'K';
        break;
      case 'H':
        if (!(!last && is_vowel(p) && !is_vowel(n))) out += 'H';
        break;
      case 'K':
        if (p != 'C') out += 'K';
        break;
      case 'P':
        out += n == 'H' ? 'F' : 'P';
        break;
      case 'Q':
        out += 'K';
        break;
      case 'S':
        out += (n == 'H' || (r >= 3 && (starts(rest, "IO") || starts(rest, "IA")))) ? 'X' : 'S';
        break;
      case 'T':
        if (r >= 3 && (starts(rest, "IO") || starts(rest, "IA")))
          out += 'X';
        else if (n == 'H')
          out += '0';
        else if (!(r >= 3 && starts(rest, "CH")))
          out += 'T';
        break;
      case 'V':
        out += 'F';
        break;
      case 'X':
        out += "KS";
        break;
      case 'Z':
        out += 'S';
        break;
      case 'W':
      case 'Y':
        if (last || is_vowel(n)) out += x;
        break;
      default:
        out += x;
        break;
    }
  }
}

kel_object remove_suffixes(kel_object case_base, kel_object text) {
  return run_words("REMOVE-SUFFIXES", case_base, text, 1, 5, false, true, [](const std::string& w, std::string& p) {
    p = w;
    strip_suffixes(p);
    return true;
  });
}

kel_object remove_ignored_strings(kel_object case_base, kel_object text) {
  return run_words("REMOVE-IGNORED-STRINGS", case_base, text, 1, 2, false, false,
                   [](const std::string& w, std::string& p) {
                     if (is_ignored_word(w.c_str())) return false;
                     p = w;
                     return true;
                   });
}

kel_object replace_global_synonyms(kel_object case_base, kel_object text) {
  return run_words("REPLACE-GLOBAL-SYNONYMS", case_base, text, 1, 2, false, false,
                   [](const std::string& w, std::string& p) {
                     const char* r = global_synonym(w.c_str());
                     p = r != nullptr ? r : w;
                     return true;
                   });
}

kel_object replace_slot_synonyms(kel_object case_base, kel_object text, kel_object slot) {
  return run_words("REPLACE-SLOT-SYNONYMS", case_base, text, 1, 2, false, false,
                   [slot](const std::string& w, std::string& p) {
                     const char* r = slot_synonym(w.c_str(), slot);
                     p = r != nullptr ? r : w;
                     return true;
                   });
}

kel_object phonetic_string(kel_object case_base, kel_object text) {
  return run_words("PHONETIC-STRING", case_base, text, 2, 2, false, false, [](const std::string& w, std::string& p) {
    phonetic_code(w.c_str(), p, 100);
    return true;
  });
}

kel_object default_preprocessor(kel_object case_base, kel_object text, kel_object slot) {
  return run_words("DEFAULT-PREPROCESSOR", case_base, text, 2, 5, true, false,
                   [slot](const std::string& w, std::string& p) {
                     if (is_ignored_word(w.c_str())) return false;
                     const char* g = global_synonym(w.c_str());
                     p = g != nullptr ? g : w;
                     if (const char* s = slot_synonym(p.c_str(), slot)) p = s;
                     strip_suffixes(p);
                     remove_mark(p);
                     return true;
                   });
}

kel_object pad_words(kel_object string) {
  std::string text = string != nullptr && kel_type(string) == KT_STRING ? string->u.text : "";
  std::string framed = "  ";
  for_each_word(text, [&](const std::string& w) {
    framed += w;
    framed += "  ";
    return true;
  });
  if (!text.empty() && cb_is_separator(static_cast<unsigned char>(text.back()))) framed += "  ";
  return a_kel_string(framed.c_str());
}
