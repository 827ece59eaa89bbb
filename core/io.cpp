// Streams: the stream records of every kind, reading and writing characters
// and texts through them, the standard streams and the console file.
#include "core/io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/evalglob.h"
#include "core/ex.h"
#include "core/globmem.h"
#include "core/globvar.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "core/uihooks.h"

const char* const stream_kind_names[kStreamKinds] = {"Simple", "User-defined", "Broadcast", "Concatenated",
                                                     "Echo",   "Two-way",      "String"};

// Head of the chain of open streams. new_stream links every new record in here, and close_stream
// takes it out and normally moves it to closed_streams, so a record on this chain is open.
STREAM* stream_chain = nullptr;
// Code of the latest failure. A successful call does not reset it, so it means something only
// right after a call has reported failure.
int32_t io_error_code = 0;
int32_t console_attached = 0;
// Set once the output warning box has been shown, so that a program printing in a loop without a
// console does not raise a box for each character.
int32_t stdio_box_shown = 0;

namespace {
// The console marker: its address is the console file; it is never used as a FILE.
char console_marker;

// Records of closed streams that something may still refer to.
STREAM* closed_streams = nullptr;

// The stream module's own value slots of the five stream variables, and
// the values carried over CLEAR.
kel_object own_slots[5] = {};
// Holds the five values between carry_standard_stream_values and the next init_standard_streams.
// In that time the cell pointers lead here, so standard_output() and its like go on working.
kel_object carried_values[5] = {};

// False until init_standard_streams has made the console streams, and again after
// close_all_streams, so that the next initialisation makes them anew even when it is not asked to.
bool standard_streams_made = false;

// Both the first capacity of a growing string buffer and the least amount by which grow_buffer
// extends one.
constexpr size_t kGrowStep = 256;

const char kStdioWriteText[] =
    "A 'PRINT' function was called that attempted to use STDIO.  TELVOR Standard I/O streams need to be defined "
    "in deployment.  See the \"TELVOR in the Windows Environment\" manual.";
const char kStdioReadText[] =
    "A 'READ' function was called that attempted to use STDIO.  TELVOR Standard I/O streams need to be defined "
    "in deployment.  See the \"TELVOR in the Windows Environment\" manual.";

// Records a failure in the stream and in io_error_code. The state stays SS_ERROR until
// clear_stream_error, but it does not block the stream: reads and writes test for closed or ended
// streams, not for this state.
void fail(STREAM* s, int32_t code) {
  s->state = SS_ERROR;
  io_error_code = code;
}

// True for a stream on the host's standard input, output or error (the
// console file). Without a console these are refused: the STDIO rule. A
// file or string stream bound to a standard stream variable (LOAD binds its
// file to ?*STANDARD-INPUT*) is read and written as usual.
bool reaches_stdio(const STREAM* s) { return s->kind == SK_SIMPLE && is_console_file(s->data.file); }

// The STDIO rule for output: true when the write must be dropped.
bool stdio_output_refused(STREAM* s) {
  if (console_attached) return false;
  if (!reaches_stdio(s)) return false;
  if (!stdio_box_shown) {
    stdio_box_shown = 1;
    warning_box(0, kStdioWriteText);
  }
  return true;
}

// The use count says how many places in composite streams name this stream. It lives in a bit
// field of flags, so the new count is merged in without touching the other flag bits.
void add_use(STREAM* part) {
  if (part == nullptr) return;
  uint16_t n = stream_use_count(part);
  if (n < 127) ++n;  // saturates: a part used by many composites is never taken for unused
  part->flags = static_cast<uint16_t>((part->flags & ~kStreamUseCountMask) | (n << kStreamUseCountShift));
}

// Takes one use off. The result tells the caller whether to look at the part at all: false only
// for a saturated count, whose true value is lost. True does not mean unused: a count of 2 goes to
// 1 and gives true, and close_unused_language_stream then turns back on its own test of the count.
bool drop_use(STREAM* part) {
  uint16_t n = stream_use_count(part);
  if (n == 0 || n == 127) return n == 0;
  --n;
  part->flags = static_cast<uint16_t>((part->flags & ~kStreamUseCountMask) | (n << kStreamUseCountShift));
  return true;
}

// Walks the links rather than the records, so the head needs no special case. A stream that is not
// on the chain is simply not found.
void unlink_stream(STREAM* s) {
  for (STREAM** p = &stream_chain; *p != nullptr; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      break;
    }
  }
  // close_stream reuses next to put the record on closed_streams, so the old link must not
  // survive.
  s->next = nullptr;
}

// Frees the list records only; the streams they name belong to others and stay open.
void free_list(STREAM_LIST* l) {
  while (l != nullptr) {
    STREAM_LIST* n = l->next;
    delete l;
    l = n;
  }
}

// Releases what the record owns for its kind. A fixed string buffer belongs to the caller and is
// left alone; a growing one, or the copy made by open_string_interface, is freed here.
void free_kind_data(STREAM* s) {
  switch (s->kind) {
    case SK_USER_DEFINED: delete s->data.functions; break;
    case SK_BROADCAST:
    case SK_CONCATENATED: free_list(s->data.parts); break;
    case SK_ECHO:
    case SK_TWO_WAY: delete s->data.pair; break;
    case SK_STRING:
      if (s->data.buffer != nullptr && !s->data.buffer->fixed) std::free(s->data.buffer->start);
      delete s->data.buffer;
      break;
    default: break;
  }
  // The record may live on in closed_streams, so it must not keep a pointer to freed data.
  s->data.any = nullptr;
}

// Looks one level deep. still_referenced asks it about each open stream in turn, so a composite
// within a composite is covered by its own entry in the chain.
bool refers_to(const STREAM* holder, const STREAM* s) {
  switch (holder->kind) {
    case SK_BROADCAST:
    case SK_CONCATENATED:
      for (STREAM_LIST* l = holder->data.parts; l != nullptr; l = l->next)
        if (l->stream == s) return true;
      return false;
    case SK_ECHO:
    case SK_TWO_WAY:
      return holder->data.pair != nullptr && (holder->data.pair->input == s || holder->data.pair->output == s);
    default: return false;
  }
}

// Looks at the five stream variables and at the composites on stream_chain. A closed composite
// does not count, because free_kind_data has already dropped its links to its parts.
bool still_referenced(const STREAM* s) {
  kel_object v = stream_value(const_cast<STREAM*>(s));
  for (kel_object* cell : {standard_input_cell, standard_output_cell, standard_error_cell, debug_io_cell,
                           terminal_io_cell})
    if (cell != nullptr && *cell == v) return true;
  for (STREAM* h = stream_chain; h != nullptr; h = h->next)
    if (refers_to(h, s)) return true;
  return false;
}

// The buffer doubles (by kGrowStep at least), so that writing a text of n
// characters copies fewer than 2n of them in all.
bool grow_buffer(STRING_STREAM_BUFFER* b) {
  // The position is kept as an offset, since the text moves to a new block and current must be
  // rebuilt from the new start.
  size_t offset = static_cast<size_t>(b->current - b->start);
  // A capacity of 256 becomes 512, then 1024; a capacity below 256 grows by 256.
  size_t capacity = b->capacity + std::max(kGrowStep, b->capacity);
  // The extra byte beyond the capacity leaves room for a terminator. If the allocation fails the
  // old buffer is still whole, and write_to_string_buffer relies on that to store what fits.
  char* text = static_cast<char*>(std::malloc(capacity + 1));
  if (text == nullptr) return false;
  std::memcpy(text, b->start, b->capacity);
  std::free(b->start);
  b->start = text;
  b->current = text + offset;
  b->capacity = capacity;
  return true;
}

// Writes n characters to a string stream at once, as n calls of
// write_stream_char would: a reading stream refuses them, a caller's
// bounded buffer takes what fits, a buffer of ours grows to hold them.
void write_to_string_buffer(STREAM* s, const char* text, size_t n) {
  STRING_STREAM_BUFFER* b = s->data.buffer;
  if (b->direction == 0) {
    if (n > 0) io_error_code = 1003;
    return;
  }
  size_t used = static_cast<size_t>(b->current - b->start);
  if (b->fixed) {
    // One byte is kept back for the terminator: with capacity 10 and 4 characters used, at most 5
    // more go in and the rest is dropped without an error. Capacity 0 means the size was not
    // given, so n is not cut.
    if (b->capacity != 0) n = std::min(n, b->capacity > used + 1 ? b->capacity - used - 1 : 0);
  } else {
    // May grow more than once: with 200 used, 400 to write and capacity 256, the need of 600 takes
    // it to 512 and then to 1024. The offset used stays right throughout, because grow_buffer
    // keeps the position.
    while (used + n >= b->capacity) {
      if (!grow_buffer(b)) {
        // What fits goes in, as one character at a time would have gone.
        size_t room = b->capacity > used + 1 ? b->capacity - used - 1 : 0;
        std::memcpy(b->current, text, room);
        b->current += room;
        fail(s, 1001);
        return;
      }
    }
  }
  std::memcpy(b->current, text, n);
  b->current += n;
}

// The slot holds one character from 0 to 255; -1 marks it empty, so taking the character must also
// reset it.
int read_pushed_back(STREAM* s) {
  int c = s->pushed_back;
  s->pushed_back = -1;
  return c;
}

// The empty list must be in place before append_part, which walks it from data.parts to find the
// end.
STREAM* make_list_stream(StreamKind kind) {
  STREAM* s = new_stream();
  s->kind = kind;
  s->data.parts = nullptr;
  return s;
}

// Appends at the end, because the order counts: a concatenated stream reads its parts first to
// last. A stream given twice gets two records and two uses.
void append_part(STREAM* s, STREAM* part) {
  auto* rec = new STREAM_LIST{part, nullptr};
  STREAM_LIST** p = &s->data.parts;
  while (*p != nullptr) p = &(*p)->next;
  *p = rec;
  add_use(part);
}

// The accepted modes are exactly these texts; a mode with a "b" or "t" suffix is refused.
const char* const kDirections[] = {"r", "w", "a", "r+", "w+", "a+"};

bool valid_direction(const char* direction) {
  if (direction == nullptr) return false;
  for (const char* d : kDirections)
    if (std::strcmp(d, direction) == 0) return true;
  return false;
}

// CLEAR's closing step for one stream.
void close_unused_language_stream(STREAM* s) {
  if (s == nullptr || s->state == SS_CLOSED) return;
  // Only streams made by the language are closed, and only when no composite uses them. Host
  // streams met as parts lose a use but stay open.
  if (!(s->flags & kStreamFromLanguage) || stream_use_count(s) != 0) return;
  switch (s->kind) {
    case SK_BROADCAST:
    case SK_CONCATENATED:
      // The parts must be visited before close_stream below, which frees this list.
      for (STREAM_LIST* l = s->data.parts; l != nullptr; l = l->next) {
        // The use is dropped before the recursive call, since that call turns back while the count
        // is not 0.
        if (l->stream != nullptr && drop_use(l->stream)) close_unused_language_stream(l->stream);
      }
      break;
    case SK_ECHO:
    case SK_TWO_WAY:
      if (s->data.pair != nullptr) {
        STREAM* in = s->data.pair->input;
        STREAM* out = s->data.pair->output;
        if (in != nullptr && drop_use(in)) close_unused_language_stream(in);
        if (out != nullptr && out != in && drop_use(out)) close_unused_language_stream(out);
      }
      break;
    default: break;
  }
  close_stream(s);
}
}  // namespace

// A non-null address that stands for the console. It must be compared with is_console_file before
// any C library call, because there is no FILE behind it.
FILE* const console_file = reinterpret_cast<FILE*>(&console_marker);

// The console streams as init_standard_streams made them. They do not follow a rebinding of the
// stream variables; standard_input() and its companions do.
STREAM* standard_input_stream = nullptr;
STREAM* standard_output_stream = nullptr;
STREAM* standard_error_stream = nullptr;

// Where the values of the five stream variables are at present. The place moves: first own_slots,
// then the global variable records, during CLEAR carried_values, then new records.
kel_object* standard_input_cell = nullptr;
kel_object* standard_output_cell = nullptr;
kel_object* standard_error_cell = nullptr;
kel_object* debug_io_cell = nullptr;
kel_object* terminal_io_cell = nullptr;

// Only redirects the pointers and copies no value. The new cells must therefore already hold the
// values wanted, as both callers that move existing values see to.
void set_stream_variable_cells(kel_object* input, kel_object* output, kel_object* error, kel_object* debug,
                               kel_object* terminal) {
  standard_input_cell = input;
  standard_output_cell = output;
  standard_error_cell = error;
  debug_io_cell = debug;
  terminal_io_cell = terminal;
}

namespace {
// Gives null while the cells are not set up yet.
STREAM* cell_stream(kel_object* cell) { return cell != nullptr ? as_stream(*cell) : nullptr; }
}  // namespace

// These accessors read the variable at each call, so a rebinding, such as the one LOAD makes,
// takes effect at once.
STREAM* standard_input() { return cell_stream(standard_input_cell); }
STREAM* standard_output() { return cell_stream(standard_output_cell); }
STREAM* standard_error() { return cell_stream(standard_error_cell); }
STREAM* debug_io() { return cell_stream(debug_io_cell); }
STREAM* terminal_io() { return cell_stream(terminal_io_cell); }

// Finds the variable by its symbol or adds a new record at the head of stream_variable_list.
// Either way the value given replaces the old one.
GLOBAL_VAR* define_stream_variable(kel_object symbol, kel_object value) {
  GLOBAL_VAR* g = nullptr;
  for (GLOBAL_VAR* v = stream_variable_list; v != nullptr; v = next_global_in_bucket(v))
    if (v->name == symbol) g = v;
  if (g == nullptr) {
    g = new_global_var_record(symbol);
    // Records are linked through their embedded cell, so the link is the address of the old head's
    // cell, not of the record.
    g->cell.next = stream_variable_list != nullptr ? &stream_variable_list->cell : nullptr;
    stream_variable_list = g;
  }
  g->value = value;
  return g;
}

// Gives the five stream variables fresh global records, moves the current values into them, and
// makes the console streams if there are none or if the caller asks for new ones. Otherwise the
// values carried over are kept.
void init_standard_streams(int make_streams) {
  // On the very first run there is no storage yet, so the module's own slots, all null, serve as
  // the source of the values.
  if (standard_input_cell == nullptr)
    set_stream_variable_cells(&own_slots[0], &own_slots[1], &own_slots[2], &own_slots[3], &own_slots[4]);
  kel_object symbols[5] = {STANDARD_INPUT_SYMBOL, STANDARD_OUTPUT_SYMBOL, STANDARD_ERROR_SYMBOL, DEBUG_IO_SYMBOL,
                           TERMINAL_IO_SYMBOL};
  // The old cell addresses are noted before anything is rebuilt, because the loop below reads the
  // old values through them.
  kel_object* cells[5] = {standard_input_cell, standard_output_cell, standard_error_cell, debug_io_cell,
                          terminal_io_cell};
  // Emptying the list makes define_stream_variable create new records instead of finding the old
  // ones.
  stream_variable_list = nullptr;
  kel_object* slots[5];
  for (int i = 0; i < 5; ++i) slots[i] = &define_stream_variable(symbols[i], *cells[i])->value;
  // From here on the cells are the variables themselves, so the assignments below through
  // standard_input_cell and the others set what a program sees.
  set_stream_variable_cells(slots[0], slots[1], slots[2], slots[3], slots[4]);
  if (!standard_streams_made || make_streams) {
    // The open streams are closed; their records stay valid for the values
    // that still name them.
    while (stream_chain != nullptr) close_stream(stream_chain);
    // Three separate records share the one console file, so each has its own state and can be
    // closed alone. The two-way streams made from them below add uses to the input and output
    // streams.
    standard_input_stream = make_file_stream(console_file);
    standard_output_stream = make_file_stream(console_file);
    standard_error_stream = make_file_stream(console_file);
    *standard_input_cell = stream_value(standard_input_stream);
    *standard_output_cell = stream_value(standard_output_stream);
    *standard_error_cell = stream_value(standard_error_stream);
    *debug_io_cell = stream_value(make_two_way_stream(standard_input_stream, standard_output_stream));
    *terminal_io_cell = stream_value(make_two_way_stream(standard_input_stream, standard_output_stream));
    standard_streams_made = true;
  }
  set_exit_cleanup(close_all_streams);
}

// Copies the values out first and only then redirects the cells, so the old variable records may
// go away afterwards. A second call in a row copies each slot onto itself and does no harm.
void carry_standard_stream_values() {
  kel_object* cells[5] = {standard_input_cell, standard_output_cell, standard_error_cell, debug_io_cell,
                          terminal_io_cell};
  for (int i = 0; i < 5; ++i) carried_values[i] = cells[i] != nullptr ? *cells[i] : nullptr;
  set_stream_variable_cells(&carried_values[0], &carried_values[1], &carried_values[2], &carried_values[3],
                            &carried_values[4]);
}

// Returns the old setting so that a caller can put it back.
int set_console_mode(int flag) {
  int old = console_attached;
  console_attached = flag;
  return old;
}

// ---------------------------------------------------------------------------
// Character level

int read_console_char(FILE* file) {
  int c = console_read_char(file);
  // A 0 from the console becomes -1, the mark for "no character" that readers of all stream kinds
  // test for.
  return c == 0 ? -1 : c;
}

// Returns a character or -1. Composites call it again for their parts, so a part's own checks, the
// STDIO rule included, apply at each level. Once a stream is at SS_END_OF_INPUT it keeps giving -1
// without asking its source until clear_stream_error reopens it.
int read_stream_char(STREAM* s) {
  if (s == nullptr || s->state == SS_CLOSED || s->state == SS_END_OF_INPUT) return -1;
  // Unlike output, each refused read shows the box. The stream's state is left alone, so reading
  // works once a console is attached.
  if (!console_attached && reaches_stdio(s)) {
    warning_box(0, kStdioReadText);
    return -1;
  }
  switch (s->kind) {
    case SK_SIMPLE: {
      if (is_console_file(s->data.file)) return read_console_char(s->data.file);
      int c = std::fgetc(s->data.file);
      // An error is cleared and the read tried once more. A plain end of file has no error set and
      // is not retried.
      if (c == EOF && std::ferror(s->data.file)) {
        std::clearerr(s->data.file);
        c = std::fgetc(s->data.file);
      }
      return c == EOF ? -1 : c;
    }
    case SK_USER_DEFINED:
      if (s->data.functions != nullptr && s->data.functions->read_char != nullptr)
        return s->data.functions->read_char(s->data.functions->argument);
      fail(s, 1001);
      return -1;
    case SK_CONCATENATED: {
      // The pushed-back character comes before the parts, or the characters would arrive out of
      // order.
      if (s->pushed_back != -1) return read_pushed_back(s);
      // A part that gives -1, for whatever reason, is taken off the list and the next is tried
      // within the same call. With parts holding "ab" and "c", the third read finds the first part
      // empty, drops it and returns c; the fourth empties the list and returns -1. The part
      // streams themselves stay open.
      while (s->data.parts != nullptr) {
        int c = read_stream_char(s->data.parts->stream);
        if (c != -1) return c;
        STREAM_LIST* used = s->data.parts;
        s->data.parts = used->next;
        delete used;
      }
      s->state = SS_END_OF_INPUT;
      return -1;
    }
    case SK_ECHO:
    case SK_TWO_WAY: {
      // Returning here also keeps an echo stream from writing the character a second time: it was
      // echoed when first read.
      if (s->pushed_back != -1) return read_pushed_back(s);
      int c = read_stream_char(s->data.pair->input);
      if (c == -1) {
        s->state = SS_END_OF_INPUT;
        return -1;
      }
      if (s->kind == SK_ECHO) write_stream_char(c, s->data.pair->output);
      return c;
    }
    case SK_STRING: {
      if (s->pushed_back != -1) return read_pushed_back(s);
      STRING_STREAM_BUFFER* b = s->data.buffer;
      // Reading an output stream is refused with code 1003, but the stream is not put into the
      // error state, so writing goes on.
      if (b->direction != 0) {
        io_error_code = 1003;
        return -1;
      }
      // The text ends at its terminator, and current stays on it. Setting io_error_code to 0 lets
      // a caller tell this -1 from the refusal above.
      if (*b->current == '\0') {
        io_error_code = 0;
        s->state = SS_END_OF_INPUT;
        return -1;
      }
      // The cast keeps bytes above 127 positive; a plain char of value 0xFF could otherwise be
      // taken for the -1 of end of input.
      return static_cast<unsigned char>(*b->current++);
    }
    default:  // Broadcast, and any unknown kind
      fail(s, 1001);
      return -1;
  }
}

// Callers should test the result for -1 only: success gives the character for a file or the
// console and 0 for a string or composite stream. A composite ignores the results of its parts.
int write_stream_char(int character, STREAM* s) {
  if (s == nullptr || s->state == SS_CLOSED) return -1;
  // A refused write is reported as done, so a program without a console runs on. For a composite
  // the test is false here and is made again for the part that is on the console.
  if (stdio_output_refused(s)) return character;
  switch (s->kind) {
    case SK_SIMPLE: {
      if (is_console_file(s->data.file)) {
        console_write_char(character, s->data.file);
        return character;
      }
      int r = std::fputc(character, s->data.file);
      // As in reading, the error is cleared and the write tried once more before failure is
      // reported.
      if (r == EOF) {
        std::clearerr(s->data.file);
        r = std::fputc(character, s->data.file);
      }
      return r == EOF ? -1 : r;
    }
    case SK_USER_DEFINED:
      if (s->data.functions != nullptr && s->data.functions->write_char != nullptr)
        return s->data.functions->write_char(character, s->data.functions->argument);
      fail(s, 1001);
      return -1;
    case SK_BROADCAST:
      for (STREAM_LIST* l = s->data.parts; l != nullptr; l = l->next) write_stream_char(character, l->stream);
      return 0;
    case SK_ECHO:
    case SK_TWO_WAY: write_stream_char(character, s->data.pair->output); return 0;
    case SK_STRING: {
      STRING_STREAM_BUFFER* b = s->data.buffer;
      if (b->direction == 0) {
        io_error_code = 1003;
        return -1;
      }
      size_t used = static_cast<size_t>(b->current - b->start);
      // Both limits keep a byte for the terminator. A caller's buffer of size 10 takes 9
      // characters: with 8 used, 9 is below 10 and the character goes in; with 9 used it is
      // refused. A growing buffer of capacity 256 grows when 255 are used.
      if (b->fixed) {
        if (b->capacity != 0 && used + 1 >= b->capacity) return -1;  // a bounded caller's buffer is full
      } else if (used + 1 >= b->capacity && !grow_buffer(b)) {
        fail(s, 1001);
        return -1;
      }
      *b->current++ = static_cast<char>(character);
      return 0;
    }
    default:  // Concatenated, and any unknown kind
      fail(s, 1001);
      return -1;
  }
}

// Gives -1 on failure and otherwise 0 or the character, depending on who holds it.
int unread_stream_char(int character, STREAM* s) {
  if (s == nullptr || s->state == SS_CLOSED || character < 0) return -1;
  // Reduced to one byte, so that it comes back as the same value that read_stream_char would give.
  character &= 0xFF;
  if (s->kind == SK_USER_DEFINED && s->data.functions != nullptr && s->data.functions->unread_char != nullptr) {
    int r = s->data.functions->unread_char(character, s->data.functions->argument);
    if (r == character) return r;
  } else if (s->kind == SK_SIMPLE) {
    // Files and the console keep the character themselves. They must not fall through to the slot
    // below, because reading a simple stream does not look there.
    if (is_console_file(s->data.file)) return console_unread_char(character, s->data.file);
    int r = std::ungetc(character, s->data.file);
    return r == EOF ? -1 : r;
  }
  // The slot has room for one character, so a second one is refused until the first has been read
  // again.
  if (s->pushed_back != -1) return -1;
  s->pushed_back = static_cast<int16_t>(character);
  return 0;
}

namespace {
// Double escaping writes text that is still properly escaped after one reading. A newline becomes
// \n, or \\n when doubled; a quote becomes \", or \\\" when doubled, which one reading turns back
// into \".
void write_escaped(STREAM* s, const char* text, bool double_escape) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // A run that needs no escape goes at once.
    size_t plain = std::strcspn(reinterpret_cast<const char*>(p), "\b\t\n\f\r\"\\");
    if (plain > 0) {
      write_stream_text(s, reinterpret_cast<const char*>(p), plain);
      // The loop's own ++p adds the last step. For ab"c the run is 2 long, p moves by 1 and then
      // by 1 again, and lands on the quote.
      p += plain - 1;
      continue;
    }
    char letter = 0;
    switch (*p) {
      case '\b': letter = 'b'; break;
      case '\t': letter = 't'; break;
      case '\n': letter = 'n'; break;
      case '\f': letter = 'f'; break;
      case '\r': letter = 'r'; break;
      default: break;
    }
    if (letter != 0) {
      write_stream_char('\\', s);
      if (double_escape) write_stream_char('\\', s);
      write_stream_char(letter, s);
    } else if (*p == '"' || *p == '\\') {
      write_stream_char('\\', s);
      if (double_escape) {
        write_stream_char('\\', s);
        write_stream_char('\\', s);
      }
      write_stream_char(*p, s);
    } else {
      write_stream_char(*p, s);
    }
  }
}
}  // namespace

// Chooses the widest way the stream offers: the whole text at once for files, the console, string
// streams and callbacks that take strings, else one character at a time.
void write_stream_string(STREAM* s, const char* text, int escape, int double_escape) {
  // A closed stream's file or callbacks are gone: nothing is written, on
  // the whole-text paths too.
  if (s == nullptr || text == nullptr || s->state == SS_CLOSED) return;
  if (stdio_output_refused(s)) return;
  // The escaping writer comes back here for its plain runs with escape 0, so the recursion ends
  // after one level.
  if (escape) {
    write_escaped(s, text, double_escape != 0);
    return;
  }
  if (s->kind == SK_SIMPLE) {
    if (is_console_file(s->data.file))
      console_write_string(s->data.file, text);
    else
      std::fputs(text, s->data.file);
    return;
  }
  if (s->kind == SK_USER_DEFINED && s->data.functions != nullptr && s->data.functions->write_string != nullptr) {
    s->data.functions->write_string(s->data.functions->argument, text);
    return;
  }
  if (s->kind == SK_STRING) {
    write_to_string_buffer(s, text, std::strlen(text));
    return;
  }
  // Composites come this way, and so do user-defined streams without write_string.
  // write_stream_char then passes each character on and reports kinds that cannot be written.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) write_stream_char(*p, s);
}

// Writes exactly length characters, terminators inside included. The byte at text[length] must be
// readable when the text has no terminator before it, since it is looked at below.
void write_stream_text(STREAM* s, const char* text, size_t length) {
  if (s == nullptr || text == nullptr) return;
  // When both tests hold, length is the same as strlen, so the faster whole-text path writes the
  // same characters.
  if (std::memchr(text, '\0', length) == nullptr && text[length] == '\0') {
    write_stream_string(s, text, 0, 0);
    return;
  }
  // write_stream_string makes these checks for itself, so they are needed only on the counted
  // path.
  if (s->state == SS_CLOSED || stdio_output_refused(s)) return;
  if (s->kind == SK_STRING) {
    write_to_string_buffer(s, text, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) write_stream_char(static_cast<unsigned char>(text[i]), s);
}

// Only a null value stands for the default here, whereas resolve_input_stream also takes NIL for
// it.
STREAM* resolve_stream(kel_object value, STREAM* default_stream) {
  if (value == nullptr) return default_stream;
  return as_stream(value);
}

STREAM* resolve_input_stream(kel_object value, STREAM* default_stream) {
  if (value == nullptr || value == NIL_SYMBOL) return default_stream;
  return as_stream(value);
}

// ---------------------------------------------------------------------------
// Making and closing

STREAM* new_stream() {
  auto* s = new STREAM{};
  // The record begins as a language object of type KT_STREAM, which is what lets stream_value hand
  // it out as a value.
  s->cell.header = KT_STREAM;
  s->cell.hash = 0;
  s->cell.next = nullptr;
  s->cell.u.p = nullptr;
  s->kind = SK_SIMPLE;
  s->flags = 0;
  s->state = SS_OPEN;
  s->pushed_back = -1;
  s->data.any = nullptr;
  // Linked in at once, so even a stream that its maker gives up on is found by close_all_streams.
  // New records go to the head, so composites are closed before the parts they were made from.
  s->next = stream_chain;
  stream_chain = s;
  return s;
}

// The stream takes over the file: close_stream closes it, except for the console file. A null file
// gives a null stream.
STREAM* make_file_stream(FILE* file) {
  if (file == nullptr) return nullptr;
  STREAM* s = new_stream();
  s->data.file = file;
  return s;
}

STREAM* make_function_stream(void* argument, int (*read_char)(void*), int (*write_char)(int, void*),
                             int (*write_string)(void*, const char*), int (*unread_char)(int, void*),
                             void (*finish)(void*), int (*close)(void*)) {
  STREAM* s = new_stream();
  s->kind = SK_USER_DEFINED;
  // The values are matched by position, so their order must follow the fields of STREAM_FUNCTIONS.
  // Each callback gets argument back at every call.
  s->data.functions = new STREAM_FUNCTIONS{read_char, write_char, write_string, unread_char, finish, close, argument};
  return s;
}

// Three cases: "r" reads a given text, "w" with a text writes into that buffer, and "w" without
// one writes into a buffer that grows. Any other combination sets 1002.
STREAM* open_string_stream(const char* text, const char* direction) {
  bool input = direction != nullptr && std::strcmp(direction, "r") == 0;
  bool output = direction != nullptr && std::strcmp(direction, "w") == 0;
  if ((!input && !output) || (input && text == nullptr)) {
    io_error_code = 1002;
    return nullptr;
  }
  auto* b = new STRING_STREAM_BUFFER{};
  b->direction = output ? 1 : 0;
  if (text != nullptr) {
    // The caller's text is used in place, not copied, so it must outlive the stream. The const is
    // cast away for both directions, but only a "w" stream writes there.
    b->start = b->current = const_cast<char*>(text);
    b->fixed = 1;
    b->capacity = 0;
  } else {
    b->start = b->current = static_cast<char*>(std::malloc(kGrowStep + 1));
    if (b->start == nullptr) {
      delete b;
      io_error_code = 1002;
      return nullptr;
    }
    b->fixed = 0;
    b->capacity = kGrowStep;
  }
  STREAM* s = new_stream();
  s->kind = SK_STRING;
  s->data.buffer = b;
  return s;
}

STREAM* open_fixed_string_stream(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return nullptr;
  STREAM* s = open_string_stream(buffer, "w");
  // open_string_stream leaves the capacity at 0, which means no limit, so the real size must be
  // set before the first write. It counts the terminator.
  s->data.buffer->capacity = size;
  // Makes the buffer a valid empty string even if nothing is written.
  buffer[0] = '\0';
  return s;
}

namespace {
// Shared test of the functions below: only an open string stream made for writing has text to
// give. A closed one has lost its buffer.
STRING_STREAM_BUFFER* output_buffer(STREAM* s) {
  if (s == nullptr || s->kind != SK_STRING || s->state == SS_CLOSED) return nullptr;
  STRING_STREAM_BUFFER* b = s->data.buffer;
  return (b != nullptr && b->direction == 1) ? b : nullptr;
}
}  // namespace

long string_stream_length(STREAM* s) {
  STRING_STREAM_BUFFER* b = output_buffer(s);
  return b != nullptr ? static_cast<long>(b->current - b->start) : -1;
}

// The terminator goes in at the current position without moving it, so later writes continue over
// it. The pointer returned is good only until the buffer grows or the stream is closed.
const char* string_stream_text(STREAM* s) {
  STRING_STREAM_BUFFER* b = output_buffer(s);
  if (b == nullptr) return nullptr;
  *b->current = '\0';
  return b->start;
}

char* get_stream_string(char* buffer, STREAM* s) {
  STRING_STREAM_BUFFER* b = output_buffer(s);
  if (b == nullptr || buffer == nullptr) return nullptr;
  *b->current = '\0';
  size_t n = static_cast<size_t>(b->current - b->start);
  // The n + 1 takes the terminator along, so the caller's buffer needs one byte more than
  // string_stream_length reports. memmove allows that buffer to be the stream's own.
  std::memmove(buffer, b->start, n + 1);
  // Fetching the text empties the stream but keeps the storage for the next text.
  b->current = b->start;
  return buffer;
}

// Two-way and echo streams are built alike; they differ only in the kind, by which
// read_stream_char decides whether to copy what it reads to the output.
STREAM* make_pair_stream(StreamKind kind, STREAM* input, STREAM* output) {
  STREAM* s = new_stream();
  s->kind = kind;
  s->data.pair = new STREAM_PAIR{input, output};
  add_use(input);
  add_use(output);
  return s;
}

STREAM* make_two_way_stream(STREAM* input, STREAM* output) { return make_pair_stream(SK_TWO_WAY, input, output); }
STREAM* make_echo_stream(STREAM* input, STREAM* output) { return make_pair_stream(SK_ECHO, input, output); }

STREAM* make_broadcast_stream(STREAM* const* parts, size_t count) {
  STREAM* s = make_list_stream(SK_BROADCAST);
  // Stops at the first null, so a null-terminated list works as well as an exact count.
  for (size_t i = 0; i < count && parts[i] != nullptr; ++i) append_part(s, parts[i]);
  return s;
}

STREAM* make_concatenated_stream(STREAM* const* parts, size_t count) {
  STREAM* s = make_list_stream(SK_CONCATENATED);
  for (size_t i = 0; i < count && parts[i] != nullptr; ++i) append_part(s, parts[i]);
  return s;
}

// Says that no language value names the stream. close_stream then deletes the record at once if no
// composite uses it, so the pointer must not be used after closing.
void mark_stream_private(STREAM* s) {
  if (s != nullptr) s->flags |= kStreamPrivate;
}

void finish_output(STREAM* s) {
  if (s == nullptr || s->state == SS_CLOSED) return;
  switch (s->kind) {
    case SK_SIMPLE:
      if (is_console_file(s->data.file))
        console_flush(s->data.file);
      else
        std::fflush(s->data.file);
      break;
    case SK_USER_DEFINED:
      if (s->data.functions != nullptr && s->data.functions->finish_output != nullptr)
        s->data.functions->finish_output(s->data.functions->argument);
      break;
    case SK_BROADCAST:
    case SK_CONCATENATED:
      for (STREAM_LIST* l = s->data.parts; l != nullptr; l = l->next) finish_output(l->stream);
      break;
    case SK_ECHO:
    // Only the output side is flushed; the input has nothing waiting to go out.
    case SK_TWO_WAY: finish_output(s->data.pair->output); break;
    default: break;
  }
}

// Returns 1 if it closed the stream and 0 if there was nothing to close, so closing a kept record
// twice does no harm.
int close_stream(STREAM* s) {
  if (s == nullptr || s->state == SS_CLOSED) return 0;
  switch (s->kind) {
    case SK_SIMPLE:
      finish_output(s);
      if (!is_console_file(s->data.file)) close_file(s->data.file);
      break;
    case SK_USER_DEFINED:
      if (s->data.functions != nullptr && s->data.functions->close != nullptr)
        s->data.functions->close(s->data.functions->argument);
      break;
    case SK_STRING: {
      STRING_STREAM_BUFFER* b = s->data.buffer;
      // The caller reads its own buffer after closing, so it needs the terminator now. A growing
      // buffer is about to be freed and needs none.
      if (b->direction == 1 && b->fixed) *b->current = '\0';
      break;
    }
    default: break;  // the parts of a composite stay open
  }
  // This comes after the kind's own closing steps, because finish_output does nothing for a stream
  // already marked closed.
  s->state = SS_CLOSED;
  s->pushed_back = -1;
  free_kind_data(s);
  unlink_stream(s);
  if ((s->flags & kStreamPrivate) && stream_use_count(s) == 0) {
    delete s;
  } else {
    s->next = closed_streams;  // kept so that a value that still names it sees a closed stream
    closed_streams = s;
  }
  return 1;
}

void close_all_streams() {
  while (stream_chain != nullptr) close_stream(stream_chain);
  // Deleting the kept records ends the life of every stream value still held, which is why the
  // stream variables are set to null below.
  while (closed_streams != nullptr) {
    STREAM* n = closed_streams->next;
    delete closed_streams;
    closed_streams = n;
  }
  standard_input_stream = standard_output_stream = standard_error_stream = nullptr;
  for (kel_object* cell : {standard_input_cell, standard_output_cell, standard_error_cell, debug_io_cell,
                           terminal_io_cell})
    if (cell != nullptr) *cell = nullptr;
  standard_streams_made = false;
}

void close_language_streams() {
  bool closed = true;
  while (closed) {  // each close may remove other streams of the chain: walk again from the head
    closed = false;
    for (STREAM* s = stream_chain; s != nullptr; s = s->next) {
      if ((s->flags & kStreamFromLanguage) && stream_use_count(s) == 0) {
        // The test above matches the one inside close_unused_language_stream, so at least s leaves
        // the chain on each pass and the outer loop comes to an end.
        close_unused_language_stream(s);
        closed = true;
        break;
      }
    }
  }
  // Give back the records of closed streams that nothing refers to.
  for (STREAM** p = &closed_streams; *p != nullptr;) {
    // When a record is deleted p stays where it is, since the link it points to already leads to
    // the next record. Records still referred to wait for a later call.
    STREAM* s = *p;
    if (still_referenced(s)) {
      p = &s->next;
    } else {
      *p = s->next;
      delete s;
    }
  }
}

// ---------------------------------------------------------------------------
// Indicators

bool stream_at_end(STREAM* s) {
  // A closed stream is neither at its end nor in error. For the other kinds the end shows only
  // after a read has run into it, not when the last character was taken.
  if (s == nullptr || s->state == SS_CLOSED) return false;
  if (s->kind == SK_SIMPLE) return !is_console_file(s->data.file) && std::feof(s->data.file) != 0;
  return s->state == SS_END_OF_INPUT;
}

bool stream_has_error(STREAM* s) {
  if (s == nullptr || s->state == SS_CLOSED) return false;
  if (s->kind == SK_SIMPLE) return !is_console_file(s->data.file) && std::ferror(s->data.file) != 0;
  return s->state == SS_ERROR;
}

void clear_stream_error(STREAM* s) {
  if (s == nullptr || s->state == SS_CLOSED) return;  // a closed stream stays closed
  if (s->kind == SK_SIMPLE) {
    if (!is_console_file(s->data.file)) std::clearerr(s->data.file);
    return;
  }
  // Also reopens a stream at its end of input. A string stream standing on its terminator, or a
  // concatenated one with no parts left, reaches the end again at the next read.
  s->state = SS_OPEN;
  // The input part has its own end state, and would go on giving -1 if only the composite were
  // cleared.
  if (s->kind == SK_ECHO || s->kind == SK_TWO_WAY) clear_stream_error(s->data.pair->input);
}

// ---------------------------------------------------------------------------
// Built-ins

STREAM* open_stream(const char* file_name, const char* direction) {
  if (file_name == nullptr || *file_name == '\0') {
    io_error_code = 1001;
    return nullptr;
  }
  if (!valid_direction(direction)) {
    io_error_code = 1002;
    return nullptr;
  }
  // Cleared first so that an old errno is not reported for this failure; if opening fails without
  // setting it, 1001 is used.
  errno = 0;
  FILE* f = open_file(file_name, direction);
  if (f == nullptr) {
    io_error_code = errno != 0 ? errno : 1001;
    return nullptr;
  }
  return make_file_stream(f);
}

kel_object a_open(const char* file_name, const char* direction) {
  dual_call_flag = 0;
  STREAM* s = open_stream(file_name, direction);
  if (s == nullptr) return NIL_SYMBOL;
  // The mark lets close_language_streams close the stream if the program leaves it open.
  s->flags |= kStreamFromLanguage;
  return stream_value(s);
}

int32_t a_close(kel_object stream) { return close_stream(as_stream(stream)); }

// Accepts a stream, which stays the caller's, or a string, which is opened as a file name and
// closed by the destructor. Anything else sets bad_, and the complaint waits until checked_stream
// is called.
OutputArgument::OutputArgument(kel_object output) : argument_(output) {
  stream_ = as_stream(output);
  if (stream_ != nullptr) return;
  if (output == nullptr || kel_type(output) != KT_STRING) {
    bad_ = true;
    return;
  }
  opened_ = a_open(output->u.text, "w");
  stream_ = as_stream(opened_);
  // A failed a_open gave NIL, so opened_ is reset and the destructor has nothing to close. A null
  // stream_ without bad_ is how checked_stream knows that opening failed.
  if (stream_ == nullptr) opened_ = nullptr;
}

OutputArgument::~OutputArgument() {
  if (opened_ != nullptr) a_close(opened_);
}

// Gives null after either warning, so callers must test the result before writing.
STREAM* OutputArgument::checked_stream(const char* bad_argument_warning) const {
  if (bad_) {
    a_warning(bad_argument_warning);
    return nullptr;
  }
  if (stream_ == nullptr) a_warning("Could not open %s for output.", {argument_->u.text});
  return stream_;
}

void a_flush(kel_object stream) {
  STREAM* s = resolve_stream(stream, standard_output());
  if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Non-stream passed to FINISH-OUTPUT: %A", {stream});
  finish_output(s);
}

kel_object open_string_interface(kel_object object, const char* direction) {
  bool is_string = object != nullptr && kel_type(object) == KT_STRING;
  if (!is_string && object != NIL_SYMBOL)
    a_error(DEFAULT_ERROR_SYMBOL, "First argument to OPEN-STRING must be a string or NIL: %A", {object});
  // A language string must not be written into, so "w" goes with NIL and gets a growing buffer.
  // NIL with "r" is refused by open_string_stream, which needs a text to read.
  if (is_string && direction != nullptr && std::strcmp(direction, "w") == 0)
    a_error(DEFAULT_ERROR_SYMBOL, "First argument to OPEN-STRING is not NIL: %A", {object});
  STREAM* s = open_string_stream(is_string ? object->u.s : nullptr, direction);
  if (s == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "Invalid arguments passed to OPEN-STRING: %A \"%s\"",
            {object, direction != nullptr ? direction : ""});
  if (is_string) {
    // The stream reads its own copy: the string may be collected while the
    // stream is still in use.
    STRING_STREAM_BUFFER* b = s->data.buffer;
    size_t n = std::strlen(object->u.s);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr) {
      // The stream is already on the chain and still points at the language's string, so it is
      // closed before the error is raised.
      close_stream(s);
      a_error(DEFAULT_ERROR_SYMBOL, "Invalid arguments passed to OPEN-STRING: %A \"%s\"", {object, direction});
    }
    // The terminator is copied too, since it is what ends the reading.
    std::memcpy(copy, object->u.s, n + 1);
    b->start = b->current = copy;
    // Marks the copy as ours, so free_kind_data frees it when the stream is closed.
    b->fixed = 0;
    b->capacity = n;
  }
  return stream_value(s);
}

const char* get_stream_string_interface(kel_object stream) {
  STREAM* s = as_stream(stream);
  STRING_STREAM_BUFFER* b = output_buffer(s);
  if (b == nullptr) return nullptr;
  *b->current = '\0';
  // Empties the stream but returns its own buffer, so the text lasts only until the next write or
  // the closing. The caller must use or copy it before then.
  b->current = b->start;
  return b->start;
}

kel_object make_two_way_interface(kel_object input, kel_object output) {
  if (!is_stream(input))
    a_error(DEFAULT_ERROR_SYMBOL, "Non-stream passed as input stream to MAKE_TWO_WAY_STREAM: %A", {input});
  if (!is_stream(output))
    a_error(DEFAULT_ERROR_SYMBOL, "Non-stream passed as output stream to MAKE_TWO_WAY_STREAM: %A", {output});
  STREAM* s = make_two_way_stream(as_stream(input), as_stream(output));
  s->flags |= kStreamFromLanguage;
  return stream_value(s);
}

kel_object make_echo_interface(kel_object input, kel_object output) {
  if (!is_stream(input))
    a_error(DEFAULT_ERROR_SYMBOL, "Non-stream passed as input stream to MAKE_ECHO_STREAM: %A", {input});
  if (!is_stream(output))
    a_error(DEFAULT_ERROR_SYMBOL, "Non-stream passed as output stream to MAKE_ECHO_STREAM: %A", {output});
  STREAM* s = make_echo_stream(as_stream(input), as_stream(output));
  s->flags |= kStreamFromLanguage;
  return stream_value(s);
}

namespace {
kel_object make_list_interface(StreamKind kind, const kel_object* parts, int count, const char* message) {
  dual_call_flag = 0;
  STREAM* s = make_list_stream(kind);
  // Set before the parts are checked, so a stream given up at a bad argument is still closed by
  // close_language_streams, which also drops the uses already counted.
  s->flags |= kStreamFromLanguage;
  for (int i = 0; i < count; ++i) {
    if (!is_stream(parts[i])) {
      a_cerror(NIL_SYMBOL, message, {parts[i]});
      return NIL_SYMBOL;
    }
    append_part(s, as_stream(parts[i]));
  }
  return stream_value(s);
}
}  // namespace

kel_object a_make_broadcast_stream(const kel_object* parts, int count) {
  return make_list_interface(SK_BROADCAST, parts, count, "Non-stream argument passed to make-broadcast-stream: %A");
}

kel_object a_make_concatenated_stream(const kel_object* parts, int count) {
  return make_list_interface(SK_CONCATENATED, parts, count,
                             "Non-stream argument passed to make-concatenated-stream: %A");
}

int32_t a_feof(kel_object stream) {
  if (!is_stream(stream)) a_error(DEFAULT_ERROR_SYMBOL, "Non-stream passed to FEOF: %A", {stream});
  return stream_at_end(as_stream(stream)) ? 1 : 0;
}

int32_t a_ferror(kel_object stream) {
  if (!is_stream(stream)) a_error(DEFAULT_ERROR_SYMBOL, "Non-stream passed to FERROR: %A", {stream});
  return stream_has_error(as_stream(stream)) ? 1 : 0;
}

void a_clearerr(kel_object stream) {
  if (!is_stream(stream)) a_error(DEFAULT_ERROR_SYMBOL, "Non-stream passed to CLEARERR: %A", {stream});
  clear_stream_error(as_stream(stream));
}

void a_unread_char(const char* character, kel_object stream) {
  const char* text = character != nullptr ? character : "";
  int code = static_cast<unsigned char>(text[0]);
  // Success may be 0 or the character itself, so only -1 counts as failure. Just the first byte of
  // the text is pushed back.
  if (unread_stream_char(code, as_stream(stream)) == -1)
    a_error(DEFAULT_ERROR_SYMBOL, "UNREAD-CHAR failed, args: %s %A", {text, stream});
}

void a_kill_process(int32_t exit_code) {
  // Closing first flushes the files, so output still held in buffers is not lost when the process
  // ends.
  close_all_streams();
  kill_process(exit_code);
}
