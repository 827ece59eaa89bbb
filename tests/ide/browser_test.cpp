// The browser windows on the headless window layer: the categories and
// their lists, showing an item from the repository or its pretty printer,
// compiling the edit buffer (the one-form check, the compile prompt, the
// compile output, an error during the compile), deleting, the Globals'
// value mode, the Schemas' reset-state mode, and a Facts browser that
// follows the fact base.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/loop.h"
#include "ide/browsekinds.h"
#include "ide/ide.h"
#include "ide/repository.h"
#include "ide/util/ideutil.h"
#include "platform/win/testdriver.h"
#include "tests/ide/ide_fixture.h"

namespace {

class Browsers : public Ide {
 protected:
  // A new browser from the Window menu: the active MDI child.
  HWND open_browser() {
    driver.menu(ide_windows.frame, 33);
    auto b = static_cast<HWND>(SendMessage(ide_windows.mdi_client, WM_MDIGETACTIVE, 0, 0));
    EXPECT_NE(b, ide_windows.command_window);
    return b;
  }
  static HWND part(HWND browser, int id) { return GetDlgItem(browser, id); }
  static std::vector<std::string> items(HWND browser) { return win::list_items(part(browser, kBrowserListId)); }
  static std::string buffer(HWND browser) { return win::window_text(part(browser, kBrowserBufferId)); }
  static void choose_category(HWND browser, const std::string& name) {
    HWND box = part(browser, kBrowserCategoryId);
    std::vector<std::string> names = win::list_items(box);
    auto at = std::find(names.begin(), names.end(), name);
    ASSERT_NE(at, names.end()) << name;
    win::user_select(box, static_cast<int>(at - names.begin()));
  }
  static void choose_item(HWND browser, const std::string& name) {
    std::vector<std::string> names = items(browser);
    auto at = std::find(names.begin(), names.end(), name);
    ASSERT_NE(at, names.end()) << name;
    win::user_select(part(browser, kBrowserListId), static_cast<int>(at - names.begin()));
  }
  // Replaces the buffer's text as a person would: select all, type.
  void retype(HWND browser, const std::string& text) {
    HWND edit = part(browser, kBrowserBufferId);
    SetFocus(edit);
    SendMessage(edit, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
    driver.type(text);
  }
};

// The browsers among the frame's windows.
std::vector<HWND> browser_windows() {
  std::vector<HWND> found;
  for (HWND c = GetWindow(ide_windows.mdi_client, GW_CHILD); c != 0; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[32] = {};
    GetClassName(c, cls, sizeof cls);
    if (std::string(cls) == "KelBrowseWClass") found.push_back(c);
  }
  return found;
}

std::string without_crs(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

TEST_F(Browsers, StartUpMakesAnIconicRuleBrowserAndANewOneListsWhatIsDefined) {
  std::vector<HWND> browsers = browser_windows();
  EXPECT_EQ(browsers.size(), 1u);
  for (HWND c : browsers) {
    EXPECT_TRUE(IsIconic(c));
    EXPECT_EQ(win::window_text(c), "Browse Rules");
  }
  EXPECT_EQ(GetFocus(), edit());  // the command window has the focus
  type_and_quit({"(defrule r (a ?x) => (printout t ?x t))", "(deffacts start (a 1))", "(defglobal ?*g* = 4)",
                 "(def-kel-fun twice (?x) (* 2 ?x))"});
  HWND b = open_browser();
  EXPECT_EQ(win::window_text(b), "Browse Rules");
  EXPECT_EQ(win::list_items(part(b, kBrowserCategoryId)),
            (std::vector<std::string>{"Def-kel-funs", "Deffacts", "Facts", "Globals", "Rules", "Schemas", "Slots",
                                      "System Functions"}));
  EXPECT_EQ(items(b), std::vector<std::string>{"R"});
  // A rule typed in the command window shows the pretty printer's layout.
  choose_item(b, "R");
  EXPECT_EQ(win::window_text(b), "Browse R");
  EXPECT_EQ(without_crs(buffer(b)), "(DEFRULE R \n    (A ?X) \n    => \n    (PRINTOUT T ?X T)) \n");
  EXPECT_FALSE(IsWindowEnabled(part(b, kBrowserCompileId)));  // nothing changed yet
  const std::pair<const char*, std::vector<std::string>> lists[] = {
      {"Deffacts", {"START"}}, {"Globals", {"*G*"}}, {"Def-kel-funs", {"TWICE"}}, {"Facts", {}}};
  for (const auto& [category, expected] : lists) {
    choose_category(b, category);
    EXPECT_EQ(win::window_text(b), std::string("Browse ") + category);
    EXPECT_EQ(items(b), expected) << category;
  }
  choose_category(b, "System Functions");
  std::vector<std::string> system = items(b);
  EXPECT_NE(std::find(system.begin(), system.end(), "PPRULE"), system.end());
  EXPECT_EQ(std::find(system.begin(), system.end(), "TWICE"), system.end());
  // A definition made elsewhere reaches an open browser of its category.
  choose_category(b, "Rules");
  SetFocus(edit());
  type_and_quit({"(defrule s (b) =>)"});
  EXPECT_EQ(items(b), (std::vector<std::string>{"R", "S"}));
}

TEST_F(Browsers, ARuleWrittenWithCommentsIsCompiledStoredAndShownAgainWithThem) {
  HWND b = open_browser();
  SendMessage(b, 1063, 0, 0);  // New Browser Item: an empty buffer
  const std::string rule = "(defrule greet ; says hello\n  (who ?n)\n  => (printout t \"hello \" ?n t))";
  retype(b, rule);
  EXPECT_TRUE(IsWindowEnabled(part(b, kBrowserCompileId)));
  driver.click(part(b, kBrowserCompileId));
  EXPECT_TRUE(driver.dialogs_seen().empty());  // a compile that printed nothing shows nothing
  EXPECT_EQ(items(b), std::vector<std::string>{"GREET"});
  EXPECT_EQ(win::window_text(b), "Browse GREET");
  EXPECT_FALSE(IsWindowEnabled(part(b, kBrowserCompileId)));
  char* stored = nullptr;
  ASSERT_EQ(repository_read_construct("GREET", &stored, nullptr, nullptr), 0);
  EXPECT_EQ(without_crs(stored), rule);
  delete[] stored;
  // Shown again from the repository, comments and all.
  SendMessage(b, ide_msg::kRefreshBrowsers, 0, 0);
  choose_item(b, "GREET");
  EXPECT_EQ(without_crs(buffer(b)), rule);
  // A compile that only prints the redefinition warning shows no dialog either.
  retype(b, rule + " ");
  driver.click(part(b, kBrowserCompileId));
  EXPECT_TRUE(driver.dialogs_seen().empty());
  // New Browser Item leaves no item selected over the empty buffer.
  SendMessage(b, 1063, 0, 0);
  EXPECT_EQ(SendMessage(part(b, kBrowserListId), LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(buffer(b), "");
  EXPECT_EQ(win::window_text(b), "Browse Rules");
  // The rule works.
  SetFocus(edit());
  type_and_quit({"(assert (who sam))", "(run)"});
  std::vector<std::string> lines = output();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "hello SAM"), lines.end());
}

TEST_F(Browsers, ARuleWithCommentsFromABrowserLoadsAgainWhenItsApplicationOpens) {
  std::string base = ::testing::TempDir() + "BROWSED" + std::to_string(getpid());
  HWND b = open_browser();
  retype(b, "(defrule tick ; the comment ends with its line\n  (tick) => (printout t \"ticked\" t))");
  driver.click(part(b, kBrowserCompileId));
  ASSERT_EQ(repository_close(1, base.c_str()), 0);
  ASSERT_EQ(repository_open(base.c_str()), 0);
  ASSERT_TRUE(open_application((base + ".app").c_str(), TRUE));
  SetFocus(edit());
  type_and_quit({"(assert (tick))", "(run)"});
  std::vector<std::string> lines = output();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ticked"), lines.end());
  std::remove((base + ".app").c_str());
  std::remove((base + ".apk").c_str());
}

TEST_F(Browsers, ABufferOfTwoFormsIsRefusedWithTheCaretAfterTheSecondParenthesis) {
  HWND b = open_browser();
  retype(b, "(defrule a =>) (defrule b =>)");
  driver.answer_boxes({IDOK});
  SendMessage(b, 1032, 0, 0);  // Compile Browser Item
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Invalid parenthesis matching or multiple constructs.");
  EXPECT_EQ(driver.boxes()[0].caption, "Compilation Error");
  LRESULT sel = SendMessage(part(b, kBrowserBufferId), EM_GETSEL, 0, 0);
  EXPECT_EQ(LOWORD(sel), 16);
  EXPECT_EQ(HIWORD(sel), 16);
  EXPECT_TRUE(items(b).empty());  // nothing was compiled
  // An unbalanced form is refused too, the caret at the end.
  driver.clear_boxes();
  retype(b, "(defrule a (x) =>");
  driver.answer_boxes({IDOK});
  SendMessage(b, 1032, 0, 0);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(LOWORD(SendMessage(part(b, kBrowserBufferId), EM_GETSEL, 0, 0)), 17);
}

TEST_F(Browsers, AListThatIsFullSaysSoAndKeepsWhatFitted) {
  type_and_quit({"(defrule a =>)", "(defrule b =>)", "(defrule c =>)"});
  driver.answer_boxes({IDOK});
  win::set_list_capacity(2);
  HWND b = open_browser();
  win::set_list_capacity(0);
  EXPECT_EQ(win::window_text(b), "Browse Rules");
  EXPECT_EQ(items(b).size(), 2u);
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Not enough memory to add all the items to the list.");
}

TEST(BrowseStructure, ExactlyOneBalancedFormPasses) {
  const std::pair<const char*, int> cases[] = {
      {"(a)", 0},           {"  (a (b) \"(\")\n", 0}, {"(a) ; (b)\n", 0}, {"(a \\( b)", 0},
      {"(a) (b)", 5},       {"(a", 2},                {"(a))", 4},        {"", 0},
      {"(a \"x) (b)", 10},  {"(a ; )\n)", 0},         {"x", 1},
  };
  for (const auto& [text, at] : cases) EXPECT_EQ(browse_check_structure(text), at) << text;
}

TEST_F(Browsers, SwitchingCategoryWithAChangedBufferAsksAndCancelKeepsIt) {
  type_and_quit({"(defrule r (a) =>)"});
  HWND b = open_browser();
  choose_item(b, "R");
  retype(b, "(defrule r (b) =>)");
  driver.answer_boxes({IDCANCEL});
  choose_category(b, "Globals");
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Compile the browser buffer?");
  EXPECT_EQ(win::window_text(part(b, kBrowserCategoryId)), "Rules");
  EXPECT_EQ(items(b), std::vector<std::string>{"R"});
  EXPECT_EQ(buffer(b), "(defrule r (b) =>)");
  // Yes compiles first, then switches.
  driver.answer_boxes({IDYES});
  choose_category(b, "Globals");
  EXPECT_EQ(win::window_text(part(b, kBrowserCategoryId)), "Globals");
  char* stored = nullptr;
  ASSERT_EQ(repository_read_construct("R", &stored, nullptr, nullptr), 0);
  EXPECT_STREQ(stored, "(defrule r (b) =>)");
  delete[] stored;
}

TEST_F(Browsers, AnErrorDuringACompileIsShownFromTheCapturedOutput) {
  HWND b = 0;
  std::string shown;
  driver.on_dialog("CompileError", [&](win::Dialog& d) {
    shown = d.text(410);
    d.ok();
  });
  driver.then([&] {
    b = open_browser();
    retype(b, "(no-such-function 1)");
    driver.click(part(b, kBrowserCompileId));
  });
  driver.then([&] {
    // The loop recovered; the browser is idle again and keeps its text.
    EXPECT_EQ(SendMessage(b, 1062, 0, 0), 0);
    EXPECT_EQ(buffer(b), "(no-such-function 1)");
    EXPECT_NE(output_capture_window, b);
    PostQuitMessage(0);
  });
  ide_message_loop();
  EXPECT_EQ(shown.rfind("ERROR: Missing function declaration for NO-SUCH-FUNCTION\r\n", 0), 0u) << shown;
}

TEST_F(Browsers, ACompileCutShortWhileAnotherWindowIsActiveEndsAllTheSame) {
  HWND b = 0;
  driver.on_dialog("CompileError", [](win::Dialog& d) { d.ok(); });
  driver.then([&] {
    b = open_browser();
    retype(b, "(no-such-function 2)");
    SendMessage(ide_windows.mdi_client, WM_MDIACTIVATE, static_cast<WPARAM>(ide_windows.command_window), 0);
    SendMessage(b, 1032, 0, 0);  // the compile of a browser that is not the active window
  });
  driver.then([&] {
    EXPECT_EQ(SendMessage(b, 1062, 0, 0), 0);
    EXPECT_NE(output_capture_window, b);
    PostQuitMessage(0);
  });
  ide_message_loop();
  EXPECT_EQ(driver.dialogs_seen(), std::vector<std::string>{"CompileError"});
  // What the console prints reaches the command window again.
  SetFocus(edit());
  type_and_quit({"(+ 20 22)"});
  EXPECT_EQ(output().end()[-2], "42");
}

TEST_F(Browsers, DeleteAsksAndUndefinesTheItem) {
  type_and_quit({"(defrule gone (a) =>)", "(defrule kept (a) =>)", "(defglobal ?*g* = 1)"});
  HWND b = open_browser();
  HWND other = open_browser();
  choose_item(b, "GONE");
  SendMessage(ide_windows.mdi_client, WM_MDIACTIVATE, static_cast<WPARAM>(b), 0);
  HMENU menu = GetMenu(ide_windows.frame);
  SendMessage(ide_windows.frame, WM_INITMENU, static_cast<WPARAM>(menu), 0);
  char text[64] = {};
  GetMenuString(menu, 21, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "&Delete 'GONE'");
  EXPECT_EQ(GetMenuState(menu, 21, MF_BYCOMMAND) & MF_GRAYED, 0u);
  driver.answer_boxes({IDNO, IDYES});
  driver.menu(ide_windows.frame, 21);
  EXPECT_EQ(items(b), (std::vector<std::string>{"GONE", "KEPT"}));  // No keeps it
  driver.menu(ide_windows.frame, 21);
  ASSERT_EQ(driver.boxes().size(), 2u);
  EXPECT_EQ(driver.boxes()[1].text, "Delete GONE?");
  EXPECT_EQ(items(b), std::vector<std::string>{"KEPT"});
  EXPECT_EQ(items(other), std::vector<std::string>{"KEPT"});  // the other browser follows
  EXPECT_EQ(buffer(b), "");
  EXPECT_NE(repository_read_construct("GONE", nullptr, nullptr, nullptr), 0);
  // Functions cannot be deleted from a browser: the item stays greyed.
  choose_category(b, "Def-kel-funs");
  SendMessage(ide_windows.frame, WM_INITMENU, static_cast<WPARAM>(menu), 0);
  EXPECT_NE(GetMenuState(menu, 21, MF_BYCOMMAND) & MF_GRAYED, 0u);
}

TEST_F(Browsers, BrowserItemExportFileMovesTheConstructToAnotherFile) {
  type_and_quit({"(defrule r (a) =>)"});
  HWND b = open_browser();
  choose_item(b, "R");
  driver.on_dialog("ExportFile", [](win::Dialog& d) {
    EXPECT_EQ(d.text(410), "R");
    d.set_text(401, "other.kel");
    d.ok();
  });
  driver.menu(ide_windows.frame, 22);
  EXPECT_EQ(driver.dialogs_seen(), std::vector<std::string>{"ExportFile"});
  int16_t file = 0, other = 0;
  ASSERT_EQ(repository_read_construct("R", nullptr, &file, nullptr), 0);
  ASSERT_EQ(repository_export_file_id("other.kel", &other), 0);
  EXPECT_EQ(file, other);
}

TEST_F(Browsers, TheGlobalsValueModeShowsABindFormAndCompilingItSetsTheValue) {
  type_and_quit({"(defglobal ?*g* = (+ 1 2))"});
  HWND b = open_browser();
  HWND other = open_browser();
  choose_category(b, "Globals");
  choose_category(other, "Globals");
  choose_item(other, "*G*");
  choose_item(b, "*G*");
  EXPECT_TRUE(IsWindowVisible(part(b, kBrowserModeId)));
  EXPECT_EQ(win::window_text(part(b, kBrowserModeId)), "Value");
  EXPECT_FALSE(IsWindowVisible(part(b, kBrowserInheritanceId)));
  EXPECT_EQ(without_crs(buffer(b)), "(DEFGLOBAL ?*G* = \n    (+ 1 2)) \n");  // as the repository keeps it
  driver.click(part(b, kBrowserModeId));
  EXPECT_EQ(buffer(b), "(BIND ?*G* 3)");
  retype(b, "(BIND ?*G* 7)");
  driver.click(part(b, kBrowserCompileId));
  SetFocus(edit());
  type_and_quit({"(+ ?*g* 0)"});
  EXPECT_EQ(output().end()[-2], "7");
  EXPECT_EQ(items(other), std::vector<std::string>{"*G*"});  // refreshed and still there
}

TEST_F(Browsers, SchemasShowTheCurrentStateAsASchemaFormAndTheResetStateAsDefined) {
  type_and_quit({"(defschema animal (legs 4))", "(defschema fido (instance-of animal) (name \"Fido\"))"});
  HWND b = open_browser();
  choose_category(b, "Schemas");
  std::vector<std::string> names = items(b);
  EXPECT_NE(std::find(names.begin(), names.end(), "FIDO"), names.end());
  EXPECT_EQ(win::window_text(part(b, kBrowserModeId)), "Reset State");
  choose_item(b, "FIDO");
  EXPECT_TRUE(IsWindowVisible(part(b, kBrowserModeId)));  // it has reset data
  EXPECT_EQ(buffer(b).rfind("(SCHEMA FIDO", 0), 0u) << buffer(b);
  // A change in the current state is compiled as MODIFY of the schema form.
  std::string text = buffer(b);
  size_t at = text.find("\"Fido\"");
  ASSERT_NE(at, std::string::npos) << text;
  retype(b, text.substr(0, at) + "\"Rex\"" + text.substr(at + 6));
  driver.click(part(b, kBrowserCompileId));
  SetFocus(edit());
  type_and_quit({"(get-schema-value fido name)"});
  EXPECT_EQ(output().end()[-2], "\"Rex\"");
  // With inheritance the inherited values show too; compiling that asks first, and No compiles nothing.
  choose_item(b, "FIDO");
  EXPECT_TRUE(IsWindowVisible(part(b, kBrowserInheritanceId)));
  driver.click(part(b, kBrowserInheritanceId));
  EXPECT_EQ(without_crs(buffer(b)), "(SCHEMA FIDO\n  (INSTANCE-OF ANIMAL)\n  (LEGS 4)\n  (NAME \"Rex\"))");
  retype(b, "(SCHEMA FIDO (INSTANCE-OF ANIMAL) (LEGS 3) (NAME \"Rex\"))");
  driver.answer_boxes({IDNO});
  driver.click(part(b, kBrowserCompileId));
  ASSERT_EQ(driver.boxes().size(), 1u);
  EXPECT_EQ(driver.boxes()[0].text, "Warning: this operation will make inherited values actual values.  Continue?");
  EXPECT_TRUE(IsWindowEnabled(part(b, kBrowserCompileId)));  // still to be compiled
  driver.clear_boxes();
  driver.answer_boxes({IDNO});  // the compile prompt of the next change: No discards the text
  driver.click(part(b, kBrowserInheritanceId));
  // A value taken out of the shown schema keeps it listed and shows it again.
  choose_item(b, "FIDO");
  SetFocus(edit());
  type_and_quit({"(retract-schema-value fido name \"Rex\")"});
  names = items(b);
  EXPECT_NE(std::find(names.begin(), names.end(), "FIDO"), names.end());
  EXPECT_EQ(without_crs(buffer(b)), "(SCHEMA FIDO\n  (INSTANCE-OF ANIMAL)\n  (NAME))");
  // The reset state shows the definition the repository keeps; deleting there removes the schema.
  choose_item(b, "FIDO");
  driver.click(part(b, kBrowserModeId));
  EXPECT_EQ(without_crs(buffer(b)), "(DEFSCHEMA FIDO\n  (INSTANCE-OF ANIMAL)\n  (NAME \"Fido\"))");
  driver.answer_boxes({IDYES});
  SendMessage(b, 1052, 0, 0);
  names = items(b);
  EXPECT_EQ(std::find(names.begin(), names.end(), "FIDO"), names.end());
  choose_category(b, "Slots");
  names = items(b);
  EXPECT_NE(std::find(names.begin(), names.end(), "LEGS"), names.end());
}

TEST_F(Browsers, AFactsBrowserTakesNewFactsAtTheTopWhileUpdateBrowsersIsOn) {
  type_and_quit({"(assert (first))"});
  HWND b = open_browser();
  choose_category(b, "Facts");
  EXPECT_EQ(items(b), std::vector<std::string>{"f-0 (FIRST)"});
  RECT r;
  GetWindowRect(part(b, kBrowserBufferId), &r);
  EXPECT_EQ(r.right - r.left, 0);  // the list takes the whole window
  SetFocus(edit());
  type_and_quit({"(assert (second))", "(retract (assert (gone)))"});
  EXPECT_EQ(items(b), (std::vector<std::string>{"f-1 (SECOND)", "f-0 (FIRST)"}));  // GONE came and went
  update_browsers = 0;
  type_and_quit({"(assert (third))"});
  EXPECT_EQ(items(b), (std::vector<std::string>{"f-1 (SECOND)", "f-0 (FIRST)"}));
  update_browsers = 1;
}

TEST_F(Browsers, ClearLeavesOneIconicBrowserAlsoWhenCompiledInABrowser) {
  open_browser();
  HWND b = open_browser();
  // CLEAR compiled in a browser closes that browser too, once its compile is over.
  retype(b, "(clear)");
  driver.on_dialog("CompileError", [](win::Dialog& d) { d.ok(); });  // it says it cleared
  driver.click(part(b, kBrowserCompileId));
  EXPECT_TRUE(IsWindow(b));
  driver.pump();
  EXPECT_FALSE(IsWindow(b));
  open_browser();
  SetFocus(edit());
  type_and_quit({"(clear)"});
  std::vector<HWND> browsers = browser_windows();
  EXPECT_EQ(browsers.size(), 1u);
  for (HWND c : browsers) EXPECT_TRUE(IsIconic(c));
}

}  // namespace
