// The development environment on the headless window layer: start-up, the
// command window and its output list, the console, the recovery loop and
// the UI hooks. Each case runs in a process of its own (the engine starts
// once per process); the person at the screen is a win::TestDriver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/loop.h"
#include "engine/run.h"
#include "ide/ide.h"
#include "ide/repository.h"
#include "ide/util/ideutil.h"
#include "platform/win/module.h"
#include "platform/win/testdriver.h"
#include "tests/ide/ide_fixture.h"

namespace {

// Pins down the state the other cases start from: an open but unnamed application, the focus in
// the command edit, and trace output held back although facts and schemata are traced.
TEST_F(Ide, StartUpMakesTheFrameTheCommandWindowAndTheConsole) {
  EXPECT_TRUE(IsWindow(ide_windows.frame));
  EXPECT_EQ(win::window_text(ide_windows.frame), "TELVOR - (Untitled)");
  EXPECT_EQ(win::window_text(ide_windows.command_window), "Command =>");
  EXPECT_EQ(GetFocus(), edit());
  EXPECT_EQ(win::window_text(ide_windows.status_window), "Ready");
  EXPECT_EQ(app_open, 1);
  EXPECT_EQ(app_named, 0);
  EXPECT_EQ(current_export_file, "default.kel");
  // Facts and schemata are traced from the start, so browsers follow them.
  EXPECT_EQ(trace_facts, 1);
  EXPECT_EQ(trace_schemata_switch, 1);
  EXPECT_EQ(display_messages, 0);
}

// The steps queued with then run while ide_message_loop is pumping messages, so the checks on the
// output have to wait until it returns. The last step posts the quit, whose code 7 becomes the
// loop's result.
TEST_F(Ide, ATypedCommandRunsOnceCompleteAndTheLoopSurvivesAnError) {
  driver.then([this] {
    driver.type("(+ 1");
    EXPECT_EQ(win::window_text(edit()), "(+ 1");  // not complete: it stays
    driver.type(" 2)");
  });
  // The error must not end the loop. The next step can only run if the loop recovered, and it
  // finds the edit enabled, focused and no longer busy.
  driver.then([this] { driver.type("(no-such-function 1)"); });
  driver.then([this] {
    EXPECT_TRUE(IsWindowEnabled(edit()));  // the recovery loop enabled it again
    EXPECT_EQ(GetFocus(), edit());
    EXPECT_EQ(ide_busy, 0);
    driver.type("(printout t \"a\" t \"b\") (* 6 7)");
  });
  driver.then([] { PostQuitMessage(7); });
  EXPECT_EQ(ide_message_loop(), 7);
  std::vector<std::string> lines = output();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "(+ 1 2)");
  EXPECT_EQ(lines[1], "3");
  EXPECT_EQ(lines[2], "(no-such-function 1)");
  EXPECT_EQ(lines[3], ";;; ERROR: Missing function declaration for NO-SUCH-FUNCTION.");
  // The first form is complete, and so evaluated, as soon as its ")" is typed.
  auto echo = std::find(lines.begin(), lines.end(), "(printout t \"a\" t \"b\")");
  ASSERT_NE(echo, lines.end());
  // "b" is printed without a line end, so the value T of printout follows on the same line. The
  // second form is typed after the first has run and keeps its leading space. The empty last entry
  // is the line still open for output.
  EXPECT_EQ(std::vector<std::string>(echo + 1, lines.end()), (std::vector<std::string>{"a", "bT", " (* 6 7)", "42", ""}));
  EXPECT_EQ(win::window_text(edit()), "");
}

TEST(CommandComplete, ParenthesesCountOutsideStringsAndEscapes) {
  // Text is complete once it holds a parenthesis and none is left open. An atom alone does not
  // qualify, however long. Only the balance counts and not the order, so ")(" passes. A quote
  // after a backslash does not end a string, and a parenthesis after one is not counted.
  const std::pair<const char*, bool> cases[] = {
      {"(+ 1 2)", true},       {"(+ 1", false},          {"foo", false},        {"42", false},
      {"(a \")\")", true},     {"(a \"\\\")\")", true},  {"(a \"\\\"", false},  {"(a \\)", false},
      {")(", true},            {"(a) (b", false},        {"", false},           {"(a)\r\n(b)", true},
  };
  for (const auto& [text, complete] : cases) EXPECT_EQ(command_complete_p(text) != 0, complete) << text;
}

TEST_F(Ide, TheOutputListKeeps256LinesOf132Characters) {
  HWND list = command_output_list(ide_windows.command_window);
  // The line is cut after 132 characters and the rest is dropped, not wrapped onto a second line.
  std::string wide(300, 'w');
  SendMessage(list, ide_msg::kText, 0, reinterpret_cast<LPARAM>((wide + "\r\n").c_str()));
  EXPECT_EQ(output()[0], std::string(132, 'w'));
  for (int i = 1; i <= 256; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    SendMessage(list, ide_msg::kText, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
  std::vector<std::string> lines = output();
  ASSERT_EQ(lines.size(), 256u);
  EXPECT_EQ(lines.front(), "line 2");  // the wide line and line 1 are gone
  EXPECT_EQ(lines[254], "line 256");
  EXPECT_EQ(lines.back(), "");
  // A cleared list still holds one empty line, the one that later text is added to.
  SendMessage(list, ide_msg::kClearOutput, 0, 0);
  EXPECT_EQ(output(), (std::vector<std::string>{""}));
}

// The history is a ring of 40 slots. The 41st command overwrites the first, so going back runs
// from 41 down to 2, then comes round to 41 again, and Next from there returns to 2. With all
// slots filled nothing beeps; a beep comes from an empty slot, as the next case shows.
TEST_F(Ide, TheHistoryKeepsTheLast40CommandsAndBeepsPastThem) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 41; ++i) texts.push_back("(+ " + std::to_string(i) + " 0)");
  type_and_quit(texts);
  HWND command = ide_windows.command_window;
  SendMessage(command, ide_msg::kPreviousCommand, 0, 0);
  EXPECT_EQ(win::window_text(edit()), "(+ 41 0)");
  for (int i = 0; i < 39; ++i) SendMessage(command, ide_msg::kPreviousCommand, 0, 0);
  EXPECT_EQ(win::window_text(edit()), "(+ 2 0)");  // the first command is gone
  int beeps = win::beep_count();
  SendMessage(command, ide_msg::kPreviousCommand, 0, 0);  // the slot of command 1 now holds 41
  EXPECT_EQ(win::window_text(edit()), "(+ 41 0)");
  SendMessage(command, ide_msg::kNextCommand, 0, 0);
  EXPECT_EQ(win::window_text(edit()), "(+ 2 0)");
  EXPECT_EQ(win::beep_count(), beeps);
}

// Nothing has been typed, so the slot before the current one is empty. The command window beeps
// once and leaves the edit alone.
TEST_F(Ide, PreviousCommandOnAnEmptySlotBeeps) {
  int beeps = win::beep_count();
  SendMessage(ide_windows.command_window, ide_msg::kPreviousCommand, 0, 0);
  EXPECT_EQ(win::beep_count(), beeps + 1);
  EXPECT_EQ(win::window_text(edit()), "");
}

TEST_F(Ide, AReadTakesTheLineTypedIntoTheCommandWindow) {
  // This read does not finish within its step: it waits for a line, and the following step
  // supplies that line while the evaluation is still open.
  driver.then([this] { driver.type("(read)"); });
  driver.then([this] {
    EXPECT_EQ(win::window_text(edit()), "");  // cleared and focused for the line
    EXPECT_EQ(GetFocus(), edit());
    driver.post_type("hello there\n");
  });
  // No new line is typed for the second read. It takes THERE from what the first one left behind.
  driver.then([this] { driver.type("(read)"); });  // the rest of the line is still there
  driver.then([] { PostQuitMessage(0); });
  ide_message_loop();
  std::vector<std::string> lines = output();
  auto echo = std::find(lines.begin(), lines.end(), "hello there");
  ASSERT_NE(echo, lines.end());
  EXPECT_EQ(std::vector<std::string>(echo + 1, lines.end()), (std::vector<std::string>{"HELLO", "(read)", "THERE", ""}));
}

TEST_F(Ide, TraceLinesWaitForDisplayMessagesButABreakpointStopsTheRun) {
  // The breakpoint stops the run before r fires, which leaves its activation on the agenda for the
  // second run below.
  type_and_quit({"(defrule r (a ?x) => (printout t \"fired \" ?x t))", "(trace rules)", "(assert (a 1))",
                 "(break rule r)", "(run)"});
  std::vector<std::string> lines = output();
  // With display_messages at 0 the trace lines for facts and rules are held back, while the
  // breakpoint and halt notices still appear.
  for (const auto& l : lines) EXPECT_EQ(l.find("==>"), std::string::npos) << l;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Breakpoint reached on rule R."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TELVOR Halted."), lines.end());
  SendMessage(command_output_list(ide_windows.command_window), ide_msg::kClearOutput, 0, 0);
  // From here on trace lines are shown, so the FIRE line comes before what the rule prints.
  display_messages = 1;
  win::TestDriver again;
  // Typed keys go to the window with the focus, so the command edit must have it before the next
  // step types.
  again.then([] { ide_windows.command_window && SetFocus(command_edit(ide_windows.command_window)); });
  // The run goes on with the activation that was held and does not stop at the same breakpoint
  // again.
  again.then([&again] { again.type("(run)"); });
  again.then([] { PostQuitMessage(0); });
  ide_message_loop();
  lines = output();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "(run)");
  // rfind with position 0 looks at the start of the line only, so this is a test for a prefix; the
  // number of the fact may vary.
  EXPECT_EQ(lines[1].rfind("FIRE    1: 0 R f-", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "fired 1");
}

TEST_F(Ide, TheBrowserUpdateSwitchFollowsFactAndSchemaTracing) {
  // Untracing facts also turns browser updates off, so the second query gives NIL. Setting the
  // switch answers NIL both without and with fact tracing, so it takes a query afterwards to see
  // the result, which is T once facts are traced again.
  type_and_quit({"(get-browser-update)", "(untrace facts)", "(get-browser-update)", "(set-browser-update t)",
                 "(trace facts)", "(set-browser-update t)", "(get-browser-update)", "(set-runtime-io-window 5)",
                 "(get-runtime-io-window)", "(set-more-mode t)", "(get-more-mode)"});
  std::vector<std::string> values;
  std::vector<std::string> lines = output();
  // The output alternates between the echoed command and its value, so the values are at the odd
  // places.
  for (size_t i = 1; i < lines.size(); i += 2) values.push_back(lines[i]);
  // The last four show settings that do not stick: the window number 5 is returned by the call
  // that sets it, but the query gives NIL, and more mode stays NIL as well.
  EXPECT_EQ(values, (std::vector<std::string>{"T", "T", "NIL", "NIL", "T", "NIL", "T", "5", "NIL", "NIL", "NIL"}));
}

// An MDI child that keeps what the fact broadcasts bring.
std::vector<std::string> broadcasts;
LRESULT listening_child(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The text is copied while the message is being handled, so the test does not depend on the
  // sender's block afterwards.
  if (msg == ide_msg::kFactChange) broadcasts.push_back(reinterpret_cast<const char*>(lp));
  return DefMDIChildProc(hwnd, msg, wp, lp);
}

TEST_F(Ide, AFactLongerThanTheBroadcastBlockIsCutToFit) {
  WNDCLASS wc;
  wc.lpfnWndProc = listening_child;
  wc.lpszClassName = "TestListener";
  RegisterClass(&wc);
  // Fact changes are broadcast to the MDI children, so the listener has to be one of them. It is
  // created before the facts are asserted, or it would miss them.
  HWND listener = create_mdi_child("Listener", "TestListener", 0);
  ASSERT_NE(listener, 0);
  // Puts the focus back on the command edit, in case the new child took it, since the commands
  // below are typed there.
  SetFocus(edit());
  std::string long_text(5000, 'x');
  type_and_quit({"(assert (short 1))", "(assert (long \"" + long_text + "\"))"});
  ASSERT_EQ(broadcasts.size(), 2u);
  EXPECT_EQ(broadcasts[0], "f-0 (SHORT 1)");
  // 1023 characters and the terminator fill 1024 bytes. The first 11 are the fact number and the
  // head up to the opening quote, which leaves room for 1012 of the 5000 letters; the closing
  // quote and parentheses are lost.
  EXPECT_EQ(broadcasts[1].size(), 1023u);
  EXPECT_EQ(broadcasts[1].rfind("f-1 (LONG \"xxx", 0), 0u) << broadcasts[1].substr(0, 20);
}

TEST_F(Ide, ExitClosesTheFrameAndEndsTheLoop) {
  driver.then([this] { driver.type("(exit)"); });
  // No step posts a quit, so the loop can end only because the command itself closed the frame.
  EXPECT_EQ(ide_message_loop(), 0);
  EXPECT_FALSE(IsWindow(ide_windows.frame));
  EXPECT_TRUE(driver.ok());
}

TEST_F(Ide, ClearOpensANewUntitledApplicationAndSaysSo) {
  type_and_quit({"(defrule r (a) =>)", "(clear)", "(rules)"});
  std::vector<std::string> lines = output();
  ASSERT_GE(lines.size(), 1u);
  // The notice is the first line, so clearing also removed the earlier output, including the echo
  // of the defrule.
  EXPECT_EQ(lines[0], "Knowledge base has been cleared.");
  EXPECT_EQ(app_open, 1);
}

TEST(LoadTracking, NestedLoadsAssignConstructsToTheInnerFileAndAnErrorRestores) {
  current_export_file = "default.kel";
  // The directory is stripped: constructs are assigned to the bare file name.
  ui_loading_file_ide("dir/a.kel");
  EXPECT_EQ(current_export_file, "a.kel");
  ui_loading_file_ide("dir/b.kel");
  EXPECT_EQ(current_export_file, "b.kel");
  ui_finished_loading_file_ide("dir/b.kel");
  // Finishing an inner load goes back to the file that loaded it, but finishing the outermost
  // keeps its own name instead of the one from before the load.
  EXPECT_EQ(current_export_file, "a.kel");
  ui_finished_loading_file_ide("dir/a.kel");
  EXPECT_EQ(current_export_file, "a.kel");
  // An error inside the nested load: the name before the outermost load comes back.
  current_export_file = "mine.kel";
  ui_loading_file_ide("a.kel");
  ui_loading_file_ide("b.kel");
  // Neither load is finished here. The reset goes back past both to "mine.kel", where finishing
  // them in turn would have ended at "a.kel".
  load_nesting_reset();
  EXPECT_EQ(current_export_file, "mine.kel");
  EXPECT_EQ(load_nesting_depth(), 0);
  // Thirteen nested loads: the thirteenth changes nothing, the others restore in order.
  for (int i = 1; i <= 13; ++i) ui_loading_file_ide(("f" + std::to_string(i) + ".kel").c_str());
  // Twelve levels are recorded. The thirteenth load leaves the name alone, and so its end must not
  // take a level off either.
  EXPECT_EQ(current_export_file, "f12.kel");
  ui_finished_loading_file_ide("f13.kel");
  EXPECT_EQ(current_export_file, "f12.kel");
  // Unwinds one level at a time: the end of f12 brings back f11, and so on down to f1, which stays
  // current after its own end.
  for (int i = 12; i >= 2; --i) {
    ui_finished_loading_file_ide(("f" + std::to_string(i) + ".kel").c_str());
    EXPECT_EQ(current_export_file, "f" + std::to_string(i - 1) + ".kel");
  }
  ui_finished_loading_file_ide("f1.kel");
  EXPECT_EQ(current_export_file, "f1.kel");
}

}  // namespace

// ---------------------------------------------------------------- the frame's menu

TEST_F(Ide, TheFrameCarriesTheMenuAndRunStepAndAbortWorkFromIt) {
  HMENU menu = GetMenu(ide_windows.frame);
  ASSERT_NE(menu, 0);
  EXPECT_EQ(GetMenuItemCount(menu), 7);
  // Item 35 is Status Bar, checked from the start because the bar is shown.
  EXPECT_EQ(GetMenuState(menu, 35, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  driver.then([this] { driver.type("(defrule r (go ?n) =>)"); });
  // Three facts match the rule and give three activations: Step fires one, F3 runs the remaining
  // two, and the next Step finds none.
  driver.then([this] { driver.type("(assert (go 1) (go 2) (go 3))"); });
  driver.then([this] { driver.menu(ide_windows.frame, 17); });  // Step
  driver.then([this] { driver.key(VK_F3); });                    // Run through its accelerator
  driver.then([this] { driver.menu(ide_windows.frame, 17); });  // Step on an empty agenda
  // An abort with nothing running still reports that processing was halted, and must not leave the
  // environment marked busy.
  driver.then([this] { driver.menu(ide_windows.frame, 18); });  // Abort while idle
  driver.then([] {
    EXPECT_EQ(ide_busy, 0);
    PostQuitMessage(0);
  });
  ide_message_loop();
  // The driver collects failures of its own while the loop runs. The first is printed, and the
  // check for an empty list keeps the index valid.
  EXPECT_TRUE(driver.ok()) << (driver.failures().empty() ? "" : driver.failures()[0]);
  std::vector<std::string> lines = output();
  std::vector<std::string> counts;
  for (auto& l : lines)
    if (l.find("Rule(s) fired") != std::string::npos) counts.push_back(l);
  EXPECT_EQ(counts, (std::vector<std::string>{"1 Rule(s) fired", "2 Rule(s) fired", "0 Rule(s) fired"}));
  EXPECT_NE(std::find(lines.begin(), lines.end(), ";;; ERROR: Processing halted by the user."), lines.end());
}

TEST_F(Ide, TheTraceDialogTiesUpdateBrowsersToFactsAndSchemas) {
  // Set by the handler. Without it, a dialog that did not open would skip the checks inside and
  // still let the case get that far.
  bool seen = false;
  driver.on_dialog("TraceBox", [&](win::Dialog& d) {
    seen = true;
    EXPECT_TRUE(d.checked(401));
    EXPECT_TRUE(d.enabled(405));
    EXPECT_TRUE(d.checked(405));
    // Schemata are still traced at this point, so browser updates need both switches: losing one
    // is enough to clear and disable the box.
    d.click(401);  // facts off: Update Browsers is cleared and disabled
    EXPECT_FALSE(d.checked(405));
    EXPECT_FALSE(d.enabled(405));
    d.click(402);  // rules on
    d.click(404);  // display messages on
    d.ok();
  });
  driver.menu(ide_windows.frame, 25);
  // The menu call returns after the dialog has closed, so the switches can be read directly.
  EXPECT_TRUE(seen);
  EXPECT_EQ(trace_facts, 0);
  EXPECT_EQ(trace_rules, 1);
  EXPECT_EQ(trace_schemata_switch, 1);
  EXPECT_EQ(display_messages, 1);
  EXPECT_EQ(update_browsers, 0);
}

TEST_F(Ide, MenuHelpAndTheStatusBar) {
  HMENU menu = GetMenu(ide_windows.frame);
  // F1 on an item opens its help topic and does not carry the command out.
  win::set_key_state(VK_F1, true);
  // The item is chosen while F1 is held down. The key is released before the messages are pumped,
  // so it does not affect what comes later.
  win::user_menu(ide_windows.frame, 14, true);
  win::set_key_state(VK_F1, false);
  driver.pump();
  EXPECT_EQ(help_mode, 0);
  // The output list still holds its one empty line, so item 14 was not carried out.
  EXPECT_EQ(output(), std::vector<std::string>{""});
  std::vector<std::string> calls = win::help_calls();
  ASSERT_FALSE(calls.empty());
  // The last field is the id of the menu item, which serves as the help topic.
  EXPECT_EQ(calls.back(), "telvor.hlp|1|14");
  // Choosing Status Bar hides it and unchecks the item; again shows it.
  driver.menu(ide_windows.frame, 35);
  // The check mark and the bar have to change together, or the menu would misstate what is on the
  // screen.
  EXPECT_EQ(GetMenuState(menu, 35, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_FALSE(IsWindowVisible(ide_windows.status_window));
  driver.menu(ide_windows.frame, 35);
  EXPECT_TRUE(IsWindowVisible(ide_windows.status_window));
}

TEST_F(Ide, SavingAnUntitledApplicationAsksForANameAndCancelStopsNew) {
  std::string base = work_ + "/SAVED";
  // Files left by an earlier run would bring up the question about overwriting, which this case
  // has no answer for.
  std::remove((base + ".app").c_str());
  std::remove((base + ".apk").c_str());
  // Stored directly in the repository, without the engine. That is enough to mark the application
  // as modified and make New ask.
  ASSERT_EQ(repository_store_construct("r", "(defrule r =>)", 1, 1), 0);
  // New asks; Yes opens Save As; cancelling it cancels New.
  driver.answer_boxes({IDYES});
  // Yes has already been answered, so cancelling here has to stop New as well; going on would lose
  // the rule.
  driver.on_dialog("SaveAs", [](win::Dialog& d) { d.cancel(); });
  driver.menu(ide_windows.frame, 1);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Save changes to application\n(Untitled)\nbefore clearing?");
  EXPECT_EQ(repository_modified_p(), 1);  // nothing was cleared
  // Save: the name typed is saved under, and the application is named.
  driver.on_dialog("SaveAs", [&](win::Dialog& d) {
    d.set_text(400, base + ".app");
    d.ok();
  });
  // The application has no name yet, so plain Save opens the Save As dialog too.
  driver.menu(ide_windows.frame, 3);
  EXPECT_EQ(app_named, 1);
  EXPECT_TRUE(file_exists((base + ".app").c_str()));
  EXPECT_TRUE(file_exists((base + ".apk").c_str()));
  char* text = nullptr;
  // Stored as "r" and found as "R": construct names are compared without regard to case. The text
  // comes back in an array that the caller deletes.
  ASSERT_EQ(repository_read_construct("R", &text, nullptr, nullptr), 0);
  EXPECT_STREQ(text, "(defrule r =>)");
  delete[] text;
  EXPECT_EQ(repository_modified_p(), 0);
}

// ---------------------------------------------------------------- mirroring and reload

TEST_F(Ide, DefinitionsAreMirroredAndAnOpenedApplicationReloadsInOrder) {
  std::string base = work_ + "/MIRROR";
  type_and_quit({"(def-kel-fun b (?x) (* ?x 2))", "(def-kel-fun a (?x) (b ?x))", "(defglobal ?*g* = (a 2))",
                 "(defrule r (go) => (printout t \"g is \" ?*g* t))"});
  char* text = nullptr;
  int16_t file = 0, type = 0;
  ASSERT_EQ(repository_read_construct("r", &text, &file, &type), 0);
  // What is stored is the construct as the engine prints it, with names in upper case, not the
  // text as it was typed.
  EXPECT_EQ(std::string(text).rfind("(DEFRULE R", 0), 0u) << text;
  delete[] text;
  EXPECT_EQ(type, kRuleType);
  int16_t default_id = 0;
  ASSERT_EQ(repository_export_file_id("default.kel", &default_id), 0);
  EXPECT_EQ(file, default_id);
  // A global is stored under its name with the stars but without the question mark.
  ASSERT_EQ(repository_read_construct("*G*", &text, nullptr, &type), 0);
  delete[] text;
  EXPECT_EQ(type, kGlobalType);
  // A redefinition keeps the export file its construct had.
  current_export_file = "other.kel";
  type_and_quit({"(defrule r (go) => (printout t \"g is \" ?*g* t))"});
  ASSERT_EQ(repository_read_construct("r", &text, &file, nullptr), 0);
  delete[] text;
  // The new text was entered while "other.kel" was current, yet the file id is still that of
  // default.kel.
  EXPECT_EQ(file, default_id);
  // Saved, cleared and opened again: b is called by a before its own text
  // comes, and the global's value needs both.
  ASSERT_EQ(repository_close(1, base.c_str()), 0);
  // The repository calls take the path without an extension, while open_application takes it with
  // ".app".
  ASSERT_EQ(repository_open(base.c_str()), 0);
  ASSERT_TRUE(open_application((base + ".app").c_str(), TRUE));
  EXPECT_EQ(win::window_text(ide_windows.frame), "TELVOR - " + base + ".app");
  SendMessage(command_output_list(ide_windows.command_window), ide_msg::kClearOutput, 0, 0);
  SetFocus(edit());
  // The results show that the bodies came back and not just the names: (a 3) calls b and gives 6,
  // and the global was computed as (a 2), which is 4.
  type_and_quit({"(a 3)", "(+ ?*g* 0)", "(assert (go))", "(run)"});
  std::vector<std::string> lines = output();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[1], "6");
  EXPECT_EQ(lines[3], "4");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "g is 4"), lines.end());
  EXPECT_EQ(repository_modified_p(), 0);  // the reload wrote nothing
  std::remove((base + ".app").c_str());
  std::remove((base + ".apk").c_str());
}

TEST_F(Ide, ExternalDataAndLongConstructsAreStoredWhole) {
  // Far longer than the 1023 characters a fact broadcast keeps; a stored construct must not be cut
  // in that way.
  std::string long_text(9000, 'y');
  type_and_quit({"(def-external-data rec (a 0 2 :16bit) (b * 4 :char))",
                 "(defrule long (z) => (printout t \"" + long_text + "\" t))"});
  char* text = nullptr;
  int16_t type = 0;
  ASSERT_EQ(repository_read_construct("rec", &text, nullptr, &type), 0);
  EXPECT_EQ(type, kExtDataType);
  EXPECT_NE(std::string(text).find("REC"), std::string::npos) << text;
  delete[] text;
  ASSERT_EQ(repository_read_construct("long", &text, nullptr, nullptr), 0);
  std::string stored = text;
  delete[] text;
  // Prints the length on failure, which shows where a cut happened without listing 9000 letters.
  EXPECT_NE(stored.find(long_text), std::string::npos) << stored.size();
  EXPECT_EQ(stored.rfind("(DEFRULE LONG", 0), 0u);
}

TEST_F(Ide, AnApplicationThatCannotOpenFallsBackToANewUntitledOne) {
  // One answer is queued for the one message expected; the count below would reveal a second.
  driver.answer_boxes({IDOK});
  EXPECT_FALSE(open_application("/nonexistent/NOAPP.app", FALSE));
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Unable to open file /nonexistent/NOAPP.app as an application.");
  EXPECT_EQ(app_open, 1);
  EXPECT_EQ(app_named, 0);
}

TEST_F(Ide, OpenFromTheMenuAsksForAFileAndBringsTheApplicationBack) {
  // The names typed below have no folder, so they are resolved in the working directory.
  ASSERT_EQ(chdir(work_.c_str()), 0);
  type_and_quit({"(defrule kept (x) => (printout t \"kept fired\" t))"});
  driver.on_dialog("SaveAs", [](win::Dialog& d) {
    d.set_text(400, "back");
    d.ok();
  });
  driver.menu(ide_windows.frame, 4);
  // The name typed as "back" gains its extension and appears in upper case in the title.
  EXPECT_EQ(win::window_text(ide_windows.frame), "TELVOR - BACK.APP");
  driver.menu(ide_windows.frame, 1);  // New: nothing changed since the save, so no question
  EXPECT_TRUE(driver.boxes().empty());
  std::vector<std::string> listed;
  driver.on_dialog("FileOpen", [&](win::Dialog& d) {
    EXPECT_EQ(d.caption(), "Open");
    listed = d.items(404);
    // The first name is refused and the dialog stays open, so the same handler can try again.
    // "BACK" is then completed with the extension.
    d.set_text(405, "nothing-here.app");
    d.ok();  // no such file: said so, and the dialog stays
    d.set_text(405, "BACK");
    d.ok();
  });
  driver.answer_boxes({IDOK});
  driver.menu(ide_windows.frame, 2);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "BACK.app"), listed.end());
  ASSERT_EQ(driver.boxes().size(), 1u) << driver.boxes().back().text;
  EXPECT_EQ(driver.boxes()[0].text, "File name or path is invalid.");
  // After Open the title carries the name as typed with a lower-case extension, where Save As
  // showed it in upper case.
  EXPECT_EQ(win::window_text(ide_windows.frame), "TELVOR - BACK.app");
  SendMessage(command_output_list(ide_windows.command_window), ide_msg::kClearOutput, 0, 0);
  SetFocus(edit());
  type_and_quit({"(assert (x))", "(run)"});
  std::vector<std::string> lines = output();
  // The rule has to fire, which shows that it was loaded into the engine and not merely listed in
  // the repository.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "kept fired"), lines.end());
  std::remove("BACK.app");
  std::remove("BACK.apk");
}

TEST_F(Ide, ExportWritesDeclarationsFirstAndKeepsTheOldFileAsBak) {
  { std::ofstream("mine.kel") << "old text\n"; }
  current_export_file = "mine.kel";
  // Typed after the export file was switched, so the three constructs belong to mine.kel.
  type_and_quit({"(def-kel-fun b (?x) (* ?x 2))", "(def-kel-fun a (?x) (b ?x))", "(defglobal ?*h* = (a 1))"});
  driver.on_dialog("Export", [](win::Dialog& d) {
    EXPECT_EQ(d.items(404), std::vector<std::string>{"MINE.KEL"});
    // Button 414, which writes the selected file, stays disabled until an entry is selected.
    EXPECT_FALSE(d.enabled(414));
    d.select(404, 0);
    EXPECT_TRUE(d.enabled(414));
    d.click(414);
  });
  driver.menu(ide_windows.frame, 6);
  std::ifstream bak("mine.bak"), in("mine.kel");
  std::string old_text((std::istreambuf_iterator<char>(bak)), {});
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(old_text, "old text\n");
  // The heads come first: the global's, then each function's without comments.
  EXPECT_EQ(text.rfind("(DEFGLOBAL ?*H* = *UNBOUND*)\n\n(DEF-KEL-FUN B \n    (?X))\n\n(DEF-KEL-FUN A \n    (?X))\n\n", 0), 0u) << text;
  // The exported file loads into a cleared knowledge base.
  SendMessage(command_output_list(ide_windows.command_window), ide_msg::kClearOutput, 0, 0);
  SetFocus(edit());
  // (a 5) calls b and gives 10. The heads at the top of the file let a body refer to a construct
  // whose own text comes later.
  type_and_quit({"(clear)", "(load \"mine.kel\")", "(a 5)"});
  std::vector<std::string> lines = output();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "10"), lines.end());
  std::remove("mine.bak");
  std::remove("mine.kel");
}

TEST_F(Ide, TheDefaultExportFileTakesOnlyAValidName) {
  driver.answer_boxes({IDOK});
  driver.on_dialog("ExportFile", [](win::Dialog& d) {
    EXPECT_EQ(d.text(401), "default.kel");
    d.set_text(401, "bad:name.kel");
    d.ok();  // refused: the dialog stays
    d.set_text(401, "rules.kel");
    d.ok();
  });
  driver.menu(ide_windows.frame, 7);
  // Exactly one box: the name with a colon was refused and the second was accepted without a
  // message.
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(current_export_file, "rules.kel");
}

// ---------------------------------------------------------------- file dialogs and export

// Names typed into Save As; the terminal's /save asks the same (terminal_test.py).
struct SaveAsCase {
  const char* typed;
  const char* box;  // empty: saved
};
// The order matters. The three refused names come first and must leave the changes unsaved; "kept"
// then saves and clears them. The third is a proper name and fails only when the file is to be
// written.
const SaveAsCase kSaveAsCases[] = {
    {"two words", "Invalid file name."},
    {"notes.txt", "File name must have '.APP' extension."},
    {"/nonexistent-folder/GONE", "Unable to save application with this name."},
    {"kept", ""},
};

TEST_F(Ide, SaveAsChecksTheNameListsFoldersAndKeepsTheChangesWhenItCannotWrite) {
  std::string folder = work_ + "/saveas";
  // Starts from an empty folder with one subfolder, so files from an earlier run cannot bring up
  // the overwrite question.
  ASSERT_EQ(system(("rm -rf " + folder + " && mkdir -p " + folder + "/sub").c_str()), 0);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  type_and_quit({"(defrule kept-rule (x) =>)"});
  for (const SaveAsCase& c : kSaveAsCases) {
    if (*c.box != '\0') driver.answer_boxes({IDOK});
    size_t before = driver.boxes().size();
    driver.on_dialog("SaveAs", [&](win::Dialog& d) {
      d.set_text(400, "");
      EXPECT_FALSE(d.enabled(IDOK));
      d.set_text(400, c.typed);
      d.ok();
      // A refusal leaves the dialog open, and without the cancel it would not end. A new box is
      // the sign of a refusal.
      if (driver.boxes().size() > before) d.cancel();  // refused: the dialog stayed
    });
    driver.menu(ide_windows.frame, 4);
    EXPECT_EQ(driver.boxes().size() == before, *c.box == '\0') << c.typed;
    if (*c.box != '\0') {
      ASSERT_FALSE(driver.boxes().empty()) << c.typed;
      EXPECT_EQ(driver.boxes().back().text, c.box);
      EXPECT_EQ(repository_modified_p(), 1);  // nothing was lost
    }
  }
  // Typed as "kept": the base name is put in upper case and a lower-case extension is added.
  EXPECT_TRUE(file_exists("KEPT.app"));
  // Saving over an application asks first; No keeps the dialog open.
  driver.answer_boxes({IDNO});
  driver.on_dialog("SaveAs", [&](win::Dialog& d) {
    d.set_text(400, "kept.app");
    d.ok();
    d.cancel();
  });
  size_t before = driver.boxes().size();
  // Sent directly instead of through the driver, because the answer is wanted: 1 for a cancelled
  // save, 0 for one that went through.
  EXPECT_EQ(SendMessage(ide_windows.frame, WM_COMMAND, 4, 0), 1);  // cancelled
  ASSERT_EQ(driver.boxes().size(), before + 1);
  EXPECT_EQ(driver.boxes().back().text, "Overwrite existing file of the same name?");
  // A file of either name is asked about too, and No leaves it alone.
  { std::ofstream("LONELY.apk") << "mine\n"; }
  driver.answer_boxes({IDNO});
  driver.on_dialog("SaveAs", [&](win::Dialog& d) {
    d.set_text(400, "lonely");
    d.ok();
    d.cancel();
  });
  EXPECT_EQ(SendMessage(ide_windows.frame, WM_COMMAND, 4, 0), 1);
  ASSERT_EQ(driver.boxes().size(), before + 2);
  EXPECT_EQ(driver.boxes().back().text, "Overwrite existing file of the same name?");
  // Only the .apk of that name exists, yet the save asks. After No neither file of the pair may be
  // written.
  EXPECT_FALSE(file_exists("LONELY.app"));
  std::ifstream lonely("LONELY.apk");
  std::string mine((std::istreambuf_iterator<char>(lonely)), {});
  EXPECT_EQ(mine, "mine\n");
  // The folder list moves into a folder; the save lands there.
  driver.on_dialog("SaveAs", [&](win::Dialog& d) {
    std::vector<std::string> folders = d.items(401);
    EXPECT_NE(std::find(folders.begin(), folders.end(), "[sub]"), folders.end());
    EXPECT_NE(std::find(folders.begin(), folders.end(), "[..]"), folders.end());
    d.select_text(401, "[sub]");
    // The double click enters the folder, and field 403 then shows its full path.
    d.double_click(401);
    EXPECT_EQ(d.text(403), folder + "/sub");
    d.set_text(400, "inner.app");
    d.ok();
  });
  driver.menu(ide_windows.frame, 4);
  EXPECT_TRUE(file_exists((folder + "/sub/INNER.app").c_str()));
  EXPECT_EQ(win::window_text(ide_windows.frame), "TELVOR - INNER.APP");
  // Save goes back to the files it came from, wherever the current folder is now.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  type_and_quit({"(defrule saved-in-sub =>)"});
  // The save goes to sub/INNER.app although the current folder is its parent, so no INNER.app may
  // turn up there.
  EXPECT_EQ(SendMessage(ide_windows.frame, WM_COMMAND, 3, 0), 0);
  EXPECT_FALSE(file_exists("INNER.app"));
  EXPECT_EQ(repository_modified_p(), 0);
  // Its folder goes: Save cannot write, says so and keeps the changes, and
  // Yes to New's question then stops New.
  ASSERT_EQ(system(("rm -rf " + folder + "/sub").c_str()), 0);
  type_and_quit({"(defrule after-the-folder-went =>)"});
  // Three boxes in this order: Save reports the failure, New asks and gets Yes, and the save that
  // Yes starts fails in the same way.
  driver.answer_boxes({IDOK, IDYES, IDOK});
  before = driver.boxes().size();
  EXPECT_NE(SendMessage(ide_windows.frame, WM_COMMAND, 3, 0), 0);
  driver.menu(ide_windows.frame, 1);
  ASSERT_EQ(driver.boxes().size(), before + 3);
  EXPECT_EQ(driver.boxes()[before].text, "Unable to save application with this name.");
  EXPECT_EQ(driver.boxes()[before + 2].text, "Unable to save application with this name.");
  EXPECT_EQ(repository_modified_p(), 1);
  char* kept = nullptr;
  // New was stopped, so the rule is still in the repository and still counts as unsaved.
  ASSERT_EQ(repository_read_construct("after-the-folder-went", &kept, nullptr, nullptr), 0);
  delete[] kept;
}

// New names for OTHER.KEL beside DEFAULT.KEL in the Export dialog; the
// terminal's /export refuses the same (terminal_test.py, RENAME_CASES).
struct RenameCase {
  const char* typed;
  const char* box;  // empty: renamed
};
// "default" is completed to default.kel, which exists, and a file's own name is refused like any
// other existing one. The accepted name comes last because each round selects OTHER.KEL, which is
// gone after it.
const RenameCase kRenameCases[] = {
    {"sub/x.kel", "Invalid file name.  You cannot specify a full path."},
    {"much-too-long.kel", "Invalid file name.  You cannot specify a full path."},
    {"default", "Can't rename an export file to an existing export file."},
    {"other.kel", "Can't rename an export file to an existing export file."},
    {"rules.kel", ""},
};

TEST_F(Ide, ExportsRenameChecksTheNewNameAndTheCurrentExportFileFollows) {
  // Entering a rule under each name puts both export files into the repository, so the list has
  // two entries.
  current_export_file = "default.kel";
  type_and_quit({"(defrule in-default =>)"});
  current_export_file = "other.kel";
  type_and_quit({"(defrule in-other =>)"});
  int boxes = 0;
  for (const RenameCase& c : kRenameCases) {
    if (*c.box != '\0') driver.answer_boxes({IDOK});
    driver.on_dialog("Export", [&](win::Dialog& d) {
      EXPECT_FALSE(d.enabled(412));
      d.select_text(404, "OTHER.KEL");
      EXPECT_TRUE(d.enabled(412));
      // The inner handler is set before the Rename button is clicked, as that click opens the
      // second dialog and runs it to its end.
      driver.on_dialog("RenameFile", [&](win::Dialog& r) {
        EXPECT_EQ(r.text(401), "OTHER.KEL");
        r.set_text(401, c.typed);
        size_t before = driver.boxes().size();
        r.ok();
        if (driver.boxes().size() > before) r.cancel();  // refused: the dialog stayed
      });
      d.click(412);
      if (*c.box == '\0') {
        // The list is shown again after the rename, with the new name in place of the old one.
        EXPECT_EQ(d.items(404), (std::vector<std::string>{"DEFAULT.KEL", "RULES.KEL"}));
        EXPECT_TRUE(d.enabled(414));  // the new name is selected
      }
      d.click(IDOK);  // the button that closes the dialog
    });
    driver.menu(ide_windows.frame, 6);
    if (*c.box != '\0') {
      // The counter goes up once for each refused name, so a round that showed two boxes or none
      // would fail here.
      ASSERT_EQ(driver.boxes().size(), static_cast<size_t>(++boxes)) << c.typed;
      EXPECT_EQ(driver.boxes().back().text, c.box);
    }
  }
  // It was "other.kel", the renamed file, so the current export file takes the new name. Otherwise
  // later constructs would go to a file that no longer exists.
  EXPECT_EQ(current_export_file, "RULES.KEL");
  int16_t id = 0;
  // An unknown export file gives -2.
  EXPECT_EQ(repository_export_file_id("other.kel", &id), -2);
  ASSERT_EQ(repository_export_file_id("rules.kel", &id), 0);
  int16_t file = 0;
  // The text is not needed, so null is passed for it. The rule must belong to the file under its
  // new name.
  ASSERT_EQ(repository_read_construct("in-other", nullptr, &file, nullptr), 0);
  EXPECT_EQ(file, id);
}

TEST_F(Ide, AConstructsExportFileIsChosenInTheExportFileDialog) {
  type_and_quit({"(defrule moved =>)"});
  driver.answer_boxes({IDOK});
  driver.on_dialog("ExportFile", [](win::Dialog& d) {
    // The dialog also used for the default export file; here it names the construct and offers the
    // file that construct belongs to.
    EXPECT_EQ(d.text(410), "MOVED");
    EXPECT_EQ(d.text(401), "DEFAULT.KEL");
    d.set_text(401, "a:b.kel");
    d.ok();  // refused
    d.set_text(401, "moved.kel");
    d.ok();
  });
  EXPECT_EQ(construct_export_file_dialog(ide_windows.frame, "MOVED"), 1);
  // One message for the name with a colon; the valid name is taken without one, and the dialog's
  // result is 1.
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Invalid file name.  You cannot specify a full path.");
  int16_t id = 0, file = 0;
  ASSERT_EQ(repository_export_file_id("MOVED.KEL", &id), 0);
  ASSERT_EQ(repository_read_construct("moved", nullptr, &file, nullptr), 0);
  EXPECT_EQ(file, id);
  EXPECT_EQ(current_export_file, "default.kel");  // the default stays
}

// An application's file may come from anywhere: an export-file name in it
// that names a path is not written.
TEST_F(Ide, AnExportFileNameHoldingAPathIsNotWritten) {
  std::string folder = work_ + "/exportpath";
  ASSERT_EQ(system(("rm -rf " + folder + " && mkdir -p " + folder + "/in").c_str()), 0);
  // Works one level down, so that "../out.kel" would land in the folder that was just emptied and
  // the last check would find it.
  ASSERT_EQ(chdir((folder + "/in").c_str()), 0);
  int16_t id = 0;
  // The repository takes the name as it is. The refusal comes when the file is to be written, as a
  // message that shows the name.
  ASSERT_EQ(repository_add_export_file("../out.kel", &id), 0);
  ASSERT_EQ(repository_store_construct("R", "(defrule r =>)", id, kRuleType), 0);
  driver.answer_boxes({IDOK});
  export_all_files();
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Unable to open export file ../OUT.KEL.");
  EXPECT_FALSE(file_exists((folder + "/out.kel").c_str()));
}

TEST_F(Ide, TheFileDialogMovesThroughFoldersAndTakesAPatternOrAFolder) {
  // Relative paths, so the working directory has to be the fixture's folder; the first check on
  // field 403 confirms it.
  ASSERT_EQ(system("mkdir -p sub && touch sub/INNER.app notes.txt"), 0);
  driver.answer_boxes({IDOK});
  driver.on_dialog("FileOpen", [&](win::Dialog& d) {
    EXPECT_TRUE(d.visible(406));  // Reset, for Open only
    EXPECT_EQ(d.text(403), work_);
    d.select_text(401, "[sub]");
    // Selecting a folder writes its path with the current pattern into the name field; the list
    // itself changes on the double click.
    EXPECT_EQ(d.text(405), "sub/*.app");
    d.double_click(401);
    EXPECT_EQ(d.text(403), work_ + "/sub");
    EXPECT_EQ(d.items(404), std::vector<std::string>{"INNER.app"});
    d.set_text(405, "..");
    d.ok();  // a folder is listed with the pattern
    EXPECT_EQ(d.text(403), work_);
    // The pattern is still *.app, and the folder has notes.txt but no application file.
    EXPECT_TRUE(d.items(404).empty());
    d.set_text(405, "notes.txt");
    // The file exists, but its extension does not fit the pattern. This gives the one box counted
    // below.
    d.ok();  // another extension: taken as a folder, and there is none
    d.set_text(405, "*.txt");
    d.ok();  // a pattern lists what matches
    EXPECT_EQ(d.items(404), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(d.text(405), "*.txt");
    d.cancel();
  });
  // Cancelling gives 1, as it does for Save As.
  EXPECT_EQ(open_application_dialog(ide_windows.frame), 1);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "File name or path is invalid.");
  EXPECT_EQ(driver.boxes()[0].caption, "Open-File");
}
