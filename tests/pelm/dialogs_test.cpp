// The progress box and the index dialog on the window layer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ndb/ct11.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"
#include "tests/pelm/pelm_fixture.h"

namespace {

using pelm_test::CaseBaseTest;

// The last argument of PBSHOW chooses the icon control to show: 0 shows 102, and 112 shows 112
// with 102 hidden.
TEST(PelmProgress, ShowModifyHide) {
  HWND pb = PBSHOW(0, "Import", "Reading", 0);
  ASSERT_NE(pb, 0);
  EXPECT_EQ(win::window_text(pb), "Import");
  EXPECT_EQ(win::dlg_text(pb, 101), "Reading");
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(pb, 102)));  // icon 0: the product icon
  for (int id : {110, 111, 112, 113, 114}) EXPECT_FALSE(IsWindowVisible(GetDlgItem(pb, id))) << id;
  // The number is written to control 100 as text, and the result differs with it: 1 gives nonzero,
  // -2 gives 0. The -2 call still updates both texts, so a zero result does not mean that nothing
  // was written.
  EXPECT_NE(PBMODIFY(pb, "Case :", 1), 0);
  EXPECT_EQ(PBMODIFY(pb, "Case :", -2), 0);
  EXPECT_EQ(win::dlg_text(pb, 100), "-2");
  EXPECT_EQ(win::dlg_text(pb, 101), "Case :");
  PBHIDE(pb);
  EXPECT_FALSE(IsWindow(pb));
  pb = PBSHOW(0, "Report", "", 112);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(pb, 112)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(pb, 102)));
  PBHIDE(pb);
}

// The index dialog driven by a script: LOOK sees the open dialog, ACT picks.
class IndexDialog : public CaseBaseTest {
 protected:
  // The base fixture goes first because it opens the case base the tests fill through h_. The
  // responder captures this, so it must not outlive the fixture object; the one it replaces is
  // kept for TearDown.
  void SetUp() override {
    CaseBaseTest::SetUp();
    previous_ = win::set_dialog_responder([this](const win::DialogCall& c) {
      // The script acts in round 0 only, so act_ runs once and the members below describe the
      // dialog as it opened.
      if (c.round > 0) return false;
      title_ = win::window_text(c.dialog);
      HWND list = GetDlgItem(c.dialog, 200);
      // The dialog has two list controls, 200 and 201. The visible one is read and handed to act_,
      // so a test need not know which is in use.
      if (!IsWindowVisible(list)) list = GetDlgItem(c.dialog, 201);
      // The items are copied before act_ runs. A search or filter made by act_ therefore never
      // shows in items_; a test must read the list itself or open the dialog again.
      items_ = win::list_items(list);
      status_visible_ = IsWindowVisible(GetDlgItem(c.dialog, 206));
      ok_enabled_ = IsWindowEnabled(GetDlgItem(c.dialog, 1));
      if (act_) act_(c.dialog, list);
      return true;
    });
  }
  // The responder is replaced before the base fixture closes, as it refers to this object. The
  // list capacity is set outside the fixture, so without the reset a limit of 2 would reach later
  // tests.
  void TearDown() override {
    win::set_dialog_responder(previous_);
    win::set_list_capacity(0);
    CaseBaseTest::TearDown();
  }
  // Flushing writes the new record, and the keys follow the order of creation: the third case
  // added gets key 3. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void add_case(const char* title, uint16_t type, const std::string& actions = "") {
    ASSERT_EQ(CBFINDORCREATERECORD(0, 10006, h_), 0);
    put(h_, 10006, 2, title);
    put_value<uint16_t>(h_, 10006, 2048, type);
    if (!actions.empty()) put(h_, 10006, 4u << 16, actions.c_str());
    ASSERT_EQ(CBFLUSHRECORD(10006, 0, 1, h_), 0);
  }
  win::DialogResponder previous_;
  std::function<void(HWND, HWND)> act_;
  std::string title_;
  std::vector<std::string> items_;
  bool status_visible_ = false, ok_enabled_ = true;
};

// The creation order differs from the title order on purpose: Bravo is 1, Alpha 2 and Charlie 3,
// so sorting by title and by id give different lists.
TEST_F(IndexDialog, CasesSortedFilteredAndChosen) {
  add_case("Bravo", 1);
  add_case("Alpha", 8);
  add_case("Charlie", 1);
  uint16_t keys[4] = {};
  act_ = [](HWND dlg, HWND) { win::dlg_click(dlg, 2); };
  EXPECT_EQ(CBLIST(0, 1, keys, 0, 1, h_), 0);
  EXPECT_EQ(title_, "Case List");
  EXPECT_EQ(items_, (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
  EXPECT_TRUE(status_visible_);
  EXPECT_FALSE(ok_enabled_);
  // Newest first: by descending CASE_ID, not by title.
  h_->sort_types[0] = 1;
  EXPECT_EQ(CBLIST(0, 1, keys, 0, 1, h_), 0);
  EXPECT_EQ(items_, (std::vector<std::string>{"Charlie", "Alpha", "Bravo"}));
  // Choosing "Active" in the filter box is kept in the handle.
  act_ = [](HWND dlg, HWND) {
    // The filter is chosen and the dialog then cancelled, which shows that the choice is stored
    // without OK. The list is not checked until the next CBLIST.
    win::dlg_select(dlg, 206, 3);
    win::dlg_click(dlg, 2);
  };
  EXPECT_EQ(CBLIST(0, 1, keys, 0, 1, h_), 0);
  EXPECT_EQ(h_->status_filter, 3);
  act_ = nullptr;
  EXPECT_EQ(CBLIST(0, 1, keys, 0, 1, h_), 0);
  // Filter 3 keeps the two cases of type 1 and drops Alpha, which has type 8. The newest-first
  // order is still set, so Charlie (3) precedes Bravo (1).
  EXPECT_EQ(items_, (std::vector<std::string>{"Charlie", "Bravo"}));
  // Single choice: the selected key and 1.
  h_->status_filter = 0;
  // Filter and sort both persist in the handle. They are put back so that the choices below work
  // on the full list in title order.
  h_->sort_types[0] = 0;
  act_ = [](HWND, HWND list) {
    win::user_select_text(list, "Charlie");
    win::user_double_click(list);
  };
  EXPECT_EQ(CBLIST(0, 1, keys, 0, 1, h_), 1);
  EXPECT_EQ(keys[0], 3);
  // Multiple choice, cut to the maximum count.
  act_ = [](HWND dlg, HWND list) {
    // Rows 0, 1 and 2 are Alpha, Bravo and Charlie, with keys 2, 1 and 3. A maximum of 2 keeps the
    // first two in list order, so the keys are 2 and 1.
    for (int i = 0; i < 3; ++i) win::user_select(list, i);
    win::dlg_click(dlg, 1);
  };
  EXPECT_EQ(CBLIST(0, 1, keys, 1, 2, h_), 2);
  EXPECT_EQ(keys[0], 2);
  EXPECT_EQ(keys[1], 1);
}

TEST_F(IndexDialog, SearchNarrowsTheList) {
  add_case("Printer jams", 1);
  add_case("Screen flickers", 1);
  add_case("Printer offline", 1);
  std::vector<std::string> after;
  act_ = [&](HWND dlg, HWND list) {
    win::dlg_set_text(dlg, 202, "printer");
    win::dlg_click(dlg, 203);
    // The narrowed list is copied before control 204 resets the search. The lower-case word finds
    // "Printer", so letter case does not count.
    after = win::list_items(list);
    win::dlg_click(dlg, 204);  // reset
    win::dlg_click(dlg, 2);
  };
  EXPECT_EQ(CBLIST(0, 1, nullptr, 0, 1, h_), 0);
  EXPECT_EQ(after, (std::vector<std::string>{"Printer jams", "Printer offline"}));
}

// Three cases meet a list that holds two. The dialog keeps the two that fit and shows one box, not
// one for each further case.
TEST_F(IndexDialog, FullListStopsWithTheMemoryBox) {
  for (const char* t : {"a", "b", "c"}) add_case(t, 1);
  win::set_list_capacity(2);
  win::RecordingResponder boxes;
  EXPECT_EQ(CBLIST(0, 1, nullptr, 0, 1, h_), 0);
  EXPECT_EQ(items_.size(), 2u);
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].text, "Insufficient memory to load entire list, limit list with a search criteria.");
  EXPECT_EQ(boxes.calls()[0].caption, "Pelmora");
}

TEST_F(IndexDialog, QuestionsActionsAndAssociatedCases) {
  uint16_t q1 = new_question(h_, "Is it on?");
  new_question(h_, std::string(40, 'L').c_str());
  uint16_t a = new_action(h_, "Switch it on");
  // The case refers to the action by the word "Action" followed by its key, so the text is built
  // from the key new_action returned.
  add_case("Uses the action", 1, "Action" + std::to_string(a));
  add_case("Does not", 1);
  EXPECT_EQ(CBLIST(0, 2, nullptr, 0, 1, h_), 0);
  EXPECT_EQ(title_, "Question List");
  EXPECT_FALSE(status_visible_);
  EXPECT_EQ(items_, (std::vector<std::string>{"Is it on?", std::string(40, 'L')}));
  EXPECT_EQ(CBLIST(0, 3, nullptr, 0, 1, h_), 0);
  EXPECT_EQ(title_, "Action List");
  // For kinds 6 and 7 keys is an input: keys[0] names the action or question whose cases are
  // wanted. No case uses q1, so the second list is empty.
  uint16_t keys[2] = {a, 0};
  EXPECT_EQ(CBLIST(0, 6, keys, 0, 1, h_), 0);
  EXPECT_EQ(title_, "Associated Cases");
  EXPECT_EQ(items_, (std::vector<std::string>{"Uses the action"}));
  keys[0] = q1;
  EXPECT_EQ(CBLIST(0, 7, keys, 0, 1, h_), 0);
  EXPECT_TRUE(items_.empty());
}

// Kind 8 lies beyond the kinds 1 to 7 used in the other tests; it gets a general title and no
// items.
TEST_F(IndexDialog, UnknownKindShowsAnEmptyIndex) {
  int16_t sort = 0;
  EXPECT_EQ(INDEXBOX(0, h_->task, 8, nullptr, 0, 1, &sort, nullptr, h_), 0);
  EXPECT_EQ(title_, "Index");
  EXPECT_TRUE(items_.empty());
}

TEST_F(IndexDialog, RefusedLockShowsTheStatus) {
  // The case is added before the lock is taken, so the empty list below comes from the refused
  // lock and not from an empty case base.
  add_case("Hidden", 1);
  Peek writer(dir_, path_);
  ASSERT_TRUE(pelm::take_write_packet(&writer.t));  // another user holds the write lock
  win::RecordingResponder boxes;
  EXPECT_EQ(CBLIST(0, 1, nullptr, 0, 1, h_), 0);
  EXPECT_TRUE(items_.empty());
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].text,
            "Can't read lock case base.  Wait a few seconds and try again.  Make sure SHARE is installed.");
}

// Pending calls and customers come from a call-tracking database.
TEST_F(IndexDialog, PendingCallsAndCustomers) {
  // The database is built in order: dictionary, empty data and key files, file mapping, then open.
  // ndb_open relies on the directory and both mappings being set.
  std::string ct = dir_ + "/calls";
  {
    FILE* f = std::fopen((dir_ + "/ct11.dbd").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(ndb_builtin_dictionary("ct11"), f);
    std::fclose(f);
  }
  ASSERT_EQ(ndb_write_empty_file((ct + ".ctd").c_str()), 0);
  ASSERT_EQ(ndb_write_empty_file((ct + ".ctk").c_str()), 0);
  NDB_TASK t{};
  ASSERT_EQ(ndb_task_open(&t), 0);
  ndb_set_user_id(&t, 0, "DESK");
  ndb_set_dictionary_dir(&t, 0, dir_.c_str());
  ndb_map_file(&t, 0, "ct11", 0, (ct + ".ctd").c_str());
  ndb_map_file(&t, 0, "ct11", 1, (ct + ".ctk").c_str());
  ASSERT_EQ(ndb_open(&t, 0, "ct11", "s"), 0);
  ndb_begin(&t, 0, "fill");
  // The record number is stored low byte first: 0x11, 0x27 is 0x2711, which is 10001.
  unsigned char packet[] = {0x11, 0x27, 'w'};  // CUSTOMER_REC 10001 (the whole database)
  ASSERT_EQ(ndb_lock(&t, 0, 1, packet), 0);
  ct11::Customer c{};
  c.id = 1;
  std::strcpy(c.last_name, "Smith");
  std::strcpy(c.first_name, "John");
  std::strcpy(c.company, "Acme");
  ASSERT_EQ(ndb_record_create(&t, 0, ct11::CUSTOMER_REC, &c), 0);
  // Creating a call changes the current record, so the customer's address is kept and the owner
  // set from it before each connect.
  NDB_ADDR cust = 0;
  ndb_current_address(&t, 0, &cust);
  // The low part of the second field gives the state and the top byte the level. (2 << 24) | 1
  // prints "waiting for" with level 2, 2 prints "referred", 3 "follow up", and 0 is not listed, so
  // four calls give three lines.
  ct11::Call calls[] = {{1, (2 << 24) | 1, "1/2/92", "Bob"}, {2, 0, "", ""}, {3, 2, "3/4/92", ""}, {4, 3, "", "Ann"}};
  for (ct11::Call& call : calls) {
    ASSERT_EQ(ndb_record_create(&t, 0, ct11::CALL_REC, &call), 0);
    ASSERT_EQ(ndb_owner_from_address(&t, 0, ct11::CUSTOMER_CALLS, cust), 0);
    ASSERT_EQ(ndb_connect(&t, 0, ct11::CUSTOMER_CALLS), 0);
  }
  ndb_commit(&t, 0);
  int16_t sort = 2;
  // Kinds 4 and 5 read through the task passed in, so the case-base handle may be null here.
  EXPECT_EQ(INDEXBOX(0, &t, 4, nullptr, 0, 1, &sort, nullptr, nullptr), 0);
  EXPECT_EQ(title_, "Pending Call List");
  EXPECT_EQ(items_, (std::vector<std::string>{"Smith, John of Acme waiting for Bob since 1/2/92 level 2.",
                                              "Smith, John of Acme referred on 3/4/92 level 0.",
                                              "Smith, John of Acme Ann follow up; level 0."}));
  EXPECT_EQ(INDEXBOX(0, &t, 5, nullptr, 0, 1, &sort, nullptr, nullptr), 0);
  EXPECT_EQ(title_, "Customer List");
  EXPECT_EQ(items_, (std::vector<std::string>{"Smith, John from Acme"}));
  ndb_task_close(&t);
}

}  // namespace
