/*
 * Starts a seeded local server and steers it in two ways: by calls on the server object, and by
 * the same controls sent as admin requests. The fault tests add a rule, send a client request that
 * the rule should alter, then send another once the rule is spent or cleared, to meet the real
 * handler again. Rules live in the server and are consumed by matching requests, so the order and
 * number of requests matter there. Other tests cover forced deployment failures, rewritten output,
 * a reported active deployment and the request log.
 */
#include <algorithm>
#include <filesystem>

#include "fixture.h"

namespace tovrel::devserver::testing {
namespace {

namespace fs = std::filesystem;

class FaultsTest : public ServerTest {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, since tokenFor asks the server that it starts.
    ServerTest::SetUp();
    token_ = tokenFor();
  }
  // Bearer token of kEmail, the account tokenFor uses when it is given none.
  std::string token_;
};

TEST_F(FaultsTest, ReplacedAnswersApplyToTheNextRequestsOfTheRoute) {
  struct Case {
    int status;
    std::string body;
    std::string contentType;
  };
  const std::vector<Case> cases = {
      {200, "<html><body>Proxy login</body></html>", "text/html"},
      {429, "", "application/json"},
      {500, "", "application/json"},
      {502, "Bad Gateway", "text/plain"},
      {204, "", "application/json"},
  };
  for (const auto& c : cases) {
    // Each rule is good for two requests, so the inner loop uses it up and the next case starts
    // with no rule left over.
    ASSERT_TRUE(server().addFault(answer("GET", "/cli/workspaces", c.status, c.body, c.contentType, 2)));
    for (int i = 0; i < 2; ++i) {
      auto result = http().Get("/cli/workspaces", headersFor({token_}));
      ASSERT_TRUE(result) << c.status;
      EXPECT_EQ(result->status, c.status);
      EXPECT_EQ(result->body, c.body) << c.status;
      // The type is compared only when there is a body; the cases with an empty body say nothing
      // about this header.
      if (!c.body.empty()) {
        EXPECT_EQ(result->get_header_value("Content-Type"), c.contentType);
      }
    }
    EXPECT_EQ(get("/cli/workspaces", {token_}).status, 200) << "the rule is used up";
  }
}

TEST_F(FaultsTest, ReplacedAnswersCanCarryHeadersAndLongBodies) {
  FaultRule moved = answer("GET", "/cli/catalog", 302, "", "text/html", 1);
  // The client is not told to follow redirects, so it hands back the 302 itself and the ftp target
  // is not contacted.
  moved.headers = {{"Location", "ftp://127.0.0.1/catalog"}};
  ASSERT_TRUE(server().addFault(moved));
  auto redirected = http().Get("/cli/catalog", headersFor({token_}));
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->status, 302);
  EXPECT_EQ(redirected->get_header_value("Location"), "ftp://127.0.0.1/catalog");

  FaultRule sized = answer("GET", "/cli/catalog", 200, "0123456789", "application/json", 1);
  // The ten characters are repeated up to this length: 1,000,003 bytes are 100,000 full rounds and
  // then "012". The tail from offset 999,990 is therefore one full round plus three characters, 13
  // in all.
  sized.bodyBytes = 1'000'003;
  ASSERT_TRUE(server().addFault(sized));
  auto big = http().Get("/cli/catalog", headersFor({token_}));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->get_header_value("Content-Length"), "1000003");
  ASSERT_EQ(big->body.size(), 1'000'003u);
  EXPECT_EQ(big->body.substr(999'990), "0123456789012");

  // An endless body goes on for as long as the reader wants it.
  FaultRule endless = answer("GET", "/cli/catalog", 200, "ab", "application/json", 1);
  endless.endlessBody = true;
  ASSERT_TRUE(server().addFault(endless));
  std::size_t taken = 0;
  // The receiver adds up the chunks and returns false once the total reaches 8,000,000, which
  // makes the client abort. An aborted read gives an error instead of a response, so `cut` tests
  // false although data arrived.
  auto cut = http().Get("/cli/catalog", headersFor({token_}), [&](const char*, std::size_t size) {
    taken += size;
    return taken < 8'000'000;
  });
  EXPECT_FALSE(cut) << "the reader hung up";
  EXPECT_GE(taken, 8'000'000u);
  // A fresh client keeps the next request independent of the connection that was dropped in
  // mid-body.
  client_ = clientFor(server().baseURL());
  EXPECT_EQ(get("/cli/catalog", {token_}).status, 200) << "the rules are used up";

  // No status is set, so there is no replaced answer for the headers to go with.
  FaultRule headersOnly;
  headersOnly.path = "/x";
  headersOnly.headers = {{"Location", "/y"}};
  EXPECT_FALSE(server().addFault(headersOnly)) << "headers need an answer";
  FaultRule both = answer("GET", "/x", 200, "a", "text/plain", 1);
  // A fixed length and an endless body exclude each other; setting both gets the rule refused.
  both.bodyBytes = 10;
  both.endlessBody = true;
  EXPECT_FALSE(server().addFault(both));
}

TEST_F(FaultsTest, RulesMatchMethodAndWholePath) {
  // The path is a regular expression, with [^/]+ standing for one path segment. A count of 0 sets
  // no limit: both posts below meet the same rule, which stays until clearFaults.
  ASSERT_TRUE(server().addFault(answer("POST", "/cli/sites/[^/]+/toggle-git-merge", 500, "", "text/plain", 0)));
  // Differs from the rule in both method and path, so the real handler answers.
  EXPECT_EQ(get("/cli/sites/site-own/info", {token_}).status, 200);
  EXPECT_EQ(post("/cli/sites/site-own/toggle-git-merge", {token_}).status, 500);
  EXPECT_EQ(post("/cli/sites/site-team/toggle-git-merge", {token_, "ws-team"}).status, 500);
  // site-own is seeded with git_merge false, so one real toggle would have left it true.
  EXPECT_EQ(server().site("site-own")->gitMerge, false) << "the real handler did not run";
  server().clearFaults();
  EXPECT_EQ(post("/cli/sites/site-own/toggle-git-merge", {token_}).status, 200);
}

TEST_F(FaultsTest, BadRulesAreRefused) {
  // The bracket is never closed, so this does not compile as a regular expression.
  EXPECT_FALSE(server().addFault(answer("GET", "([", 500, "", "", 1)));
  EXPECT_FALSE(server().addFault(answer("GET", "/x", 0, "", "", 1))) << "a rule that does nothing";
  // HTTP status codes have three digits, so 42 cannot be sent as one.
  EXPECT_FALSE(server().addFault(answer("GET", "/x", 42, "", "", 1)));
}

TEST_F(FaultsTest, DelaysHoldTheAnswerBack) {
  // With no status set, the rule replaces nothing and only postpones the real answer.
  FaultRule slow;
  slow.path = "/cli/catalog";
  slow.delay = 300ms;
  ASSERT_TRUE(server().addFault(slow));
  auto start = std::chrono::steady_clock::now();
  Reply r = get("/cli/catalog", {token_});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 200) << "the real answer, late";
  // Only the lower bound is checked; an upper one would depend on how busy the machine is.
  EXPECT_GE(elapsed, 300ms);
}

TEST_F(FaultsTest, ACutUploadGetsNoAnswerAndQueuesNothing) {
  FaultRule cut;
  cut.method = "POST";
  cut.path = "/cli/sites/.*/deploy";
  // The limit lies far below the 2 MiB of content, so the cut falls inside the body. Content that
  // is small or compresses well could end before 64 KiB and miss the limit.
  cut.cutAfterBytes = 64 * 1024;
  ASSERT_TRUE(server().addFault(cut));
  std::string zip = makeZip({{"big.bin", noise(2 * 1024 * 1024)}});
  Reply r = upload("site-own", {token_}, {{"branch", "main"}}, zip);
  EXPECT_EQ(r.status, 0) << "no answer: " << r.text;
  // The one deployment is dep-old from the seed; the cut upload added none.
  EXPECT_EQ(server().deployments("site-own").size(), 1u);
  // Polled, because the client can notice the broken connection before the server has removed the
  // partial upload.
  EXPECT_TRUE(eventually([&] { return fs::is_empty(server().dataDir() / "uploads"); }));

  client_ = clientFor(server().baseURL());
  EXPECT_EQ(upload("site-own", {token_}, {}, zip).status, 200) << "the next upload goes through";
}

TEST_F(FaultsTest, ACutRequestWithoutBodyGetsNoAnswer) {
  FaultRule cut;
  cut.path = "/cli/workspaces";
  // Zero is a real setting and differs from leaving the field unset: the rule in the delay test
  // leaves it unset and its request is still answered.
  cut.cutAfterBytes = 0;
  ASSERT_TRUE(server().addFault(cut));
  EXPECT_EQ(get("/cli/workspaces", {token_}).status, 0);
  client_ = clientFor(server().baseURL());
  // Nothing clears the rule in between, so this 200 also shows that a rule applies once unless
  // told otherwise.
  EXPECT_EQ(get("/cli/workspaces", {token_}).status, 200);
}

TEST_F(FaultsTest, TheNextDeploymentOfASiteCanBeMadeToFail) {
  ASSERT_EQ(deploy("site-own", {token_}, {}, makeZip({{"live.txt", "1"}})).status, "finished");
  // Arms a single failure for this site; the deployment that follows uses it up.
  server().failNextDeployment("site-own", "Build step failed: npm exited with status 1.");
  auto failed = deploy("site-own", {token_}, {}, makeZip({{"new.txt", "2"}}));
  EXPECT_EQ(failed.status, "failed");
  EXPECT_TRUE(failed.output.ends_with("Build step failed: npm exited with status 1.\nDeployment failed.\n"))
      << failed.output;
  // A failed deployment leaves the files of the last finished one in place: live.txt stays and
  // new.txt does not appear.
  EXPECT_EQ(server().siteFiles("site-own"), (std::vector<std::string>{"live.txt"}));
  EXPECT_EQ(deploy("site-own", {token_}, {}, makeZip({{"new.txt", "2"}})).status, "finished") << "only once";
}

TEST_F(FaultsTest, ADeploymentsOutputCanBeRewrittenShorter) {
  // deploy returns after the deployment has ended, so no later step adds lines to the rewritten
  // output.
  auto d = deploy("site-own", {token_}, {}, makeZip({{"a.txt", "a"}}));
  ASSERT_TRUE(server().rewriteOutput(d.id, "Starting over\n"));
  Reply r = get("/cli/sites/site-own/deployments/" + d.id + "/status", {token_});
  EXPECT_EQ(r.body["data"]["output"], "Starting over\n");
  EXPECT_FALSE(server().rewriteOutput("no-such-deployment", "x"));
}

TEST_F(FaultsTest, SiteInfoCanReportAnActiveDeployment) {
  ActiveDeploymentOverride active{"dep-running", "deploying", "2024-05-01T10:20:30.000Z", "Grace Hopper"};
  server().setActiveDeployment("site-own", active);
  Reply r = get("/cli/sites/site-own/info", {token_});
  EXPECT_EQ(r.body["data"]["active_deployment"], (json{{"id", "dep-running"},
                                                       {"status", "deploying"},
                                                       {"started_at", "2024-05-01T10:20:30.000Z"},
                                                       {"initiated_by", "Grace Hopper"}}));
  // Taking the override away turns the field into JSON null, since no deployment of the site is
  // running.
  server().setActiveDeployment("site-own", std::nullopt);
  EXPECT_EQ(get("/cli/sites/site-own/info", {token_}).body["data"]["active_deployment"], nullptr);
}

TEST_F(FaultsTest, TheRequestLogShowsWhatTheClientSent) {
  // The count below must cover just the requests that follow. The token from SetUp comes straight
  // from the server object, not from a request.
  server().clearRequests();
  post("/cli/auth/login", {}, json{{"email", kEmail}, {"password", kPassword}});
  get("/cli/sites/site-team/deployments?limit=16", {token_, " ws-team "});
  upload("site-own", {token_}, {{"branch", "main"}}, makeZip({{"a.txt", "a"}}));
  admin("GET", "/__admin/requests");

  // Indexing by position works because the calls above ran one after another, each returning with
  // its result before the next began.
  auto log = server().requests();
  ASSERT_EQ(log.size(), 3u) << "admin requests are not logged";
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/cli/auth/login");
  EXPECT_EQ(json::parse(log[0].body), (json{{"email", kEmail}, {"password", kPassword}}));
  EXPECT_EQ(log[0].contentType, "application/json");
  EXPECT_EQ(log[0].authorization, "");
  EXPECT_FALSE(log[0].hasWorkspaceHeader);

  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].path, "/cli/sites/site-team/deployments");
  // `target` keeps the query string, which `path` leaves out.
  EXPECT_EQ(log[1].target, "/cli/sites/site-team/deployments?limit=16");
  EXPECT_EQ(log[1].authorization, "Bearer " + token_);
  // The id went out with a blank on either side; only the presence of the header is checked here,
  // not its value.
  EXPECT_TRUE(log[1].hasWorkspaceHeader);
  EXPECT_EQ(log[1].accept, "application/json");
  const auto& other = log[1].otherHeaders;
  // Entries are "Name: value" strings. Accept shows up here as well as in its own field, while
  // Authorization must appear only in its own.
  EXPECT_NE(std::find(other.begin(), other.end(), "Accept: application/json"), other.end());
  for (const std::string& header : other) EXPECT_FALSE(header.starts_with("Authorization")) << header;

  EXPECT_EQ(log[2].path, "/cli/sites/site-own/deploy");
  EXPECT_TRUE(log[2].contentType.starts_with("multipart/form-data")) << log[2].contentType;
  EXPECT_EQ(log[2].body, "") << "upload bodies are not kept in the log";
}

class AdminRoutesTest : public FaultsTest {};

TEST_F(AdminRoutesTest, NeedTheToken) {
  EXPECT_EQ(admin("GET", "/__admin/requests", std::nullopt, "wrong").status, 403);
  EXPECT_EQ(admin("GET", "/__admin/requests", std::nullopt, "").status, 403);
  EXPECT_EQ(admin("GET", "/__admin/requests").status, 200);
}

TEST_F(AdminRoutesTest, AreAbsentWithoutAToken) {
  // The running server has to let go of the data directory first, because the new options name the
  // same one.
  server_->stop();
  server_.reset();
  Options o = options();
  o.adminToken.clear();
  startServer(o);
  // admin still sends its usual token, so 404 means the routes do not exist; with a token
  // configured, a wrong one gives 403.
  EXPECT_EQ(admin("GET", "/__admin/requests").status, 404);
  EXPECT_EQ(admin("POST", "/__admin/faults", json{{"path", ".*"}, {"status", 500}}).status, 404);
}

TEST_F(AdminRoutesTest, DriveEveryControlOverHTTP) {
  Reply added = admin("POST", "/__admin/faults",
                      json{{"method", "GET"},
                           {"path", "/cli/catalog"},
                           {"status", 503},
                           {"body", "<p>down</p>"},
                           {"content_type", "text/html"},
                           {"times", 1}});
  ASSERT_EQ(added.status, 200) << added.text;
  Reply faulty = get("/cli/catalog", {token_});
  EXPECT_EQ(faulty.status, 503);
  EXPECT_EQ(faulty.text, "<p>down</p>");
  // "ab" is repeated and cut off at five bytes, giving "ababa". Without "times" the rule serves
  // one request.
  ASSERT_EQ(admin("POST", "/__admin/faults",
                  json{{"path", "/cli/catalog"},
                       {"status", 307},
                       {"headers", {{"Location", "/cli/catalog"}}},
                       {"body", "ab"},
                       {"body_bytes", 5}})
                .status,
            200);
  // Uses the raw result, since Reply carries no headers.
  auto moved = http().Get("/cli/catalog", headersFor({token_}));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 307);
  EXPECT_EQ(moved->get_header_value("Location"), "/cli/catalog");
  EXPECT_EQ(moved->body, "ababa");
  EXPECT_EQ(admin("POST", "/__admin/faults", json{{"path", "(("}, {"status", 500}}).status, 422);
  // This rule matches every path and has no limit. The DELETE below gets through only because
  // admin routes are exempt from rules.
  ASSERT_EQ(admin("POST", "/__admin/faults", json{{"path", ".*"}, {"status", 500}, {"times", 0}}).status, 200);
  EXPECT_EQ(get("/cli/workspaces", {token_}).status, 500);
  EXPECT_EQ(admin("GET", "/__admin/requests").status, 200) << "rules never apply to admin routes";
  ASSERT_EQ(admin("DELETE", "/__admin/faults").status, 200);
  EXPECT_EQ(get("/cli/workspaces", {token_}).status, 200);

  Reply log = admin("GET", "/__admin/requests");
  ASSERT_EQ(log.status, 200);
  // Admin calls are not logged, so the last entry is the workspaces request just above. `last`
  // refers into `log`, which must stay alive while it is used.
  const json& last = log.body["data"].back();
  EXPECT_EQ(last["path"], "/cli/workspaces");
  EXPECT_EQ(last["authorization"], "Bearer " + token_);
  EXPECT_EQ(last["workspace_id"], nullptr);
  ASSERT_EQ(admin("DELETE", "/__admin/requests").status, 200);
  EXPECT_TRUE(admin("GET", "/__admin/requests").body["data"].empty());

  Reply issued = admin("POST", "/__admin/tokens", json{{"email", kOtherEmail}});
  ASSERT_EQ(issued.status, 200);
  // Bob has no personal workspace in the seed; the id he gets is "personal-" followed by his
  // account id, acc-bob.
  EXPECT_EQ(get("/cli/workspaces/current", {issued.body["data"]["token"]}).body["data"]["id"], "personal-acc-bob");
  EXPECT_EQ(admin("POST", "/__admin/tokens", json{{"email", "nobody@t.test"}}).status, 404);

  ASSERT_EQ(admin("POST", "/__admin/sites/site-own/fail-next-deployment", json{{"message", "Boom."}}).status, 200);
  auto failed = deploy("site-own", {token_}, {}, makeZip({{"a.txt", "a"}}));
  EXPECT_NE(failed.output.find("Boom.\n"), std::string::npos);
  EXPECT_EQ(admin("POST", "/__admin/sites/nope/fail-next-deployment").status, 404);

  // The armed failure went to the deployment before, so this one can finish.
  auto good = deploy("site-own", {token_}, {{"branch", "b1"}}, makeZip({{"a.txt", "a"}}));
  Reply received = admin("GET", "/__admin/deployments/" + good.id + "/received");
  ASSERT_EQ(received.status, 200);
  EXPECT_EQ(received.body["data"]["entries"], json::array({"a.txt"}));
  // uploadForm puts text fields ahead of the zip, so the branch is part 0; "b1" counts as 2 bytes.
  EXPECT_EQ(received.body["data"]["parts"][0], (json{{"name", "branch"}, {"value", "b1"}, {"bytes", 2}}));
  ASSERT_EQ(admin("POST", "/__admin/deployments/" + good.id + "/output", json{{"output", "x\n"}}).status, 200);
  EXPECT_EQ(admin("GET", "/__admin/deployments/" + good.id).body["data"]["output"], "x\n");

  Reply site = admin("GET", "/__admin/sites/site-own");
  ASSERT_EQ(site.status, 200);
  EXPECT_EQ(site.body["data"]["files"], json::array({"a.txt"}));
  EXPECT_EQ(site.body["data"]["dir"], server().siteDir("site-own").string());

  // started_at is left out, and the override is accepted without it.
  ASSERT_EQ(admin("POST", "/__admin/sites/site-own/active-deployment",
                  json{{"id", "dep-z"}, {"status", "queued"}, {"initiated_by", "CI"}})
                .status,
            200);
  EXPECT_EQ(get("/cli/sites/site-own/info", {token_}).body["data"]["active_deployment"]["id"], "dep-z");
  ASSERT_EQ(admin("DELETE", "/__admin/sites/site-own/active-deployment").status, 200);
  EXPECT_EQ(get("/cli/sites/site-own/info", {token_}).body["data"]["active_deployment"], nullptr);
}

}  // namespace
}  // namespace tovrel::devserver::testing
