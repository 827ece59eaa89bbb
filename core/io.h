// Streams: the engine's one abstraction for reading and writing characters.
//
// A stream is a KEL value (type code STREAM) that is never interned and
// never collected. Seven kinds: a host file (Simple), host callbacks
// (User-defined), streams built from other streams (Broadcast,
// Concatenated, Echo, Two-way) and text in memory (String).
//
// A closed stream stays a valid value: its record is kept, in the closed
// state and without kind data, for as long as something may still refer
// to it, so every operation on it simply fails (-1, NIL). Records of
// closed streams are given back at CLEAR when nothing refers to them any
// more, and at exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/kelobj.h"

enum StreamKind : uint16_t {
  SK_SIMPLE = 0,
  SK_USER_DEFINED = 1,
  SK_BROADCAST = 2,
  SK_CONCATENATED = 3,
  SK_ECHO = 4,
  SK_TWO_WAY = 5,
  SK_STRING = 6,
};
constexpr int kStreamKinds = 7;
// The printed kind names ("Simple", "User-defined", ...), by kind.
extern const char* const stream_kind_names[kStreamKinds];

enum StreamState : uint16_t {
  SS_OPEN = 0,
  SS_END_OF_INPUT = 1,
  SS_ERROR = 2,
  SS_CLOSED = 3,
};

// Flags word: bit 0 made by a KEL program; bits 1-7 the number of
// composite streams made with this stream as a part (7 bits, saturating
// at 127 so that CLEAR never takes a used part for an unused one).
constexpr uint16_t kStreamFromLanguage = 0x0001;
constexpr uint16_t kStreamUseCountShift = 1;
constexpr uint16_t kStreamUseCountMask = 0x00FE;
// Engine-private streams (bit 8): never handed to a KEL program, so CLOSE
// gives their record back at once (PRINTF's own String streams, reader
// streams). Set with mark_stream_private.
constexpr uint16_t kStreamPrivate = 0x0100;

// Callbacks of a User-defined stream; any may be null.
struct STREAM_FUNCTIONS {
  int (*read_char)(void* argument);                  // character 0-255 or -1
  int (*write_char)(int character, void* argument);  // result returned by write_stream_char
  int (*write_string)(void* argument, const char* text);
  int (*unread_char)(int character, void* argument);  // the character on success
  void (*finish_output)(void* argument);
  int (*close)(void* argument);
  void* argument;
};

struct STRING_STREAM_BUFFER {
  char* start;
  char* current;
  uint8_t direction;  // 0 input, 1 output
  uint8_t fixed;      // 1: the text belongs to someone else
  size_t capacity;    // characters of room (growable, or a bounded fixed buffer); 0: none known
};

// One part of a Broadcast or Concatenated stream.
struct STREAM_LIST {
  struct STREAM* stream;
  STREAM_LIST* next;
};
// The parts of an Echo or Two-way stream.
struct STREAM_PAIR {
  struct STREAM* input;
  struct STREAM* output;
};

struct STREAM {
  KelObject cell;       // header: type code STREAM; hash 0; never in a bucket
  uint16_t kind;        // StreamKind
  uint16_t flags;
  uint16_t state;       // StreamState
  int16_t pushed_back;  // -1 when none
  union {
    FILE* file;                       // Simple
    STREAM_FUNCTIONS* functions;      // User-defined
    STREAM_LIST* parts;               // Broadcast, Concatenated
    STREAM_PAIR* pair;                // Echo, Two-way
    STRING_STREAM_BUFFER* buffer;     // String
    void* any;
  } data;
  STREAM* next;  // stream_chain (or the list of closed records)
};

inline kel_object stream_value(STREAM* s) { return s ? &s->cell : nullptr; }
inline bool is_stream(kel_object v) { return v != nullptr && kel_type(v) == KT_STREAM; }
// The stream of a value, or null when the value is no stream.
inline STREAM* as_stream(kel_object v) { return is_stream(v) ? reinterpret_cast<STREAM*>(v) : nullptr; }
inline uint16_t stream_use_count(const STREAM* s) {
  return static_cast<uint16_t>((s->flags & kStreamUseCountMask) >> kStreamUseCountShift);
}

// Every stream that is not closed, newest first.
extern STREAM* stream_chain;
// The last failure code of the stream module (1001, 1002, 1003, 0 or the
// host's error number after a failed open).
extern int32_t io_error_code;
// Set while a console shows the engine's output (set_console_mode).
extern int32_t console_attached;
extern int32_t stdio_box_shown;

// The console file: one marker object that stands for the host's standard
// input, output and error. A Simple stream on it routes every operation to
// the console callbacks; it is never read, written or closed as a file.
extern FILE* const console_file;
inline bool is_console_file(const FILE* f) { return f == console_file; }

// The standard streams made at the first start.
extern STREAM* standard_input_stream;
extern STREAM* standard_output_stream;
extern STREAM* standard_error_stream;

// Where the values of ?*STANDARD-INPUT*, ?*STANDARD-OUTPUT*,
// ?*STANDARD-ERROR*, ?*DEBUG-IO* and ?*TERMINAL-IO* live: each points at
// the value slot of its global variable (the stream module's own slots
// before the first start).
extern kel_object* standard_input_cell;
extern kel_object* standard_output_cell;
extern kel_object* standard_error_cell;
extern kel_object* debug_io_cell;
extern kel_object* terminal_io_cell;
void set_stream_variable_cells(kel_object* input, kel_object* output, kel_object* error, kel_object* debug_io,
                               kel_object* terminal_io);

// The current values of the stream variables, as streams (null when the
// variable holds something else).
STREAM* standard_input();
STREAM* standard_output();
STREAM* standard_error();
STREAM* debug_io();
STREAM* terminal_io();

// The GLOBAL-VAR of a stream variable from the list of stream variables
// (made, permanent, and pushed on the list when missing), holding value.
struct GLOBAL_VAR;
GLOBAL_VAR* define_stream_variable(kel_object symbol, kel_object value);

// Start-up and every re-initialisation: the list of stream variables is
// made anew and the five cells point at the new value slots, which keep
// the values the cells held (after carry_standard_stream_values, the values
// carried over CLEAR). With make_streams (and always at
// the first call) the standard streams are made anew: Simple streams on
// the console file for input, output and error and two Two-way streams
// over input and output for ?*DEBUG-IO* and ?*TERMINAL-IO*. Otherwise the
// five variables keep the values they hold.
void init_standard_streams(int make_streams);
// Sets console_attached; returns the previous value.
int set_console_mode(int flag);

// Character level. Characters are 0-255; -1 is end of input or failure.
int read_stream_char(STREAM* s);
int write_stream_char(int character, STREAM* s);
int unread_stream_char(int character, STREAM* s);
void write_stream_string(STREAM* s, const char* text, int escape = 0, int double_escape = 0);
// write_stream_string for a text of a known length (may hold no NUL).
void write_stream_text(STREAM* s, const char* text, size_t length);

// A null value gives the default; a STREAM itself; anything else 0.
STREAM* resolve_stream(kel_object value, STREAM* default_stream);
// Like resolve_stream, but NIL also gives the default.
STREAM* resolve_input_stream(kel_object value, STREAM* default_stream);

// Making and closing.
STREAM* new_stream();
STREAM* make_file_stream(FILE* file);
STREAM* make_function_stream(void* argument, int (*read_char)(void*), int (*write_char)(int, void*),
                             int (*write_string)(void*, const char*), int (*unread_char)(int, void*),
                             void (*finish_output)(void*), int (*close)(void*));
// Direction "r" (input over text, read in place) or "w" (output: a growable
// buffer when text is null, else the caller's buffer, which must have room).
STREAM* open_string_stream(const char* text, const char* direction);
// An output String stream into the caller's buffer of size bytes: writes
// stop one byte short of the end, so the text always fits with its NUL.
STREAM* open_fixed_string_stream(char* buffer, size_t size);
// Characters written so far, or -1 when not an open output String stream.
long string_stream_length(STREAM* s);
// The text written so far, NUL-terminated in place (valid until the next
// write or CLOSE), without rewinding; null for anything but an open output
// String stream.
const char* string_stream_text(STREAM* s);
// Terminates the text, copies it into buffer (which must hold
// string_stream_length + 1 characters) and rewinds the stream.
char* get_stream_string(char* buffer, STREAM* s);
STREAM* make_pair_stream(StreamKind kind, STREAM* input, STREAM* output);
STREAM* make_two_way_stream(STREAM* input, STREAM* output);
STREAM* make_echo_stream(STREAM* input, STREAM* output);
// Engine callers: the parts up to a null pointer.
STREAM* make_broadcast_stream(STREAM* const* parts, size_t count);
STREAM* make_concatenated_stream(STREAM* const* parts, size_t count);
void mark_stream_private(STREAM* s);
// 1 when closed now, 0 when not a stream or already closed.
int close_stream(STREAM* s);
// KILL-PROCESS and the other ends of the program: closes every stream and
// gives back every record, closed ones included.
void close_all_streams();
// CLEAR: closes every stream made by the language that no composite uses
// (parts of closed composites follow), and gives back the records of
// closed streams that nothing refers to any more.
void close_language_streams();
// CLEAR, before re-initialisation: loads the current value of each stream
// variable into its cell global (the cells then hold values, not slots).
void carry_standard_stream_values();
void finish_output(STREAM* s);

// FEOF, FERROR and CLEARERR on a stream.
bool stream_at_end(STREAM* s);
bool stream_has_error(STREAM* s);
void clear_stream_error(STREAM* s);

// Built-ins (language entry points). Arguments are language values; the
// rest arguments of the :DUAL makers come as an array and a count.
kel_object a_open(const char* file_name, const char* direction);
STREAM* open_stream(const char* file_name, const char* direction);  // engine callers: 0 on failure
int32_t a_close(kel_object stream);

// The output argument of a command that writes a report or a file: a
// STREAM, or a STRING naming a file that is opened "w" here and closed
// when this goes (also when an error leaves the command). stream() is null
// when the argument is neither (bad_argument()) or the file could not be
// opened. checked_stream() gives the stream, or warns and gives null: with
// the command's own text for a bad argument, and with "Could not open %s for
// output." for a file that could not be opened.
class OutputArgument {
 public:
  explicit OutputArgument(kel_object output);
  ~OutputArgument();
  OutputArgument(const OutputArgument&) = delete;
  OutputArgument& operator=(const OutputArgument&) = delete;
  STREAM* stream() const { return stream_; }
  bool bad_argument() const { return bad_; }
  STREAM* checked_stream(const char* bad_argument_warning) const;

 private:
  kel_object argument_;
  STREAM* stream_ = nullptr;
  kel_object opened_ = nullptr;
  bool bad_ = false;
};
void a_flush(kel_object stream);
kel_object open_string_interface(kel_object object, const char* direction);
// GET-STREAM-STRING: the text (valid until the next write or CLOSE), or null.
const char* get_stream_string_interface(kel_object stream);
kel_object make_two_way_interface(kel_object input, kel_object output);
kel_object make_echo_interface(kel_object input, kel_object output);
kel_object a_make_broadcast_stream(const kel_object* parts, int count);
kel_object a_make_concatenated_stream(const kel_object* parts, int count);
int32_t a_feof(kel_object stream);
int32_t a_ferror(kel_object stream);
void a_clearerr(kel_object stream);
void a_unread_char(const char* character, kel_object stream);
[[noreturn]] void a_kill_process(int32_t exit_code);

// The console callbacks (console_read_char, ...) are UI hooks, installed
// by the program (core/uihooks.h).
// The console's next character through the hook, or -1 at the end of its
// input: the hook answers 0 when it has no character to give (no console
// to type on, or the window that takes the lines is gone), or READ-LINE on
// it would never end.
int read_console_char(FILE* file);
