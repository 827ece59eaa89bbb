// VERSION and CM, the deployment and editor stubs, and the Ada bridge.
#include <cstring>
#include <string>

#include "core/adaint.h"
#include "core/funs.h"
#include "core/noedit.h"
#include "core/nodep.h"
#include "session_fixture.h"

namespace {

class StubsTest : public SessionTest {};

TEST_F(StubsTest, VersionPrintsTheVersionLineOnDebugIo) {
  eval("(version)");
  EXPECT_EQ(output(), "TELVOR/Windows Commercial version 2.5\n");
}

TEST_F(StubsTest, CmPrintsTheReleaseMarkAndTheComponentNumbers) {
  eval("(cm)");
  EXPECT_EQ(output(),
            "TELVOR/Windows Commercial version 2.5 R0\n"
            " Bug Tracking: 2.5.75\n"
            " Kernel: 54\n"
            " Atelion: 13\n");
}

TEST_F(StubsTest, TheNoticesFollowTheValueOfDebugIo) {
  STREAM* s = open_string_stream(nullptr, "w");
  // The cell is shared by the whole engine, so its value is kept and put back before the results
  // are checked; a failed check then leaves the stream setting intact.
  kel_object saved = *debug_io_cell;
  *debug_io_cell = stream_value(s);
  a_version();
  *debug_io_cell = saved;
  EXPECT_STREQ(string_stream_text(s), "TELVOR/Windows Commercial version 2.5\n");
  // The notice went to the string stream alone and nothing reached the console.
  EXPECT_EQ(output(), "");
  // The stream is closed only after its text has been compared.
  close_stream(s);
  *debug_io_cell = a_string_to_symbol("NOT-A-STREAM");
  // With a symbol in the cell the print fails and the error reaches the top level. Its message
  // still appears on the console although the cell holds no stream.
  EXPECT_EQ(eval("(version)"), "<error>");
  *debug_io_cell = saved;
  EXPECT_NE(output().find("PRINTF not passed a valid stream: NOT-A-STREAM"), std::string::npos) << output();
}

const char kDeploymentNotice[] =
    "\nTo deploy an application, you must first build (via BILDOR) a development"
    "\nAtelion which contains the deployment compiler and only those TELVOR features"
    "\nyou desire in your deployed application.  Please see the chapter on"
    "\nDeployment in \"TELVOR in the DOS Environment\" of the Reference Manual.\n\n";

TEST_F(StubsTest, DeploymentStubsPrintTheNoticeAndAnswerFalse) {
  HostCell args[2] = {cell_of_text("app.exe"), 0};
  EXPECT_EQ(generate_builtin.function(args, 1), 0);
  EXPECT_EQ(output(), kDeploymentNotice);
  // Without this the second comparison would see both notices, since output() gathers everything
  // since the test began.
  clear_output();
  HostCell options[2] = {cell_of_value(a_string_to_symbol(":X")), cell_of_value(intern_integer(1))};
  EXPECT_EQ(set_generate_options_builtin.function(options, 2), 0);
  EXPECT_EQ(output(), kDeploymentNotice);
  EXPECT_EQ(generate_flag_hook(), 1);
  EXPECT_TRUE(generate_builtin.flags & kFnParser);
  EXPECT_STREQ(set_generate_options_builtin.spec, "FEATURE 101100a VALUE 101100a ");
}

TEST_F(StubsTest, EditorStubsSayTheEditorIsUnavailable) {
  HostCell args[1] = {cell_of_text("")};
  for (const BUILTIN_DEF* row : {&edit_builtin, &emacs_builtin}) {
    clear_output();
    EXPECT_EQ(row->function(args, 1), 0) << row->name;
    EXPECT_EQ(output(), "\nThe editor is unavailable.\n") << row->name;
    // Both names lead to the same host function, so the two rows differ only in how they are
    // called.
    EXPECT_STREQ(row->entry_point, "a_edit");
    EXPECT_TRUE(row->flags & kFnUserInterface);
  }
  EXPECT_STREQ(edit_builtin.spec, "FILE 001100s \"\" ");
  clear_output();
  EXPECT_EQ(editor_start(), 0);
  EXPECT_EQ(editor_buffer_count(), 0);
  EXPECT_EQ(editor_exit(), 0);
  // Three calls but a single notice: not every entry announces itself, though all of them answer
  // 0.
  EXPECT_EQ(output(), "\nThe editor is unavailable.\n");
  clear_output();
  // Each call prints the same line, so the order in which the two operands are evaluated does not
  // affect the text.
  EXPECT_EQ(editor_load_file() + editor_save_file(), 0);
  EXPECT_EQ(output(), "\nEditor is unavailble.\n\nEditor is unavailble.\n");
}

// ---------------------------------------------------------------- Ada bridge

TEST_F(StubsTest, AdaConvertersPassValuesThroughAndRefuseTexts) {
  kel_object i = intern_integer(-7), f = intern_float(2.5), p = intern_external_pointer(&i);
  EXPECT_EQ(ada_integer_argument(i), -7);
  EXPECT_EQ(ada_float_argument(f), 2.5);
  EXPECT_EQ(*ada_float_reference_argument(f), 2.5);
  EXPECT_EQ(ada_boolean_argument(NIL_SYMBOL), 0);
  EXPECT_EQ(ada_boolean_argument(T_SYMBOL), 1);
  // The converter hands over the KEL object itself, not the address stored in it.
  EXPECT_EQ(ada_pointer_argument(p), p);
  EXPECT_EQ(ada_object_argument(f), f);
  EXPECT_EQ(ada_integer_result(9), 9);
  EXPECT_EQ(ada_float_result(1.5), 1.5);
  // A boolean result is passed on unchanged: 3 stays 3 and is not reduced to 1.
  EXPECT_EQ(ada_boolean_result(3), 3);
  EXPECT_EQ(ada_pointer_result(&i), &i);
  EXPECT_EQ(ada_object_result(i), i);
  EXPECT_EQ(ada_float_by_reference(), 0);
  ada_init();
  ada_enter();
  ada_leave();
  // A plain evaluation shows that the engine still works after the init, enter and leave calls.
  EXPECT_EQ(eval("(progn 1)"), "1");
}

// The host functions below record their calls here, so a test can tell a refusal before the call
// from one after it.
int ada_calls = 0;
int32_t last_count = 0;
double last_double = 0;

HostCell ada_text_param(const HostCell*, int32_t) {
  ++ada_calls;
  return 0;
}
HostCell ada_symbol_result(const HostCell*, int32_t) {
  ++ada_calls;
  return cell_of_text("SYM");
}
// The double fills cells 0 and 1, which is why the integer is read from cell 2.
HostCell ada_float_param(const HostCell* args, int32_t count) {
  ++ada_calls;
  last_count = count;
  last_double = double_of_cell(args[0]);
  return cell_of_int(static_cast<int32_t>(int_of_cell(args[2])));
}

class AdaTest : public StubsTest {
 protected:
  // The base set-up comes first because it starts the engine in which the functions are defined.
  // The static flag keeps the definitions to one round per program.
  static void SetUpTestSuite() {
    StubsTest::SetUpTestSuite();
    static bool registered = false;
    if (registered) return;
    registered = true;
    def_user_fun("ADA-TEXT", "ada_text", ":VOID", ":ALSYS", "", "", ada_text_param, "X 101100s ", 0, 0, 0, 0, 0, 0,
                 0);
    def_user_fun("ADA-SYM", "ada_sym", ":SYMBOL", ":VERDIX", "", "", ada_symbol_result, "", 0, 0, 0, 0, 0, 0, 0);
    def_user_fun("ADA-FLOAT", "ada_float", ":INTEGER", ":DEC-ADA", "", "", ada_float_param,
                 "X 101100f N 101100i ", 0, 0, 0, 0, 0, 0, 0);
  }
};

TEST_F(AdaTest, ATextArgumentIsRefusedBeforeTheFunctionRuns) {
  ada_calls = 0;
  EXPECT_EQ(eval("(ada-text \"x\")"), "<error>");
  EXPECT_NE(output().find("Strings cannot be passed from TELVOR to Ada.  Use :kel-object."), std::string::npos)
      << output();
  // The counter is still 0, so the argument was refused before control passed to the host
  // function.
  EXPECT_EQ(ada_calls, 0);
}

TEST_F(AdaTest, ATextResultIsRefusedAfterTheFunctionReturns) {
  ada_calls = 0;
  EXPECT_EQ(eval("(ada-sym)"), "<error>");
  EXPECT_NE(output().find("Strings cannot be returned from Ada to TELVOR.  Use :kel-object."), std::string::npos)
      << output();
  // Here the function did run once; only the conversion of its text result failed.
  EXPECT_EQ(ada_calls, 1);
}

TEST_F(AdaTest, AFloatArgumentTakesTwoCells) {
  ada_calls = 0;
  EXPECT_EQ(eval("(ada-float 2 41)"), "41");
  EXPECT_EQ(ada_calls, 1);
  // Two arguments arrive as three cells: two for X and one for N. The integer 2 was converted for
  // the float parameter and is read back as 2.0.
  EXPECT_EQ(last_count, 3);
  EXPECT_EQ(last_double, 2.0);
}

}  // namespace
