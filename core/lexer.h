// The reader: KEL source text to tokens.
//
// Table-driven: every character code has a reader macro and a constituent
// flag in READ_TABLE, and reader_case_map (core/kelobj.h) folds unescaped
// letters to upper case. read_token gives one token from any stream. A
// reader stream reads one whole top-level form into its TOKEN_BUFFER
// (checking parentheses and applying #+ and #-); the construct parsers then
// walk the stored tokens with next_token and unread_token.
//
// Tokens are values: INTEGER, FLOAT, SYMBOL and STRING values, variable
// tokens (BVAR ?NAME and BVARS $?NAME cells whose payload is the name
// SYMBOL; each read makes a new cell), FCALL records (#'NAME), and the
// punctuation cells ( ) & | ~ #' #+ #- ? $? #STOP# #SUBSEQ# and the symbol
// =, compared by identity. #STOP# ends the input and every stored form.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/kelobj.h"

struct STREAM;

// A reader macro: (stream, character, report flag) -> a token, or null when
// the character gives no token and reading goes on.
using ReaderMacro = kel_object (*)(STREAM* stream, int character, int report);

struct READ_TABLE_DEF {
  ReaderMacro macros[256];
  uint8_t constituent[256];  // 1: the character continues a symbol or number
  // The case map is reader_case_map.
};
extern READ_TABLE_DEF READ_TABLE;

// 1 when the character last read with read_escaped_char came without a
// backslash before it.
extern int32_t last_char_unescaped;

// Start-up and CLEAR.
void init_read_table();
// Empties the token-text buffer (start-up and CLEAR).
void init_token_text();

// Reads one character; a backslash is dropped and the character after it
// returned with last_char_unescaped cleared. -1 at end of input.
int read_escaped_char(STREAM* stream);
// The raw token reader: #STOP# at end of input. With report 0, illegal
// characters, unknown dispatch characters, "$=" and an unterminated string
// pass without a message.
kel_object read_token(STREAM* stream, int report);

// The token text being scanned (valid until the next token is scanned).
void lexer_add_char(int character);
const char* lexer_take_text();

// The parse of a token text as a number: the INTEGER or FLOAT it stands
// for, or null when the text is a symbol.
kel_object number_of_text(const char* text);

// A variable token (BVAR ?NAME or BVARS $?NAME).
inline bool is_variable_token(kel_object t) {
  return t != nullptr && (kel_type(t) == KT_BVAR || kel_type(t) == KT_BVARS);
}
// Gives back a token that is not kept: next_token hands out every variable
// token as a new cell that belongs to the caller.
void drop_token(kel_object t);

// ---------------------------------------------------------------- reader streams

constexpr int32_t kTokenBufferInitial = 100;
constexpr int32_t kTokenBufferMax = 12800;

struct TOKEN_BUFFER {
  kel_object* tokens;  // room for capacity tokens and the closing #STOP#
  kel_object current;  // the token last returned by next_token (or #STOP#)
  int32_t cursor;      // index of the next token to return
  int32_t capacity;    // 100 at first, doubled on demand, never above 12800
  int32_t count;       // tokens stored, #STOP# not counted
  STREAM* source;
  int32_t line;        // newlines read from the source through this reader
  int32_t form_line;   // the line (from 1) where the stored form's first token ends
};

// A User-defined stream over the source whose argument is a TOKEN_BUFFER.
// Closing it frees the buffer and leaves the source open.
STREAM* make_reader_stream(STREAM* source);
// The token buffer of a reader stream, or null for any other stream.
TOKEN_BUFFER* reader_token_buffer(STREAM* reader);
// The line where the form last read by read_expression began (counted from
// 1 at the reader's first character), or 0 when nothing has been read. Text
// that a program reads from the source itself (READ on the loading file)
// passes the count by.
int32_t reader_form_line(STREAM* reader);
// Sets the count of newlines already read, for a reader that takes over a
// source from another one (the command loop after CLEAR).
void set_reader_line(STREAM* reader, int32_t lines);

// Reads the next top-level form into the token buffer; cursor 0.
void read_expression(STREAM* reader);
// Reads one form (see read_expression); `count` is the stored-token count.
kel_object read_form(STREAM* reader, int32_t* count, int32_t depth, int store, int report);
// The token at the cursor (a variable token as a new copy), advancing; at
// the end #STOP#, without advancing.
kel_object next_token(STREAM* reader);
// Steps back one token, giving back the copy next_token handed out when the
// current token is a variable token.
void unread_token(STREAM* reader);

// The walked tokens (or, with `all`, every stored token) as indented source
// text, in a new engine allocation of text_units(length) units (free it with
// free_text_buffer). With `declare`, the current rule set is written into
// the rule's DECLARE.
char* print_token_buffer(STREAM* reader, int declare, int all);
// The name of the current rule set for print_token_buffer; the rule-set
// module sets it. Unset, :DEFAULT is written.
extern kel_object (*current_ruleset_name_hook)();

// A token printed as PRINTF's %A (escape 1) or %a (escape 0) prints it.
void print_token_value(STREAM* stream, kel_object token, int escape);
// The name of a variable token (BVAR or BVARS), or null. init_read_table
// gives it to the printer.
const char* variable_token_name(kel_object token);
