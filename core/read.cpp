// READ, READ-LINE, READ-CHAR, READ-FROM-STRING, DRIBBLE, LOCAL-TIME and the
// memory-report entries that do nothing in this system.
#include "core/read.h"

#include <cstring>
#include <string>

#include "core/evalglob.h"
#include "core/ex.h"
#include "core/io.h"
#include "core/lexer.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "core/sysdep.h"

namespace {

// ---------------------------------------------------------------- reading

// The stream a reading built-in reads from, or null after the CERROR for a
// value that is no stream.
STREAM* input_stream_of(kel_object value, const char* message) {
  STREAM* s = resolve_input_stream(value, standard_input());
  if (s == nullptr) a_cerror(NIL_SYMBOL, message, {value != nullptr ? value : NIL_SYMBOL});
  return s;
}

// An input String stream that closes itself on every way out.
struct TextInput {
  STREAM* s;
  explicit TextInput(const char* text) : s(open_string_stream(text != nullptr ? text : "", "r")) {
    if (s != nullptr) mark_stream_private(s);
  }
  ~TextInput() {
    if (s != nullptr) close_stream(s);
  }
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;
};

// ---------------------------------------------------------------- dribble

// What a running transcript changed, to be put back when it ends.
struct DribbleState {
  STREAM* file = nullptr;           // the transcript file
  STREAM* input_record = nullptr;   // the standard input record, now reading through the echo
  STREAM* saved_input = nullptr;    // a copy of the standard input as it was
  STREAM_PAIR* echo_pair = nullptr; // the echo's parts, now in input_record
  kel_object saved_values[3] = {};  // ?*STANDARD-OUTPUT*, ?*STANDARD-ERROR*, ?*DEBUG-IO*
  STREAM* broadcasts[3] = {};       // the broadcasts this transcript stored in them
};
DribbleState dribble;

kel_object* dribble_cell(int i) {
  kel_object* cells[3] = {standard_output_cell, standard_error_cell, debug_io_cell};
  return cells[i];
}

bool in_stream_chain(const STREAM* s) {
  for (STREAM* c = stream_chain; c != nullptr; c = c->next)
    if (c == s) return true;
  return false;
}

// Takes a record off the chain of open streams and gives it back, leaving
// its kind data to whoever holds it now.
void free_record_without_data(STREAM* s) {
  for (STREAM** p = &stream_chain; *p != nullptr; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      break;
    }
  }
  delete s;
}

// The time text of DRIBBLE: the calendar text without its newline.
std::string time_text() { return local_time(); }

void stop_dribble(const std::string& time) {
  DribbleState d = dribble;
  dribble = DribbleState{};
  // Every stream was closed under the transcript (the streams were made
  // anew): its records are gone or belong to others now, so nothing is
  // left to restore.
  if (!in_stream_chain(d.file)) return;
  a_printf(standard_output(), "[Dribbling completed at %s]\n", {time.c_str()});
  if (d.input_record != nullptr && in_stream_chain(d.saved_input) && in_stream_chain(d.input_record) &&
      d.input_record->kind == SK_ECHO && d.input_record->data.pair == d.echo_pair) {
    // Close a copy of the echo (which gives back its pair), then put the
    // saved state back into the standard input record itself.
    STREAM* echo = new_stream();
    echo->kind = SK_ECHO;
    echo->data.pair = d.echo_pair;
    mark_stream_private(echo);
    close_stream(echo);
    STREAM* in = d.input_record;
    in->kind = d.saved_input->kind;
    in->state = d.saved_input->state;
    in->pushed_back = d.saved_input->pushed_back;
    in->data = d.saved_input->data;
    free_record_without_data(d.saved_input);
  }
  // Only the broadcasts this transcript made are closed, and a variable is
  // restored only while it still holds its broadcast: a stream stored there
  // meanwhile stays.
  for (int i = 0; i < 3; ++i) {
    STREAM* b = d.broadcasts[i];
    if (b == nullptr) continue;
    kel_object* cell = dribble_cell(i);
    if (cell != nullptr && *cell == stream_value(b)) *cell = d.saved_values[i];
    close_stream(b);
  }
  close_stream(d.file);
}

bool start_dribble(const char* name, const std::string& time) {
  STREAM* file = open_stream(name, "w");
  if (file == nullptr) {
    a_cerror(NIL_SYMBOL, "Failed to open file %s for dribbling!", {name});
    return false;
  }
  DribbleState d;
  d.file = file;
  // What is read from the standard input is copied into the transcript: the
  // standard input record reads through an echo from a copy of itself.
  if (STREAM* in = standard_input_stream; in != nullptr && in->state != SS_CLOSED && in_stream_chain(in)) {
    STREAM* copy = new_stream();
    copy->kind = in->kind;
    copy->state = in->state;
    copy->pushed_back = in->pushed_back;
    copy->data = in->data;
    STREAM* echo = make_echo_stream(copy, file);
    // The record keeps its own flags (its use count belongs to its holders).
    in->kind = SK_ECHO;
    in->state = echo->state;
    in->pushed_back = echo->pushed_back;
    in->data = echo->data;
    d.input_record = in;
    d.saved_input = copy;
    d.echo_pair = echo->data.pair;
    free_record_without_data(echo);
  }
  for (int i = 0; i < 3; ++i) {
    kel_object* cell = dribble_cell(i);
    if (cell == nullptr) continue;
    d.saved_values[i] = *cell;
    STREAM* parts[2] = {as_stream(*cell), file};
    STREAM* b = parts[0] != nullptr ? make_broadcast_stream(parts, 2) : make_broadcast_stream(parts + 1, 1);
    d.broadcasts[i] = b;
    *cell = stream_value(b);
  }
  dribble = d;
  a_printf(standard_output(), "[Dribbling to file \"%s\" at %s]\n", {name, time.c_str()});
  return true;
}

// ---------------------------------------------------------------- host adapters

kel_object value_arg(const HostCell* a, int32_t count, int i) { return i < count ? value_of_cell(a[i]) : nullptr; }
const char* text_arg(const HostCell* a, int32_t count, int i) { return i < count ? text_of_cell(a[i]) : nullptr; }

HostCell h_read(const HostCell* a, int32_t c) { return cell_of_value(read_interface(value_arg(a, c, 0))); }
HostCell h_read_line(const HostCell* a, int32_t c) { return cell_of_value(read_line_interface(value_arg(a, c, 0))); }
HostCell h_read_char(const HostCell* a, int32_t c) { return cell_of_value(read_char_interface(value_arg(a, c, 0))); }
HostCell h_read_from_string(const HostCell* a, int32_t c) {
  return cell_of_value(a_read_from_string(text_arg(a, c, 0)));
}
HostCell h_dribble(const HostCell* a, int32_t c) { return cell_of_bool(dribble_interface(value_arg(a, c, 0))); }
HostCell h_local_time(const HostCell*, int32_t) { return cell_of_text(local_time()); }
HostCell h_zero(const HostCell*, int32_t) { return cell_of_int(0); }
HostCell h_nothing(const HostCell*, int32_t) { return 0; }

constexpr uint16_t kMemoryEntryFlags = kFnNonAdaDeployable | kFnInternal;

}  // namespace

// ---------------------------------------------------------------- reading

kel_object read_atom(STREAM* stream) {
  kel_object token = read_token(stream, 1);
  if (token == nullptr || token == STOP_TOKEN) return EOF_SYMBOL;
  switch (kel_type(token)) {
    case KT_INTEGER:
    case KT_FLOAT:
    case KT_SYMBOL:
    case KT_STRING: return token;
    default:
      stream->state = SS_ERROR;
      io_error_code = 1001;
      return EOF_SYMBOL;
  }
}

kel_object read_interface(kel_object stream) {
  STREAM* s = input_stream_of(stream, "Non-stream passed to READ: %A");
  return s != nullptr ? read_atom(s) : NIL_SYMBOL;
}

kel_object read_line_interface(kel_object stream) {
  STREAM* s = input_stream_of(stream, "Non-stream passed to READ-LINE: %A");
  if (s == nullptr) return NIL_SYMBOL;
  std::string line;
  int c = read_stream_char(s);
  if (c == -1) return EOF_SYMBOL;
  while (c != -1 && c != '\n') {
    line += static_cast<char>(c);  // the text of the STRING ends at a NUL read here
    c = read_stream_char(s);
  }
  return a_kel_string(line.c_str());
}

kel_object read_char_interface(kel_object stream) {
  STREAM* s = input_stream_of(stream, "Non-stream passed to READ-CHAR: %A");
  if (s == nullptr) return NIL_SYMBOL;
  int c = read_stream_char(s);
  if (c == -1) return EOF_SYMBOL;
  char text[2] = {static_cast<char>(c), '\0'};  // the character 0 gives the empty text
  return a_kel_string(text);
}

kel_object a_read_from_string(const char* text) {
  TextInput in(text);
  if (in.s == nullptr) return EOF_SYMBOL;
  return read_atom(in.s);
}

// ---------------------------------------------------------------- dribble

bool dribble_interface(kel_object file_name) {
  if (file_name == nullptr) file_name = NIL_SYMBOL;
  bool is_string = kel_type(file_name) == KT_STRING;
  if (!is_string && file_name != NIL_SYMBOL)
    a_error(DEFAULT_ERROR_SYMBOL, "DRIBBLE called with non-string argument: %A", {file_name});
  std::string time = time_text();
  if (dribble.file != nullptr) stop_dribble(time);
  if (!is_string) return true;
  return start_dribble(file_name->u.text, time);
}

bool dribble_active() { return dribble.file != nullptr && in_stream_chain(dribble.file); }

const char* local_time() {
  static char text[50];
  char* calendar = date_time_string();
  size_t n = std::strlen(calendar);
  if (n > 0 && calendar[n - 1] == '\n') --n;
  if (n >= sizeof text) n = sizeof text - 1;
  std::memcpy(text, calendar, n);
  text[n] = '\0';
  mem_free(calendar, units_for(kDateTimeChars));
  return text;
}

// ---------------------------------------------------------------- rows

const BUILTIN_DEF reading_builtins[] = {
    {"READ", "read_interface", ":KEL-OBJECT", ":MSC", "", "", h_read, "STREAM 001100a ?*STANDARD-INPUT* ", 0},
    {"READ-LINE", "read_line_interface", ":KEL-OBJECT", ":MSC", "", "", h_read_line,
     "STREAM 001100a ?*STANDARD-INPUT* ", 0},
    {"READ-CHAR", "read_char_interface", ":KEL-OBJECT", ":MSC", "", "", h_read_char,
     "STREAM 001100a ?*STANDARD-INPUT* ", 0},
    {"READ-FROM-STRING", "a_read_from_string", ":KEL-OBJECT", ":MSC", "", "", h_read_from_string, "NIL 101100s ",
     0},
    {"DRIBBLE", "dribble_interface", ":BOOLEAN", ":MSC", "", "", h_dribble, "STREAM 001100a NIL ",
     kFnUserInterface},
    {"LOCAL-TIME", "local_time", ":STRING", ":MSC", "", "", h_local_time, "", 0},
    {"GET-LOMEM-AVAIL", "a_get_lomem_avail", ":INTEGER", ":MSC", "", "", h_zero, "", kMemoryEntryFlags},
    {"GET-HIMEM-AVAIL", "a_get_himem_avail", ":INTEGER", ":MSC", "", "", h_zero, "", kMemoryEntryFlags},
    {"GET-MEM-AVAIL", "a_get_mem_avail", ":VOID", ":MSC", "", "", h_nothing, "", kMemoryEntryFlags},
    {"CRASH-AND-BURN", "a_crash_and_burn", ":VOID", ":MSC", "", "", h_nothing, "", kMemoryEntryFlags},
};
const size_t reading_builtin_count = sizeof reading_builtins / sizeof reading_builtins[0];
