// DDE between processes: this test is a client (as the engine library is,
// with no server window of its own) of a telvor it starts as a child, over
// the socket bridge. Every wait is bounded; only our own children are
// killed, by their pids.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foreign/dde.h"
#include "foreign/install.h"
#include "platform/win/ddebridge.h"
#include "platform/win/windows.h"
#include "tests/core/session_fixture.h"

namespace {

std::string dde_dir;

// A telvor run whose standard input we hold open, so that it waits (and
// serves) until we close it or kill it.
struct Child {
  pid_t pid = -1;
  int input = -1;
  bool start(const char* first_input = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(TELVOR_PROGRAM, "telvor", "--batch", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    input = fds[1];
    if (first_input != nullptr) type(first_input);
    // Bounded wait for its socket.
    std::string path = dde_dir + "/" + std::to_string(pid) + ".sock";
    for (int i = 0; i < 500; ++i) {
      if (access(path.c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void type(const std::string& text) { (void)!write(input, text.data(), text.size()); }
  void kill_now() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    close(input);
  }
  ~Child() { kill_now(); }
};

class DdeProcesses : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    static char dir[] = "/tmp/telvor-dde-proc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dde_dir = dir;
    setenv("TELVOR_DDE_DIR", dir, 1);
    // A client only, as the engine library.
    start_captured_engine(nullptr, [] { init_foreign_interfaces(false); });
  }
  void SetUp() override {
    SessionTest::SetUp();
    eval("(dde-set-timeout 5000)");
  }
};

TEST_F(DdeProcesses, AnotherTelvorEvaluatesRequestsInOrderAndCommands) {
  Child server;
  ASSERT_TRUE(server.start());
  EXPECT_EQ(eval("(get-remote \"(+ 1 2)\" \"TELVOR\" \"SYSTEM\")"), "\"3\\r\\n\"");
  std::string channel = eval("(dde-initiate \"telvor\" \"system\")");
  ASSERT_NE(channel, "NIL");
  for (int i = 0; i < 10000; ++i) {
    std::string got = eval("(dde-receive " + channel + " \"(+ " + std::to_string(i) + " 1)\")");
    ASSERT_EQ(got, "\"" + std::to_string(i + 1) + "\\r\\n\"") << i;
  }
  EXPECT_EQ(eval("(dde-execute " + channel + " \"[eval (defglobal ?*sent* = 41)]\")"), "T");
  EXPECT_EQ(eval("(dde-receive " + channel + " \"(+ ?*sent* 1)\")"), "\"42\\r\\n\"");
  EXPECT_EQ(eval("(dde-execute " + channel + " \"[print 1]\")"), "NIL");
  // Memory named by a number means memory of the server's process: refused.
  EXPECT_EQ(eval("(dde-receive " + channel + " \"NameInMem 1\")"), "NIL");
  EXPECT_EQ(eval("(dde-terminate " + channel + ")"), "T");
  // What the bridge made for the conversation goes with it.
  EXPECT_EQ(win::dde_bridge_connections(), 1u);
}

TEST_F(DdeProcesses, AKilledClientAndABadPeerLeaveTheServerServing) {
  Child server;
  ASSERT_TRUE(server.start());
  {
    Child client;
    ASSERT_TRUE(client.start("(defglobal ?*c* = (dde-initiate \"TELVOR\" \"SYSTEM\"))\n"
                             "(dde-receive ?*c* \"(+ 1 1)\")\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.kill_now();
  }
  // A peer that speaks no frames: an oversized one, then garbage.
  for (const std::string& bytes : {std::string("\xff\xff\xff\x7f", 4), std::string("\x08\0\0\0garbage!", 12)}) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dde_dir + "/" + std::to_string(server.pid) + ".sock";
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // The server ends that connection (bounded wait for its end).
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);
  }
  EXPECT_EQ(eval("(get-remote \"(* 6 7)\" \"TELVOR\" \"SYSTEM\")"), "\"42\\r\\n\"");
}

TEST_F(DdeProcesses, AKilledServerLeavesTheClientWithTheTimeOut) {
  Child server;
  ASSERT_TRUE(server.start());
  std::string channel = eval("(dde-initiate \"TELVOR\" \"SYSTEM\")");
  ASSERT_NE(channel, "NIL");
  eval("(dde-set-timeout 1000)");
  // The server is killed while it works on the request.
  pid_t pid = server.pid;
  std::thread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGKILL);
  });
  auto start = std::chrono::steady_clock::now();
  std::string got = eval("(dde-receive " + channel + " \"(while (> 1 0) do (+ 1 1))\")");
  auto took = std::chrono::steady_clock::now() - start;
  killer.join();
  waitpid(pid, nullptr, 0);
  server.pid = -1;
  EXPECT_EQ(got, "NIL");
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(eval("(dde-receive " + channel + " \"(+ 1 1)\")"), "NIL");
  EXPECT_EQ(eval("(dde-terminate " + channel + ")"), "T");  // the channel ends all the same
}

TEST_F(DdeProcesses, TheExitRequestIsAnsweredAndEndsTheServer) {
  Child server;
  ASSERT_TRUE(server.start());
  EXPECT_EQ(eval("(get-remote \"(exit)\" \"TELVOR\" \"SYSTEM\")"), "\"T\\r\\n\"");
  int status = -1;
  pid_t done = 0;
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = waitpid(server.pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(done, server.pid);
  server.pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Only a peer of the same user gets a conversation, even one that can
// reach the socket (here the test, as root, opens the way for another
// user).
TEST_F(DdeProcesses, APeerOfAnotherUserGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Child server;
  ASSERT_TRUE(server.start());
  std::string path = dde_dir + "/" + std::to_string(server.pid) + ".sock";
  chmod(dde_dir.c_str(), 0711);
  chmod(path.c_str(), 0666);
  pid_t other = fork();
  if (other == 0) {
    if (setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    // A well-formed initiation gets no answer: the connection ends. The
    // server may close it before the frame is written, so the write must not
    // raise SIGPIPE.
    const char frame[] = "\x14\0\0\0\x02\0\0\0\x01\0\0\0\0\0\x01\0\0\0\0\0\0\0\0\0";
    (void)!send(fd, frame, sizeof frame - 1, MSG_NOSIGNAL);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    ssize_t got = read(fd, &c, 1);
    _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 4);
  }
  int status = -1;
  waitpid(other, &status, 0);
  chmod(path.c_str(), 0600);
  chmod(dde_dir.c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(eval("(get-remote \"(+ 2 2)\" \"TELVOR\" \"SYSTEM\")"), "\"4\\r\\n\"");
}

// The socket directory must be one only this user can enter.
TEST_F(DdeProcesses, TheSocketDirectoryIsPrivateToItsUser) {
  std::string base = dde_dir + "-dirs";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  std::string open_dir = base + "/open", link = base + "/link", file = base + "/file", fresh = base + "/fresh";
  mkdir(open_dir.c_str(), 0700);
  chmod(open_dir.c_str(), 0755);
  symlink(dde_dir.c_str(), link.c_str());
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  struct Case {
    std::string dir;
    bool usable;
  } cases[] = {{fresh, true}, {dde_dir, true}, {open_dir, false}, {link, false}, {file, false}};
  if (geteuid() == 0) {
    std::string foreign = base + "/foreign";
    mkdir(foreign.c_str(), 0700);
    (void)!chown(foreign.c_str(), 65534, 65534);
    EXPECT_EQ((setenv("TELVOR_DDE_DIR", foreign.c_str(), 1), win::dde_bridge_directory()), "");
  }
  for (const Case& c : cases) {
    setenv("TELVOR_DDE_DIR", c.dir.c_str(), 1);
    std::string error;
    EXPECT_EQ(win::dde_bridge_directory(&error).empty(), !c.usable) << c.dir << ": " << error;
  }
  setenv("TELVOR_DDE_DIR", dde_dir.c_str(), 1);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
