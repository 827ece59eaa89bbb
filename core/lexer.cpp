// The reader.
#include "core/lexer.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"

// Turns characters from a stream into tokens and whole forms, and turns stored tokens back into
// indented source text. A table indexed by character picks the macro that builds each token;
// read_form chains tokens into one balanced form and read_expression stores it in the TOKEN_BUFFER
// behind a reader stream. Callers then walk that buffer with next_token and unread_token, or list
// it with print_token_buffer. The table must be filled by init_read_table before the first read,
// and the escape flag and token text are globals shared by all readers.
READ_TABLE_DEF READ_TABLE = {};
// Side result of read_escaped_char: 0 when the last character came after a backslash, otherwise 1.
// The next read overwrites it, so it must be taken at once, as read_char does.
int32_t last_char_unescaped = 1;
// May stay null: print_token_buffer then prints DEFAULT_RULESET_SYMBOL.
kel_object (*current_ruleset_name_hook)() = nullptr;

namespace {

// ---------------------------------------------------------------- token text

std::string token_text;

// Gives back the token's one cell only; the symbol it points to is interned and lives on.
void free_variable_token(kel_object t) { mem_free(t, kAtomUnits); }

enum ScanKind { SCAN_SYMBOL, SCAN_NUMBER, SCAN_BVAR, SCAN_BVARS };

// A character as read, with its escape state.
struct Char {
  int c;
  bool escaped;
};

// Binds the character to its escape state before a further read can change the global flag.
Char read_char(STREAM* s) {
  int c = read_escaped_char(s);
  return {c, last_char_unescaped == 0};
}

// Collects a symbol, number or variable name that begins with `first`.
// `pending`, when its character is not -1, is the character after `first`,
// already read.
kel_object scan_token(STREAM* s, Char first, ScanKind kind, Char pending = {-2, false}) {
  // The loop stores a character first and then looks at the one after it, so a token holds at
  // least its first character, even one that could not continue a token.
  token_text.clear();
  Char ch = first;
  for (;;) {
    // Escaped characters keep their case, all others go through the case map: a\b becomes the text
    // Ab.
    lexer_add_char(ch.escaped ? ch.c : reader_case_map[ch.c & 0xFF]);
    // The code -2 means nothing was handed in, while -1 is an end of input handed in: it makes the
    // loop stop after the first character without touching the stream.
    if (pending.c != -2) {
      ch = pending;
      pending.c = -2;
    } else {
      ch = read_char(s);
    }
    if (ch.c < 0) break;
    if (!ch.escaped && READ_TABLE.constituent[ch.c & 0xFF] == 0) {
      unread_stream_char(ch.c, s);
      break;
    }
  }
  const char* text = lexer_take_text();
  // Text that is not a number after all falls through and becomes a symbol, as with a lone - or
  // 1+.
  if (kind == SCAN_NUMBER) {
    kel_object n = number_of_text(text);
    if (n != nullptr) return n;
  }
  kel_object symbol = a_string_to_symbol(text);
  // Variable tokens are cells of their own, not interned ones, so somebody has to free each: see
  // release_variable_tokens and drop_token.
  if (kind == SCAN_BVAR) return make_pointer_cell(symbol, KT_BVAR);
  if (kind == SCAN_BVARS) return make_pointer_cell(symbol, KT_BVARS);
  return symbol;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- the macros

kel_object whitespace_macro(STREAM*, int, int) { return nullptr; }

// Reads raw characters, so a backslash before the line end does not extend the comment. The
// newline is consumed here and still counted by the reader stream.
kel_object comment_macro(STREAM* s, int, int) {
  for (;;) {
    int c = read_stream_char(s);
    if (c < 0 || c == '\n') return nullptr;
  }
}

// The flag still belongs to c at this point; read_token sends every escaped character here,
// whatever its table entry.
kel_object symbol_macro(STREAM* s, int c, int) { return scan_token(s, {c, last_char_unescaped == 0}, SCAN_SYMBOL); }

kel_object number_macro(STREAM* s, int c, int) { return scan_token(s, {c, false}, SCAN_NUMBER); }

bool continues_token(Char ch) { return ch.c >= 0 && (ch.escaped || READ_TABLE.constituent[ch.c & 0xFF] != 0); }

// A ? followed by a token character gives a single-value variable whose name leaves out the ?.
// Otherwise it is the bare QUESTION_TOKEN.
kel_object variable_macro(STREAM* s, int, int) {
  Char next = read_char(s);
  if (continues_token(next)) return scan_token(s, next, SCAN_BVAR);
  // Giving back the bare character loses no backslash: an escaped one would have continued the
  // token.
  if (next.c >= 0) unread_stream_char(next.c, s);
  return QUESTION_TOKEN;
}

// Tells apart three uses of $: $?name is a BVARS token, $? alone is SEGMENT_TOKEN, and a $ before
// anything else but = begins an ordinary symbol.
kel_object segment_variable_macro(STREAM* s, int c, int report) {
  Char next = read_char(s);
  if (next.c == '?' && !next.escaped) {
    Char after = read_char(s);
    if (continues_token(after)) return scan_token(s, after, SCAN_BVARS);
    if (after.c >= 0) unread_stream_char(after.c, s);
    return SEGMENT_TOKEN;
  }
  if (next.c == '=' && !next.escaped) {
    if (report) a_cerror(NIL_SYMBOL, "'$= ...' is illegal. Segment restrictions are not supported.");
    // Null makes read_token carry on after the =, so the two characters vanish from the input.
    return nullptr;
  }
  // At the end of input the symbol is just $; the -1 keeps scan_token from reading once more.
  if (next.c < 0) return scan_token(s, {c, false}, SCAN_SYMBOL, {-1, false});
  if (!continues_token(next)) {
    unread_stream_char(next.c, s);
    return scan_token(s, {c, false}, SCAN_SYMBOL, {-1, false});
  }
  return scan_token(s, {c, false}, SCAN_SYMBOL, next);
}

kel_object equal_macro(STREAM* s, int c, int) {
  Char next = read_char(s);
  // An = directly before ? stands alone, so =?x reads as the symbol = and then the variable X.
  // Without this case the ? would join the symbol, because it is a token character.
  if (next.c == '?' && !next.escaped) {
    unread_stream_char(next.c, s);
    return EQUAL_SIGN_SYMBOL;
  }
  if (next.c < 0) return scan_token(s, {c, false}, SCAN_SYMBOL, {-1, false});
  if (!continues_token(next)) {
    unread_stream_char(next.c, s);
    return scan_token(s, {c, false}, SCAN_SYMBOL, {-1, false});
  }
  return scan_token(s, {c, false}, SCAN_SYMBOL, next);
}

kel_object string_macro(STREAM* s, int, int report) {
  token_text.clear();
  bool warned = false;
  for (;;) {
    int c = read_escaped_char(s);
    if (c < 0) {
      // An unfinished string is still returned with the text gathered so far.
      if (report) a_cerror(NIL_SYMBOL, "End of file encountered while reading string.");
      break;
    }
    if (c == 0) {
      // A string's text ends at a NUL: one inside it would cut off the
      // rest. It is left out, and said so once.
      if (report && !warned) a_warning("A NUL character inside a string was left out.");
      warned = true;
      continue;
    }
    // Only an unescaped quote closes the string. String characters skip the case map, so their
    // case is kept.
    if (last_char_unescaped) {
      if (c == '"') break;
      lexer_add_char(c);
      continue;
    }
    switch (c) {
      case 'b': c = 8; break;
      case 'f': c = 12; break;
      case 'n': c = 10; break;
      case 'r': c = 13; break;
      case 't': c = 9; break;
      default: break;
    }
    lexer_add_char(c);
  }
  return a_kel_string(lexer_take_text());
}

// The character after # is read raw. An unknown one is consumed along with the #, and reading goes
// on behind it.
kel_object dispatch_macro(STREAM* s, int, int report) {
  int c = read_stream_char(s);
  if (c == '\'') return FUNCTION_QUOTE_TOKEN;
  if (c == '+') return FEATURE_PLUS_TOKEN;
  if (c == '-') return FEATURE_MINUS_TOKEN;
  if (c >= 0 && report) a_warning("No macro dispatch function defined for %c.", {c});
  return nullptr;
}

kel_object ampersand_macro(STREAM*, int, int) { return AMPERSAND_TOKEN; }
kel_object bar_macro(STREAM*, int, int) { return BAR_TOKEN; }
kel_object lparen_macro(STREAM*, int, int) { return LPAREN_TOKEN; }
kel_object rparen_macro(STREAM*, int, int) { return RPAREN_TOKEN; }
kel_object tilde_macro(STREAM*, int, int) { return TILDE_TOKEN; }

kel_object illegal_char_macro(STREAM*, int c, int report) {
  // With report set this raises an error and does not come back; with report 0 the character is
  // skipped.
  if (report) a_error(DEFAULT_ERROR_SYMBOL, "'%c' Char #%d, is an illegal character.", {c, c});
  return nullptr;
}

// Leaves the constituent flag alone. For the characters passed to it that flag is still 0, so they
// also end a token in progress.
void set_macro(const char* chars, ReaderMacro m) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(chars); *p; ++p) READ_TABLE.macros[*p] = m;
}
void set_class(const char* chars, ReaderMacro m, uint8_t constituent) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(chars); *p; ++p) {
    READ_TABLE.macros[*p] = m;
    READ_TABLE.constituent[*p] = constituent;
  }
}

}  // namespace

// ---------------------------------------------------------------- table and raw reader

void init_read_table() {
  // Every code starts out illegal and later lines override it, so whatever no line names, such as
  // %, a comma or NUL, stays illegal.
  for (int c = 0; c < 256; ++c) {
    reader_case_map[c] = static_cast<unsigned char>(c);
    READ_TABLE.constituent[c] = 0;
    READ_TABLE.macros[c] = illegal_char_macro;
  }
  const char* lower = "abcdefghijklmnopqrstuvwxyz";
  const char* upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; lower[i]; ++i) reader_case_map[static_cast<unsigned char>(lower[i])] = static_cast<unsigned char>(upper[i]);
  set_class("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@^*{}>/_![]:", symbol_macro, 1);
  // Bytes above 127 count as symbol characters and the case map leaves them unchanged, so
  // multi-byte text passes through symbols intact.
  for (int c = 128; c < 256; ++c) {
    READ_TABLE.constituent[c] = 1;
    READ_TABLE.macros[c] = symbol_macro;
  }
  // Makes all control codes symbol characters for now; the white space class set further down
  // takes its codes back, so it has to come after this loop.
  for (int c = 1; c < 32; ++c) {
    READ_TABLE.constituent[c] = 1;
    READ_TABLE.macros[c] = symbol_macro;
  }
  READ_TABLE.constituent[8] = 0;
  READ_TABLE.macros[8] = illegal_char_macro;
  set_class("+-.0123456789", number_macro, 1);
  set_class("?", variable_macro, 1);
  set_class("$", segment_variable_macro, 1);
  set_class("=", equal_macro, 1);
  // White space of the C locale: tab, line feed, vertical tab, form feed,
  // carriage return, blank.
  set_class("\t\n\v\f\r ", whitespace_macro, 0);
  // A quote is passed over like a blank: 'x reads as X.
  set_macro("'", whitespace_macro);
  set_macro(";", comment_macro);
  set_macro("\"", string_macro);
  set_macro("&", ampersand_macro);
  set_macro("|", bar_macro);
  set_macro("(", lparen_macro);
  set_macro(")", rparen_macro);
  set_macro("~", tilde_macro);
  set_macro("#", dispatch_macro);
  // The flag stays 0 here, so < can begin a symbol but not continue one: a<b reads as A and <B,
  // while <= is one symbol.
  set_macro("<", symbol_macro);
  printer_hooks.variable_name = variable_token_name;
}

void init_token_text() {
  token_text.clear();
  token_text.shrink_to_fit();
  token_text.reserve(64);
}

void lexer_add_char(int character) { token_text.push_back(static_cast<char>(character)); }

const char* lexer_take_text() {
  // The text stays in the buffer until the next token is scanned.
  static std::string taken;
  // The swap hands the text over without a copy and brings back the buffer of the token before,
  // which is then emptied. The pointer returned is good until the next call, so callers intern the
  // text at once.
  taken.swap(token_text);
  token_text.clear();
  return taken.c_str();
}

int read_escaped_char(STREAM* stream) {
  last_char_unescaped = 1;
  int c = read_stream_char(stream);
  if (c == '\\') {
    // A backslash as the very last character yields a negative code with the flag at 0, so callers
    // must test for the end before they look at the flag.
    c = read_stream_char(stream);
    last_char_unescaped = 0;
  }
  return c;
}

kel_object read_token(STREAM* stream, int report) {
  for (;;) {
    int c = read_escaped_char(stream);
    // Tested before the table lookup, because a negative code masked with 0xFF would pick some
    // entry.
    if (c < 0) return STOP_TOKEN;
    kel_object t = last_char_unescaped ? READ_TABLE.macros[c & 0xFF](stream, c, report)
                                       : symbol_macro(stream, c, report);
    // Null from a macro means the text gave no token, as for blanks and comments, and the loop
    // reads on.
    if (t != nullptr) return t;
  }
}

kel_object number_of_text(const char* text) {
  // Without this check a text such as . or +. would pass the float rules below.
  bool any_digit = false;
  for (const char* q = text; *q; ++q)
    if (is_digit(*q)) any_digit = true;
  if (!any_digit) return nullptr;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  const char* q = p;
  while (is_digit(*q)) ++q;
  if (*q == '\0' && q != p) {
    // The conversion of a 32-bit long: out-of-range texts saturate.
    errno = 0;
    // strtoll itself stops at the limits of long long, so the clamps work for texts of any length:
    // 3000000000 gives 2147483647.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return intern_integer(static_cast<int32_t>(v));
  }
  // A float needs a point. 5. and .5 are floats, but 1e5 and 5.e3 are not numbers and end up as
  // symbols.
  if (*q != '.') return nullptr;
  ++q;
  if (*q != '\0') {
    if (!is_digit(*q)) return nullptr;
    while (is_digit(*q)) ++q;
    if (*q == 'e' || *q == 'E') {
      ++q;
      if (*q == '+' || *q == '-') ++q;
      if (!is_digit(*q)) return nullptr;
      while (is_digit(*q)) ++q;
    }
    if (*q != '\0') return nullptr;
  }
  // The checks above have matched the text to its end, so strtod has no tail left over.
  return intern_float(std::strtod(text, nullptr));
}

// ---------------------------------------------------------------- reader streams

namespace {

// Reading through the reader counts the newlines, so that a form's first
// line is known; a newline given back is taken off the count again.
int rs_read_char(void* arg) {
  auto* tb = static_cast<TOKEN_BUFFER*>(arg);
  int c = read_stream_char(tb->source);
  if (c == '\n') ++tb->line;
  return c;
}
int rs_write_char(int c, void* arg) { return write_stream_char(c, static_cast<TOKEN_BUFFER*>(arg)->source); }
int rs_write_string(void* arg, const char* text) {
  write_stream_string(static_cast<TOKEN_BUFFER*>(arg)->source, text, 0, 0);
  return 0;
}
int rs_unread_char(int c, void* arg) {
  auto* tb = static_cast<TOKEN_BUFFER*>(arg);
  // The line count changes only if the source took the character back; otherwise count and stream
  // would drift apart.
  if (unread_stream_char(c, tb->source) == -1) return -1;
  if (c == '\n') --tb->line;
  return c;
}
void rs_finish_output(void* arg) { finish_output(static_cast<TOKEN_BUFFER*>(arg)->source); }

void release_variable_tokens(TOKEN_BUFFER* tb) {
  for (int32_t i = 0; i < tb->count; ++i)
    if (is_variable_token(tb->tokens[i])) {
      free_variable_token(tb->tokens[i]);
      // The slot gets a harmless value, so a second release, as when the stream is closed later,
      // does not free the cell twice.
      tb->tokens[i] = NIL_SYMBOL;
    }
}

int rs_close(void* arg) {
  auto* tb = static_cast<TOKEN_BUFFER*>(arg);
  // The tokens have to go before the vector that holds them. The source stream is not closed here.
  release_variable_tokens(tb);
  free_block(tb->tokens);
  free_block(tb);
  return 0;
}

kel_object* new_token_vector(int32_t capacity) {
  // One slot more than the capacity: room for the closing #STOP#.
  auto* v = static_cast<kel_object*>(allocate_block(capacity + 1, 1));
  if (v == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Kel can not allocate any more memory.\nExiting. . .");
  return v;
}

[[noreturn]] void form_too_large(TOKEN_BUFFER* tb) {
  a_cerror(NIL_SYMBOL, "Form too large, check for unbalanced parentheses.");
  a_error(DEFAULT_ERROR_SYMBOL, "Reading expression: %a %a %a", {tb->tokens[0], tb->tokens[1], tb->tokens[2]});
}

void grow_token_buffer(TOKEN_BUFFER* tb) {
  if (tb->capacity >= kTokenBufferMax) form_too_large(tb);
  int32_t capacity = tb->capacity * 2;
  if (capacity > kTokenBufferMax) capacity = kTokenBufferMax;
  kel_object* v = new_token_vector(capacity);
  // Copies the stored tokens but not the closing #STOP#, which store_token writes again right
  // after growing.
  for (int32_t i = 0; i < tb->count; ++i) v[i] = tb->tokens[i];
  free_block(tb->tokens);
  tb->tokens = v;
  tb->capacity = capacity;
}

// The stored tokens are kept ended by #STOP# at every step, so a read that
// an ERROR leaves halfway still holds a well-formed buffer.
void store_token(TOKEN_BUFFER* tb, int32_t* count, kel_object t) {
  // read_expression passes the address of tb->count, so count and the number of tokens copied on
  // growth are the same variable.
  if (*count >= tb->capacity) grow_token_buffer(tb);
  tb->tokens[(*count)++] = t;
  tb->tokens[*count] = STOP_TOKEN;
}

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

}  // namespace

STREAM* make_reader_stream(STREAM* source) {
  auto* tb = static_cast<TOKEN_BUFFER*>(allocate_block(static_cast<int64_t>(units_of<TOKEN_BUFFER>()), 1));
  if (tb == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Kel can not allocate any more memory.\nExiting. . .");
  tb->capacity = kTokenBufferInitial;
  tb->tokens = new_token_vector(tb->capacity);
  // Lets next_token answer #STOP# before any form has been read.
  tb->tokens[0] = STOP_TOKEN;
  tb->current = STOP_TOKEN;
  tb->cursor = 0;
  tb->count = 0;
  tb->source = source;
  tb->line = 0;
  tb->form_line = 0;
  STREAM* rs = make_function_stream(tb, rs_read_char, rs_write_char, rs_write_string, rs_unread_char,
                                    rs_finish_output, rs_close);
  mark_stream_private(rs);
  return rs;
}

// Recognises a reader by its read function and answers null for any other stream or a closed one.
// The other functions here rely on that null to do nothing or to return a neutral value.
TOKEN_BUFFER* reader_token_buffer(STREAM* reader) {
  if (reader == nullptr || reader->kind != SK_USER_DEFINED || reader->state == SS_CLOSED ||
      reader->data.functions == nullptr || reader->data.functions->read_char != rs_read_char)
    return nullptr;
  return static_cast<TOKEN_BUFFER*>(reader->data.functions->argument);
}

int32_t reader_form_line(STREAM* reader) {
  TOKEN_BUFFER* tb = reader_token_buffer(reader);
  return tb != nullptr ? tb->form_line : 0;
}

void set_reader_line(STREAM* reader, int32_t lines) {
  if (TOKEN_BUFFER* tb = reader_token_buffer(reader)) tb->line = lines;
}

// One form. Lists are read without recursion: `level` counts the lists
// opened inside this call, so nesting costs no host stack, whether the
// tokens are stored or skipped by #+ or #-. `skip_level` is the level of
// the form that a #+ or #- is skipping (-1 when none).
kel_object read_form(STREAM* reader, int32_t* count, int32_t depth, int store, int report) {
  TOKEN_BUFFER* tb = reader_token_buffer(reader);
  if (tb == nullptr) return nullptr;
  int64_t level = 0;
  int64_t skip_level = -1;
  for (;;) {
    // Tokens are read through the reader, which counts the lines.
    kel_object t = read_token(reader, report);
    if (depth == 0 && level == 0 && *count == 0) tb->form_line = tb->line + 1;
    // Taken before level changes below, so the ) that ends a skipped list is itself still treated
    // as skipped.
    bool storing = store && skip_level < 0;
    kel_object result;
    if (t == STOP_TOKEN) {
      if (depth == 0 && level == 0) return STOP_TOKEN;
      if (report) a_cerror(NIL_SYMBOL, "Unexpected end of expression.");
      return nullptr;
    }
    if (t == LPAREN_TOKEN) {
      if (storing) store_token(tb, count, t);
      // Skipped lists are counted too; that is how their matching ) is found.
      ++level;
      continue;
    }
    if (t == RPAREN_TOKEN) {
      if (storing) store_token(tb, count, t);
      if (level == 0) {
        if (depth == 0) {
          if (report) a_cerror(NIL_SYMBOL, "Improper right parenthesis at top-level.");
          return nullptr;
        }
        // This ) belongs to a list of the calling read_form, which was looking for the symbol
        // after #', #+ or #-; it then reports the missing symbol.
        return RPAREN_TOKEN;
      }
      --level;
      // A ) in the place of a skipped form closes the list around it.
      if (skip_level > level) skip_level = -1;
      result = SUBSEQ_NAME;
    } else if (!storing) {
      // Skipped, or read for a reader macro: not stored; #', #+ and #-
      // have no effect. A variable token read here is given back at once.
      if (is_variable_token(t)) {
        // Chosen before the cell is freed, because its type is read from that cell.
        kel_object stand_in = kel_type(t) == KT_BVAR ? QUESTION_TOKEN : SEGMENT_TOKEN;
        free_variable_token(t);
        t = stand_in;
      }
      result = t;
    } else if (t == FUNCTION_QUOTE_TOKEN || t == FEATURE_PLUS_TOKEN || t == FEATURE_MINUS_TOKEN) {
      // Reads the operand without storing it. With store 0 the inner call cannot reach this
      // branch, so the recursion is one level deep. The non-zero sum inside a list makes a stray )
      // come back as a token instead of a top-level error.
      kel_object s = read_form(reader, count, static_cast<int32_t>(depth + level), 0, report);
      if (!is_symbol(s)) {
        if (report) a_cerror(NIL_SYMBOL, "Reader macro %s must take a symbol.", {t->u.text});
        return nullptr;
      }
      if (t == FUNCTION_QUOTE_TOKEN) {
        kel_object f = symbol_function(s);
        if (f == nullptr || f == NIL_SYMBOL) return nullptr;
        store_token(tb, count, f);
        result = f;
      } else {
        bool present = list_member(feature_list, s) != 0;
        // #+ keeps the next form when the feature is listed, #- when it is not. For #-F with F in
        // the list, the comparison is false == true, so the form is skipped.
        bool keep = (t == FEATURE_PLUS_TOKEN) == present;
        if (!keep) skip_level = level;
        continue;  // the following form, stored or skipped
      }
    } else {
      store_token(tb, count, t);
      result = t;
    }
    // A form at `level` is complete.
    if (skip_level == level) skip_level = -1;
    // A skipped top-level form also returns here, with nothing stored; read_expression sees the
    // count of 0 and reads the next one.
    if (level == 0) return result;
  }
}

void read_expression(STREAM* reader) {
  TOKEN_BUFFER* tb = reader_token_buffer(reader);
  if (tb == nullptr) return;
  // Must run while tb->count still covers the old tokens; once it is zeroed their cells could no
  // longer be found.
  release_variable_tokens(tb);
  tb->count = 0;
  tb->cursor = 0;
  tb->current = STOP_TOKEN;
  tb->tokens[0] = STOP_TOKEN;
  kel_object r;
  for (;;) {
    r = read_form(reader, &tb->count, 0, 1, 1);
    if (r == STOP_TOKEN) break;
    if (r == nullptr) {
      // A continued error before anything of the form was stored: the bad
      // text has been read, so go on with the next form rather than
      // ending the input.
      if (tb->count == 0) continue;
      break;
    }
    // Still zero when #+ or #- dropped the whole form.
    if (tb->count > 0) break;
  }
  tb->tokens[tb->count] = STOP_TOKEN;
  if (r == nullptr && tb->count > 3)
    a_cerror(NIL_SYMBOL, "Reading expression: %a %a %a", {tb->tokens[0], tb->tokens[1], tb->tokens[2]});
  tb->cursor = 0;
}

kel_object next_token(STREAM* reader) {
  TOKEN_BUFFER* tb = reader_token_buffer(reader);
  if (tb == nullptr) return STOP_TOKEN;
  kel_object t = tb->tokens[tb->cursor];
  // The cursor stays put at the end, so further calls keep answering #STOP#.
  if (t == STOP_TOKEN) {
    tb->current = STOP_TOKEN;
    return STOP_TOKEN;
  }
  ++tb->cursor;
  // The caller gets its own copy of a variable token and may keep it or free it with drop_token;
  // the buffer's cell lives until the next read or the close.
  if (is_variable_token(t)) t = make_pointer_cell(t->u.p, kel_type(t));
  tb->current = t;
  return t;
}

void unread_token(STREAM* reader) {
  TOKEN_BUFFER* tb = reader_token_buffer(reader);
  if (tb == nullptr || tb->cursor <= 0) return;
  kel_object current = tb->current;
  // Only a copy handed out by next_token goes back; the stored token the
  // cursor steps back over after a second unread stays in the buffer.
  if (is_variable_token(current) && current != tb->tokens[tb->cursor - 1]) free_variable_token(current);
  --tb->cursor;
  // From here on current is the stored token itself, not a copy, which is what the pointer test
  // above detects on a second unread.
  tb->current = tb->cursor == 0 ? STOP_TOKEN : tb->tokens[tb->cursor - 1];
}

// ---------------------------------------------------------------- printing

namespace {

const char* token_type_name(uint16_t type) {
  static const char* const names[] = {
      "NONEXISTENT TYPE", "INTEGER", "FLOAT", "SYMBOL", "STRING", "STREAM", "EXTERNAL-POINTER",
      "SEQUENCE", "FACT", "NONEXISTENT TYPE", "FCALL", "BVAR", "BVARS", "NOTBVAR", "NOTBVARS",
      "TEMPLATE", "BVAR-DEF-INST", "BVARS-DEF-INST", "NOTBVAR-DEF-INST", "NOTBVARS-DEF-INST",
      "GLOBAL-VAR", "VARIABLE", "IO-BUFFER", "INTERNAL", "KEL_CODE"};
  // The index is the type code. Codes 0 and 9 belong to no kind, but fill their slots so that the
  // later names line up.
  return type < sizeof(names) / sizeof(names[0]) ? names[type] : "NONEXISTENT TYPE";
}

void write_text(STREAM* s, const char* text) { write_stream_string(s, text, 0, 0); }

void newline(STREAM* s, int64_t n) {
  write_text(s, "\n");
  // A listing nested d deep indents by 4d at each line: the blanks go in
  // pieces.
  static const std::string blanks(256, ' ');
  // For n = 600 the pieces are 256, 256 and 88 blanks; zero or less writes none.
  for (int64_t left = n; left > 0; left -= static_cast<int64_t>(blanks.size()))
    write_stream_text(s, blanks.data(), static_cast<size_t>(std::min<int64_t>(left, blanks.size())));
}

bool is_punctuation(kel_object t, kel_object which) { return t == which; }

}  // namespace

void print_token_value(STREAM* s, kel_object v, int escape) { print_object(v, s, escape, 0); }

const char* variable_token_name(kel_object token) {
  if (token == nullptr || (kel_type(token) != KT_BVAR && kel_type(token) != KT_BVARS)) return nullptr;
  auto* name = static_cast<kel_object>(token->u.p);
  return name != nullptr ? name->u.text : nullptr;
}

char* print_token_buffer(STREAM* reader, int declare, int all) {
  ReadableFloats readable;  // the text is source that is read again
  TOKEN_BUFFER* tb = reader_token_buffer(reader);
  STREAM* out = open_string_stream(nullptr, "w");
  if (out == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Kel can not allocate any more memory.\nExiting. . .");
  mark_stream_private(out);
  // Closes the string stream on leaving the function, after its text has been copied out.
  struct Closer {
    STREAM* s;
    ~Closer() { close_stream(s); }
  } closer{out};

  // Lists either the whole stored form or just the tokens next_token has handed out so far.
  int32_t end = 0;
  if (tb != nullptr) {
    if (all) {
      while (end < tb->count && tb->tokens[end] != STOP_TOKEN) ++end;
    } else {
      end = tb->cursor;
    }
  }
  const kel_object* tok = tb != nullptr ? tb->tokens : nullptr;
  // Positions outside the buffer answer #STOP#, so looking at neighbours needs no bounds test.
  auto at = [&](int32_t i) -> kel_object { return (tok != nullptr && i >= 0 && i < tb->count) ? tok[i] : STOP_TOKEN; };

  int32_t k = -1;
  bool has_declaration = false;
  if (declare) {
    // Index of the token before which the ruleset is printed. Tokens 0 to 2 are the parenthesis
    // and two words, and a string at 3 is a comment to step over. With that string and an existing
    // declaration at 4, k becomes 6, just inside the declaration. Without declare it stays -1 and
    // never matches.
    k = (at(3) != nullptr && kel_type(at(3)) == KT_STRING) ? 4 : 3;
    if (at(k) == LPAREN_TOKEN && at(k + 1) == DECLARE_SYMBOL) {
      has_declaration = true;
      k += 2;
    }
  }

  int64_t n = 0;
  // A long listing gives an interrupt its turn; its text grows with the
  // indentation.
  HostWork work;
  for (int32_t i = 0; i < end; ++i) {
    work.add(static_cast<uint64_t>(n < 0 ? 0 : n) + 1);
    kel_object t = tok[i];
    if (i == k) {
      if (!has_declaration) {
        newline(out, n);
        write_text(out, "(DECLARE");
        // Indents the RULESET line one step deeper than the added DECLARE; the step is taken back
        // once both are closed.
        n += 4;
      }
      newline(out, n);
      write_text(out, "(RULESET ");
      kel_object name = current_ruleset_name_hook != nullptr ? current_ruleset_name_hook() : DEFAULT_RULESET_SYMBOL;
      print_token_value(out, name, 1);
      write_text(out, ")");
      if (!has_declaration) {
        write_text(out, ")");
        n -= 4;
      }
    }
    kel_object prev = at(i - 1);
    kel_object next = at(i + 1);
    switch (t != nullptr ? kel_type(t) : 0) {
      case KT_BVAR:
        // Starts a line for a variable bound with the left arrow; the parenthesis after the arrow
        // then stays on that line.
        if (next == LEFT_ARROW_SYMBOL) newline(out, n < 0 ? 0 : n);
        write_text(out, "?");
        write_text(out, static_cast<kel_object>(t->u.p)->u.text);
        break;
      case KT_BVARS:
        write_text(out, "$?");
        write_text(out, static_cast<kel_object>(t->u.p)->u.text);
        break;
      case KT_INTEGER:
      case KT_FLOAT: print_token_value(out, t, 1); break;
      case KT_SYMBOL:
        if (t == RIGHT_ARROW_SYMBOL) newline(out, n < 0 ? 0 : n);
        print_token_value(out, t, 1);
        break;
      case KT_STRING:
        // Index 3 is the comment's place: it gets its own line, with quotes and backslashes
        // escaped so that reading the listing gives the same text.
        if (i == 3) {
          newline(out, n < 0 ? 0 : n);
          write_text(out, "\"");
          for (const char* p = t->u.text; *p; ++p) {
            if (*p == '"' || *p == '\\') write_stream_char('\\', out);
            write_stream_char(static_cast<unsigned char>(*p), out);
          }
          write_text(out, "\"");
        } else {
          print_token_value(out, t, 1);
        }
        break;
      case KT_INTERNAL:
        if (t == LPAREN_TOKEN) {
          if (i == 0 || (prev != COLON_SYMBOL && prev != LEFT_ARROW_SYMBOL && prev != TEST_SYMBOL))
            newline(out, n < 0 ? 0 : n);
          // Raised after the line break, so the parenthesis keeps the outer indentation and its
          // contents go 4 deeper. Surplus ) can take n below zero, hence the clamps at the line
          // breaks.
          n += 4;
        }
        write_text(out, t->u.text);
        if (t == RPAREN_TOKEN) n -= 4;
        break;
      case KT_FCALL:
        // A function constant (#'NAME) keeps its reader form.
        print_token_value(out, t, 1);
        break;
      default:
        a_cerror(NIL_SYMBOL, "Undefined token %s in print_token_buffer",
                 {token_type_name(t != nullptr ? kel_type(t) : 0)});
        break;
    }
    // No blank follows ( or ~ or comes before ), and &: is kept together with what follows it.
    bool blank = true;
    if (is_punctuation(t, LPAREN_TOKEN) || is_punctuation(next, RPAREN_TOKEN) || is_punctuation(t, TILDE_TOKEN))
      blank = false;
    if (t == AMPERSAND_TOKEN && next == COLON_SYMBOL) blank = false;
    if (t == COLON_SYMBOL && prev == AMPERSAND_TOKEN) blank = false;
    if (blank) write_text(out, " ");
  }
  write_text(out, "\n");

  long length = string_stream_length(out);
  if (length < 0) length = 0;
  // The buffer passes to the caller, who has to free it.
  char* text = static_cast<char*>(mem_alloc(text_units(static_cast<size_t>(length))));
  if (get_stream_string(text, out) == nullptr) text[0] = '\0';
  return text;
}

// For the copies next_token hands out. Other tokens are shared values and are left alone.
void drop_token(kel_object t) {
  if (is_variable_token(t)) mem_free(t, kAtomUnits);
}
