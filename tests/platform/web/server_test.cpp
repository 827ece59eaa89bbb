// The browser display's server: who may ask it anything, what it serves,
// and the way input and window trees travel between the page and the layer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/web/protocol.h"
#include "platform/web/server.h"
#include "platform/win/windows.h"

namespace {

// Runs a real server on a port the system picks, for tests that talk to it over HTTP. The window
// layer's state outlives a single test, so it is reset both before and after.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::reset_windows();
    std::string error;
    server = web::Server::start(0, &error);
    // A fatal failure here keeps the test body from running, so the tests can use server without
    // checking it.
    ASSERT_TRUE(server) << error;
    at = "127.0.0.1:" + std::to_string(server->port());
    origin = "http://" + at;
  }
  void TearDown() override {
    // The server goes before the windows it may be attached to are cleared.
    server.reset();
    win::reset_windows();
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server->port());
    // Limits the silence between reads, so a missing reply fails the request instead of hanging
    // the test.
    c.set_read_timeout(5, 0);
    return c;
  }
  // Appends with a question mark, so the path must not have a query of its own.
  std::string with_token(const std::string& path) { return path + "?token=" + server->token(); }

  std::unique_ptr<web::Server> server;
  std::string at, origin;
};

TEST_F(ServerTest, AddressAndToken) {
  EXPECT_GT(server->port(), 0);
  EXPECT_EQ(server->token().size(), 64u);
  EXPECT_EQ(server->url(), "http://" + at + "/?token=" + server->token());
  std::string error;
  // The fixture's server still holds this port, so the second start must return null and fill in
  // the error.
  auto again = web::Server::start(server->port(), &error);
  EXPECT_FALSE(again) << "the port is taken";
  EXPECT_NE(error.find("cannot listen"), std::string::npos);
  auto other = web::Server::start(0, &error);
  ASSERT_TRUE(other);
  EXPECT_NE(other->token(), server->token());
}

TEST_F(ServerTest, RequestsWithoutTheirCredentialsAreRefused) {
  std::string wrong = server->token();
  // Changes one character and keeps the length, so only the comparison of contents can reject it.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string ok_body = R"({"type":"focus","hwnd":1})";
  struct Case {
    const char* what;
    bool post;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // The last row is accepted with the same body as the refused posts, which shows that their 403
  // comes from the credentials. A GET passes without an Origin header, a POST does not.
  std::vector<Case> cases = {
      {"no token", false, "/", {}, 403},
      {"wrong token", false, "/?token=" + wrong, {}, 403},
      {"short token", false, "/?token=" + server->token().substr(1), {}, 403},
      {"token in the header", false, "/app.js", {{"X-Telvor-Token", server->token()}}, 200},
      {"another host (rebinding)", false, with_token("/"), {{"Host", "attacker.example:" + std::to_string(server->port())}}, 403},
      {"another origin", false, with_token("/events"), {{"Origin", "http://attacker.example"}}, 403},
      {"post without origin", true, with_token("/input"), {}, 403},
      {"post from another origin", true, with_token("/input"), {{"Origin", "http://localhost:1"}}, 403},
      {"event stream without token", false, "/events", {}, 403},
      {"post with its credentials", true, with_token("/input"), {{"Origin", origin}}, 204},
  };
  for (const Case& c : cases) {
    auto cli = client();
    auto r = c.post ? cli.Post(c.path.c_str(), c.headers, ok_body, "application/json")
                    : cli.Get(c.path.c_str(), c.headers);
    // Stops before a null result is dereferenced when the request got no reply.
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
}

TEST_F(ServerTest, OnlyThePagesOwnFilesAreServed) {
  auto cli = client();
  auto page = cli.Get(with_token("/").c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The browser fetches the script in a request of its own, so its link must carry the token too.
  EXPECT_NE(page->body.find("app.js?token=" + server->token()), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  auto script = cli.Get(with_token("/app.js").c_str());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_NE(script->body.find("EventSource"), std::string::npos);
  // These requests carry the right token, so the refusal is due to the path alone. %2e%2e is the
  // encoded form of two dots.
  for (const char* path : {"/server.cpp", "/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/page/app.js", "/etc/passwd"}) {
    auto r = cli.Get(with_token(path).c_str());
    ASSERT_TRUE(r) << path;
    EXPECT_TRUE(r->status == 404 || r->status == 400) << path << " " << r->status;
  }
}

TEST_F(ServerTest, BadInputIsRefusedWithItsReason) {
  httplib::Headers from_page = {{"Origin", origin}};
  struct Case {
    std::string body;
    const char* type;
    int status;
    const char* reason;
  };
  // A handle can fail by range (70000) or by type (the string "1"), with the same reason given.
  // The last body is valid JSON of 70002 bytes, so only its size can be at fault.
  std::vector<Case> cases = {
      {"{not json", "application/json", 400, "not JSON"},
      {R"({"type":"explode"})", "application/json", 400, "unknown event type"},
      {R"({"type":"click","hwnd":70000})", "application/json", 400, "\"hwnd\""},
      {R"({"type":"click","hwnd":"1"})", "application/json", 400, "\"hwnd\""},
      {R"({"type":"char"})", "application/json", 400, "needs a text"},
      {R"({"type":"key","code":13,"ctrl":1})", "application/json", 400, "\"ctrl\""},
      {R"([{"type":"focus"},7])", "application/json", 400, "object"},
      {R"({"type":"focus"})", "text/plain", 415, "application/json"},
      {"[" + std::string(70000, ' ') + "]", "application/json", 413, ""},
  };
  for (const Case& c : cases) {
    auto cli = client();
    auto r = cli.Post(with_token("/input").c_str(), from_page, c.body, c.type);
    ASSERT_TRUE(r) << c.body.substr(0, 40);
    EXPECT_EQ(r->status, c.status) << c.body.substr(0, 40);
    EXPECT_NE(r->body.find(c.reason), std::string::npos) << r->body;
  }
  // Nothing was queued, not even for the array whose first element is well formed: one bad element
  // refuses the whole batch.
  EXPECT_EQ(win::queued_messages(), 0u);
}

TEST_F(ServerTest, InputReachesTheLayerAndTheTreeReachesThePage) {
  HWND edit = CreateWindow("Edit", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 20, 0, 0, 0, nullptr);
  // The char events below name no window, so the text goes to the one with the focus.
  SetFocus(edit);
  server->attach();

  // The page listens for trees until one shows the edit with the text typed.
  std::atomic<bool> seen{false};
  std::thread page([&] {
    auto cli = client();
    std::string stream;
    cli.Get(with_token("/events").c_str(), [&](const char* data, size_t n) {
      // Collects the pieces, since a tree may arrive split over several calls.
      stream.append(data, n);
      if (stream.find(R"("text":"é ok")") != std::string::npos) seen = true;
      // Returning false ends the request, and with it the thread.
      return !seen;
    });
  });
  auto cli = client();
  auto r = cli.Post(with_token("/input").c_str(), {{"Origin", origin}},
                    R"([{"type":"char","text":"é"},{"type":"char","text":" ok"}])", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  // The loop waits for input, carries it out and publishes what follows.
  for (int i = 0; i < 200 && !seen; ++i) {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    // Publishing on every turn also serves a page whose stream opened after the text was typed.
    // The turns are bounded, so a failure ends the test instead of looping forever.
    server->publish();
    if (!seen) win::wait_for_input(20);
  }
  // The thread uses locals of this test, so it must end before they go.
  page.join();
  EXPECT_TRUE(seen);
  // The é travels as two UTF-8 bytes and ends up as the single byte E9 in the window.
  EXPECT_EQ(win::window_text(edit), "\xE9 ok");
}

TEST_F(ServerTest, AFewPagesListenAtOnceAndInputStillGoesThrough) {
  server->publish();
  std::vector<std::thread> pages;
  for (int i = 0; i < 4; ++i)
    pages.emplace_back([this] {
      auto cli = client();
      // Returning true keeps the stream open, so these threads stay until the server ends it.
      cli.Get(with_token("/events").c_str(), [](const char*, size_t) { return true; });
    });
  // The fifth request is only meaningful once all four places are taken, so wait for the count,
  // for 500 turns of 2 ms at least.
  for (int i = 0; i < 500 && server->listeners() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(server->listeners(), 4);
  auto cli = client();
  auto fifth = cli.Get(with_token("/events").c_str());
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->status, 503);
  // Posts are still answered while the four streams stay open and a further listener is turned
  // away.
  auto input = cli.Post(with_token("/input").c_str(), {{"Origin", origin}}, R"({"type":"focus"})", "application/json");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->status, 204);
  // Must come before the joins, as the pages do not stop by themselves. All four have been counted
  // as listeners, so they are done reading the token from server. The reset in TearDown then finds
  // an empty pointer, which is harmless.
  server.reset();  // ends the streams
  for (auto& p : pages) p.join();
}

TEST(Protocol, TextsAreLatin1InTheLayerAndUtf8OnThePage) {
  EXPECT_EQ(web::utf8_from_latin1("caf\xE9"), "caf\xC3\xA9");
  // The bytes C3 A9 become E9, while the euro sign has no place in Latin-1 and turns into a
  // question mark.
  EXPECT_EQ(web::latin1_from_utf8("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 ?");
  win::WindowView v;
  v.hwnd = 3;
  v.kind = "static";
  v.text = "\xE9\"<b>";
  std::string j = web::tree_json({v});
  // The quote inside the text is escaped, the angle brackets are passed on as they are.
  EXPECT_NE(j.find(R"("text":"é\"<b>")"), std::string::npos) << j;
}

}  // namespace
