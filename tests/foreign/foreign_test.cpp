// What the transcripts cannot show of the foreign interfaces: module
// usage counts behind DLL-LOCATE and DLL-FREE, a freed buffer handed to a
// procedure, the dialog handler of a nested dialog, and windows whose KEL
// function CLEAR has ended.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/windows.h"
#include "tests/foreign/foreign_fixture.h"

namespace {

const std::string library = KELTEST_LIBRARY;

class ForeignInterfaces : public ForeignTest {};

TEST_F(ForeignInterfaces, LocatingHoldsOneModuleReferenceUntilFreed) {
  // The probe holds a reference of its own, so the module stays loaded and its count can still be
  // read after DLL-FREE. Every later count is measured against this base.
  HINSTANCE probe = LoadLibrary(library.c_str());
  // LoadLibrary reports failure with a value below 32, not only with 0.
  ASSERT_GE(probe, 32);
  int base = GetModuleUsage(probe);
  eval("(defglobal ?*add* = (dll-locate \"" + library + "\" \"kt_add\" \"JJJ\"))");
  EXPECT_EQ(GetModuleUsage(probe), base + 1);
  // A procedure that is not there, and too many codes, leave the count alone.
  EXPECT_EQ(eval("(dll-locate \"" + library + "\" \"no_such\" \"J\")"), "NIL");
  EXPECT_EQ(eval("(dll-locate \"" + library + "\" \"kt_add\" \"JJJJJJJJJJJJJJJJJJ\")"), "NIL");
  EXPECT_EQ(GetModuleUsage(probe), base + 1);
  EXPECT_EQ(eval("(dll-free ?*add*)"), "T");
  EXPECT_EQ(GetModuleUsage(probe), base);
  // Freeing the same handle twice must not use up the probe's reference.
  EXPECT_EQ(eval("(dll-free ?*add*)"), "NIL");
  EXPECT_EQ(GetModuleUsage(probe), base);
  FreeLibrary(probe);
}

TEST_F(ForeignInterfaces, AFreedBufferIsRefusedBeforeTheCall) {
  // The first code is the result's, the others the arguments': J for the sum, M for the buffer, J
  // for the byte count.
  eval("(defglobal ?*sum* = (dll-locate \"" + library + "\" \"kt_sum_bytes\" \"JMJ\"))");
  eval("(defglobal ?*buf* = (alloc-sized-buffer 4))");
  EXPECT_EQ(eval("(free-buffer ?*buf*)"), "T");
  clear_output();
  EXPECT_EQ(eval("(dll-call ?*sum* ?*buf* 4)"), "<error>");
  EXPECT_NE(output().find("Non buffer passed to A_GET_BUFFER_DATA"), std::string::npos) << output();
  EXPECT_EQ(eval("(get-buffer-size ?*buf*)"), "<error>");
  EXPECT_EQ(eval("(free-buffer ?*buf*)"), "<error>");
  // A freed buffer keeps its type, so this predicate alone does not show that it can be used.
  EXPECT_EQ(eval("(io-buffer-p ?*buf*)"), "T");
}

TEST_F(ForeignInterfaces, TheOuterDialogGetsItsHandlerBackAfterANestedDialog) {
  win::DialogTemplate t;
  t.name = "NEST";
  t.items.push_back({1, "button", "OK", BS_DEFPUSHBUTTON, 0, 0, 20, 10});
  win::register_dialog_template(win::program_instance(), t);
  int calls = 0;
  // The outer handler opens the inner dialog while it is still handling 272 (WM_INITDIALOG), so
  // the responder's first call is for the inner one. That ends with 5, the outer handler prints
  // "nested 5", and the second call sends 273 (WM_COMMAND) to the outer dialog and ends it with 6.
  win::DialogResponder previous = win::set_dialog_responder([&](const win::DialogCall& call) {
    ++calls;
    if (calls == 1) {
      EndDialog(call.dialog, 5);  // the inner dialog
    } else {
      SendMessage(call.dialog, WM_COMMAND, 1000, 0);
      EndDialog(call.dialog, 6);
    }
    return true;
  });
  std::string module = "\"" + win::module_name(win::program_instance()) + "\"";
  eval("(def-kel-fun inner (?d ?m ?w ?l) (printout t \"inner \" ?m t) t)");
  eval("(def-kel-fun outer (?d ?m ?w ?l) (printout t \"outer \" ?m \" \" ?w t)"
       " (if (= ?m 272) then (printout t \"nested \" (kel-dialog-box " + module + " \"NEST\" 0 #'inner) t)) t)");
  clear_output();
  EXPECT_EQ(eval("(kel-dialog-box " + module + " \"NEST\" 0 #'outer)"), "6");
  // The responder captures the local counter by reference, so it must be taken out before the test
  // returns.
  win::set_dialog_responder(previous);
  std::string out = output();
  EXPECT_NE(out.find("inner 272"), std::string::npos) << out;
  EXPECT_NE(out.find("nested 5"), std::string::npos) << out;
  EXPECT_NE(out.find("outer 273 1000"), std::string::npos) << out;
  EXPECT_EQ(out.find("inner 273"), std::string::npos) << out;
}

TEST_F(ForeignInterfaces, ClearTakesTheKelFunctionsAwayFromWindows) {
  // Messages up to 1000 get 0 and print nothing, so only the test's own 1025 prints "called" and
  // answers 7.
  eval("(def-kel-fun wproc (?h ?m ?w ?l) (if (> ?m 1000) then (printout t \"called\" t) 7 else 0))");
  eval("(defglobal ?*win* = (dll-call (dll-locate \"USER\" \"CreateWindow\" \"HCCJJJJJHHHK\") "
       "\"KelWClass\" \"w\" 0 0 0 10 10 0 0 0 #'wproc))");
  std::string handle = eval("?*win*");
  // Adding 0 gives a plain integer that stoi can read.
  HWND hwnd = static_cast<HWND>(std::stoi(eval("(+ ?*win* 0)")));
  ASSERT_TRUE(IsWindow(hwnd)) << handle;
  EXPECT_EQ(SendMessage(hwnd, 1025, 0, 0), 7);
  eval("(clear)");
  // The call before CLEAR printed "called" too, so the old output has to go before the search
  // below.
  clear_output();
  EXPECT_EQ(SendMessage(hwnd, 1025, 0, 0), 0);
  EXPECT_EQ(output().find("called"), std::string::npos);
  DestroyWindow(hwnd);
}

TEST_F(ForeignInterfaces, TheEventPumpLeavesTheQuitMessageForTheProgram) {
  PostQuitMessage(3);
  EXPECT_EQ(eval("(empty-event-queue)"), "NIL");
  MSG m;
  // PM_REMOVE also takes the quit message off the queue, so that no later test meets it.
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3);
}

}  // namespace
