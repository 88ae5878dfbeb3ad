// The service keeps connections open between requests, as the real one
// does, numbers the connections it accepts in its request log, closes those
// left idle too long, and still stops at once while clients hold some open.
#include "devserver/command_line.h"
#include "fixture.h"

namespace tovrel::devserver {
namespace {

using testing::As;
using testing::ServerTest;

// Keeps the order of the log, so a result such as {1, 1, 2} shows when a new connection began.
std::vector<std::int64_t> connectionsOf(const std::vector<LoggedRequest>& log) {
  std::vector<std::int64_t> out;
  for (const auto& r : log) out.push_back(r.connection);
  return out;
}

class Connections : public ServerTest {
 protected:
  // Starts from the base fixture's options and replaces only the idle limit.
  Options options() const override {
    Options o = ServerTest::options();
    o.keepAlive = keepAlive;
    return o;
  }

  // Read when options() is called, so a new value takes effect only at the next server start. A
  // minute is long enough that no idle close disturbs the other tests.
  std::chrono::seconds keepAlive{60};
};

TEST_F(Connections, AClientMayKeepOneConnectionForAnyNumberOfRequests) {
  std::string token = tokenFor();
  http().set_keep_alive(true);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(get("/cli/workspaces", As{token}).status, 200);
  ASSERT_EQ(post("/cli/sites/site-own/toggle-git-merge", As{token}).status, 200);

  // Twelve reads and one post make 13 entries, all on connection 1. The exact length also shows
  // that tokenFor adds none.
  EXPECT_EQ(connectionsOf(server().requests()), std::vector<std::int64_t>(13, 1));
  EXPECT_EQ(server().connectionsAccepted(), 1);
  // The admin view of the log says the same.
  testing::Reply log = admin("GET", "/__admin/requests");
  ASSERT_EQ(log.status, 200) << log.text;
  EXPECT_EQ(log.body["data"][0]["connection"], 1);
}

// Keep-alive is not switched on here, so each request opens its own connection.
TEST_F(Connections, EachNewConnectionGetsTheNextNumber) {
  std::string token = tokenFor();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(get("/cli/workspaces", As{token}).status, 200);
  EXPECT_EQ(connectionsOf(server().requests()), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(server().connectionsAccepted(), 3);
}

TEST_F(Connections, AConnectionLeftIdleTooLongIsClosed) {
  // Stop, change, start: the running server already has its limit.
  server_->stop();
  keepAlive = std::chrono::seconds(1);
  startServer();
  std::string token = tokenFor();
  http().set_keep_alive(true);
  ASSERT_EQ(get("/cli/workspaces", As{token}).status, 200);
  ASSERT_EQ(get("/cli/workspaces", As{token}).status, 200);
  // Longer than the one-second limit, so the third request needs a new connection; the first two
  // follow closely and share one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  ASSERT_EQ(get("/cli/workspaces", As{token}).status, 200);
  EXPECT_EQ(connectionsOf(server().requests()), (std::vector<std::int64_t>{1, 1, 2}));
}

TEST_F(Connections, StoppingDoesNotWaitForIdleConnections) {
  std::string token = tokenFor();
  // Holds the clients until the test ends, so their connections are still open when the server
  // stops.
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(testing::clientFor(server().baseURL()));
    clients.back()->set_keep_alive(true);
    ASSERT_EQ(testing::toReply(clients.back()->Get("/cli/workspaces", testing::headersFor(As{token}))).status, 200);
  }
  auto started = std::chrono::steady_clock::now();
  server().stop();
  // Far below the 60-second idle limit, so waiting for the connections to expire would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(ConnectionsCommandLine, KeepAliveInWholeSeconds) {
  auto parsed = parseCommandLine({"--data", "/d", "--keep-alive", "5"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->options.keepAlive, std::chrono::seconds(5));
  EXPECT_EQ(parseCommandLine({"--data", "/d"})->options.keepAlive, std::chrono::seconds(60));
  // Zero is refused with a message that quotes the text as typed.
  EXPECT_EQ(parseCommandLine({"--data", "/d", "--keep-alive", "0"}).error(),
            "--keep-alive needs a positive whole number of seconds, got \"0\"");
}

}  // namespace
}  // namespace tovrel::devserver
