// The window tree as a display sees it, input handed in from another
// thread, and message boxes shown as dialogs.
#include <thread>

#include "fixture.h"
#include "platform/win/display.h"

namespace {

using Kind = win::InputEvent::Kind;

// Builds the event that the other helpers extend. With hwnd 0, as keys and characters use it, the
// input goes to the window that has the focus.
win::InputEvent ev(Kind kind, HWND h, int code = 0) {
  win::InputEvent e;
  e.kind = kind;
  e.hwnd = h;
  e.code = code;
  return e;
}

win::InputEvent chars(const std::string& text) {
  win::InputEvent e = ev(Kind::Char, 0);
  e.text = text;
  return e;
}

win::InputEvent resized(HWND h, int cx, int cy) {
  win::InputEvent e = ev(Kind::Resize, h);
  e.cx = cx;
  e.cy = cy;
  return e;
}

constexpr int kEdit = 10, kList = 11, kButton = 12, kPassword = 13;
constexpr UINT kOpen = 100, kGreyed = 101;

std::vector<std::pair<WPARAM, LPARAM>>& commands() {
  static std::vector<std::pair<WPARAM, LPARAM>> c;
  return c;
}

// Keeps wp and lp of each command unsplit, so a test can take both the id and the notification
// code from them.
LRESULT frame_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND) commands().push_back({wp, lp});
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProc(h, msg, wp, lp);
}

// Builds a frame with a menu, an edit, a list and a default button, the edit having the focus.
// Tests change it by calls or through hand_in() and then compare win::describe_windows(), the
// controls' state or the logged commands with what they expect.
class DisplayTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    commands().clear();
    register_test_class("DisplayFrame", frame_proc);
    frame = CreateWindow("DisplayFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, 0, 0, 0, nullptr);
    HMENU bar = CreateMenu(), file = CreatePopupMenu();
    AppendMenu(file, MF_STRING, kOpen, "&Open");
    AppendMenu(file, MF_SEPARATOR, 0, nullptr);
    AppendMenu(file, MF_STRING | MF_GRAYED, kGreyed, "&Save");
    // With MF_POPUP the id argument carries the handle of the submenu.
    AppendMenu(bar, MF_POPUP, file, "&File");
    SetMenu(frame, bar);
    edit = CreateWindow("Edit", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 10, 200, 40, frame,
                        static_cast<HMENU>(kEdit), 0, nullptr);
    list = CreateWindow("ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 10, 60, 200, 80, frame,
                        static_cast<HMENU>(kList), 0, nullptr);
    button = CreateWindow("Button", "Go", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 220, 10, 60, 20, frame,
                          static_cast<HMENU>(kButton), 0, nullptr);
    // Both items exist before any test starts, so index 1 is beta throughout.
    for (const char* s : {"alpha", "beta"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SetActiveWindow(frame);
    SetFocus(edit);
  }

  // Hands the events in from another thread, then runs the loop until all
  // of them have been carried out or refused.
  void hand_in(const std::vector<win::InputEvent>& events) {
    // Taken before the thread starts; a later reading could already include some of the new
    // events, and the wait below would then never see its full number.
    win::InputCounts before = win::input_counts();
    std::thread t([&] {
      for (const auto& e : events) ASSERT_TRUE(win::post_input(e));
    });
    // All events are posted before the loop runs, so posting must not wait for an event to be
    // carried out.
    t.join();
    // The bound keeps a lost event from hanging the test; the checks after the call then fail
    // instead.
    for (int i = 0; i < 1000; ++i) {
      win::InputCounts now = win::input_counts();
      // Refused events count as dealt with. In the queue test seven are done and one is refused,
      // which makes up the eight handed in.
      if (now.done + now.refused - before.done - before.refused >= events.size()) break;
      MSG m;
      while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
      }
    }
  }

  // Looks at direct children only. The result points into v, so v must outlive it, and it is null
  // for a window that is not there.
  const win::WindowView* child(const win::WindowView& v, HWND h) {
    for (const auto& c : v.children)
      if (c.hwnd == h) return &c;
    return nullptr;
  }

  HWND frame = 0, edit = 0, list = 0, button = 0;
};

// A text drawn carries the height of the font it was drawn in, so that the
// page draws it in the size the program laid its lines out for.
TEST_F(DisplayTest, ADrawnTextCarriesItsFontsHeight) {
  LOGFONT lf{};
  lf.lfHeight = -8;
  HFONT small = CreateFontIndirect(&lf);
  HDC dc = GetDC(frame);
  TEXTMETRIC system{}, eight{};
  GetTextMetrics(dc, &system);
  TextOut(dc, 0, 0, "system", 6);
  HGDIOBJ old = SelectObject(dc, small);
  GetTextMetrics(dc, &eight);
  TextOut(dc, 0, eight.tmHeight, "small", 5);
  // The font must be out of the device context before it is deleted, so the old one is selected
  // back first.
  SelectObject(dc, old);
  ReleaseDC(frame, dc);
  DeleteObject(small);
  std::vector<win::WindowView> tops = win::describe_windows();
  ASSERT_EQ(tops.size(), 1u);
  const win::WindowView& f = tops[0];
  ASSERT_EQ(f.drawing.size(), 2u);
  EXPECT_EQ(f.drawing[0].height, system.tmHeight);
  // The 8 is the size asked for as -8 in lfHeight; the last check makes sure that the system font
  // could not pass for it.
  EXPECT_EQ(f.drawing[1].height, 8);
  EXPECT_NE(system.tmHeight, 8);
}

TEST_F(DisplayTest, TreeShowsWindowsControlsMenusAndDrawing) {
  HWND pw = CreateWindow("Edit", "secret", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 10, 150, 100, 20, frame,
                         static_cast<HMENU>(kPassword), 0, nullptr);
  win::user_type(edit, "(+ 1");
  SendMessage(list, LB_SETCURSEL, 1, 0);
  HDC dc = GetDC(frame);
  SetTextColor(dc, RGB(255, 0, 0));
  TextOut(dc, 5, 6, "hi", 2);
  MoveTo(dc, 1, 2);
  LineTo(dc, 30, 40);
  SelectObject(dc, CreateSolidBrush(RGB(0, 0, 255)));
  Rectangle(dc, 0, 0, 10, 10);
  ReleaseDC(frame, dc);

  // Read after all the setting up, so the comparison covers describe_windows() alone.
  uint64_t changes = win::change_count();
  std::vector<win::WindowView> tops = win::describe_windows();
  EXPECT_EQ(win::change_count(), changes);  // describing changes nothing
  ASSERT_EQ(tops.size(), 1u);
  const win::WindowView& f = tops[0];
  EXPECT_EQ(f.kind, "frame");
  EXPECT_EQ(f.text, "Frame");
  EXPECT_TRUE(f.caption);
  EXPECT_GT(f.client_y, 30);  // below the title bar and the menu bar
  ASSERT_EQ(f.menu.size(), 1u);
  EXPECT_EQ(f.menu[0].text, "&File");
  ASSERT_EQ(f.menu[0].items.size(), 3u);
  EXPECT_EQ(f.menu[0].items[0].id, kOpen);
  EXPECT_TRUE(f.menu[0].items[1].separator);
  EXPECT_TRUE(f.menu[0].items[2].greyed);

  ASSERT_EQ(f.children.size(), 4u);
  EXPECT_EQ(f.children.back().hwnd, edit);  // bottom first: the first one made is on top
  const win::WindowView* e = child(f, edit);
  EXPECT_EQ(e->kind, "edit");
  EXPECT_EQ(e->text, "(+ 1");
  // The caret stands behind the four characters typed.
  EXPECT_EQ(e->sel_start, 4);
  EXPECT_TRUE(e->focused);
  EXPECT_TRUE(e->multiline);
  const win::WindowView* l = child(f, list);
  EXPECT_EQ(l->items, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(l->selected, std::vector<int>{1});
  EXPECT_TRUE(child(f, button)->default_button);
  // One star for each of the six letters: the view never carries the password itself.
  EXPECT_EQ(child(f, pw)->text, "******");

  // Text, line and rectangle in the order drawn. MoveTo leaves no record of its own but supplies
  // the line's start, 1,2.
  ASSERT_EQ(f.drawing.size(), 3u);
  EXPECT_EQ(f.drawing[0].kind, win::DrawRecord::Kind::Text);
  EXPECT_EQ(f.drawing[0].text, "hi");
  EXPECT_EQ(f.drawing[0].colour, RGB(255, 0, 0));
  EXPECT_EQ(f.drawing[1].kind, win::DrawRecord::Kind::Line);
  EXPECT_EQ((std::vector<int>{f.drawing[1].x1, f.drawing[1].y1, f.drawing[1].x2, f.drawing[1].y2}),
            (std::vector<int>{1, 2, 30, 40}));
  EXPECT_EQ(f.drawing[2].fill, RGB(0, 0, 255));

  // Painting starts the drawing afresh.
  PAINTSTRUCT ps;
  BeginPaint(frame, &ps);
  EndPaint(frame, &ps);
  EXPECT_TRUE(win::describe_windows()[0].drawing.empty());
}

TEST_F(DisplayTest, ChangeCountMovesWithWhatCanBeSeen) {
  // Each entry changes one visible thing: the title, a menu check, a control's visibility, the
  // drawing. The count is read anew before each, so no entry can pass on the change made by
  // another.
  std::vector<std::function<void()>> changes = {
      [&] { SetWindowText(frame, "Other"); },
      [&] { CheckMenuItem(GetMenu(frame), kOpen, MF_CHECKED); },
      [&] { ShowWindow(button, SW_HIDE); },
      [&] {
        HDC dc = GetDC(frame);
        TextOut(dc, 0, 0, "x", 1);
        ReleaseDC(frame, dc);
      },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    uint64_t before = win::change_count();
    changes[i]();
    // Asks for more and not for exactly one more, since a single call may move the count several
    // times.
    EXPECT_GT(win::change_count(), before) << i;
  }
}

TEST_F(DisplayTest, InputFromAnotherThreadActsThroughTheQueue) {
  // The characters go to the focused edit, and Home moves the caret so that the semicolon lands in
  // front. The click and the selection then take the focus to the button and on to the list.
  hand_in({
      chars("(* 6 7)"),
      ev(Kind::Key, 0, VK_HOME),
      chars(";"),
      ev(Kind::Click, button),
      ev(Kind::Select, list, 1),
      ev(Kind::Menu, frame, kOpen),
      ev(Kind::Menu, frame, kGreyed),  // greyed: refused
      resized(frame, 500, 350),
  });
  EXPECT_EQ(win::window_text(edit), ";(* 6 7)");
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(GetFocus(), list);
  std::vector<LPARAM> ids;
  // The edit's own notifications are skipped. The others are packed as id plus code in the high
  // word, so one comparison checks the sender, the reason and the order; the menu command has code
  // 0.
  for (auto& [wp, lp] : commands())
    if (LOWORD(wp) != kEdit) ids.push_back(static_cast<LPARAM>(LOWORD(wp)) | (HIWORD(lp) << 16));
  EXPECT_EQ(ids, (std::vector<LPARAM>{kButton | (BN_CLICKED << 16), kList | (LBN_SELCHANGE << 16), kOpen}));
  RECT r;
  GetWindowRect(frame, &r);
  EXPECT_EQ(r.right - r.left, 500);
  // A double click on the icon of a window restores it.
  ShowWindow(frame, SW_MINIMIZE);
  hand_in({ev(Kind::DoubleClick, frame)});
  EXPECT_FALSE(IsIconic(frame));

  // Windows that are gone, hidden or disabled take nothing.
  EnableWindow(button, 0);
  win::InputCounts before = win::input_counts();
  // Three grounds for refusal: a disabled button, a handle that names no window, and a close aimed
  // at a child control.
  hand_in({ev(Kind::Click, button), ev(Kind::Click, 0xFFF0), ev(Kind::Close, list)});
  EXPECT_EQ(win::input_counts().refused - before.refused, 3u);

  // frame_proc passes the close on to DefWindowProc, which destroys the window.
  hand_in({ev(Kind::Close, frame)});
  EXPECT_FALSE(IsWindow(frame));
}

TEST_F(DisplayTest, MessageBoxIsAModalDialogAnsweredByThePerson) {
  // From here a MessageBox runs as a dialog, so the dialog responder set below is called for it.
  win::set_message_box_responder(win::dialog_message_box_responder());
  struct Case {
    UINT style;
    std::function<std::vector<win::InputEvent>(HWND box)> person;
    int answer;
  };
  auto button_of = [](HWND box, int id) { return GetDlgItem(box, id); };
  std::vector<Case> cases = {
      {MB_YESNO, [&](HWND b) { return std::vector<win::InputEvent>{ev(Kind::Click, button_of(b, IDNO))}; }, IDNO},
      // Enter takes the default button, Escape Cancel, or the default where there is none.
      {MB_YESNO | MB_DEFBUTTON2, [](HWND) { return std::vector<win::InputEvent>{ev(Kind::Key, 0, VK_RETURN)}; },
       IDNO},
      {MB_OKCANCEL, [](HWND) { return std::vector<win::InputEvent>{ev(Kind::Key, 0, VK_ESCAPE)}; }, IDCANCEL},
      {MB_YESNO, [](HWND b) { return std::vector<win::InputEvent>{ev(Kind::Close, b)}; }, IDYES},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    bool frame_refused = false;
    win::set_dialog_responder([&](const win::DialogCall& call) {
      // The person's input is posted in round 0 only. A later round, reached if that input did not
      // end the box, adds nothing and returns false.
      if (call.round > 0) return false;
      for (const auto& v : win::describe_windows())
        if (v.modal) {
          seen.push_back(v.text);
          // A star marks the focused child, so the expected list also shows which button is the
          // default.
          for (const auto& k : v.children) seen.push_back(k.kind + ":" + k.text + (k.focused ? "*" : ""));
        }
      // The frame below the box takes no input while it runs.
      win::InputCounts before = win::input_counts();
      win::post_input(ev(Kind::Click, button));
      MSG m;
      while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
      frame_refused = win::input_counts().refused == before.refused + 1;
      // These stay in the queue when the responder returns, and the box's own message loop carries
      // them out.
      for (const auto& e : c.person(call.dialog)) win::post_input(e);
      return true;
    });
    EXPECT_EQ(MessageBox(frame, "Save changes?", "Editor", c.style), c.answer) << c.style;
    EXPECT_TRUE(frame_refused);
    if (c.style == MB_YESNO && seen.size() == 4u) {
      // Children come bottom first, so the static text, made first, stands last.
      EXPECT_EQ(seen, (std::vector<std::string>{"Editor", "button:&No", "button:&Yes*", "static:Save changes?"}));
    }
    EXPECT_TRUE(IsWindowEnabled(frame));
    EXPECT_EQ(GetActiveWindow(), frame) << "the owner is active again";
  }
  // The last responder refers to locals of the loop body, which are gone by now, so it must not be
  // called again.
  win::set_dialog_responder(nullptr);
  win::set_message_box_responder(nullptr);
}

TEST_F(DisplayTest, DialogOpenLongWithMessagesComingIsNotCancelled) {
  win::set_message_box_responder(win::dialog_message_box_responder());
  win::set_dialog_responder([](const win::DialogCall& call) {
    // Rounds 0 to 10049 each post a message that does nothing, which keeps the box's loop busy;
    // round 10050 clicks No.
    if (call.round < 10050) PostMessage(call.dialog, WM_NULL, 0, 0);
    else win::post_input(ev(Kind::Click, GetDlgItem(call.dialog, IDNO)));
    return true;
  });
  // No is not the default of this box, so the answer shows that the click ended it.
  EXPECT_EQ(MessageBox(frame, "Go on?", "Long", MB_YESNO), IDNO);
  win::set_dialog_responder(nullptr);
  win::set_message_box_responder(nullptr);
}

}  // namespace
