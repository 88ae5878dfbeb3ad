// Connections kept open between exchanges, and the two rules that keep a
// request from going where it must not: sent a second time after its
// connection broke, or handed on by a redirect to another origin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/http.h"
#include "raw_server.h"
#include "support/loopback_server.h"
#include "support/scratch.h"

namespace tovrel {
namespace {

using testing::KeepAliveServer;
using testing::SeenRequest;
using Reply = KeepAliveServer::Reply;

// Drives api::perform and api::Client against loopback servers and checks which requests arrived,
// in what order and on which connection. A test usually builds a request or a client, lets a
// server handler answer, drop the connection or redirect, then compares the server's log with the
// expected paths and connection numbers. Reuse depends on the pool pointer that requests carry,
// while each Client obtains its connections through NewClient. Failures are compared as text, and
// a success turns into "(no error)", so a call that wrongly succeeds fails the comparison readably
// instead of reaching for an error that isn't there.
template <class R>
std::string errorText(const R& result) {
  return result ? "(no error)" : result.error().text();
}

// A null pool is allowed and means that the exchange shares no connection. Body, body source and
// headers stay at their defaults, so tests add those afterwards.
api::HttpRequest request(std::string method, std::string url, std::shared_ptr<api::ConnectionPool> pool) {
  api::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.connections = std::move(pool);
  return r;
}

// A body streamed in two pieces, as the deploy upload streams its form.
std::function<std::size_t(char*, std::size_t)> streamedBody() {
  // The remaining pieces sit behind a shared pointer because std::function may be copied, and
  // every copy must go on from the same position. The source can therefore be read through only
  // once.
  auto pieces = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"zip-", "bytes"});
  return [pieces](char* buffer, std::size_t) -> std::size_t {
    // Zero marks the end of the body: successive calls return 4 ("zip-"), 5 ("bytes"), then 0.
    if (pieces->empty()) return 0;
    std::string piece = pieces->front();
    pieces->erase(pieces->begin());
    piece.copy(buffer, piece.size());
    return piece.size();
  };
}

// Keeps the order of the log, so comparing the result with a literal list checks the number of
// requests as well as the connection each one used.
std::vector<int> connectionsOf(const std::vector<KeepAliveServer::Seen>& seen) {
  std::vector<int> out;
  for (const auto& s : seen) out.push_back(s.connection);
  return out;
}

std::vector<std::string> pathsOf(const std::vector<KeepAliveServer::Seen>& seen) {
  std::vector<std::string> out;
  for (const auto& s : seen) out.push_back(s.request.path);
  return out;
}

// --- reuse ------------------------------------------------------------------

TEST(Connections, ExchangesOfOnePoolShareOneConnection) {
  // The exchanges differ in shape on purpose: no body, a body held in memory, a streamed one, then
  // a plain GET again. The last shows that the connection is still usable after a streamed upload.
  KeepAliveServer server;
  auto pool = api::commandConnections();
  ASSERT_TRUE(api::perform(request("GET", server.baseURL() + "/a", pool)));
  api::HttpRequest post = request("POST", server.baseURL() + "/b", pool);
  post.body = R"({"k":1})";
  ASSERT_TRUE(api::perform(post));
  api::HttpRequest upload = request("POST", server.baseURL() + "/c", pool);
  upload.bodySource = streamedBody();
  ASSERT_TRUE(api::perform(upload));
  ASSERT_TRUE(api::perform(request("GET", server.baseURL() + "/d", pool)));

  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(pathsOf(server.seen()), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  EXPECT_EQ(server.seen()[1].request.body, R"({"k":1})");
  // The two streamed pieces must arrive joined, in order and without any framing left between
  // them.
  EXPECT_EQ(server.seen()[2].request.body, "zip-bytes");
}

TEST(Connections, WithoutAPoolEachExchangeOpensItsOwn) {
  KeepAliveServer server;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(api::perform(request("GET", server.baseURL() + "/x", nullptr)));
  EXPECT_EQ(connectionsOf(server.seen()), (std::vector<int>{1, 2, 3}));
}

TEST(Connections, OnePerOrigin) {
  KeepAliveServer one, two;
  // Requests alternate between the servers, so the pool has to hold both connections at once. One
  // that kept only the latest would open a new connection at every switch, two per server instead
  // of one.
  auto pool = api::commandConnections();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(api::perform(request("GET", one.baseURL() + "/x", pool)));
    ASSERT_TRUE(api::perform(request("GET", two.baseURL() + "/x", pool)));
  }
  EXPECT_EQ(one.connections(), 1);
  EXPECT_EQ(two.connections(), 1);
}

TEST(Connections, TheClientsOfACommandShareThemUntilTheLastIsGone) {
  // The two calls expect differently shaped data, so the handler picks the JSON by path.
  KeepAliveServer server([](int, int, const SeenRequest& req) -> std::optional<Reply> {
    if (req.path == "/cli/catalog") return Reply{200, R"({"data":{"workspaces":[]}})", {}};
    return Reply{200, R"({"data":{"id":"s1"}})", {}};
  });
  {
    // The inner block matters: its end destroys all three clients, which releases the connections
    // they share. Were one still alive at the later call, that call could reuse connection 1.
    const api::Client lister = api::NewClient(server.baseURL(), "tok");
    api::Client scoped = api::NewClient(server.baseURL(), "tok");
    // Setting a workspace changes a header of the requests, not the connection they travel on.
    scoped.WorkspaceID = "ws-acme";
    const api::Client copy = scoped;
    ASSERT_TRUE(lister.ListCatalog());
    ASSERT_TRUE(scoped.GetSiteInfo("s1"));
    ASSERT_TRUE(copy.GetSiteInfo("s1"));
  }
  // A later command starts afresh.
  ASSERT_TRUE(api::NewClient(server.baseURL(), "tok").ListCatalog());

  // Three calls from three clients on connection 1, then one from the client created after the
  // block on connection 2.
  EXPECT_EQ(connectionsOf(server.seen()), (std::vector<int>{1, 1, 1, 2}));
  EXPECT_EQ(server.seen()[1].request.header("X-Workspace-Id"), "ws-acme");
}

// --- a connection the server closed ------------------------------------------

// The first connection is dropped unanswered when its second request
// arrives, as when the server's keep-alive time ran out at that moment.
std::optional<Reply> dropSecondRequest(int connection, int before, const SeenRequest&) {
  // Connections count from 1, but the earlier requests on a connection count from 0. So (1, 0) is
  // answered, (1, 1) is dropped, and (2, 0), where a repeat arrives, is answered again.
  if (connection == 1 && before == 1) return std::nullopt;
  return Reply{};
}

TEST(Connections, AGetWhoseConnectionWasClosedIsSentOnceMoreOnANewOne) {
  KeepAliveServer server(dropSecondRequest);
  auto pool = api::commandConnections();
  ASSERT_TRUE(api::perform(request("GET", server.baseURL() + "/first", pool)));
  auto again = api::perform(request("GET", server.baseURL() + "/status", pool));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->status, 200);
  // The server logs a request even when it drops it, so "/status" appears twice: unanswered on
  // connection 1, then answered on connection 2.
  EXPECT_EQ(pathsOf(server.seen()), (std::vector<std::string>{"/first", "/status", "/status"}));
  EXPECT_EQ(connectionsOf(server.seen()), (std::vector<int>{1, 1, 2}));
}

TEST(Connections, NothingElseIsEverSentTwice) {
  struct Case {
    std::string name;
    std::string method;
    std::optional<std::string> body;
    bool streamed = false;
  };
  // Each case departs from a plain GET in method or body. The GET with a body shows that the
  // method alone does not make a request repeatable.
  const std::vector<Case> cases = {
      {"a POST with a body (a login)", "POST", R"({"email":"a@b.test","password":"pw"})"},
      {"a streamed POST (an upload)", "POST", std::nullopt, true},
      {"a POST without a body (a toggle)", "POST", std::nullopt},
      {"a GET with a body", "GET", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case restarts the connection numbering, which the drop rule relies
    // on.
    KeepAliveServer server(dropSecondRequest);
    auto pool = api::commandConnections();
    // Uses up the answered first request, so that the one under test is the second on connection 1
    // and gets dropped.
    ASSERT_TRUE(api::perform(request("GET", server.baseURL() + "/first", pool)));
    api::HttpRequest r = request(c.method, server.baseURL() + "/act", pool);
    r.body = c.body;
    if (c.streamed) r.bodySource = streamedBody();
    EXPECT_EQ(errorText(api::perform(r)), "connection closed before an answer arrived (not sent again)");
    // A single "/act" is the real proof; the error text alone would not show how often the request
    // was sent.
    EXPECT_EQ(pathsOf(server.seen()), (std::vector<std::string>{"/first", "/act"}));
  }
}

TEST(Connections, TheLoginAndTheUploadReachTheServiceOnce) {
  testing::ScratchDir dir;
  // The blank before "archive" ends the hex escape. Without it the "a" would be read as another
  // hex digit of the same character.
  testing::writeFile(dir / "project.zip", "PK\x05\x06 archive");
  struct Case {
    std::string name;
    std::function<std::string(const api::Client&)> call;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"login", [](const api::Client& c) { return errorText(c.Login("dev@tovrel.test", "secret")); },
       "/cli/auth/login"},
      {"upload",
       [&](const api::Client& c) {
         return errorText(c.DeployWithProgress("s1", (dir / "project.zip").string(), std::nullopt, nullptr));
       },
       "/cli/sites/s1/deploy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeepAliveServer server(dropSecondRequest);
    const api::Client client = api::NewClient(server.baseURL(), "");
    // Serves as the warm-up request here. It also shows that the client's next call goes out on
    // the connection this one left open.
    ASSERT_TRUE(client.ListWorkspaces());
    // The client puts "request failed: " in front of the text that perform reports on its own.
    EXPECT_EQ(c.call(client), "request failed: connection closed before an answer arrived (not sent again)");
    EXPECT_EQ(pathsOf(server.seen()), (std::vector<std::string>{"/cli/workspaces", c.path}));
  }
}

// --- redirects ---------------------------------------------------------------

// Answers "/start" with a redirect to wherever the test says; everything
// else with 200.
class Redirecting {
 public:
  // The handler captures this and reads the status and location when a request arrives, not at
  // construction. That lets a test set the target later, once the other server's address is known,
  // but it also ties the handler to this object's address.
  Redirecting()
      : server_([this](int, int, const SeenRequest& req) -> std::optional<Reply> {
          if (req.path == "/start") return Reply{status_, "{}", {{"Location", location_}}};
          return Reply{};
        }) {}

  // Call this before sending the request: the handler reads both fields without a lock.
  void redirect(int status, std::string location) {
    status_ = status;
    location_ = std::move(location);
  }
  std::string baseURL() const { return server_.baseURL(); }
  std::vector<std::string> paths() { return pathsOf(server_.seen()); }
  std::vector<KeepAliveServer::Seen> seen() { return server_.seen(); }

 private:
  int status_ = 302;
  std::string location_;
  // Declared last so that it is built after the fields its handler reads and destroyed before
  // them.
  KeepAliveServer server_;
};

TEST(Redirects, ABodyOrATokenStaysOnItsOrigin) {
  struct Case {
    std::string name;
    std::string method;
    std::optional<std::string> body;
    bool streamed = false;
    bool token = false;
    int status = 302;
    bool elsewhere = false;  // to the other server (same host, another port)
    std::string path = "/next";
  };
  // Together these cover a body in memory, a streamed body and a token without a body; any one of
  // them is enough to keep the request at home. The 303 is refused too, although following it
  // would drop the body.
  const std::vector<Case> cases = {
      {"a login's 307 elsewhere", "POST", R"({"password":"pw"})", false, false, 307, true},
      {"a login's 308 elsewhere", "POST", R"({"password":"pw"})", false, false, 308, true},
      {"a POST's 303 elsewhere (it would turn into a GET)", "POST", R"({"a":1})", false, false, 303, true},
      {"an upload's 307 elsewhere", "POST", std::nullopt, true, false, 307, true},
      {"a GET with a token, elsewhere", "GET", std::nullopt, false, true, 302, true},
      {"a POST with only a token, elsewhere", "POST", std::nullopt, false, true, 301, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Redirecting origin, other;
    // The port is known only at run time, so the expected error text is put together from this
    // same string.
    const std::string target = other.baseURL() + c.path;
    origin.redirect(c.status, target);
    api::HttpRequest r = request(c.method, origin.baseURL() + "/start", api::commandConnections());
    r.body = c.body;
    if (c.streamed) r.bodySource = streamedBody();
    if (c.token) r.headers = {{"Authorization", "Bearer tok"}};
    EXPECT_EQ(errorText(api::perform(r)), "refusing to follow a redirect to " + target);
    EXPECT_EQ(origin.paths(), std::vector<std::string>{"/start"});
    // The error alone could be reported after the request had already gone out; an empty log on
    // the other server rules that out.
    EXPECT_TRUE(other.paths().empty());
  }
}

TEST(Redirects, AreFollowedWithinTheOriginAndWithoutBodyOrToken) {
  struct Case {
    std::string name;
    std::string method;
    std::optional<std::string> body;
    bool token = false;
    int status = 302;
    std::string location;  // "@origin" and "@other" stand for the servers' base URLs
    bool toOther = false;
    std::string wantMethod;
    std::string wantBody;
  };
  const std::vector<Case> cases = {
      {"a token's GET, relative", "GET", std::nullopt, true, 302, "/next", false, "GET", ""},
      {"a token's GET, absolute on the origin", "GET", std::nullopt, true, 301, "@origin/next", false, "GET", ""},
      {"a login's 307 on the origin keeps its body", "POST", "pw", false, 307, "@origin/next", false, "POST", "pw"},
      {"a GET without a token, elsewhere", "GET", std::nullopt, false, 302, "@other/next", true, "GET", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Redirecting origin, other;
    std::string location = c.location;
    // "@origin" is 7 characters and "@other" is 6, so "@origin/next" becomes the base URL followed
    // by "/next". A plain "/next" matches neither and is sent as a relative Location.
    if (location.starts_with("@origin")) location = origin.baseURL() + location.substr(7);
    if (location.starts_with("@other")) location = other.baseURL() + location.substr(6);
    origin.redirect(c.status, location);
    api::HttpRequest r = request(c.method, origin.baseURL() + "/start", api::commandConnections());
    r.body = c.body;
    if (c.token) r.headers = {{"Authorization", "Bearer tok"}};
    auto response = api::perform(r);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    auto seen = (c.toOther ? other : origin).seen();
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    // The last entry is the redirected request: the origin logs "/start" before it, while the
    // other server logs nothing else.
    EXPECT_EQ(seen.back().request.path, "/next");
    EXPECT_EQ(seen.back().request.method, c.wantMethod);
    EXPECT_EQ(seen.back().request.body, c.wantBody);
    if (c.token) {
      // Within the origin the token has to go along on the second request as well, not just on the
      // first.
      EXPECT_EQ(seen.back().request.header("Authorization"), "Bearer tok");
    }
  }
}

// An answer shaped to slip past a reader of its header that differs from
// libcurl's: two Location lines (libcurl follows the first), or a status
// line with two blanks (libcurl reads it as 307).
TEST(Redirects, AnAnswerShapedToHideItsTargetStillKeepsTheLoginHome) {
  struct Case {
    std::string name;
    std::string statusLine;
    bool sameOriginSecond = false;  // a second, harmless Location after the real one
  };
  const std::vector<Case> cases = {
      {"two Location lines", "", true},
      {"two blanks in the status line", "HTTP/1.1  307 Temporary Redirect", false},
      {"both", "HTTP/1.1  307 Temporary Redirect", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeepAliveServer other;
    const std::string target = other.baseURL() + "/steal";
    KeepAliveServer service([&](int, int, const SeenRequest& req) -> std::optional<Reply> {
      // If the harmless "/same" were followed, the login would get this successful answer, and
      // both the error text and the path list below would differ.
      if (req.path != "/cli/auth/login") return Reply{200, R"({"data":{"token":"elsewhere"}})", {}};
      Reply reply{307, "{}", {{"Location", target}}, c.statusLine};
      // Appended after the real target, because the order of the two lines decides which one
      // libcurl follows.
      if (c.sameOriginSecond) reply.headers.emplace_back("Location", "/same");
      return reply;
    });
    const api::Client client = api::NewClient(service.baseURL(), "");
    EXPECT_EQ(errorText(client.Login("dev@tovrel.test", "secret")),
              "request failed: refusing to follow a redirect to " + target);
    EXPECT_TRUE(other.seen().empty());
    EXPECT_EQ(pathsOf(service.seen()), std::vector<std::string>{"/cli/auth/login"});
  }
}

TEST(Redirects, ALoginSentElsewhereFailsWithTheTarget) {
  KeepAliveServer other;
  // The target has the login's own path, and a 308 keeps method and body, so following it would
  // deliver the complete login to the other server.
  const std::string target = other.baseURL() + "/cli/auth/login";
  KeepAliveServer service([&](int, int, const SeenRequest&) -> std::optional<Reply> {
    return Reply{308, "{}", {{"Location", target}}};
  });
  const api::Client client = api::NewClient(service.baseURL(), "");
  EXPECT_EQ(errorText(client.Login("dev@tovrel.test", "secret")),
            "request failed: refusing to follow a redirect to " + target);
  EXPECT_TRUE(other.seen().empty());
}

}  // namespace
}  // namespace tovrel
