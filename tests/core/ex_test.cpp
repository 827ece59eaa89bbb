// Tests of errors and exceptions: messages, the error context, the printed
// error information and restart choices.
#include <string>
#include <vector>

#include "io_fixture.h"
#include "platform/win/msgbox.h"

namespace {

// Raises errors and warnings through the C entry points and checks what is printed, which restart
// frame stops the error and which handler is called. Most raising calls run inside under_default
// or under_frame, which give 1 when their frame stopped an error and 0 when the body ran to its
// end. Handlers are not real KEL functions: FakeHandlers takes over the engine's hooks and records
// the calls. Modes, hooks and the current context are global engine state, so the order of the
// steps within a test matters.
kel_object I(int32_t v) { return intern_integer(v); }
kel_object S(const char* t) { return a_kel_string(t); }
kel_object Y(const char* t) { return a_string_to_symbol(t); }

// A fake registry and FUNCALL for the handlers: every function has `params`
// parameters; a call records its arguments and returns `result`.
struct FakeHandlers {
  // Reported as both the required and the declared count. Handlers are called with eight
  // arguments, and a test sets 7 here to have the engine refuse the call.
  static inline int params = 8;
  static inline kel_object result = nullptr;
  // Each entry holds the function's name at index 0 and its arguments from index 1, so a full
  // handler call has nine cells.
  static inline std::vector<std::vector<kel_object>> calls;
  static void install() {
    calls.clear();
    params = 8;
    result = NIL_SYMBOL;
    // Accepts whatever name it is asked for. The count is read at each lookup, so a test may
    // change params after install.
    error_hooks.find_function = [](kel_object, int* required, int* declared) {
      *required = *declared = params;
      return true;
    };
    error_hooks.call_function = [](kel_object name, const kel_object* args, int count) {
      std::vector<kel_object> call{name};
      call.insert(call.end(), args, args + count);
      calls.push_back(call);
      return result;
    };
  }
};

class ExTest : public IoEngineTest {};

TEST_F(ExTest, ErrorPrintsMessageAndContextAndUnwinds) {
  bool after = false;
  int code = under_default([&] {
    a_error(NIL_SYMBOL, "x");
    // Reached only if a_error returned to its caller; it must leave by unwinding instead.
    after = true;
  });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(after);
  EXPECT_EQ(err_text(), ";;; ERROR: x\nTELVOR was at the top-level when the error occurred.\n");
  EXPECT_EQ(restart_depth, 0);  // its owner popped the frame
}

TEST_F(ExTest, ErrorContextLines) {
  current_function = Y("FOO");
  current_location = 2;
  kel_object elements[] = {Y("A")};
  // Static so that the hook's lambda, which captures nothing, can read it. It is assigned in a
  // separate statement because a static initializer runs once per process and would keep a cell
  // from an earlier engine if the test were repeated.
  static kel_object proposition;
  proposition = intern_sequence(elements, 1);
  printer_hooks.fact_proposition = [](kel_object) { return proposition; };
  // The cell supplies just the number in <f-7 ...>; the (A) after it comes from the hook above.
  current_fact = make_cell(7, KT_FACT);
  current_schema = Y("SCH");
  under_default([] { a_error(TYPE_ERROR_SYMBOL, "bad %s and %d", {"thing", 4}); });
  EXPECT_EQ(err_text(),
            ";;; ERROR: bad thing and 4\n"
            "TELVOR was in the right-hand side in function \"FOO\", \n"
            " fact active in non-LHS\n"
            " currently active fact: <f-7 (A)>,\n"
            " schema active in non-LHS\n"
            " currently active schema: SCH,\n"
            " when the error occurred.\n");
  // The context outlives the unwinding: the error has already been caught, yet its information can
  // still be printed.
  clear_output();
  a_print_error_info(nullptr);
  EXPECT_NE(err_text().find("TELVOR was in the right-hand side"), std::string::npos);
}

TEST_F(ExTest, PrintErrorInfoWithoutError) {
  // T selects the error stream here, and a stream value selects that stream.
  a_print_error_info(T_SYMBOL);
  EXPECT_EQ(err_text(), "TELVOR is not currently in an error context.\n");
  clear_output();
  a_print_error_info(stream_value(out));
  EXPECT_EQ(out_text(), "TELVOR is not currently in an error context.\n");
}

TEST_F(ExTest, RestartChoice) {
  // A TYPE-ERROR frame inside a DEFAULT-ERROR frame stops TYPE-ERROR...
  int inner = -1;
  // The inner frame stops the error, so its call returns 1 and the outer body then ends normally,
  // giving 0.
  int outer = under_default([&] { inner = under_frame(TYPE_ERROR_SYMBOL, [] { a_error(TYPE_ERROR_SYMBOL, "t"); }); });
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 0);
  // ...and other errors pass it by.
  inner = -1;
  // When the error passes the inner frame, the assignment to inner is skipped by the unwinding.
  // The -1 set beforehand therefore means that the inner frame did not stop it.
  outer = under_default([&] { inner = under_frame(TYPE_ERROR_SYMBOL, [] { a_error(VALUE_ERROR_SYMBOL, "v"); }); });
  EXPECT_EQ(inner, -1);
  EXPECT_EQ(outer, 1);
  // Without continuous mode a CONTINUE-ERROR frame is passed by; with it,
  // it is preferred to the outer DEFAULT-ERROR frame.
  for (int continuous : {0, 1}) {
    continuous_mode = continuous;
    inner = -1;
    outer = under_default([&] { inner = under_frame(CONTINUE_ERROR_SYMBOL, [] { a_error(nullptr, "c"); }); });
    EXPECT_EQ(inner, continuous ? 1 : -1);
    EXPECT_EQ(outer, continuous ? 0 : 1);
  }
}

TEST_F(ExTest, UnknownAndBadExceptionNames) {
  under_default([] { a_error(Y("FOO"), "first"); });
  // rfind with position 0 can match only at the start of the text, so this checks that the
  // original message is printed first, ahead of the complaint about the name.
  EXPECT_EQ(err_text().rfind(";;; ERROR: first\n", 0), 0u);
  EXPECT_NE(err_text().find(";;; ERROR: No exception with name: FOO\n"), std::string::npos);
  clear_output();
  under_default([] { a_error(I(3), "second"); });
  EXPECT_NE(err_text().find(";;; ERROR: Non-symbol exception name: 3\n"), std::string::npos);
  clear_output();
  // The standard exceptions are looked up in the table like others, so a deleted one becomes an
  // unknown name.
  EXPECT_EQ(a_delete_exception(TYPE_ERROR_SYMBOL), 1);
  under_default([] { a_error(TYPE_ERROR_SYMBOL, "t"); });
  EXPECT_NE(err_text().find("No exception with name: TYPE-ERROR"), std::string::npos);
}

TEST_F(ExTest, DirectiveCount) {
  // A %% pair stands for a percent sign and takes no argument, so only %d and %s count here.
  EXPECT_EQ(count_format_directives("%%%% %d %s %%"), 2);
  const char* eleven = "%d%d%d%d%d%d%d%d%d%d%d";
  // Ten directives are converted, giving 12345678910, and the eleventh stays in the message as the
  // text %d.
  under_default([&] { a_error(nullptr, eleven, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}); });
  std::string e = err_text();
  EXPECT_EQ(e.rfind(std::string(";;; WARNING: More that 10 directives in format string: ") + eleven + "\n", 0), 0u)
      << e;
  EXPECT_NE(e.find(";;; ERROR: 12345678910%d\n"), std::string::npos) << e;  // the eleventh is never read
  clear_output();
  std::string pairs;
  for (int i = 0; i < 11; ++i) pairs += "%%";
  // Eleven pairs exceed ten in number but are not directives. The output must begin with the error
  // itself, with no warning before it, and each pair shrinks to one percent sign.
  under_default([&] { a_error(nullptr, pairs.c_str()); });
  EXPECT_EQ(err_text().rfind(";;; ERROR: %%%%%%%%%%%\n", 0), 0u) << err_text();
}

TEST_F(ExTest, WarningText) {
  // %A prints a string in its quoted form, unlike %s.
  a_warning("w %d %A", {5, S("s")});
  EXPECT_EQ(err_text(), ";;; WARNING: w 5 \"s\"\n");
  clear_output();
  print_messages = 0;
  a_warning("quiet");
  EXPECT_EQ(err_text(), "");
}

TEST_F(ExTest, KelCallerMessagesNeverMisreadValues) {
  std::vector<kel_object> args = {S("text"), I(12), Y("Q")};
  // Three arguments are passed for four directives, so the last %s has no value and is printed
  // unchanged.
  kel_warning("%s %d %A %s", args.data(), 3);
  EXPECT_EQ(err_text(), ";;; WARNING: text 12 Q %s\n");
  clear_output();
  std::vector<kel_object> wrong = {I(1), S("x")};
  kel_warning("[%s][%d]", wrong.data(), 2);  // wrong kinds stand as written
  EXPECT_EQ(err_text(), ";;; WARNING: [%s][%d]\n");
  clear_output();
  // Raised beforehand to show that kel_error clears the flag before it leaves by unwinding.
  dual_call_flag = 1;
  int code = under_default([&] { kel_error(NIL_SYMBOL, "%a!", args.data(), 1); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(dual_call_flag, 0);
  EXPECT_EQ(err_text().rfind(";;; ERROR: text!\n", 0), 0u);
}

TEST_F(ExTest, PrintErrorsOff) {
  FakeHandlers::install();
  // Static for the captureless hook below, and cleared because its contents would survive a
  // repeated run of the test.
  static std::vector<kel_object> facts;
  facts.clear();
  error_hooks.assert_error_fact = [](int32_t, kel_object exception, kel_object context) {
    facts.push_back(exception);
    facts.push_back(context);
  };
  a_set_handler(TYPE_ERROR_SYMBOL, Y("MY-HANDLER"));
  // Turning printing off silences the text alone: the handler is still called and the error fact
  // is still asserted.
  print_errors = 0;
  assert_errors = 1;
  int code = under_default([] { a_error(TYPE_ERROR_SYMBOL, "quiet"); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err_text(), "");
  ASSERT_EQ(FakeHandlers::calls.size(), 1u);
  const std::vector<kel_object>& call = FakeHandlers::calls[0];
  ASSERT_EQ(call.size(), 9u);
  EXPECT_EQ(call[0], Y("MY-HANDLER"));
  EXPECT_EQ(call[1], TYPE_ERROR_SYMBOL);
  EXPECT_EQ(call[2], Y("TOP-LEVEL"));
  // The context printed below has -1 as its fifth value, index 4. In the recorded call the
  // function name and the exception come first, which moves it to index 6.
  EXPECT_EQ(call[6], I(-1));
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0], TYPE_ERROR_SYMBOL);
  char text[80];
  print_form(facts[1], 1, text, sizeof text);
  EXPECT_STREQ(text, "(TOP-LEVEL NIL NIL NIL -1 0 0)");
}

TEST_F(ExTest, HandlersAndCerror) {
  FakeHandlers::install();
  a_set_handler(VALUE_ERROR_SYMBOL, Y("H"));
  FakeHandlers::result = T_SYMBOL;
  // No restart frame is needed around these calls, since a_cerror returns to its caller. Its
  // result follows the handler: true for T, false for NIL, and false when no handler ran.
  EXPECT_TRUE(a_cerror(VALUE_ERROR_SYMBOL, "c1"));
  FakeHandlers::result = NIL_SYMBOL;
  EXPECT_FALSE(a_cerror(VALUE_ERROR_SYMBOL, "c2"));
  EXPECT_FALSE(a_cerror(nullptr, "no handler"));
  // Still two: the error without an exception name found no handler to call.
  EXPECT_EQ(FakeHandlers::calls.size(), 2u);
  EXPECT_EQ(error_info->exception, nullptr);  // the snapshot before CERROR is back
  clear_output();
  a_print_error_info(nullptr);
  EXPECT_EQ(err_text(), "TELVOR is not currently in an error context.\n");

  // A disabled handler is not called; the global handler runs instead.
  EXPECT_EQ(a_set_handler_status(VALUE_ERROR_SYMBOL, 0), 1);
  // The status setter above returns the previous status, 1 here and 0 when the handler is enabled
  // again further down.
  a_set_global_handler(Y("G"));
  a_cerror(VALUE_ERROR_SYMBOL, "c3");
  EXPECT_EQ(FakeHandlers::calls.back()[0], Y("G"));
  // Takes the global handler away again, so that the steps below concern H alone.
  a_set_global_handler(NIL_SYMBOL);

  // A handler of seven parameters is not called.
  EXPECT_EQ(a_set_handler_status(VALUE_ERROR_SYMBOL, 1), 0);
  FakeHandlers::params = 7;
  clear_output();
  // Calls from the earlier steps are still recorded, so the check is that the count does not grow.
  size_t before = FakeHandlers::calls.size();
  under_default([] { a_error(VALUE_ERROR_SYMBOL, "e"); });
  EXPECT_EQ(FakeHandlers::calls.size(), before);
  EXPECT_NE(err_text().find(";;; WARNING: The handler H must have exactly 8 parameters.\n"), std::string::npos);
  EXPECT_NE(err_text().find(";;; WARNING: Handler H not being called on exception VALUE-ERROR.\n"),
            std::string::npos);
  // Without a registry entry.
  error_hooks.find_function = nullptr;
  clear_output();
  a_cerror(VALUE_ERROR_SYMBOL, "e");
  EXPECT_NE(err_text().find("There is no function declaration for exception handler: H."), std::string::npos);
}

TEST_F(ExTest, ExceptionTable) {
  // The standard exceptions, newest first.
  std::vector<std::string> names;
  // New entries go to the head of the list, so the first name is the one added last.
  for (EXCEPTION_ENTRY* e = exception_list; e != nullptr; e = e->next) names.push_back(e->name->u.s);
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names.front(), "STREAM-ERROR");
  EXPECT_EQ(names[6], "SIGNAL-ERROR");
  EXPECT_EQ(names[7], "MEMORY-ERROR");
  EXPECT_EQ(names[8], "CONTINUE-ERROR");
  EXPECT_EQ(names.back(), "INTERNAL-ERROR");
  EXPECT_EQ(a_get_handler(SIGNAL_ERROR_SYMBOL), Y("SIGNAL-HANDLER"));
  EXPECT_EQ(a_get_handler(TYPE_ERROR_SYMBOL), NIL_SYMBOL);

  // Refusing to delete this entry gives a warning and a 0 result, not an error that unwinds.
  EXPECT_EQ(a_delete_exception(DEFAULT_ERROR_SYMBOL), 0);
  EXPECT_EQ(err_text(), ";;; WARNING: The exception DEFAULT-ERROR cannot be deleted or modified\n");
  // Must come before the table below, whose first row expects MINE to exist already. The third
  // argument is the handler status, read back on the next line.
  a_add_exception(Y("MINE"), NIL_SYMBOL, 0);
  EXPECT_EQ(a_get_handler_status(Y("MINE")), 0);
  clear_output();
  // The lambdas capture nothing, so they convert to plain function pointers.
  struct {
    void (*call)();
    const char* message;
  } errors[] = {
      {[] { a_add_exception(Y("MINE"), NIL_SYMBOL, 1); }, "Exception MINE already exsits.  Duplicates not allowed."},
      {[] { a_add_exception(S("s"), NIL_SYMBOL, 1); }, "Exception name must be a symbol."},
      {[] { a_add_exception(Y("OTHER"), I(1), 1); }, "Handler must be a symbol."},
      {[] { a_delete_exception(I(1)); }, "Non-symbol name passed to a_delete_exception"},
      {[] { a_get_handler(Y("NONE")); }, "No exception with name: NONE"},
      {[] { a_set_handler(TYPE_ERROR_SYMBOL, S("h")); }, "Handler must be a symbol."},
      {[] { a_set_global_handler(I(2)); }, "Handler must be a symbol."},
      {[] { find_exception(I(2)); }, "Exception name 2 is not a symbol."},
  };
  for (auto& c : errors) {
    clear_output();
    // Each call gets a frame of its own, so one row's error does not end the loop.
    EXPECT_EQ(under_default(c.call), 1) << c.message;
    EXPECT_EQ(err_text().rfind(std::string(";;; ERROR: ") + c.message + "\n", 0), 0u) << err_text();
  }
  EXPECT_EQ(a_delete_exception(Y("MINE")), 1);
  // Deleting a name that is no longer in the table just returns 0.
  EXPECT_EQ(a_delete_exception(Y("MINE")), 0);
  // These setters return the old value, so the expected results also show the starting modes:
  // continuous off, printing on, asserting off.
  EXPECT_EQ(a_set_continuous(1), 0);
  EXPECT_EQ(a_get_continuous(), 1);
  EXPECT_EQ(a_set_print_errors(0), 1);
  EXPECT_EQ(a_set_assert_errors(1), 0);
}

TEST_F(ExTest, MessageBoxWithoutConsole) {
  set_console_mode(0);
  // Must exist before the first message, as it answers and records the boxes that replace the
  // console output.
  win::RecordingResponder boxes;
  under_default([] { a_error(nullptr, "boxed %A %s %lx", {S("v"), "t", 255L}); });
  a_warning("warned %d", {3});
  // One box for the error and one for the warning; the box text carries no ";;; ERROR: " prefix.
  ASSERT_EQ(boxes.calls().size(), 2u);
  // The engine's own formatter, with the values printed.
  EXPECT_EQ(boxes.calls()[0].text, "boxed \"v\" t ff");
  EXPECT_EQ(boxes.calls()[0].caption, "TELVOR Warning");
  EXPECT_EQ(boxes.calls()[1].text, "warned 3");
  std::string long_text(3000, 'x');
  a_warning("%s", {long_text.c_str()});
  // The 3000 characters are cut to 2047.
  EXPECT_EQ(boxes.calls()[2].text.size(), 2047u);
  // With no console and this flag set, a warning opens no box, so the count stays at three. The
  // flag is global and is put back at once.
  drop_warnings_without_console = 1;
  a_warning("dropped");
  drop_warnings_without_console = 0;
  EXPECT_EQ(boxes.calls().size(), 3u);
}

TEST_F(ExTest, NoRestartFrameEndsTheProgram) {
  // The statement runs in a child process, so neither the console mode it sets nor the exit
  // affects this one. With no frame to unwind to, the program must end with code 5; the empty
  // pattern accepts whatever is written to stderr.
  EXPECT_EXIT(
      {
        set_console_mode(0);
        a_error(nullptr, "nowhere");
      },
      ::testing::ExitedWithCode(5), "");
}

}  // namespace
