// The library frame: counted memory, the positioned message dialogs and the
// status texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pelm/pelm11.h"
#include "platform/win/kernel.h"
#include "platform/win/msgbox.h"
#include "platform/win/user.h"

namespace {

// The byte count is compared with a reading taken at the start, not with zero, so memory that the
// process already holds does not disturb the result. Each block taken here has to be given back
// for the closing comparison to hold.
TEST(PelmMemory, BlocksAreZeroFilledCountedAndGivenBack) {
  uint32_t before = WIMEMINUSE();
  // Freeing null returns 0, the same result as freeing a real block, and must leave the count as
  // it was.
  EXPECT_EQ(WIFREE(nullptr), 0);
  EXPECT_EQ(WIMEMINUSE(), before);
  char* p = static_cast<char*>(WIALLOC(100));
  ASSERT_NE(p, nullptr);
  // The block has to suit any scalar type, so an allocator that keeps bytes of its own in front
  // must pad them to a multiple of this alignment.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  // The count has to grow by at least two bytes more than were asked for: 102 for a request of
  // 100. A lower bound is tested because the exact overhead is left open.
  EXPECT_GE(WIMEMINUSE(), before + 102);
  // Filling the old block makes the two parts of the grown one distinguishable: byte 99 must still
  // be x, while bytes 100 to 4999 must be zero even though the request enlarged a block in use.
  std::memset(p, 'x', 100);
  p = static_cast<char*>(WIREALLOC(p, 5000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[99], 'x');
  for (int i = 100; i < 5000; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_GE(WIMEMINUSE(), before + 5002);
  EXPECT_EQ(WIFREE(p), 0);
  // Only this equality shows that growing replaced the old size in the count. The lower bound
  // above would also pass if the first 102 bytes were still counted.
  EXPECT_EQ(WIMEMINUSE(), before);
  void* q = WIREALLOC(nullptr, 10);  // null allocates
  ASSERT_NE(q, nullptr);
  WIFREE(q);
  EXPECT_EQ(WIMEMINUSE(), before);
}

TEST(PelmMemory, FailureShowsTheBoxAndKeepsTheOldBlock) {
  win::RecordingResponder boxes;
  // One failure is ordered, and the next WIALLOC uses it up, so the later allocation of p succeeds
  // again.
  win::fail_next_global_allocs(1);
  EXPECT_EQ(WIALLOC(10), nullptr);
  // This is an ASSERT because the lines after it index the first call, which must not happen on an
  // empty list.
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].text, "Out of memory. Exit as soon as possible.");
  EXPECT_EQ(boxes.calls()[0].caption, "PELM11.DLL");
  EXPECT_EQ(boxes.calls()[0].style, MB_SYSTEMMODAL | MB_ICONEXCLAMATION);
  uint32_t before = WIMEMINUSE();
  char* p = static_cast<char*>(WIALLOC(10));
  std::strcpy(p, "kept");
  uint32_t with = WIMEMINUSE();
  // A failed WIREALLOC follows the rule of realloc: it returns null and the caller still owns the
  // old block. The result is therefore compared and not assigned to p, which is read and freed
  // afterwards. The count must also stay at its value from before the attempt.
  win::fail_next_global_allocs(1);
  EXPECT_EQ(WIREALLOC(p, 100000), nullptr);
  EXPECT_EQ(boxes.calls().size(), 2u);
  EXPECT_STREQ(p, "kept");
  EXPECT_EQ(WIMEMINUSE(), with);
  WIFREE(p);
  EXPECT_EQ(WIMEMINUSE(), before);
}

// One status code with the text that each family shows for it: cb is compared with the box of
// CBERROR, ct with the box of CTERROR.
struct Texts {
  // Held as a plain int and cast to CB_STATUS at the call, so that rows can also hold numbers
  // without a text, such as -40.
  int code;
  const char* cb;
  const char* ct;
};

// The fallback of each family for a code it has no text for. A code may be known to one family
// only: -11 falls back for the case base, -31 for tracking.
const char* const kUnknownCb = "Unknown case base error or warning.";
const char* const kUnknownCt = "Unknown tracking error.";

// The rows cover -40 to 7 without a gap, 48 codes. The last three rows, 0 and the first number
// past either end, test the fallback in both families. Texts are compared exactly, so the double
// spaces between sentences count.
const Texts kAll[] = {
    {1, "Case base record was deleted by another user.", "Tracking record was deleted by another user."},
    {2, "Case base record was changed by another user.", "Tracking record was changed by another user."},
    {3, "Can't find this case base record.", "Can't find this tracking record."},
    {4, "Case base is empty.", "Tracking database is empty."},
    {5, "The record is referenced by a case in the case base.", "This customer has no calls."},
    {6, "Unable to find specified case base record.", "Unable to find specified tracking record."},
    {-1, "Can't write lock case base.  Wait a few seconds and try again.  Make sure SHARE is installed.",
     "Can't write lock tracking database.  Wait a few seconds and try again.  Make sure SHARE is installed."},
    {-2, "Can't read lock case base.  Wait a few seconds and try again.  Make sure SHARE is installed.",
     "Can't read lock tracking database.  Wait a few seconds and try again.  Make sure SHARE is installed."},
    {-3, "Can't open case base.  Make sure the file exists and you have access to it.", "Can't open tracking database."},
    {-4, "Case base does not exist.", "Tracking database does not exist."},
    {-5, "Can't open case base task.  Possibly out of memory", "Can't open tracking task."},
    {-6, "Not enough memory.  Close an application and try again.", "Not enough memory."},
    {-7, "Case base is not open.  Can't operate on a closed case base.", "Tracking database is not open."},
    {-8, "Unable to create case base.  Do you have create privilege in this directory?",
     "Can't create tracking database."},
    {-9, "Invalid case base user ID.  User IDs are from 1 to 7 characters that constitute a valid filename.",
     "Invalid tracking user ID."},
    {-10, "Invalid case base field identifier.", "Invalid tracking field identifier."},
    {-11, kUnknownCb, "Invalid customer ID."},
    {-12, kUnknownCb, "There is no current customer."},
    {-13, "Unable to flush case base record.", "Unable to flush tracking record."},
    {-14, "Unable to delete case base record.", "Unable to delete tracking record."},
    {-15, "Case base is being used exclusively by someone else.  Try again in a few seconds.",
     "Tracking database is in use by someone else."},
    {-16, "Invalid case base.", "Invalid tracking database."},
    {-17, "Case base user ID must be specified.", "Tracking user ID must be specified."},
    {-18, "Case base name is too long, 47 characters maximum.",
     "Tracking database name is too long, 47 characters maximum."},
    {-19, "Lock manager not found anywhere on the network.", "Lock manager not found anywhere on the network."},
    {-20, "User ID is in use elsewhere on the network.  Choose a new one in the preferences dialog box.",
     "User ID is in use elsewhere on the network."},
    {-21, "NetBIOS not found on this machine.", "NetBIOS not found on this machine."},
    {-22, "Internal error, can't find error procedure.", "Internal error, can't find error procedure."},
    {-23, "Invalid case base record identifier.", "Invalid tracking record identifier."},
    {-24, kUnknownCb, "Invalid call identifier."},
    {-25, kUnknownCb, "There is no current call."},
    {-26, kUnknownCb, "Customer was deleted by another user."},
    {-27, "Invalid case base system directory.  Directory specified in pelm.ini is invalid.",
     "Invalid tracking system directory."},
    {-28, "Invalid cb11.dbd file.  Delete it and a valid one will be created.", "Invalid ct11.dbd file."},
    {-29, "Invalid action identifier.", "Date conversion format not specified."},
    {-30, "Invalid question identifier.", "Unable to open tracking report file."},
    {-31, "No current case base record to which data can be written.", kUnknownCt},
    {-32, "Unable to create database definition file (cb11.dbd).  Do you have create privilege in this directory?",
     kUnknownCt},
    {-33, "Case base function was passed an invalid argument.  Probable bug in Pelmora", kUnknownCt},
    {-34, "Action/Question is referred to by a case, so it can't be deleted.", kUnknownCt},
    {-35, "Unable to open case base report file.", kUnknownCt},
    {-36, "Can't save case because a referenced question no longer exists.", kUnknownCt},
    {-37, "Can't save case because a referenced action no longer exists.", kUnknownCt},
    {-38, "Can't lock an index file because it is already locked.", kUnknownCt},
    {-39, "Case base was made by a version other than 1.1.", kUnknownCt},
    {0, kUnknownCb, kUnknownCt},
    {7, kUnknownCb, kUnknownCt},
    {-40, kUnknownCb, kUnknownCt},
};

TEST(PelmStatusTexts, EveryCodeOfBothFamilies) {
  win::RecordingResponder boxes;
  for (const Texts& t : kAll) {
    // One recorder serves all the rows. Without clearing it, the check for two calls would fail
    // from the second row on.
    boxes.clear();
    // The owners 7 and 8 are just two different numbers, which lets the checks below show that
    // each function hands its own first argument to its box. The case base call comes first, so
    // its box is number 0.
    EXPECT_EQ(CBERROR(7, static_cast<CB_STATUS>(t.code)), 0);
    EXPECT_EQ(CTERROR(8, static_cast<CB_STATUS>(t.code)), 0);
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(boxes.calls()[0].text, t.cb) << t.code;
    EXPECT_EQ(boxes.calls()[1].text, t.ct) << t.code;
    for (const auto& c : boxes.calls()) {
      EXPECT_EQ(c.caption, "Pelmora");
      EXPECT_EQ(c.style, MB_ICONHAND);
    }
    EXPECT_EQ(boxes.calls()[0].owner, 7);
    EXPECT_EQ(boxes.calls()[1].owner, 8);
  }
}

// Runs one dialog with ACT as the person at the screen.
struct OneDialog {
  // The responder is installed during construction and keeps the address of this object, so the
  // dialog has to run while the object is alive and in place. The tests therefore put each one in
  // a block of its own together with the call that opens the dialog.
  explicit OneDialog(std::function<void(HWND)> act)
      : previous(win::set_dialog_responder([this, act](const win::DialogCall& c) {
          // Only the first round is acted on. A dialog that is still open after act is not driven
          // a second time.
          if (c.round > 0) return false;
          name = c.name;
          act(c.dialog);
          return true;
        })) {}
  // Puts back the responder that was active before, so that objects used one after another do not
  // leave theirs behind.
  ~OneDialog() { win::set_dialog_responder(previous); }
  win::DialogResponder previous;
  // Written when the dialog opens, so it stays empty if none did. It is constructed after
  // previous, whose initialiser already installs the responder, so no dialog may open until
  // construction is over.
  std::string name;
};

RECT rect_of(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  return r;
}

TEST(PelmMessageBoxXY, ButtonsAreShownCentredAndAnswerByNumber) {
  std::vector<bool> visible;
  std::vector<int> centres;
  int width = 0, x = 0, y = 0;
  std::string caption, text;
  // The dialog exists only while the call is running, so everything to be checked is copied out
  // here and compared after the call has returned.
  auto look = [&](HWND dlg) {
    RECT d = rect_of(dlg);
    width = d.right - d.left;
    x = d.left;
    y = d.top;
    caption = win::window_text(dlg);
    text = win::dlg_text(dlg, 100);
    // The three dialogs share these lists. Without clearing, index 0 would still belong to the
    // first dialog.
    visible.clear();
    centres.clear();
    for (int id = 101; id <= 103; ++id) {
      HWND b = GetDlgItem(dlg, id);
      // Hidden buttons are entered too, so index id - 101 belongs to the same button however many
      // are shown.
      visible.push_back(IsWindowVisible(b));
      RECT r = rect_of(b);
      POINT c{(r.left + r.right) / 2, r.top};
      ScreenToClient(dlg, &c);  // buttons are placed in the dialog's client area
      centres.push_back(c.x);
    }
  };
  {
    OneDialog d([&](HWND dlg) {
      look(dlg);
      win::dlg_click(dlg, 101);
    });
    // An empty text and a null both leave a button hidden. The result counts buttons from 1, so
    // identifier 101 gives 1 and 103 gives 3.
    EXPECT_EQ(MESSAGEBOXXY(0, "Cap", "Some text", 40, 30, "Only", "", nullptr), 1);
    EXPECT_EQ(d.name, "MESSAGEBOXDIALOG");
  }
  EXPECT_EQ(caption, "Cap");
  EXPECT_EQ(text, "Some text");
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 30);
  EXPECT_EQ(visible, (std::vector<bool>{true, false, false}));
  EXPECT_NEAR(centres[0], width / 2, 1);
  {
    OneDialog d([&](HWND dlg) {
      look(dlg);
      win::dlg_click(dlg, 103);
    });
    EXPECT_EQ(MESSAGEBOXXY(0, "Cap", "t", 0, 0, "Yes", "No", "Maybe"), 3);
  }
  EXPECT_EQ(visible, (std::vector<bool>{true, true, true}));
  // With n buttons shown, button k is centred at k / (n + 1) of the width. Three buttons in a
  // width of 400 would be at 100, 200 and 300, and two in a width of 300 at 100 and 200. The
  // tolerance of one pixel absorbs the integer divisions.
  EXPECT_NEAR(centres[0], width / 4, 1);
  EXPECT_NEAR(centres[1], width / 2, 1);
  EXPECT_NEAR(centres[2], 3 * width / 4, 1);
  {
    OneDialog d([&](HWND dlg) {
      look(dlg);
      win::dlg_click(dlg, 102);
    });
    EXPECT_EQ(MESSAGEBOXXY(0, "Cap", "t", 0, 0, "Yes", "No", ""), 2);
  }
  EXPECT_NEAR(centres[0], width / 3, 1);
  EXPECT_NEAR(centres[1], 2 * width / 3, 1);
}

TEST(PelmAskBoxXY, OkCopiesTheAnswerCancelLeavesIt) {
  // With 255 bytes the answer can hold 254 characters and the terminating null, which is why the
  // 300 characters typed below come back as 254.
  char answer[255] = "old";
  std::string shown;
  {
    OneDialog d([&](HWND dlg) {
      // Read before the text is replaced, to show that the entry starts with the caller's current
      // answer.
      shown = win::dlg_text(dlg, 101);
      win::dlg_set_text(dlg, 101, std::string(300, 'z'));
      win::dlg_click(dlg, 1);
    });
    EXPECT_EQ(ASKBOXXY(0, "Ask", "Prompt", 10, 10, answer), 1);
  }
  EXPECT_EQ(shown, "old");
  EXPECT_EQ(std::string(answer), std::string(254, 'z'));
  {
    OneDialog d([&](HWND dlg) {
      win::dlg_set_text(dlg, 101, "new");
      win::dlg_click(dlg, 2);
    });
    // Cancel gives 2 and must not touch the buffer. The entry already holds the new text at that
    // moment, so copying has to wait for OK.
    EXPECT_EQ(ASKBOXXY(0, "Ask", "Prompt", 10, 10, answer), 2);
  }
  EXPECT_EQ(std::string(answer), std::string(254, 'z'));
}

}  // namespace
