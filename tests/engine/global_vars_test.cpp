// Global variables: what DEFGLOBAL keeps in the record (serial numbers,
// print representation, reset code, reference counts), what UNDEFGLOBAL
// leaves of it, and the reset of :RESET variables.
#include <gtest/gtest.h>

#include <memory>
#include <cstdio>
#include <string>

#include "core/ex.h"
#include "core/init.h"
#include "core/io.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "library/genui.h"
#include "platform/win/msgbox.h"
#include "tests/core/session_fixture.h"

#include "core/globvar.h"
#include "core/kelobjut.h"
#include "core/nsys.h"
#include "core/seq.h"
#include "engine/global.h"

namespace {

// The helpers take symbol names in upper case while the KEL text in the tests is in lower case:
// what eval defines as ?*gv-a* is found here as *GV-A*.
class GlobalVarsTest : public SessionTest {
 protected:
  static kel_object Y(const char* t) { return a_string_to_symbol(t); }
  static kel_object I(int32_t i) { return intern_integer(i); }
  static GLOBAL_VAR* global(const char* name) { return find_global_var(Y(name)); }
  static std::string text(const kel_object v) {
    if (v == nullptr) return "<null>";
    char buffer[256];
    print_form(v, 1, buffer, sizeof buffer);
    return buffer;
  }
};

TEST_F(GlobalVarsTest, SerialNumbersFollowDefinitions) {
  ASSERT_EQ(eval("(defglobal ?*gv-a* = 1)"), "T");
  GLOBAL_VAR* a = global("*GV-A*");
  ASSERT_NE(a, nullptr);
  // Copied now, because the second definition below writes its number into the same record.
  int32_t first = a->cell.u.i;
  EXPECT_EQ(first, global_var_serial);
  ASSERT_EQ(eval("(defglobal ?*gv-a* = 2)"), "T");
  EXPECT_EQ(global("*GV-A*"), a);  // the record is kept
  EXPECT_EQ(a->cell.u.i, first + 1);
  EXPECT_EQ(a->value, I(2));

  // Completing a forward declaration takes no new number and prints nothing.
  ASSERT_EQ(eval("(defglobal ?*gv-fwd* = *unbound*)"), "T");
  GLOBAL_VAR* fwd = global("*GV-FWD*");
  int32_t declared = fwd->cell.u.i;
  // Drops what the forward declaration printed, so that the empty output at the end speaks for the
  // completing definition alone.
  clear_output();
  ASSERT_EQ(eval("(defglobal ?*gv-fwd* = 3)"), "T");
  EXPECT_EQ(fwd->cell.u.i, declared);
  EXPECT_EQ(fwd->value, I(3));
  EXPECT_EQ(output(), "");
}

TEST_F(GlobalVarsTest, PrintRepresentationAndResetCode) {
  ASSERT_EQ(eval("(defglobal ?*gv-r* = (+ 1 2) :reset)"), "T");
  GLOBAL_VAR* r = global("*GV-R*");
  ASSERT_NE(r->print_representation, nullptr);
  // A compound expression is printed on an indented line of its own, while the plain 4 below stays
  // on the line of the equals sign.
  EXPECT_STREQ(r->print_representation, "\n(DEFGLOBAL ?*GV-R* = \n    (+ 1 2) :RESET) \n");
  EXPECT_NE(r->reset_code, nullptr);
  ASSERT_EQ(eval("(defglobal ?*gv-r* = 4)"), "T");
  // A definition without :RESET drops the reset code of the earlier one, so a later reset leaves
  // the value 4 alone.
  EXPECT_EQ(r->reset_code, nullptr);
  EXPECT_STREQ(r->print_representation, "\n(DEFGLOBAL ?*GV-R* = 4) \n");

  // With conserve_memory set, a definition stores its value but keeps no text, and the text of the
  // previous definition goes too. The check that follows is an EXPECT, which does not leave the
  // test on failure, so the global flag is set back for later tests.
  conserve_memory = 1;
  EXPECT_EQ(eval("(defglobal ?*gv-r* = 5)"), "T");
  conserve_memory = 0;
  EXPECT_EQ(r->print_representation, nullptr);
  EXPECT_EQ(r->value, I(5));
}

TEST_F(GlobalVarsTest, ResetEvaluatesTheKeptExpressionsInDefinitionOrder) {
  ASSERT_EQ(eval("(defglobal ?*gv-base* = 10 :reset ?*gv-double* = (* ?*gv-base* 2) :reset ?*gv-plain* = 1)"),
            "T");
  // Zeroes all three variables, so that a value of 10 or 20 afterwards can only come from the
  // reset.
  ASSERT_EQ(eval("(progn (bind ?*gv-base* 0) (bind ?*gv-double* 0) (bind ?*gv-plain* 0))"), "0");
  reset_global_variables();
  EXPECT_EQ(global("*GV-BASE*")->value, I(10));
  // Tells the order: with the base reset first this is 10 * 2 = 20, the other way round it would
  // be 0 * 2 = 0.
  EXPECT_EQ(global("*GV-DOUBLE*")->value, I(20));
  EXPECT_EQ(global("*GV-PLAIN*")->value, I(0));

  // A sequence value survives any number of resets.
  ASSERT_EQ(eval("(defglobal ?*gv-seq* = (create$ 91 92) :reset)"), "T");
  // Kept as a pointer: the resets must leave this very object in the variable, not an equal copy.
  kel_object s = global("*GV-SEQ*")->value;
  reset_global_variables();
  reset_global_variables();
  EXPECT_EQ(global("*GV-SEQ*")->value, s);
  EXPECT_EQ(eval("?*gv-seq*"), "(91 92)");
}

TEST_F(GlobalVarsTest, StoringTheHeldSequenceAgainKeepsIt) {
  // A sequence made at the top level is not permanent: its references count.
  ASSERT_EQ(eval("(defglobal ?*gv-l* = 0)"), "T");
  ASSERT_EQ(eval("(progn (bind ?*gv-l* (create$ 71 72 73)) t)"), "T");
  kel_object s = global("*GV-L*")->value;
  ASSERT_FALSE(kel_permanent(s));
  // Only the variable holds it now.
  while (s->aux > 1) a_free_sequence(s);
  uint32_t held = s->aux;
  // The new value is the old one here. Releasing the old value before the new one is held would
  // drop the last reference and free the sequence that is being stored.
  ASSERT_EQ(eval("(defglobal ?*gv-l* = ?*gv-l*)"), "T");
  EXPECT_EQ(global("*GV-L*")->value, s);
  EXPECT_EQ(s->aux, held);
  EXPECT_EQ(eval("(length$ ?*gv-l*)"), "3");
  // The old value is given back only after the new one is made from it.
  ASSERT_EQ(eval("(progn (bind ?*gv-l* (create$ 81 82)) t)"), "T");
  // INSERT$ reads (81 82) out of the variable to build the new value, so the old sequence has to
  // live until the evaluation is over.
  ASSERT_EQ(eval("(defglobal ?*gv-l* = (insert$ 83 ?*gv-l* :end))"), "T");
  EXPECT_EQ(eval("?*gv-l*"), "(81 82 83)");
}

TEST_F(GlobalVarsTest, AFailingValueKeepsTheOldOne) {
  ASSERT_EQ(eval("(defglobal ?*gv-keep* = (create$ 1 2))"), "T");
  kel_object s = global("*GV-KEEP*")->value;
  EXPECT_EQ(eval("(defglobal ?*gv-keep* = (/ 1 0))"), "<error>");
  // The division fails before anything is stored, so the variable still holds the same object and
  // not a cleared or half-made value.
  EXPECT_EQ(global("*GV-KEEP*")->value, s);
  EXPECT_EQ(eval("?*gv-keep*"), "(1 2)");
}

TEST_F(GlobalVarsTest, UndefglobalLeavesTheRecordForWhatStillHoldsIt) {
  ASSERT_EQ(eval("(defglobal ?*gv-u* = (create$ 5 6) :reset)"), "T");
  GLOBAL_VAR* u = global("*GV-U*");
  // The referrers are put in by hand, so no rule has to be defined; the warnings below come out in
  // the order of this list.
  u->referrers = make_list_cell(Y("RULE-ONE"), make_list_cell(Y("RULE-TWO"), nullptr));
  clear_output();
  EXPECT_EQ(eval("(undefglobal '*gv-u*)"), "T");
  EXPECT_EQ(output(),
            ";;; WARNING: The rule RULE-ONE refers to the global variable *GV-U* and should be removed as well.\n"
            ";;; WARNING: The rule RULE-TWO refers to the global variable *GV-U* and should be removed as well.\n");
  EXPECT_EQ(global("*GV-U*"), nullptr);
  // The name no longer finds the record, but u may still be read: its contents are emptied while
  // the record itself stays, with its type tag, for code that kept the pointer.
  EXPECT_EQ(u->value, nullptr);
  EXPECT_EQ(u->referrers, nullptr);
  EXPECT_EQ(u->reset_code, nullptr);
  EXPECT_EQ(u->print_representation, nullptr);
  EXPECT_EQ(kel_type(&u->cell), KT_GLOBAL_VAR);
  reset_global_variables();  // a removed variable is not reset
  EXPECT_EQ(u->value, nullptr);

  // A new definition of the name takes the same record again.
  int32_t serial = global_var_serial;
  ASSERT_EQ(eval("(defglobal ?*gv-u* = 8)"), "T");
  EXPECT_EQ(global("*GV-U*"), u);
  EXPECT_EQ(u->value, I(8));
  EXPECT_EQ(u->cell.u.i, serial + 1);
}

TEST_F(GlobalVarsTest, UndefglobalAndTheBuiltinsShareOneLookup) {
  EXPECT_FALSE(a_undefglobal(Y("*STANDARD-OUTPUT*")));
  EXPECT_NE(global_var_value(Y("*STANDARD-OUTPUT*")), nullptr);
  ASSERT_EQ(eval("(defglobal ?*gv-s* = 1)"), "T");
  // The setter returns the value it replaces, here 1. Once the variable is removed, getter and
  // setter both answer null and a second removal answers false.
  EXPECT_EQ(set_global_var_value(Y("*GV-S*"), I(2)), I(1));
  EXPECT_TRUE(a_undefglobal(Y("*GV-S*")));
  EXPECT_EQ(global_var_value(Y("*GV-S*")), nullptr);
  EXPECT_EQ(set_global_var_value(Y("*GV-S*"), I(3)), nullptr);
  EXPECT_FALSE(a_undefglobal(Y("*GV-S*")));
}

TEST_F(GlobalVarsTest, CodeThatIsRunningIsNotFreedUnderIt) {
  // Reset code that redefines its own variable through LOAD.
  {
    std::FILE* f = std::fopen("gv_redefine.kel", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("(defglobal ?*gv-run* = (+ 60 6) :reset)\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(eval("(defglobal ?*gv-run* = 1)"), "T");
  // While the value is 1 the expression gives 5 without touching the file. At the first reset the
  // value is 5, so the other branch loads the file, which redefines the variable as 66, and then
  // yields 7. That 7 must be discarded, and the code being run must outlive its replacement.
  ASSERT_EQ(eval("(defglobal ?*gv-run* = (progn (if (eq ?*gv-run* 1) then 5 else (load \"gv_redefine.kel\") 7)) :reset)"),
            "T");
  GLOBAL_VAR* g = global("*GV-RUN*");
  EXPECT_EQ(g->value, I(5));
  reset_global_variables();
  EXPECT_EQ(g->value, I(66));  // the definition made while it ran stays
  ASSERT_NE(g->reset_code, nullptr);
  // Now the reset code is the loaded (+ 60 6), which gives 66 again without a LOAD.
  reset_global_variables();
  EXPECT_EQ(g->value, I(66));

  // A KEL function redefined through LOAD while it runs finishes its own code.
  {
    std::FILE* f = std::fopen("gv_refun.kel", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("(def-kel-fun gv-self () (+ 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15))\n", f);
    std::fclose(f);
  }
  // The first call replaces the function and still ends with 100 + 1 = 101 from its old body; the
  // second runs the loaded body, the sum of 1 to 15, which is 120.
  ASSERT_EQ(eval("(def-kel-fun gv-self () (load \"gv_refun.kel\") (+ 100 1))"), "T");
  EXPECT_EQ(eval("(gv-self)"), "101");
  EXPECT_EQ(eval("(gv-self)"), "120");
  std::remove("gv_redefine.kel");
  std::remove("gv_refun.kel");
}

}  // namespace
