// DDE inside one process: the server window against a client window of the
// test's own, and the client built-ins against server windows of the
// test's own, with time-outs on the test clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foreign/dde.h"
#include "foreign/install.h"
#include "platform/win/ddebridge.h"
#include "platform/win/windows.h"
#include "tests/core/session_fixture.h"

namespace {

// One message as the client window got it. What lo and hi hold depends on msg: block and item atom
// for data, status and item atom or command block for a later acknowledgement.
struct Seen {
  UINT msg;
  WPARAM wp;
  WORD lo, hi;
  std::string text;  // the text of a data block
  // Taken from the first word of a data block, or from the low word of an acknowledgement that
  // follows the initiation; 0 otherwise.
  WORD status = 0;
};

// A client window that notes what comes and owns what the protocol gives it.
std::vector<Seen> client_seen;
// The first acknowledgement that finds client_seen empty is taken for the answer to an initiation.
// Tests therefore clear the list before a new initiation, and keep its first entry while they wait
// for other acknowledgements.
LRESULT test_client_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg < WM_DDE_FIRST || msg > WM_DDE_LAST) return DefWindowProc(hwnd, msg, wp, lp);
  // Left out of client_seen, because initiate() takes growth of that list as the server's answer.
  if (msg == WM_DDE_INITIATE) return 0;  // another client's broadcast
  Seen s{msg, wp, LOWORD(lp), HIWORD(lp), {}, 0};
  if (msg == WM_DDE_DATA) {
    auto* p = static_cast<const char*>(GlobalLock(s.lo));
    if (p != nullptr) {
      // A data block starts with a status word and a format word, so the text begins at byte 4.
      std::memcpy(&s.status, p, 2);
      s.text = p + 4;
      GlobalUnlock(s.lo);
    }
    // 0x8000 is a positive acknowledgement. It is sent even if the block could not be locked, and
    // it hands the item atom back; the sender then frees the block.
    PostMessage(static_cast<HWND>(wp), WM_DDE_ACK, hwnd, MAKELONG(0x8000, s.hi));
  } else if (msg == WM_DDE_ACK && client_seen.empty()) {
    // The answer to the initiation: the atoms are ours.
    GlobalDeleteAtom(s.lo);
    // The answering side added both atoms for this message, so the receiver must release them.
    GlobalDeleteAtom(s.hi);
  } else if (msg == WM_DDE_ACK && s.hi != 0) {
    s.status = s.lo;
  }
  client_seen.push_back(s);
  return 1;
}

// A server window that answers initiations for "TESTAPP" and then follows
// a script: acknowledge pokes positively or not, send data in a format.
struct TestServer {
  // Chooses the status of the answer to a poke: 0x8000 when true, 0 when false.
  bool accept_poke = false;
  std::vector<std::pair<UINT, WORD>> got;  // message and item atom
  std::vector<std::string> poke_texts;
  // The allocated size of the last poke's block, which may exceed the size asked for.
  DWORD poke_size = 0;
} test_server;

// Requests and advise messages are noted but not answered. A client waiting for data thus runs
// into its time-out unless the test supplies the data itself with send_data().
LRESULT test_server_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HWND client = static_cast<HWND>(wp);
  char name[64] = {};
  switch (msg) {
    case WM_DDE_INITIATE:
      GlobalGetAtomName(LOWORD(lp), name, sizeof name);
      // The topic is not looked at; the answer names "T" whatever was asked. It is sent, not
      // posted, so the initiator has it before its own broadcast returns.
      if (std::strcmp(name, "TESTAPP") == 0)
        SendMessage(client, WM_DDE_ACK, hwnd, MAKELONG(GlobalAddAtom("TESTAPP"), GlobalAddAtom("T")));
      return 0;
    case WM_DDE_POKE: {
      auto* p = static_cast<const char*>(GlobalLock(LOWORD(lp)));
      if (p == nullptr) return 0;
      // The text is copied before the acknowledgement is posted, because the sender frees the
      // block once it has that answer.
      test_server.poke_texts.push_back(p + 4);
      test_server.poke_size = GlobalSize(LOWORD(lp));
      GlobalUnlock(LOWORD(lp));
      test_server.got.push_back({msg, HIWORD(lp)});
      PostMessage(client, WM_DDE_ACK, hwnd, MAKELONG(test_server.accept_poke ? 0x8000 : 0, HIWORD(lp)));
      return 0;
    }
    // A termination is answered in kind, which lets the partner finish closing its side.
    case WM_DDE_TERMINATE: PostMessage(client, WM_DDE_TERMINATE, hwnd, 0); return 0;
    case WM_DDE_ADVISE:
    case WM_DDE_REQUEST:
    case WM_DDE_UNADVISE: test_server.got.push_back({msg, HIWORD(lp)}); return 0;
    default: return DefWindowProc(hwnd, msg, wp, lp);
  }
}

// The test's server windows run as another program would, beside the
// client: whenever the client's wait looks at the queue, their messages are
// handled.
std::vector<HWND> running_servers;
void run_servers() {
  // Dispatching can lead back into code that polls the queue. The flag makes such an inner call
  // return at once instead of nesting the servers' handling.
  static bool inside = false;
  if (inside) return;
  inside = true;
  MSG m;
  for (HWND h : running_servers)
    while (PeekMessage(&m, h, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  inside = false;
}

// Sends a block of data in the given format to a channel.
void send_data(HWND server, HWND channel, const char* item, WORD status, WORD format, const char* text) {
  size_t n = std::strlen(text);
  // Five extra bytes: four for the status and format words and one for the closing zero. "v1\n"
  // takes 3 + 5 = 8.
  HGLOBAL h = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, static_cast<DWORD>(n + 5));
  auto* p = static_cast<char*>(GlobalLock(h));
  std::memcpy(p, &status, 2);
  std::memcpy(p + 2, &format, 2);
  std::memcpy(p + 4, text, n + 1);
  GlobalUnlock(h);
  PostMessage(channel, WM_DDE_DATA, server, MAKELONG(h, GlobalAddAtom(item)));
}

class Dde : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    // The engine, the window classes and the poll source last as long as the process, so a
    // repeated run of the suite must not set them up again.
    static bool started = false;
    if (started) return;
    started = true;
    // A directory of this test's own: no other process is reached.
    static char dir[] = "/tmp/telvor-dde-test-XXXXXX";
    // mkdtemp writes the final name into dir, which must therefore be a writable array and not a
    // literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("TELVOR_DDE_DIR", dir, 1);
    // This engine plays both parts: it has the server window that the first tests address and the
    // client built-ins that the later ones call.
    start_captured_engine(install_dde_server_window, [] { init_foreign_interfaces(true); });
    WNDCLASS wc;
    wc.cbWndExtra = 8;
    wc.lpfnWndProc = test_client_proc;
    wc.lpszClassName = "TestDdeClient";
    RegisterClass(&wc);
    wc.lpfnWndProc = test_server_proc;
    wc.lpszClassName = "TestDdeServer";
    RegisterClass(&wc);
    // The built-ins block while they wait, so the test's server windows get their turn only
    // through this hook.
    win::add_poll_source(run_servers);
  }
  void SetUp() override {
    SessionTest::SetUp();
    // Time-outs run on a simulated clock that idle waiting moves forward, so ten seconds pass
    // without a real delay.
    win::use_test_clock(true);
    win::set_idle_clock_step(10);
    // Must be empty before the first initiation, or test_client_proc would not recognise its
    // acknowledgement.
    client_seen.clear();
    test_server = TestServer{};
    dde_server_create();  // the count starts at 0 for each test
    // Tests leave other time-outs behind, such as 50, so each one starts from the same value.
    eval("(dde-set-timeout 10000)");
  }
  // The queue is drained while the windows still exist, so pending acknowledgements reach them.
  // The server list is emptied before the windows go, so that run_servers() does not poll
  // destroyed ones.
  void TearDown() override {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    running_servers.clear();
    for (HWND h : windows) DestroyWindow(h);
    win::use_test_clock(false);
    SessionTest::TearDown();
  }
  HWND window(const char* cls) {
    HWND h = CreateWindow(cls, "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    windows.push_back(h);
    // Only server windows are served during a client's wait; messages for client windows stay
    // queued until pump().
    if (std::strcmp(cls, "TestDdeServer") == 0) running_servers.push_back(h);
    return h;
  }
  // Dispatches everything queued (the main loop's part).
  void pump() {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  }
  // Initiates from a test client window; true when the server answered.
  bool initiate(HWND client, const char* app, const char* topic) {
    // A null name becomes atom 0, which in DDE stands for any application or any topic.
    ATOM a = app ? GlobalAddAtom(app) : 0, t = topic ? GlobalAddAtom(topic) : 0;
    size_t before = client_seen.size();
    // The broadcast is sent, so an answer is already in client_seen when it returns and no pump is
    // needed.
    SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, client, MAKELONG(a, t));
    // The initiator releases the atoms it made; those in the answer are separate references that
    // test_client_proc deletes.
    if (a) GlobalDeleteAtom(a);
    if (t) GlobalDeleteAtom(t);
    return client_seen.size() > before;
  }
  void request(HWND client, const std::string& item) {
    // The low word is the clipboard format, 1 for plain text. The pump carries the exchange
    // through: the request, the data and the client's acknowledgement.
    PostMessage(dde_server_window(), WM_DDE_REQUEST, client, MAKELONG(1, GlobalAddAtom(item.c_str())));
    pump();
  }
  void execute(HWND client, const std::string& command) {
    HGLOBAL h = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, static_cast<DWORD>(command.size() + 1));
    std::memcpy(GlobalLock(h), command.c_str(), command.size() + 1);
    GlobalUnlock(h);
    // An execute message carries its command block in the high word, with the low word left 0.
    PostMessage(dde_server_window(), WM_DDE_EXECUTE, client, MAKELONG(0, h));
    pump();
    // The sender keeps ownership of a command block. It is freed only after the pump, when the
    // server has read it.
    GlobalFree(h);
  }
  std::vector<HWND> windows;
};

TEST_F(Dde, TheServerAnswersTelvorInAnyCaseAndOnlyTopicSystem) {
  struct Case {
    const char* app;
    const char* topic;
    bool answered;
  } cases[] = {
      {"TELVOR", "SYSTEM", true}, {"telvor", nullptr, true}, {"Telvor", "system", true},
      {"telvor", "Other", false}, {"OTHER", "SYSTEM", false}, {nullptr, "SYSTEM", false},
  };
  for (const Case& c : cases) {
    client_seen.clear();
    HWND client = window("TestDdeClient");
    EXPECT_EQ(initiate(client, c.app, c.topic), c.answered) << (c.app ? c.app : "0") << " " << (c.topic ? c.topic : "0");
    if (c.answered) {
      EXPECT_EQ(client_seen[0].wp, dde_server_window());
    }
  }
  // The three answered cases each opened a conversation and none was terminated.
  EXPECT_EQ(dde_server_conversations(), 3);
}

TEST_F(Dde, ARequestAnswersThePrintedValueAndTheConsoleGetsWhatItPrints) {
  HWND client = window("TestDdeClient");
  ASSERT_TRUE(initiate(client, "TELVOR", "SYSTEM"));
  size_t blocks = win::live_global_objects();
  request(client, "(+ 1 2)");
  request(client, "(progn (printout t \"said\" t) \"text\")");
  // The acknowledgement of the initiation and one data message for each request.
  ASSERT_EQ(client_seen.size(), 3u);
  EXPECT_EQ(client_seen[1].msg, WM_DDE_DATA);
  EXPECT_EQ(client_seen[1].text, "3\r\n");
  EXPECT_EQ(client_seen[1].status, 0x9000);  // fAckReq and fResponse
  EXPECT_EQ(client_seen[2].text, "\"text\"\r\n");
  // What the expression prints goes to the console; the data block holds only its value.
  EXPECT_NE(output().find("said"), std::string::npos);
  // Each acknowledgement freed its data block.
  pump();
  EXPECT_EQ(win::live_global_objects(), blocks);
}

TEST_F(Dde, NameInMemReadsASharedBlockAndLeavesItAsItWas) {
  HWND client = window("TestDdeClient");
  ASSERT_TRUE(initiate(client, "TELVOR", "SYSTEM"));
  HGLOBAL h = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, 16);
  std::strcpy(static_cast<char*>(GlobalLock(h)), "(* 6 7)");
  GlobalUnlock(h);
  // Differs from h only in lacking GMEM_DDESHARE, so the refusal below can be laid to that flag.
  HGLOBAL plain = GlobalAlloc(GMEM_MOVEABLE, 16);
  std::strcpy(static_cast<char*>(GlobalLock(plain)), "(* 6 7)");
  GlobalUnlock(plain);
  request(client, "NameInMem " + std::to_string(h));
  // The keyword is matched in any case, and a colon separates it from the number as well as a
  // space does.
  request(client, "namEINmem:" + std::to_string(h));
  request(client, "NameInMem " + std::to_string(plain));  // not shared memory
  request(client, "NameInMem 0");
  request(client, "NameInMem 65000");  // no such block
  ASSERT_EQ(client_seen.size(), 6u);
  EXPECT_EQ(client_seen[1].text, "42\r\n");
  EXPECT_EQ(client_seen[2].text, "42\r\n");
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(client_seen[i].msg, WM_DDE_ACK);
    EXPECT_EQ(client_seen[i].lo, 0);  // refused
  }
  EXPECT_STREQ(static_cast<char*>(GlobalLock(h)), "(* 6 7)");
  GlobalUnlock(h);
  // GlobalFree returns 0 on success, which shows that the server had not freed the block itself.
  EXPECT_EQ(GlobalFree(h), 0);
  GlobalFree(plain);
}

TEST_F(Dde, OnlyEvalCommandsInBracketsAreAcknowledgedAndRun) {
  HWND client = window("TestDdeClient");
  ASSERT_TRUE(initiate(client, "TELVOR", "SYSTEM"));
  eval("(reset)");
  struct Case {
    const char* command;
    bool accepted;
  } cases[] = {
      {"[eval (assert (dde-a))]", true}, {"[EVAL (assert (dde-b))]", true}, {"[print (assert (dde-c))]", false},
      {"[eval (assert (dde-d))", false}, {"[eval", false}, {"", false},
  };
  for (const Case& c : cases) {
    // Keeps the initiation's entry. With an empty list the next acknowledgement would be taken for
    // another initiation, and its status and block handle deleted as if they were atoms.
    client_seen.resize(1);
    execute(client, c.command);
    ASSERT_EQ(client_seen.size(), 2u) << c.command;
    EXPECT_EQ(client_seen[1].msg, WM_DDE_ACK);
    EXPECT_EQ(client_seen[1].lo, c.accepted ? 0x8000 : 0) << c.command;
  }
  // The fact list shows that a refused command was not run either, which its acknowledgement alone
  // would not tell.
  clear_output();
  eval("(facts)");
  EXPECT_NE(output().find("(DDE-A)"), std::string::npos) << output();
  EXPECT_NE(output().find("(DDE-B)"), std::string::npos);
  EXPECT_EQ(output().find("(DDE-C)"), std::string::npos);
  EXPECT_EQ(output().find("(DDE-D)"), std::string::npos);
}

TEST_F(Dde, ConversationsAreCountedUpToSevenAndTerminateNeverGoesBelowZero) {
  HWND client = window("TestDdeClient");
  PostMessage(dde_server_window(), WM_DDE_TERMINATE, client, 0);
  pump();
  // A termination without a conversation is still answered, but the count stays at 0.
  ASSERT_EQ(client_seen.size(), 1u);
  EXPECT_EQ(client_seen[0].msg, WM_DDE_TERMINATE);
  EXPECT_EQ(dde_server_conversations(), 0);
  for (int i = 0; i < 8; ++i) {
    client_seen.clear();
    EXPECT_TRUE(initiate(window("TestDdeClient"), "TELVOR", "SYSTEM"));
  }
  // The eighth initiation is answered like the others; only the count stops at 7.
  EXPECT_EQ(dde_server_conversations(), 7);
}

TEST_F(Dde, AnErrorInARequestEndsTheConversationsAndTheCountStartsAgain) {
  HWND client = window("TestDdeClient");
  ASSERT_TRUE(initiate(client, "TELVOR", "SYSTEM"));
  // The top level catches the error and ends every conversation.
  PostMessage(dde_server_window(), WM_DDE_REQUEST, client, MAKELONG(1, GlobalAddAtom("(car-of-nothing 5)")));
  // Stands in for the main loop's top level. It must exist before the pump, so that the error
  // thrown while the request is handled finds a frame to return to.
  RestartFrame frame(DEFAULT_ERROR_SYMBOL, "test top level", 0);
  bool thrown = false;
  try {
    pump();
  } catch (const RestartThrow& t) {
    // A throw meant for another frame is passed on.
    if (!frame.owns(t)) throw;
    frame.restore();
    set_error_context(0, 0, 0);
    thrown = true;
    dde_server_close_all();
  }
  EXPECT_TRUE(thrown);
  pump();
  // The initiation's answer and the termination: the failed request itself gets no data.
  ASSERT_EQ(client_seen.size(), 2u);
  EXPECT_EQ(client_seen[1].msg, WM_DDE_TERMINATE);
  EXPECT_EQ(dde_server_conversations(), 0);
  client_seen.clear();
  ASSERT_TRUE(initiate(client, "TELVOR", "SYSTEM"));
  EXPECT_EQ(dde_server_conversations(), 1);
}

TEST_F(Dde, TwoClientsEachFreeTheirOwnData) {
  HWND a = window("TestDdeClient"), b = window("TestDdeClient");
  ASSERT_TRUE(initiate(a, "TELVOR", "SYSTEM"));
  // Emptied so that the answer to b's initiation is recognised as one and its atoms are released.
  client_seen.clear();
  ASSERT_TRUE(initiate(b, "TELVOR", "SYSTEM"));
  size_t blocks = win::live_global_objects();
  // Both requests are answered before either client acknowledges.
  PostMessage(dde_server_window(), WM_DDE_REQUEST, a, MAKELONG(1, GlobalAddAtom("(+ 1 1)")));
  PostMessage(dde_server_window(), WM_DDE_REQUEST, b, MAKELONG(1, GlobalAddAtom("(+ 2 2)")));
  pump();
  std::vector<std::string> texts;
  // The list also holds the answer to b's initiation, so only data messages are picked out.
  for (const Seen& s : client_seen)
    if (s.msg == WM_DDE_DATA) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"2\r\n", "4\r\n"}));
  EXPECT_EQ(win::live_global_objects(), blocks);
}

// ---- the client built-ins ----------------------------------------------------

TEST_F(Dde, TheTimeOutStartsAtTenSecondsAndZeroEndsEveryWaitAtOnce) {
  // The built-in returns the previous time-out, here the 10000 given in SetUp and further down the
  // 0 set by this call.
  EXPECT_EQ(eval("(dde-set-timeout 0)"), "10000");
  HWND server = window("TestDdeServer");
  (void)server;
  std::string channel = eval("(dde-initiate \"TESTAPP\" \"T\")");
  ASSERT_NE(channel, "NIL");
  DWORD before = GetTickCount();
  EXPECT_EQ(eval("(dde-receive " + channel + " \"x\")"), "NIL");
  test_server.accept_poke = true;
  // The server would accept the poke, but with a time-out of 0 its answer is not waited for, so
  // the result is NIL.
  EXPECT_EQ(eval("(dde-poke " + channel + " \"x\" \"1\")"), "NIL");
  EXPECT_EQ(GetTickCount(), before);  // nothing was waited for
  EXPECT_EQ(eval("(dde-set-timeout 10000)"), "0");
  EXPECT_EQ(eval("(dde-terminate " + channel + ")"), "T");
}

TEST_F(Dde, AnUnservedApplicationGivesNilAndLeavesNoWindow) {
  size_t windows_before = win::top_level_windows().size();
  EXPECT_EQ(eval("(dde-initiate \"NOBODY\" \"T\")"), "NIL");
  EXPECT_EQ(eval("(get-remote \"x\" \"NOBODY\" \"T\")"), "NIL");
  EXPECT_EQ(win::top_level_windows().size(), windows_before);
  // Integers that are no channel give NIL; other values are errors.
  HWND other = window("TestDdeServer");
  // Zero, a negative number, one too large for 16 bits, and a real window that is not a channel.
  for (const std::string& arg : {std::string("0"), std::string("-3"), std::string("70000"), std::to_string(other)})
    EXPECT_EQ(eval("(dde-receive " + arg + " \"x\")"), "NIL") << arg;
  EXPECT_EQ(eval("(dde-terminate \"x\")"), "<error>");
}

TEST_F(Dde, APokeSendsTheValueWithALineEndAndReportsTheAnswer) {
  window("TestDdeServer");
  std::string channel = eval("(dde-initiate \"TESTAPP\" \"T\")");
  size_t blocks = win::live_global_objects();
  test_server.accept_poke = true;
  EXPECT_EQ(eval("(dde-poke " + channel + " \"item\" \"x\")"), "T");
  EXPECT_EQ(test_server.poke_texts.back(), "x\r\n");
  // Four bytes of header, three for "x\r\n" and the closing zero make 8; the allocation may be
  // larger.
  EXPECT_GE(test_server.poke_size, 8u);
  test_server.accept_poke = false;
  EXPECT_EQ(eval("(dde-poke " + channel + " \"item\" \"y\")"), "NIL");
  EXPECT_EQ(win::live_global_objects(), blocks);  // the acknowledgements freed the blocks
  // SET-REMOTE against a server that refuses closes the conversation.
  size_t windows_before = win::top_level_windows().size();
  EXPECT_EQ(eval("(set-remote \"item\" \"z\" \"TESTAPP\" \"T\")"), "NIL");
  // The window of the earlier channel is in both counts, so equality means that SET-REMOTE removed
  // the one it made for itself.
  EXPECT_EQ(win::top_level_windows().size(), windows_before);
  EXPECT_EQ(eval("(dde-terminate " + channel + ")"), "T");
}

TEST_F(Dde, AdviseLinksCallTheirFunctionWithEachValueUntilAllTenAreUsed) {
  HWND server = window("TestDdeServer");
  eval("(def-kel-fun note (?c ?item ?value) (printout t \"advised \" ?item \" \" ?value))");
  std::string channel = eval("(dde-initiate \"TESTAPP\" \"T\")");
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(eval("(dde-advise " + channel + " \"Item" + std::to_string(i) + "\" note)"), "T");
  size_t posted = test_server.got.size();
  pump();
  // DDE-ADVISE returns without waiting for the server: all ten messages were still queued and
  // arrive in this pump.
  EXPECT_EQ(test_server.got.size(), posted + 10);
  EXPECT_EQ(eval("(dde-advise " + channel + " \"more\" note)"), "NIL");
  pump();
  EXPECT_EQ(test_server.got.size(), posted + 10);  // nothing was posted
  clear_output();
  HWND ch = static_cast<HWND>(std::stoi(channel));
  // Item names match without regard to case, since atoms do: "ITEM3" finds the link made for
  // "Item3", and the function receives the name as the link gave it.
  send_data(server, ch, "ITEM3", 0, 1, "v1\n");
  pump();
  EXPECT_NE(output().find("advised Item3 v1\n"), std::string::npos) << output();
  // A block whose text fills it to the end, with no zero byte, is read no
  // further than the block goes.
  HGLOBAL full = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, 16);
  auto* p = static_cast<char*>(GlobalLock(full));
  WORD status = 0, format = 1;
  std::memcpy(p, &status, 2);
  std::memcpy(p + 2, &format, 2);
  // GlobalSize may be more than the 16 bytes asked for, so the fill uses the real size. For
  // exactly 16 it writes 12 letters after the header.
  std::memset(p + 4, 'w', GlobalSize(full) - 4);
  GlobalUnlock(full);
  PostMessage(ch, WM_DDE_DATA, server, MAKELONG(full, GlobalAddAtom("ITEM3")));
  pump();
  EXPECT_NE(output().find("advised Item3 " + std::string(GlobalSize(full) - 4, 'w')), std::string::npos) << output();
  // Status 0 does not ask the receiver to release the block, so it still belongs to the test.
  GlobalFree(full);
  // Data in another format is refused.
  send_data(server, ch, "ITEM3", 0x8000, 2, "v2");
  pump();
  EXPECT_EQ(output().find("v2"), std::string::npos);
  EXPECT_EQ(eval("(dde-unadvise " + channel + " \"Item3\")"), "T");
  // Removing one link makes room in the full table, so an advise that gave NIL before now
  // succeeds.
  EXPECT_EQ(eval("(dde-advise " + channel + " \"again\" note)"), "T");
  EXPECT_EQ(eval("(dde-terminate " + channel + ")"), "T");
}

TEST_F(Dde, ALateTextIsDroppedByTheNextWait) {
  HWND server = window("TestDdeServer");
  std::string channel = eval("(dde-initiate \"TESTAPP\" \"T\")");
  HWND ch = static_cast<HWND>(std::stoi(channel));
  eval("(dde-set-timeout 50)");
  EXPECT_EQ(eval("(dde-receive " + channel + " \"a\")"), "NIL");  // the server does not answer
  send_data(server, ch, "a", 0, 1, "late");
  pump();  // the late text arrives while nobody waits
  size_t blocks = win::live_global_objects();
  // The late text answered "a"; returning it for "b" would pair a value with the wrong item.
  EXPECT_EQ(eval("(dde-receive " + channel + " \"b\")"), "NIL");
  // The block count may fall but not grow, so the wait must not leave a further block behind.
  EXPECT_LT(win::live_global_objects(), blocks + 1);
  eval("(dde-set-timeout 10000)");
  EXPECT_EQ(eval("(dde-terminate " + channel + ")"), "T");
}

}  // namespace
