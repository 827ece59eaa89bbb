// Tests of streams: string and file streams, the stream built-ins and the
// console.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "io_fixture.h"
#include "library/genui.h"
#include "platform/win/msgbox.h"

namespace {

kel_object S(const char* t) { return a_kel_string(t); }
// The text is taken exactly, with no folding to capitals as in a_kel_symbol, so names are written
// in capitals here to give the same symbols the reader makes.
kel_object Y(const char* t) { return a_string_to_symbol(t); }

// Adds to the engine fixture short ways to make string streams, temporary files that are removed
// after the test, and a way to run failing work and get back its error text.
class IoTest : public IoEngineTest {
 protected:
  static std::string read_all(STREAM* s) {
    std::string r;
    // c is an int so that -1 stays distinct from character codes. The loop ends on -1 for end of
    // input and for an error alike, so a test that cares which it was must look at the stream's
    // state.
    for (int c; (c = read_stream_char(s)) != -1;) r += static_cast<char>(c);
    return r;
  }
  STREAM* input(const char* text) { return open_string_stream(text, "r"); }
  STREAM* output() { return open_string_stream(nullptr, "w"); }
  std::string temp_path() {
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/telvor_io_XXXXXX";
    int fd = mkstemp(name);
    // mkstemp has already created the file, empty. Its descriptor is not needed, because the tests
    // open the file again by name.
    close(fd);
    paths_.push_back(name);
    return name;
  }
  void TearDown() override {
    IoEngineTest::TearDown();
    for (const std::string& p : paths_) std::remove(p.c_str());
  }
  template <class W>
  std::string error_of(W work) {
    // Earlier output is dropped first, so the text returned holds just what this work printed.
    clear_output();
    // Work that does not end with 1 fails the test here, even if the caller then finds the message
    // it looks for.
    EXPECT_EQ(under_default(work), 1);
    return err_text();
  }

 private:
  std::vector<std::string> paths_;
};

TEST_F(IoTest, StringStreamRoundTrip) {
  STREAM* in = input("ab");
  EXPECT_EQ(read_stream_char(in), 'a');
  // A successful push-back gives 0 on a string stream but the character itself on a file stream,
  // so portable callers compare with -1.
  EXPECT_EQ(unread_stream_char('a', in), 0);
  EXPECT_EQ(unread_stream_char('z', in), -1);  // one character of push-back
  EXPECT_EQ(read_stream_char(in), 'a');
  EXPECT_EQ(read_stream_char(in), 'b');
  EXPECT_EQ(read_stream_char(in), -1);
  EXPECT_EQ(in->state, SS_END_OF_INPUT);
  // Reaching the end is a state and not an error: the read gives -1 while the error code stays 0.
  EXPECT_EQ(io_error_code, 0);
  EXPECT_EQ(a_feof(stream_value(in)), 1);
  a_clearerr(stream_value(in));
  EXPECT_EQ(a_feof(stream_value(in)), 0);
  EXPECT_EQ(read_stream_char(in), -1);  // the position stays at the end
  EXPECT_EQ(write_stream_char('x', in), -1);
  EXPECT_EQ(io_error_code, 1003);

  STREAM* o = output();
  EXPECT_EQ(read_stream_char(o), -1);
  EXPECT_EQ(io_error_code, 1003);
  std::string text(300, 'q');
  write_stream_string(o, text.c_str());
  EXPECT_EQ(o->data.buffer->capacity, 512u);  // grew once
  EXPECT_EQ(string_stream_length(o), 300);
  EXPECT_EQ(std::string(get_stream_string_interface(stream_value(o))), text);
  write_stream_string(o, "new");
  EXPECT_EQ(text_of(o), "new");  // the text starts over after GET-STREAM-STRING
  // text_of above only looked at the text. get_stream_string copies it into the caller's array,
  // here with room for three characters and the NUL, and leaves the stream empty.
  char copy[8];
  EXPECT_STREQ(get_stream_string(copy, o), "new");
  EXPECT_EQ(string_stream_length(o), 0);
  EXPECT_EQ(open_string_stream(nullptr, "r"), nullptr);
  EXPECT_EQ(io_error_code, 1002);
  // A string stream goes one way, so a combined mode is refused even with a text given.
  EXPECT_EQ(open_string_stream("x", "rw"), nullptr);
}

TEST_F(IoTest, WholeTextsWrittenToStringStreamsKeepEveryCharacter) {
  // Texts written whole, in pieces of odd sizes across the buffer's
  // growths, with a NUL inside (write_stream_text) and quoted: the stream
  // holds what one character at a time would have put there.
  std::string plain;
  // The letters repeat with period 26, so a lost, doubled or misplaced piece shows up as a shift
  // in the pattern.
  for (int i = 0; i < 70000; ++i) plain += static_cast<char>('a' + i % 26);
  STREAM* o = output();
  std::string expected;
  // The piece sizes run 1, 4, 13, 40, 121, 364, 80, 241 and so on: 364 * 3 = 1092, which leaves 79
  // modulo 1013, plus 1. The added 1 keeps a size from being 0, which would stop the loop from
  // advancing. substr cuts the last piece short.
  for (size_t at = 0, piece = 1; at < plain.size(); at += piece, piece = piece * 3 % 1013 + 1) {
    std::string part = plain.substr(at, piece);
    write_stream_string(o, part.c_str());
    expected += part;
  }
  const char with_nul[] = {'x', '\0', 'y'};
  // The length is passed because the text holds a NUL, where a plain C string would end after the
  // x.
  write_stream_text(o, with_nul, 3);
  expected.append(with_nul, 3);
  // The last argument asks for escaped text. The two quotes, the backslash and the newline each
  // become two characters, so 10 characters are written as 14, with no quotes added around them.
  write_stream_string(o, "say \"hi\"\\\n", 1);
  expected += "say \\\"hi\\\"\\\\\\n";
  // This must stop the test on a mismatch, because the comparison below reads expected.size()
  // characters straight from the buffer.
  ASSERT_EQ(string_stream_length(o), static_cast<long>(expected.size()));
  EXPECT_EQ(std::string(o->data.buffer->start, expected.size()), expected);

  // A bounded caller's buffer takes what fits of a whole text, quoted too.
  char buffer[8];
  // Eight bytes hold seven characters and the NUL. The quoted text takes five of them, since its
  // quote gains a backslash, and so just "de" of the second text fits.
  STREAM* fixed = open_fixed_string_stream(buffer, sizeof buffer);
  write_stream_string(fixed, "ab\"c", 1);
  write_stream_text(fixed, "defghij", 7);
  close_stream(fixed);
  EXPECT_STREQ(buffer, "ab\\\"cde");
}

TEST_F(IoTest, FixedStringStreamStopsAtItsEnd) {
  // Five bytes leave room for four characters and the NUL; the rest of the text is dropped without
  // overrunning the array.
  char buffer[5];
  STREAM* s = open_fixed_string_stream(buffer, sizeof buffer);
  write_stream_string(s, "abcdefgh");
  close_stream(s);
  EXPECT_STREQ(buffer, "abcd");
}

TEST_F(IoTest, OpenStringBuiltin) {
  kel_object in = open_string_interface(S("hi"), "r");
  EXPECT_EQ(read_all(as_stream(in)), "hi");
  kel_object o = open_string_interface(NIL_SYMBOL, "w");
  print_object(Y("X"), as_stream(o), 1);
  EXPECT_STREQ(get_stream_string_interface(o), "X");
  EXPECT_EQ(get_stream_string_interface(in), nullptr);
  // Three refusals at different checks: a string where output wants NIL, a value that is neither
  // string nor NIL, and NIL, which passes the type check but does not go with "r".
  EXPECT_NE(error_of([] { open_string_interface(S("abc"), "w"); })
                .find(";;; ERROR: First argument to OPEN-STRING is not NIL: \"abc\"\n"),
            std::string::npos);
  EXPECT_NE(error_of([] { open_string_interface(intern_integer(1), "r"); })
                .find("First argument to OPEN-STRING must be a string or NIL: 1"),
            std::string::npos);
  EXPECT_NE(error_of([] { open_string_interface(NIL_SYMBOL, "r"); })
                .find("Invalid arguments passed to OPEN-STRING: NIL \"r\""),
            std::string::npos);
}

TEST_F(IoTest, SimpleFileRoundTrip) {
  std::string path = temp_path();
  kel_object w = a_open(path.c_str(), "w");
  ASSERT_TRUE(is_stream(w));
  EXPECT_EQ(as_stream(w)->flags & kStreamFromLanguage, kStreamFromLanguage);
  write_stream_string(as_stream(w), "hello\n");
  EXPECT_EQ(write_stream_char('!', as_stream(w)), '!');
  EXPECT_EQ(a_close(w), 1);
  EXPECT_EQ(a_close(w), 0);  // closing twice: T, then NIL

  STREAM* r = open_stream(path.c_str(), "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(read_stream_char(r), 'h');
  // Unlike a string stream, a file stream answers a push-back with the character. The h is then
  // read again, so read_all sees the whole text.
  EXPECT_EQ(unread_stream_char('h', r), 'h');
  EXPECT_EQ(read_all(r), "hello\n!");
  EXPECT_EQ(a_feof(stream_value(r)), 1);
  EXPECT_EQ(a_ferror(stream_value(r)), 0);
  a_clearerr(stream_value(r));
  EXPECT_EQ(a_feof(stream_value(r)), 0);
  close_stream(r);

  // Each failed open gives NIL, and io_error_code tells them apart: 1002 for the mode, the
  // system's errno when the file cannot be opened, 1001 for an empty name.
  EXPECT_EQ(a_open(path.c_str(), "rw"), NIL_SYMBOL);
  EXPECT_EQ(io_error_code, 1002);
  EXPECT_EQ(a_open("/nonexistent/dir/file", "r"), NIL_SYMBOL);
  EXPECT_EQ(io_error_code, ENOENT);
  EXPECT_EQ(a_open("", "r"), NIL_SYMBOL);
  EXPECT_EQ(io_error_code, 1001);
  // "r+" needs an existing file, which the steps above have made. "w+" empties it, so nothing
  // after this loop may count on its contents.
  for (const char* d : {"a", "r+", "w+", "a+"}) {
    kel_object s = a_open(path.c_str(), d);
    EXPECT_TRUE(is_stream(s)) << d;
    a_close(s);
  }
}

// Shared record behind the function stream below. The callbacks get it as their void pointer, read
// from input at index next, and note what was written and how often they were called.
struct Callbacks {
  std::string written;
  std::string input = "xy";
  size_t next = 0;
  int closes = 0;
  int flushes = 0;
};

TEST_F(IoTest, UserDefinedStream) {
  Callbacks cb;
  // The arguments after the data pointer are read, write character, write text, push back, flush
  // and close. The lambdas capture nothing so that they convert to plain function pointers, which
  // is why the state travels through the void pointer.
  STREAM* s = make_function_stream(
      &cb,
      [](void* a) {
        auto* c = static_cast<Callbacks*>(a);
        return c->next < c->input.size() ? static_cast<int>(c->input[c->next++]) : -1;
      },
      [](int ch, void* a) {
        static_cast<Callbacks*>(a)->written += static_cast<char>(ch);
        return ch;
      },
      [](void* a, const char* t) {
        // The brackets mark text that arrived whole, so the test can tell it from text written
        // character by character.
        static_cast<Callbacks*>(a)->written += std::string("[") + t + "]";
        return 0;
      },
      [](int ch, void* a) {
        auto* c = static_cast<Callbacks*>(a);
        // Only the index moves back, so this push-back is right just for the character read last.
        --c->next;
        return ch;
      },
      [](void* a) { ++static_cast<Callbacks*>(a)->flushes; },
      [](void* a) { return ++static_cast<Callbacks*>(a)->closes; });
  EXPECT_EQ(read_stream_char(s), 'x');
  EXPECT_EQ(unread_stream_char('x', s), 'x');
  EXPECT_EQ(read_all(s), "xy");
  EXPECT_EQ(write_stream_char('a', s), 'a');
  write_stream_string(s, "bc");
  write_stream_string(s, "q\"", 1);  // escaped text goes character by character
  EXPECT_EQ(cb.written, "a[bc]q\\\"");
  a_flush(stream_value(s));
  EXPECT_EQ(cb.flushes, 1);
  close_stream(s);
  EXPECT_EQ(cb.closes, 1);

  // A function stream without callbacks can be made, but using it fails: a read gives -1 with code
  // 1001 and sets the error state, not end of input. Clearing that state does not make the missing
  // operations work.
  STREAM* bare = make_function_stream(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(read_stream_char(bare), -1);
  EXPECT_EQ(bare->state, SS_ERROR);
  EXPECT_EQ(io_error_code, 1001);
  EXPECT_EQ(a_ferror(stream_value(bare)), 1);
  a_clearerr(stream_value(bare));
  EXPECT_EQ(a_ferror(stream_value(bare)), 0);
  EXPECT_EQ(write_stream_char('a', bare), -1);
}

TEST_F(IoTest, BroadcastStream) {
  STREAM* a = output();
  STREAM* b = output();
  kel_object parts[] = {stream_value(a), stream_value(b)};
  kel_object bc = a_make_broadcast_stream(parts, 2);
  ASSERT_TRUE(is_stream(bc));
  // The composite counts as a user of its part. Such counts matter when closed streams are given
  // back, as the tests of clearing below show.
  EXPECT_EQ(stream_use_count(a), 1);
  write_stream_string(as_stream(bc), "hi");
  EXPECT_EQ(text_of(a), "hi");
  EXPECT_EQ(text_of(b), "hi");
  EXPECT_EQ(read_stream_char(as_stream(bc)), -1);
  EXPECT_EQ(io_error_code, 1001);
  EXPECT_EQ(a_ferror(bc), 1);
  // A part closed while the composite lives: the composite skips it.
  close_stream(b);
  a_clearerr(bc);
  write_stream_string(as_stream(bc), "!");
  EXPECT_EQ(text_of(a), "hi!");
  // Closing the composite leaves the parts open.
  EXPECT_EQ(a_close(bc), 1);
  EXPECT_EQ(a->state, SS_OPEN);
  EXPECT_EQ(a_close(bc), 0);
  kel_object empty = a_make_broadcast_stream(nullptr, 0);
  EXPECT_EQ(write_stream_char('x', as_stream(empty)), 0);  // swallows output

  // One argument that is not a stream makes the whole call give NIL, although the first one is
  // good. The message is read directly because the call returns normally instead of breaking off.
  kel_object bad[] = {stream_value(a), Y("NOPE")};
  EXPECT_EQ(a_make_broadcast_stream(bad, 2), NIL_SYMBOL);
  EXPECT_NE(err_text().find(";;; ERROR: Non-stream argument passed to make-broadcast-stream: NOPE\n"),
            std::string::npos);
  clear_output();
  EXPECT_EQ(a_make_concatenated_stream(bad, 2), NIL_SYMBOL);
  EXPECT_NE(err_text().find("Non-stream argument passed to make-concatenated-stream: NOPE"), std::string::npos);
}

TEST_F(IoTest, ConcatenatedStream) {
  // The empty part in the middle must be passed over: its end may not surface as -1 between b and
  // c.
  STREAM* parts[] = {input("ab"), input(""), input("c")};
  STREAM* s = make_concatenated_stream(parts, 3);
  EXPECT_EQ(read_stream_char(s), 'a');
  EXPECT_EQ(unread_stream_char('a', s), 0);
  EXPECT_EQ(read_all(s), "abc");
  EXPECT_EQ(s->state, SS_END_OF_INPUT);
  EXPECT_EQ(a_feof(stream_value(s)), 1);
  EXPECT_EQ(write_stream_char('x', s), -1);
  EXPECT_EQ(io_error_code, 1001);
  STREAM* none = make_concatenated_stream(nullptr, 0);
  EXPECT_EQ(read_stream_char(none), -1);
  // With no parts a read meets the end at once; it is not treated as an error.
  EXPECT_EQ(none->state, SS_END_OF_INPUT);
}

TEST_F(IoTest, EchoAndTwoWayStreams) {
  STREAM* in = input("hey");
  STREAM* o = output();
  kel_object echo = make_echo_interface(stream_value(in), stream_value(o));
  EXPECT_EQ(as_stream(echo)->flags & kStreamFromLanguage, kStreamFromLanguage);
  EXPECT_EQ(read_stream_char(as_stream(echo)), 'h');
  // The h was echoed when first read. If reading it again echoed it too, the output would be
  // "hhey".
  EXPECT_EQ(unread_stream_char('h', as_stream(echo)), 0);
  EXPECT_EQ(read_all(as_stream(echo)), "hey");
  EXPECT_EQ(text_of(o), "hey");  // each character read once, echoed once
  EXPECT_EQ(a_feof(echo), 1);

  STREAM* in2 = input("io");
  STREAM* o2 = output();
  kel_object two = make_two_way_interface(stream_value(in2), stream_value(o2));
  write_stream_string(as_stream(two), "out");
  EXPECT_EQ(read_all(as_stream(two)), "io");
  EXPECT_EQ(text_of(o2), "out");
  // read_all left the stream at its end, so clearing has to bring the state back to SS_OPEN.
  a_clearerr(two);
  EXPECT_EQ(as_stream(two)->state, SS_OPEN);
  // Both arguments are wrong, and the message names the input, which is checked first. The next
  // case needs a real input stream to get as far as the output check.
  EXPECT_NE(error_of([] { make_two_way_interface(Y("A"), Y("B")); })
                .find("Non-stream passed as input stream to MAKE_TWO_WAY_STREAM: A"),
            std::string::npos);
  EXPECT_NE(error_of([&] { make_echo_interface(stream_value(in2), Y("B")); })
                .find("Non-stream passed as output stream to MAKE_ECHO_STREAM: B"),
            std::string::npos);
}

TEST_F(IoTest, ClosedStreamValueBehavesClosed) {
  STREAM* s = output();
  kel_object v = stream_value(s);
  // The composite is made while s is open, so that it holds a part that is then closed under it.
  STREAM* composite = make_echo_stream(input("z"), s);
  close_stream(s);
  EXPECT_EQ(write_stream_char('a', s), -1);
  write_stream_string(s, "nothing");  // no crash on the whole-text path
  EXPECT_EQ(read_stream_char(s), -1);
  EXPECT_EQ(unread_stream_char('a', s), -1);
  EXPECT_EQ(a_close(v), 0);
  EXPECT_EQ(a_feof(v), 0);
  // Clearing resets the end and error states but must not bring a closed stream back to open.
  a_clearerr(v);
  EXPECT_EQ(s->state, SS_CLOSED);
  EXPECT_EQ(read_stream_char(composite), 'z');  // the echo to the closed part is dropped
  char text[40];
  print_form(v, 1, text, sizeof text);
  EXPECT_STREQ(text, "<Stream: String>");
}

TEST_F(IoTest, UnreadCharBuiltin) {
  STREAM* in = input("q");
  // The character pushed back need not be the one read last: x comes out although the text holds
  // only q, and q is still waiting behind it.
  a_unread_char("x", stream_value(in));
  EXPECT_EQ(read_stream_char(in), 'x');
  // Fills the single push-back place again, so that the next attempt has to fail.
  a_unread_char("x", stream_value(in));
  std::string e = error_of([&] { a_unread_char("y", stream_value(in)); });
  // rfind from position 0 giving 0 means that the output begins with this message, with nothing
  // printed before it.
  EXPECT_EQ(e.rfind(";;; ERROR: UNREAD-CHAR failed, args: y <Stream: String>\n", 0), 0u) << e;
  a_unread_char("", stream_value(input("")));  // an empty text pushes back code 0
}

TEST_F(IoTest, FinishOutputAndNonStreams) {
  std::string path = temp_path();
  STREAM* f = open_stream(path.c_str(), "w");
  write_stream_string(f, "flushed");
  a_flush(stream_value(f));
  // The file is read through a second handle while f is still open, so the seven characters can be
  // there only if the flush passed them on.
  FILE* check = std::fopen(path.c_str(), "r");
  char buf[16] = {};
  ASSERT_EQ(std::fread(buf, 1, sizeof buf - 1, check), 7u);
  std::fclose(check);
  close_stream(f);
  struct {
    void (*call)();
    const char* message;
  } cases[] = {
      {[] { a_flush(NIL_SYMBOL); }, "Non-stream passed to FINISH-OUTPUT: NIL"},
      {[] { a_feof(Y("A")); }, "Non-stream passed to FEOF: A"},
      {[] { a_ferror(Y("A")); }, "Non-stream passed to FERROR: A"},
      {[] { a_clearerr(Y("A")); }, "Non-stream passed to CLEARERR: A"},
  };
  for (auto& c : cases) EXPECT_NE(error_of(c.call).find(c.message), std::string::npos) << c.message;
  // A null pointer stands for the default in resolve_stream, while NIL gives no stream there. For
  // input, NIL means the default.
  EXPECT_EQ(resolve_stream(nullptr, out), out);
  EXPECT_EQ(resolve_stream(NIL_SYMBOL, out), nullptr);
  EXPECT_EQ(resolve_input_stream(NIL_SYMBOL, out), out);
}

TEST_F(IoTest, ClearClosesUnusedLanguageStreams) {
  std::string path = temp_path();
  kel_object alone = a_open(path.c_str(), "w");
  kel_object part = a_open(path.c_str(), "a");
  // A composite made by the engine keeps its language-made part open.
  STREAM* engine_holder_parts[] = {as_stream(part)};
  STREAM* engine_holder = make_broadcast_stream(engine_holder_parts, 1);
  // A language composite over a language part: both go.
  kel_object lang_part = open_string_interface(NIL_SYMBOL, "w");
  // The flag is set by hand so that this string stream counts as made by the language and comes
  // within reach of close_language_streams.
  as_stream(lang_part)->flags |= kStreamFromLanguage;
  kel_object lang_parts[] = {lang_part};
  kel_object lang_composite = a_make_broadcast_stream(lang_parts, 1);
  auto open = [](kel_object v) {
    // Looks for the value in the chain instead of going through as_stream, since the record of a
    // stream that was given back must not be touched.
    for (STREAM* s = stream_chain; s != nullptr; s = s->next)
      if (stream_value(s) == v) return true;
    return false;
  };
  close_language_streams();
  // The closed ones are gone (their records given back: nothing refers to them).
  EXPECT_FALSE(open(alone));
  EXPECT_FALSE(open(lang_composite));
  EXPECT_FALSE(open(lang_part));
  EXPECT_TRUE(open(part));
  EXPECT_EQ(as_stream(part)->state, SS_OPEN);
  EXPECT_EQ(engine_holder->state, SS_OPEN);
  EXPECT_EQ(standard_input_stream->state, SS_OPEN);
  EXPECT_EQ(out->state, SS_OPEN);
}

TEST_F(IoTest, ClearKeepsClosedPartsOfLiveComposites) {
  kel_object part = open_string_interface(S("abc"), "r");
  as_stream(part)->flags |= kStreamFromLanguage;
  STREAM* holder = make_two_way_stream(as_stream(part), out);
  a_close(part);
  close_language_streams();  // the closed part is still named by the composite: its record stays
  // The holder is still usable as a stream, but reading through its closed part gives -1.
  EXPECT_EQ(read_stream_char(holder), -1);
  EXPECT_EQ(as_stream(part)->state, SS_CLOSED);
  close_stream(holder);
  close_language_streams();  // now nothing names it
}

TEST_F(IoTest, StandardStreamsCarryOverClear) {
  STREAM* mine = output();
  *standard_output_cell = stream_value(mine);
  // The order matters: the values are saved before reinit_core_data starts fresh tables, the
  // variables are made again next, and init_standard_streams then puts the saved streams into
  // them.
  carry_standard_stream_values();
  reinit_core_data();
  init_global_vars();
  init_standard_streams(0);
  EXPECT_EQ(standard_output(), mine);
  EXPECT_EQ(standard_error(), err);
  GLOBAL_VAR* g = find_global_var(STANDARD_OUTPUT_SYMBOL);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->value, stream_value(mine));
  // The variable was made anew, so the cell pointer has to lead to the new one; a pointer kept
  // from before would miss later changes.
  EXPECT_EQ(standard_output_cell, &g->value);
  ASSERT_NE(debug_io(), nullptr);
  EXPECT_EQ(debug_io()->kind, SK_TWO_WAY);
}

TEST_F(IoTest, StdioBoxesWithoutConsole) {
  init_standard_streams(1);  // the standard streams on the console file again
  set_console_mode(0);
  // The flag outlasts a single write and allows one box for output, so it is reset here in case
  // something earlier has set it.
  stdio_box_shown = 0;
  // Must be in place before the first write, so that the boxes are recorded here and can be
  // counted.
  win::RecordingResponder boxes;
  write_stream_string(standard_output(), "dropped");
  EXPECT_EQ(write_stream_char('x', standard_error()), 'x');
  a_printf(standard_output(), "also dropped");
  // Three writes gave one box, yet they still report success to the caller. Reads have no such
  // limit: the two below add one box each, making three.
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].text,
            "A 'PRINT' function was called that attempted to use STDIO.  TELVOR Standard I/O streams need to be "
            "defined in deployment.  See the \"TELVOR in the Windows Environment\" manual.");
  EXPECT_EQ(read_stream_char(standard_input()), -1);
  EXPECT_EQ(read_stream_char(standard_input()), -1);
  ASSERT_EQ(boxes.calls().size(), 3u);
  EXPECT_EQ(boxes.calls()[2].text.rfind("A 'READ' function was called that attempted to use STDIO.", 0), 0u);
}

TEST_F(IoTest, ConsoleFileReachesTheConsoleCallbacks) {
  init_standard_streams(1);
  set_console_mode(1);
  CapturedConsole console("typed");
  write_stream_string(standard_output(), "shown ");
  write_stream_char('!', standard_error());
  print_object(a_kel_string("v"), debug_io(), 1);
  EXPECT_EQ(console.output(), "shown !\"v\"");
  EXPECT_EQ(read_stream_char(standard_input()), 't');
  // Standard input and terminal I/O draw on the same console input, so the second read goes on
  // where the first stopped.
  EXPECT_EQ(read_stream_char(terminal_io()), 'y');
  close_stream(standard_output());  // CLOSE never closes the console file
  EXPECT_EQ(a_feof(stream_value(standard_input())), 0);
}

TEST_F(IoTest, KillProcessClosesStreamsAndExits) {
  std::string path = temp_path();
  // The body runs in a child process, which really exits with code 4. The file outlives it, and
  // the parent reads it to see that the exit closed the stream and wrote out its buffer.
  EXPECT_EXIT(
      {
        STREAM* f = open_stream(path.c_str(), "w");
        write_stream_string(f, "kept");  // buffered until the stream is closed
        a_kill_process(4);
      },
      ::testing::ExitedWithCode(4), "");
  FILE* check = std::fopen(path.c_str(), "r");
  char buf[8] = {};
  std::fread(buf, 1, sizeof buf - 1, check);
  std::fclose(check);
  EXPECT_STREQ(buf, "kept");
}

}  // namespace
