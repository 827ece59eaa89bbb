// The reading built-ins, DRIBBLE and the stream built-ins table, through KEL
// text in a whole engine.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/funs.h"
#include "core/iodv.h"
#include "core/read.h"
#include "session_fixture.h"

namespace {

// Runs KEL text through a whole engine and compares the printed results of the reading built-ins,
// and checks the table that registers the stream functions. Input comes from string streams, a
// stream made of callbacks, or console text set with restart_console. The DRIBBLE tests redirect
// the engine's standard streams into a transcript file, end the transcript, and then look at the
// file and at the stream variables. A transcript left active would affect what follows, so the
// fixture for those tests ends it and removes the files.
std::string file_text(const std::string& name) {
  std::ifstream in(name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process id keeps test processes that run side by side from writing to one file.
std::string temp_name(const char* stem) {
  return std::string(::testing::TempDir()) + "/" + stem + "_" + std::to_string(::getpid()) + ".txt";
}

class ReadTest : public SessionTest {};

TEST_F(ReadTest, ReadFromStringReadsOneAtom) {
  // One atom is read and the rest is ignored, so "  -7 8" gives -7, and symbols come back in upper
  // case. A list, a closing parenthesis or a variable is not an atom and gives the same *EOF* as
  // an empty text.
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"(read-from-string \"42\")", "42"},
      {"(read-from-string \"  -7 8\")", "-7"},
      {"(read-from-string \"3.5\")", "3.5"},
      {"(read-from-string \"foo bar\")", "FOO"},
      {"(read-from-string \"\\\"s t\\\"\")", "\"s t\""},
      {"(read-from-string \"(a b)\")", "*EOF*"},
      {"(read-from-string \")\")", "*EOF*"},
      {"(read-from-string \"?x\")", "*EOF*"},
      {"(read-from-string \"\")", "*EOF*"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text), c.value) << c.text;
}

TEST_F(ReadTest, ReadFromAStringStreamAndTheErrorStateOfANonAtom) {
  // The third READ meets the parenthesis, answers *EOF* and sets the error state. The parenthesis
  // is used up, so after CLEARERR the next READ goes on with THREE, and the last one meets the
  // real end of the text.
  EXPECT_EQ(eval("(progn (bind ?s (open-string \"one 2 (three\" \"r\")) "
                 "(create$ (read ?s) (read ?s) (ferror ?s) (read ?s) (ferror ?s) "
                 "(progn (clearerr ?s) (ferror ?s)) (read ?s) (read ?s)))"),
            "(ONE 2 NIL *EOF* T NIL THREE *EOF*)");
}

TEST_F(ReadTest, ReadAtomSetsTheStreamErrorForPunctuation) {
  STREAM* s = open_string_stream("(x", "r");
  // Cleared first, so that the code checked below must come from this read.
  io_error_code = 0;
  EXPECT_EQ(read_atom(s), EOF_SYMBOL);
  EXPECT_EQ(s->state, SS_ERROR);
  EXPECT_EQ(io_error_code, 1001);
  close_stream(s);
}

TEST_F(ReadTest, ReadLineAndReadCharOnAStringStream) {
  // A last line without a newline still counts as a line; *EOF* comes with the read after it.
  EXPECT_EQ(eval("(progn (bind ?s (open-string \"ab\ncd\" \"r\")) "
                 "(create$ (read-line ?s) (read-line ?s) (read-line ?s)))"),
            "(\"ab\" \"cd\" *EOF*)");
  // Empty lines give empty strings, which keeps them apart from the end of the input.
  EXPECT_EQ(eval("(progn (bind ?s (open-string \"\n\nz\" \"r\")) "
                 "(create$ (read-line ?s) (read-line ?s) (read-line ?s) (read-line ?s)))"),
            "(\"\" \"\" \"z\" *EOF*)");
  EXPECT_EQ(eval("(progn (bind ?s (open-string \"xy\" \"r\")) "
                 "(create$ (read-char ?s) (read-char ?s) (read-char ?s)))"),
            "(\"x\" \"y\" *EOF*)");
}

TEST_F(ReadTest, ReadLineKeepsALongLineWhole) {
  // The newline inside the text ends the read, so "rest" is not counted in the 200.
  std::string line(200, 'q');
  std::string text = "(length$ (read-line (open-string \"" + line + "\nrest\" \"r\")))";
  EXPECT_EQ(eval(text), "200");
}

TEST_F(ReadTest, ReadCharOfTheCharacterZeroIsTheEmptyString) {
  // A String stream's text ends at its NUL; a function stream can give one.
  struct Zero {
    static int read(void* arg) {
      // The counter behind the argument makes the first call return the character 0 and later
      // calls -1, the end of input.
      int* n = static_cast<int*>(arg);
      return (*n)++ == 0 ? 0 : -1;
    }
  };
  // The stream holds the address of n, so n must live until the stream is closed.
  int n = 0;
  STREAM* f = make_function_stream(&n, Zero::read, nullptr, nullptr, nullptr, nullptr, nullptr);
  kel_object v = read_char_interface(stream_value(f));
  EXPECT_EQ(kel_type(v), KT_STRING);
  EXPECT_STREQ(v->u.text, "");
  // The character 0 gave an empty string, and the true end gives *EOF*; the two must not be
  // confused.
  EXPECT_EQ(read_char_interface(stream_value(f)), EOF_SYMBOL);
  close_stream(f);
}

TEST_F(ReadTest, NilOrNoStreamReadsTheStandardInput) {
  // The five reads share one input. The second READ stops right after the closing quote, so the
  // first READ-LINE finds an empty rest of the line, and the next one takes "line two" whole.
  restart_console("hello \"w\"\nline two\nz");
  EXPECT_EQ(eval("(read)"), "HELLO");
  EXPECT_EQ(eval("(read nil)"), "\"w\"");
  EXPECT_EQ(eval("(read-line)"), "\"\"");  // the rest of the first line
  EXPECT_EQ(eval("(read-line nil)"), "\"line two\"");
  EXPECT_EQ(eval("(read-char)"), "\"z\"");
}

TEST_F(ReadTest, AConsoleWithNothingToGiveIsTheEndOfTheInput) {
  // A console without a device answers 0: every reading built-in ends there.
  ConsoleDevice none;
  // Setting a device returns the former one, which is put back after the loop so that later tests
  // have their console.
  ConsoleDevice kept = set_console_device(none);
  for (const char* text : {"(read-line)", "(read-char)", "(read)"}) EXPECT_EQ(eval(text), "*EOF*") << text;
  set_console_device(std::move(kept));
}

TEST_F(ReadTest, ANonStreamGivesTheContinuableErrorAndNil) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"(read 5)", "Non-stream passed to READ: 5"},
      {"(read-line \"x\")", "Non-stream passed to READ-LINE: \"x\""},
      {"(read-char foo)", "Non-stream passed to READ-CHAR: FOO"},
  };
  for (const Case& c : cases) {
    // Clearing inside the loop makes sure that the message found belongs to this case.
    clear_output();
    // The evaluation goes on with NIL after the message, where an error that cannot be continued
    // would show as <error>.
    EXPECT_EQ(eval(c.text), "NIL") << c.text;
    EXPECT_NE(output().find(c.message), std::string::npos) << output();
  }
}

TEST_F(ReadTest, LocalTimeIsTheCalendarText) {
  std::string t = eval("(local-time)");
  ASSERT_EQ(t.size(), 26u) << t;  // 24 characters and the quotes
  // The opening quote shifts every index by one: the blank after the day name is at 3 in the text
  // and the colons are at 13 and 16.
  EXPECT_EQ(t[4], ' ');
  EXPECT_EQ(t[14], ':');
  EXPECT_EQ(t[17], ':');
}

TEST_F(ReadTest, TheMemoryEntriesAreInternal) {
  for (const char* name : {"GET-LOMEM-AVAIL", "GET-HIMEM-AVAIL", "GET-MEM-AVAIL", "CRASH-AND-BURN"}) {
    FCALL* f = find_function(a_string_to_symbol(name));
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(f->flags & kFnInternal) << name;
    EXPECT_TRUE(f->flags & kFnNonAdaDeployable) << name;
  }
  // An internal entry cannot be called from KEL text, but its host code can still be reached
  // through the function record.
  EXPECT_EQ(eval("(get-lomem-avail)"), "<error>");
  HostCell none[1] = {0};
  EXPECT_EQ(int_of_cell(find_function(a_string_to_symbol("GET-HIMEM-AVAIL"))->code.host(none, 0)), 0);
}

TEST_F(ReadTest, TheStreamTableRegistersItsRowsInOrder) {
  // Asserted before the fixed index 48 is used on the order table.
  ASSERT_EQ(io_function_count, 49u);
  EXPECT_STREQ(io_function_order[0], "OPEN");
  EXPECT_STREQ(io_function_order[48], "SIGNAL-HANDLER");
  for (size_t i = 0; i < io_function_count; ++i) {
    FCALL* f = find_function(a_string_to_symbol(io_function_order[i]));
    ASSERT_NE(f, nullptr) << io_function_order[i];
    EXPECT_TRUE(f->flags & kFnSystem) << io_function_order[i];
  }
  FCALL* sh = find_function(a_string_to_symbol("SIGNAL-HANDLER"));
  EXPECT_STREQ(sh->entry_point->u.text, "general_signal_handler");
  EXPECT_EQ(sh->required_count, 8);
  EXPECT_TRUE(find_function(a_string_to_symbol("DRIBBLE"))->flags & kFnUserInterface);
}

// ---------------------------------------------------------------- DRIBBLE

class DribbleTest : public SessionTest {
 protected:
  // A failed assertion can leave a transcript running. It is ended first, so that the streams are
  // restored before the files are removed and the engine is taken down.
  void TearDown() override {
    if (dribble_active()) dribble_interface(NIL_SYMBOL);
    for (const std::string& f : files_) std::remove(f.c_str());
    SessionTest::TearDown();
  }
  // The name is noted before the file exists, so a test that fails early is cleaned up too.
  std::string file(const char* stem) {
    files_.push_back(temp_name(stem));
    return files_.back();
  }
  // Equal sequences are interned to one object, so comparing a single pointer compares all three
  // stream variables.
  kel_object values() {
    kel_object v[3] = {*standard_output_cell, *standard_error_cell, *debug_io_cell};
    return intern_sequence(v, 3);
  }
  std::vector<std::string> files_;
};

TEST_F(DribbleTest, ATranscriptHoldsTheStartLineTheOutputAndTheEndLine) {
  std::string name = file("dribble");
  kel_object before = values();
  STREAM* input_before = standard_input_stream;
  // The kind is saved beside the pointer, because a stream changed in place would keep its
  // address.
  uint16_t input_kind = input_before->kind;
  EXPECT_EQ(eval("(dribble \"" + name + "\")"), "T");
  EXPECT_TRUE(dribble_active());
  EXPECT_NE(values(), before);
  eval("(princ \"shown\")");
  EXPECT_EQ(eval("(dribble nil)"), "T");
  EXPECT_FALSE(dribble_active());
  EXPECT_EQ(values(), before);
  EXPECT_EQ(standard_input_stream, input_before);
  EXPECT_EQ(standard_input_stream->kind, input_kind);
  std::string text = file_text(name);
  EXPECT_EQ(text.rfind("[Dribbling to file \"" + name + "\" at ", 0), 0u) << text;
  // The start line ends with a newline. PRINC adds none, so the end line follows directly after
  // the shown text.
  EXPECT_NE(text.find("]\nshown[Dribbling completed at "), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  // The console saw the same lines.
  EXPECT_NE(output().find("shown[Dribbling completed at "), std::string::npos);
}

TEST_F(DribbleTest, WhatIsReadFromTheStandardInputIsCopiedIntoTheTranscript) {
  std::string name = file("echo");
  // The console text is set before DRIBBLE starts, so that the redirected input reads from it.
  restart_console("typed words");
  eval("(dribble \"" + name + "\")");
  EXPECT_EQ(eval("(read)"), "TYPED");
  eval("(dribble nil)");
  // The copy holds the characters as typed, in lower case and with the blank that ended the atom,
  // although READ returned TYPED.
  EXPECT_NE(file_text(name).find("typed "), std::string::npos) << file_text(name);
  // Reading goes on from the restored standard input.
  EXPECT_EQ(eval("(read)"), "WORDS");
}

TEST_F(DribbleTest, ASecondDribbleEndsTheFirst) {
  std::string first = file("first"), second = file("second");
  eval("(dribble \"" + first + "\")");
  // No (dribble nil) stands between the two calls; the second one has to write the end line of the
  // first transcript itself.
  eval("(dribble \"" + second + "\")");
  eval("(princ \"two\")");
  eval("(dribble nil)");
  std::string a = file_text(first), b = file_text(second);
  EXPECT_NE(a.find("[Dribbling completed at "), std::string::npos) << a;
  EXPECT_EQ(a.find("two"), std::string::npos) << a;
  EXPECT_EQ(b.rfind("[Dribbling to file \"" + second + "\"", 0), 0u) << b;
  EXPECT_NE(b.find("two[Dribbling completed at "), std::string::npos) << b;
}

TEST_F(DribbleTest, EndingLeavesAStreamStoredMeanwhileOpenInItsVariable) {
  std::string name = file("rebound");
  kel_object before_out = *standard_output_cell;
  eval("(dribble \"" + name + "\")");
  // This stream replaces the one DRIBBLE stored in the debug variable. Ending must recognise that
  // the variable no longer holds its own stream and leave it alone, while the standard output,
  // which nobody changed, goes back to its former value.
  STREAM* mine = open_string_stream(nullptr, "w");
  *debug_io_cell = stream_value(mine);
  eval("(dribble nil)");
  EXPECT_EQ(*debug_io_cell, stream_value(mine));
  EXPECT_NE(mine->state, SS_CLOSED);
  write_stream_string(mine, "still open");
  EXPECT_STREQ(string_stream_text(mine), "still open");
  EXPECT_EQ(*standard_output_cell, before_out);
  // Put back the engine's ?*DEBUG-IO* for the other tests.
  *debug_io_cell = stream_value(make_two_way_stream(standard_input_stream, standard_output_stream));
  // Closed last, once the debug variable no longer refers to it.
  close_stream(mine);
}

TEST_F(DribbleTest, AFileThatCannotBeOpenedRedirectsNothing) {
  kel_object before = values();
  // The file is opened before any variable is changed, so a failure leaves nothing to undo.
  EXPECT_EQ(eval("(dribble \"/nonexistent-dir/x/transcript\")"), "NIL");
  EXPECT_NE(output().find("Failed to open file /nonexistent-dir/x/transcript for dribbling!"), std::string::npos);
  EXPECT_EQ(values(), before);
  EXPECT_FALSE(dribble_active());
}

TEST_F(DribbleTest, ANonStringArgumentIsAnError) {
  // A wrong argument type is an error that stops the evaluation, whereas a file that cannot be
  // opened merely answers NIL.
  EXPECT_EQ(eval("(dribble 5)"), "<error>");
  EXPECT_NE(output().find("DRIBBLE called with non-string argument: 5"), std::string::npos);
}

}  // namespace
