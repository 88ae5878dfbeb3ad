/*
 * Starts servers from seed files and checks the world they build: the shipped demo seed, seeds
 * that must be refused, a minimal one that relies on defaults, and none at all. Each test works in
 * its own ScratchDir and starts DevServer in this process, so a refusal arrives as the error of
 * DevServer::start. Successful starts are then examined over HTTP, through issueToken() or in the
 * written state.json.
 */
#include <filesystem>

#include "fixture.h"

namespace tovrel::devserver::testing {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::readFile;

// Seed and data directory both live inside `scratch`, so the caller has to keep it alive for as
// long as the returned server runs.
Result<std::unique_ptr<DevServer>> startWithSeed(const ScratchDir& scratch, const std::string& seed) {
  writeFile(scratch / "seed.json", seed);
  Options o;
  o.dataDir = scratch / "data";
  o.seedFile = scratch / "seed.json";
  o.stepDelay = 5ms;
  return DevServer::start(o);
}

TEST(SeedTest, TheDemoSeedDescribesAUsableWorld) {
  // Writing to a connection that the other side has closed would otherwise end the whole test
  // process; ignored, it becomes an ordinary write error.
  signal(SIGPIPE, SIG_IGN);
  fs::path demo = fs::path(TOVREL_SOURCE_DIR) / "tools/devserver/demo-seed.json";
  json seed = json::parse(readFile(demo), nullptr, true, /*ignore_comments=*/true);
  // The credentials are read from the seed itself, so the password can change there without
  // touching this test.
  std::string email = seed["accounts"][0]["email"];
  std::string password = seed["accounts"][0]["password"];
  EXPECT_EQ(email, "demo@tovrel.test");

  ScratchDir scratch;
  Options o;
  o.dataDir = scratch / "data";
  o.seedFile = demo;
  auto server = DevServer::start(o);
  ASSERT_TRUE(server) << server.error();
  auto client = clientFor((*server)->baseURL());
  Reply login = toReply(
      client->Post("/cli/auth/login", json{{"email", email}, {"password", password}}.dump(), "application/json"));
  ASSERT_EQ(login.status, 200) << login.text;
  std::string token = login.body["data"]["token"];

  Reply catalog = toReply(client->Get("/cli/catalog", headersFor({token})));
  ASSERT_EQ(catalog.status, 200);
  const json& workspaces = catalog.body["data"]["workspaces"];
  ASSERT_EQ(workspaces.size(), 2u);
  EXPECT_EQ(workspaces[0]["is_personal"], true);
  EXPECT_EQ(workspaces[1]["type"], "team");
  EXPECT_FALSE(workspaces[1]["current_user_role"].get<std::string>().empty());
  int sites = 0, neverSetUp = 0, withBranch = 0;
  for (const auto& w : workspaces) {
    for (const auto& s : w["sites"]) {
      ++sites;
      if (s["setup_type"] == "") ++neverSetUp;
      if (s["deploy_branch"] != "") ++withBranch;
    }
  }
  EXPECT_EQ(sites, 3);
  EXPECT_EQ(neverSetUp, 1);
  EXPECT_GE(withBranch, 1);
  // The login above worked with this password, yet the saved state must not contain it as plain
  // text.
  EXPECT_EQ(readFile(o.dataDir / "state.json").find(password), std::string::npos);
}

TEST(SeedTest, BrokenSeedsAreRefusedWithAReason) {
  struct Case {
    const char* seed;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"[1, 2]", "is not a JSON object"},
      {"{\"accounts\": [{\"name\": \"A\", \"email\": \"a@t.test\"}]}", "needs a non-empty \"password\""},
      {R"({"accounts": [{"name": "A", "email": "a@t.test", "password": "p"},
                        {"name": "B", "email": "A@t.test", "password": "p"}]})",
       "is listed twice"},
      {R"({"workspaces": [{"id": "w", "name": "W", "members": [{"email": "x@t.test"}]}]})", "unknown member"},
      {R"({"accounts": [{"name": "A", "email": "a@t.test", "password": "p"}],
           "workspaces": [{"id": "w", "name": "W", "members": [{"email": "a@t.test", "role": "boss"}]}]})",
       "unknown role boss"},
      {R"({"sites": [{"id": "s", "domain": "s.test", "workspace_id": "nowhere"}]})", "unknown workspace nowhere"},
      {R"({"accounts": [{"id": "a", "name": "A", "email": "a@t.test", "password": "p"}],
           "sites": [{"id": "../up", "domain": "s.test", "workspace_id": "personal-a"}]})",
       "the id may hold only"},
      {R"({"accounts": [{"id": "a", "name": "A", "email": "a@t.test", "password": "p"}],
           "sites": [{"id": "s", "domain": "s.test", "workspace_id": "personal-a",
                      "deployments": [{"status": "queued"}]}]})",
       "must be \"finished\" or \"failed\""},
  };
  // A fresh directory for each case keeps one start from finding the data of another.
  for (const auto& c : cases) {
    ScratchDir scratch;
    auto server = startWithSeed(scratch, c.seed);
    ASSERT_FALSE(server.has_value()) << c.seed;
    EXPECT_NE(server.error().find(c.reason), std::string::npos) << server.error();
  }
}

// The seed names only an account, and its workspace is derived from it: id "a1" becomes
// "personal-a1", the name "Al" is taken over and gives the slug "al", and the account is the
// owner.
TEST(SeedTest, DefaultsFillThePersonalWorkspace) {
  ScratchDir scratch;
  auto server =
      startWithSeed(scratch, R"({"accounts": [{"id": "a1", "name": "Al", "email": "al@t.test", "password": "p"}]})");
  ASSERT_TRUE(server) << server.error();
  auto token = (*server)->issueToken("al@t.test");
  ASSERT_TRUE(token);
  auto client = clientFor((*server)->baseURL());
  Reply r = toReply(client->Get("/cli/workspaces/current", headersFor({*token})));
  EXPECT_EQ(r.body["data"], (json{{"id", "personal-a1"},
                                  {"name", "Al"},
                                  {"slug", "al"},
                                  {"type", "personal"},
                                  {"is_personal", true},
                                  {"current_user_role", "owner"}}));
}

// Neither "nested" nor "data" exists yet, so the start has to create both levels, and it writes
// state.json before any request comes in.
TEST(SeedTest, ADataDirectoryWithoutSeedStartsEmpty) {
  ScratchDir scratch;
  Options o;
  o.dataDir = scratch / "nested/data";
  auto server = DevServer::start(o);
  ASSERT_TRUE(server) << server.error();
  EXPECT_TRUE(fs::exists(o.dataDir / "state.json"));
  EXPECT_FALSE((*server)->issueToken("anyone@t.test").has_value());
}

}  // namespace
}  // namespace tovrel::devserver::testing
