// What a script or a CI job relies on, run in-process against the local
// service in a real git repository: the result of `push --json`, a push that
// does not wait, a time limit of its own, `logs` showing and following a
// deployment again, and `login --with-token`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/git_repo.h"
#include "support/platform.h"
#include "support/scratch.h"
#include "support/service/service.h"

namespace tovrel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Command lines run through service.run, and the tests check the exit code, what went to standard
// output or standard error, and the requests the server recorded. SetUp gives a signed-in user, a
// one-commit repository and a link to two sites; a test then arranges faults or held deployments
// on the server before it runs commands. Time is the field now, which moves when a command pauses,
// so a limit of 90 seconds takes far less real time. Runs within one test share the server, the
// repository and the profile, so their order often matters.
class Scripting : public ::testing::Test {
 protected:
  ServiceFixture service;
  ScratchDir tmp;  // the push's temporary directory
  // The clock of the runs: each pause waits for the service to finish what
  // is under way, and counts as two seconds.
  core::Clock::TimePoint now{};

  void SetUp() override {
    // Values inherited from the shell that starts the tests would make the runs depend on the
    // machine.
    for (const char* name : {"TOVREL_TOKEN", "TOVREL_PROFILE", "TOVREL_WORKSPACE", "TOVREL_WORKSPACE_ID"}) {
      tovrel::test::unsetEnv(name);
    }
    // Git then skips the system-wide configuration file, so its settings cannot change how the
    // test repository behaves.
    tovrel::test::setEnv("GIT_CONFIG_NOSYSTEM", "1");
    tovrel::test::setTempDir(tmp.path().string());
    service.signIn();
    // Both hooks read and write now through this. GoogleTest builds a new fixture for each test,
    // so the time starts again from zero.
    service.clock.now = [this] { return now; };
    // The pending deployments end before the time moves, so the next poll after a pause can see
    // the result. The length added is the one asked for, so a shortened last pause of one second
    // counts as one second.
    service.clock.sleep = [this](std::chrono::milliseconds pause) {
      settle();
      now += pause;
    };
    // The link is written after the commit, and .gitignore names it, so git does not count it as a
    // change to the work tree.
    makeRepo();
    service.writeLink(kShopAndApiLink);
  }
  // The temporary directory is a setting of the whole process. It is put back here because
  // TearDown runs before tmp is destroyed, so the setting does not outlive the directory.
  void TearDown() override { tovrel::test::resetTempDir(); }

  // Waits in real time, up to 60 seconds for a deployment, until neither site has one queued or
  // deploying. A failed ASSERT leaves this function but not the sleep hook that called it, so the
  // clock still moves and the command can reach its limit.
  void settle() {
    for (const char* site : {"site-shop", "site-api"}) {
      for (const auto& d : service.server().deployments(site)) {
        if (d.status == "queued" || d.status == "deploying") {
          ASSERT_TRUE(service.server().waitForDeployment(d.id, 60s));
        }
      }
    }
  }

  // A new handle is built on each call; what it works on is the repository on disk, so a checkout
  // made through one handle is seen by the next.
  GitRepo repo() const { return GitRepo(service.project()); }

  void makeRepo() {
    writeFile(service.projectFile(".gitignore"), ".tovrel.json\n");
    writeFile(service.projectFile("index.html"), "<h1>Shop</h1>\n");
    repo().init().commitAll("First");
  }

  // Relies on the server listing the newest deployment first. Gives an empty string when the site
  // has none, so a comparison with a reported ID fails instead of reading past the end.
  std::string latestID(const std::string& site) {
    auto list = service.server().deployments(site);
    return list.empty() ? "" : list.front().id;
  }

  // The push's --json result, which must be the only thing on standard output.
  static json result(const InProcessResult& r) {
    // accept takes the text only if it is one whole JSON value, so a human line before or after
    // the object fails here. Checking first also keeps parse from throwing; the null value
    // returned instead lets the caller's field checks fail one by one.
    EXPECT_TRUE(json::accept(r.out)) << r.out;
    return json::accept(r.out) ? json::parse(r.out) : json();
  }
};

// Six endings in a row on one fixture. The logged-out case comes last because it deletes the
// profile the others need.
TEST_F(Scripting, PushJSONReportsHowEachPushEnded) {
  const std::string commit = repo().head();
  auto finished = service.run({"push", "--yes", "--json"});
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  const std::string id = latestID("site-shop");
  // The whole object is compared, so a key that is added, dropped or renamed fails the test, not
  // just a wrong value.
  EXPECT_EQ(result(finished), json({{"site_alias", "shop"},
                                    {"site_id", "site-shop"},
                                    {"site_name", "shop.acme.test"},
                                    {"branch", "main"},
                                    {"commit", commit},
                                    {"deployment_id", id},
                                    {"status", "finished"},
                                    {"finished_at", service.server().deployment(id)->finishedAt}}));
  // Every human line went to standard error, without colour or spinner.
  EXPECT_NE(finished.err.find("✓ Project packaged\n"), std::string::npos) << finished.err;
  EXPECT_NE(finished.err.find("✓ Deployment started (ID: " + id + ")\n"), std::string::npos);
  EXPECT_NE(finished.err.find("\n✓ Deployment completed successfully!\n"), std::string::npos);
  EXPECT_EQ(finished.err.find('\r'), std::string::npos);
  EXPECT_EQ(finished.err.find('\x1b'), std::string::npos);

  service.server().failNextDeployment("site-shop", "Build step exploded.");
  // The exit code is 1, yet the result is still printed with the deployment's ID, so a script can
  // look up the log. No finish time is reported for a failure.
  auto failed = service.run({"push", "--yes", "--json"});
  EXPECT_EQ(failed.exitCode, 1);
  json failedResult = result(failed);
  EXPECT_EQ(failedResult["status"], "failed");
  EXPECT_EQ(failedResult["deployment_id"], latestID("site-shop"));
  EXPECT_TRUE(failedResult["finished_at"].is_null());
  EXPECT_TRUE(failed.err.ends_with("✗ Deployment failed.\n")) << failed.err;

  auto dryRun = service.run({"push", "--dry-run", "--json"});
  EXPECT_EQ(dryRun.exitCode, 0);
  EXPECT_EQ(result(dryRun)["status"], "dry_run");
  EXPECT_TRUE(result(dryRun)["deployment_id"].is_null());
  EXPECT_NE(dryRun.err.find("Dry run — no deployment started."), std::string::npos);

  // A plan that asks: the question goes to standard error, its answer comes
  // from standard input.
  writeFile(service.projectFile("index.html"), "<h1>Changed</h1>\n");
  // The tracked page was edited and --yes is left out, so the plan asks and reads the "n".
  // Declining gives exit code 1, but still a result a script can read.
  auto declined = service.run({"push", "--json"}, "n\n");
  EXPECT_EQ(declined.exitCode, 1);
  EXPECT_EQ(result(declined)["status"], "cancelled");
  EXPECT_NE(declined.err.find("┌─ Deploy plan"), std::string::npos) << declined.err;
  // Puts the committed page back, so the next push does not start from a modified work tree.
  repo().git({"checkout", "--", "index.html"});

  // This refuses the request that starts a deployment. No deployment exists afterwards, which is
  // why the status is not_started with a null ID, and not failed as above.
  ASSERT_TRUE(service.server().addFault(
      answerOnce("POST", "/cli/sites/site-shop/deploy", 500, R"({"message": "Deploys are paused."})")));
  auto notStarted = service.run({"push", "--yes", "--json"});
  EXPECT_EQ(notStarted.exitCode, 1);
  EXPECT_EQ(result(notStarted)["status"], "not_started");
  EXPECT_TRUE(result(notStarted)["deployment_id"].is_null());
  EXPECT_NE(notStarted.err.find("Deploys are paused."), std::string::npos) << notStarted.err;

  // Before a target is known there is nothing to report.
  std::filesystem::remove(service.home() / ".tovrel/profiles/default.json");
  auto loggedOut = service.run({"push", "--yes", "--json"});
  EXPECT_EQ(loggedOut.exitCode, 1);
  // Even under --json the output is empty here, so a script must look at the exit code before it
  // parses.
  EXPECT_EQ(loggedOut.out, "");
  EXPECT_EQ(loggedOut.err, "You are not logged in. Run: tovrel login\n");
}

TEST_F(Scripting, ADetachedCheckoutFindsItsSiteThroughTheBranchGiven) {
  // What a CI runner checks out: a commit, not a branch. Two sites are
  // linked, shop on main and api on develop.
  repo().git({"checkout", "-q", "--detach"});
  const std::string commit = repo().head();
  // Without a branch from git, --branch alone leads to the site: develop maps to api, although
  // shop is the default of the link.
  auto r = service.run({"push", "--yes", "--branch", "develop", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  json report = result(r);
  EXPECT_EQ(report["site_alias"], "api");
  EXPECT_EQ(report["branch"], "develop");
  EXPECT_EQ(report["commit"], commit);
  EXPECT_EQ(report["status"], "finished");
  // The human line shortens the commit to its first seven characters, while the JSON report above
  // carries it in full.
  EXPECT_TRUE(r.err.starts_with("→ Deploying api.beta.test (develop @ " + commit.substr(0, 7) + ")...\n")) << r.err;

  // Without --branch there is no branch to map: the Part's error under --yes.
  auto ambiguous = service.run({"push", "--yes"});
  // This run has no --json, so the error is expected on standard output.
  EXPECT_EQ(ambiguous.exitCode, 1);
  EXPECT_EQ(ambiguous.out, "multiple sites configured; use --site or map deploy_branch in .tovrel.json\n");
}

TEST_F(Scripting, PushJSONTimesOut) {
  // The deployment is held in progress, so the five-second limit is what ends the run.
  service.keepDeploying("site-shop", "Working\n");
  auto r = service.run({"push", "--yes", "--json", "--timeout", "5s"});
  EXPECT_EQ(r.exitCode, 1);
  json report = result(r);
  EXPECT_EQ(report["status"], "timed_out");
  // The ID is reported although the push gave up, so the deployment can still be followed later.
  EXPECT_EQ(report["deployment_id"], latestID("site-shop"));
  EXPECT_TRUE(endsWithTimeOut(r.err)) << r.err;
}

TEST_F(Scripting, AFollowTheServiceRefusesEndsAtOnce) {
  // A token revoked while the job waits: no retrying for two hours.
  ASSERT_TRUE(service.server().addFault(
      devserver::answer("GET", "/cli/sites/site-shop/deployments/[^/]+/status", 401,
                        R"({"message": "Token revoked", "message_code": "unauthenticated"})")));
  // The deployment was started before the status request was refused, so the report has an ID and
  // says follow_failed, not failed: how the deployment ended is unknown.
  auto r = service.run({"push", "--yes", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  json report = result(r);
  EXPECT_EQ(report["status"], "follow_failed");
  EXPECT_EQ(report["deployment_id"], latestID("site-shop"));
  EXPECT_NE(r.err.find("Failed to follow the deployment\n  Authentication failed."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("retrying"), std::string::npos) << r.err;
}

// Counts the status requests to show where the limit falls. With 5s the pauses are 2, 2 and 1
// seconds, so there are polls at 2 and 4 and none at 5. With 90s they run from 2 to 88, which
// makes 44; with 1m from 2 to 58, which makes 29; with 1s the single pause uses up the limit.
TEST_F(Scripting, TheTimeoutOptionSetsTheDeadline) {
  service.keepDeploying("site-shop", "Working\n");
  // Polls come every two seconds on the test's clock, none at or after the
  // limit: the last pause lasts what is left of it.
  struct Case {
    std::vector<std::string> words;
    int statusRequests;
  };
  // The logs cases name no deployment and depend on the pushes before them to have left one. The
  // last case also covers the form with an equals sign.
  const std::vector<Case> cases = {
      {{"push", "--yes", "--timeout", "5s"}, 2},
      {{"push", "--yes", "--timeout", "90s"}, 44},
      {{"logs", "--follow", "--timeout", "1m"}, 29},
      {{"logs", "-f", "--timeout=1s"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::join(c.words, " "));
    // The server keeps recording across the runs, so without this each count would include the
    // polls of the earlier cases.
    service.server().clearRequests();
    auto r = service.run(c.words);
    EXPECT_EQ(r.exitCode, 1);
    // Without --json the time-out message goes to standard output; PushJSONTimesOut finds it on
    // standard error.
    EXPECT_TRUE(endsWithTimeOut(r.out)) << r.out;
    int statusRequests = 0;
    for (const auto& request : service.server().requests()) {
      if (request.path.ends_with("/status")) ++statusRequests;
    }
    EXPECT_EQ(statusRequests, c.statusRequests);
  }
}

TEST_F(Scripting, NoWaitStopsAfterTheStartAndSaysHowToFollow) {
  auto r = service.run({"push", "--yes", "--no-wait"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string id = latestID("site-shop");
  EXPECT_TRUE(
      r.out.ends_with("✓ Deployment started (ID: " + id + ")\n\n  Follow it: tovrel logs " + id + " --follow\n"))
      << r.out;
  EXPECT_EQ(r.out.find("Waiting for deployment"), std::string::npos);
  // Nothing has cleared the requests, so this covers everything sent since the fixture started.
  for (const auto& request : service.server().requests()) EXPECT_FALSE(request.path.ends_with("/status"));

  // Another site than the link's default is named, so logs finds it.
  repo().git({"checkout", "-q", "-b", "develop"});
  // The new branch develop maps to api. The first push went to the default site and its hint
  // needed no --site; this one does.
  auto scripted = service.run({"push", "--yes", "--no-wait", "--json"});
  EXPECT_EQ(scripted.exitCode, 0) << scripted.err;
  const std::string apiID = latestID("site-api");
  EXPECT_EQ(result(scripted)["status"], "started");
  EXPECT_EQ(result(scripted)["deployment_id"], apiID);
  // With --json the hint moves to standard error, leaving the result alone on standard output.
  EXPECT_TRUE(scripted.err.ends_with("  Follow it: tovrel logs " + apiID + " --follow --site api\n")) << scripted.err;

  // Then following it again runs to its end, as push would have.
  auto followed = service.run({"logs", apiID, "--follow", "--site", "api"});
  EXPECT_EQ(followed.exitCode, 0) << followed.out;
  // Read after the follow has returned, so the output and the finish time are the final ones.
  const auto deployment = service.server().deployment(apiID);
  ASSERT_TRUE(deployment);
  EXPECT_EQ(followed.out, "⟳ Waiting for deployment to complete...\n\n" + deployment->output +
                              "\n✓ Deployment completed successfully!\n  Finished at: " + deployment->finishedAt +
                              "\n");
}

TEST_F(Scripting, LogsShowsADeploymentAndWhereItStands) {
  // Nothing deployed yet.
  auto none = service.run({"logs"});
  // A site without deployments is not an error, and the message names the domain, not the alias.
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "No deployments found for shop.acme.test.\n");

  ASSERT_EQ(service.run({"push", "--yes"}).exitCode, 0);
  const std::string first = latestID("site-shop");
  service.server().failNextDeployment("site-shop", "Build step exploded.");
  // The failing push comes second, so the latest deployment is the failed one and the older one
  // finished. That lets the cases below tell "latest" from "the one named".
  ASSERT_EQ(service.run({"push", "--yes"}).exitCode, 1);
  const std::string second = latestID("site-shop");
  ASSERT_NE(first, second);
  const auto finished = *service.server().deployment(first);
  const auto failed = *service.server().deployment(second);

  struct Case {
    std::vector<std::string> words;
    int exitCode;
    std::string out;
  };
  // The exit code follows the deployment's outcome: 1 for the failed one, 0 for the finished one.
  // Here --quiet drops the finish time but keeps the log and the verdict, and an unknown alias
  // lists the known ones in alphabetical order.
  const std::vector<Case> cases = {
      // The latest deployment when no id is given.
      {{"logs"}, 1, failed.output + "\n✗ Deployment failed.\n"},
      {{"logs", first},
       0,
       finished.output + "\n✓ Deployment completed successfully!\n  Finished at: " + finished.finishedAt + "\n"},
      {{"logs", first, "--quiet"}, 0, finished.output + "\n✓ Deployment completed successfully!\n"},
      {{"logs", "--site", "nope"}, 1, "Site 'nope' not found in .tovrel.json\nAvailable sites:\n  • api\n  • shop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::join(c.words, " "));
    auto r = service.run(c.words);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
  }

  auto missing = service.run({"logs", "dep-nope"});
  EXPECT_EQ(missing.exitCode, 1);
  // An ID the service does not know is reported on standard output; too many arguments, below, is
  // a usage error on standard error.
  EXPECT_TRUE(missing.out.starts_with("Failed to fetch deployment")) << missing.out;

  auto tooMany = service.run({"logs", "a", "b"});
  EXPECT_EQ(tooMany.exitCode, 1);
  EXPECT_TRUE(tooMany.err.starts_with("Error: accepts at most 1 arg(s), received 2\n")) << tooMany.err;
}

TEST_F(Scripting, LogsOfADeploymentUnderWay) {
  // The held log stops in the middle of a line. The command has to end that line itself before the
  // blank line and the status, or the two would run together.
  service.keepDeploying("site-api", "Step 1\nStep 2 half");
  service.server().clearRequests();
  auto r = service.run({"logs", "dep-7", "--site", "api"});
  // A deployment still under way is not a failure, so a plain look at it exits with 0.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Step 1\nStep 2 half\n"
            "\n"
            "⟳ Deployment is still deploying.\n"
            "  Follow it: tovrel logs dep-7 --follow --site api\n");
  auto requests = service.server().requests();
  // Calling back on an empty vector is undefined, so the test must stop here if nothing was sent.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/cli/sites/site-api/deployments/dep-7/status");
  // The workspace sent is the one of the api site chosen with --site, not that of the default
  // site.
  EXPECT_EQ(requests.back().workspaceId, "ws-beta");
}

TEST_F(Scripting, FollowCommandsQuoteWhatAShellWouldSplit) {
  // An alias may contain a space, so the alias needs quoting in the printed command as much as the
  // ID does.
  service.writeLink(R"({"default": "shop", "sites": {
    "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
    "my site": {"site_id": "site-api", "domain": "api.beta.test", "deploy_branch": "develop",
                "workspace_id": "ws-beta"}}})");
  service.keepDeploying("site-api", "");
  auto r = service.run({"logs", "it's; rm -rf ~", "--site", "my site"});
  EXPECT_EQ(r.exitCode, 0);
  // Inside single quotes a shell takes everything literally except the quote itself. So it's
  // becomes 'it', an escaped quote, then a newly opened 's; the semicolon, spaces and tilde stay
  // within quotes. A plain ID such as dep-7 is printed without quotes.
  EXPECT_TRUE(r.out.ends_with("  Follow it: tovrel logs 'it'\\''s; rm -rf ~' --follow --site 'my site'\n")) << r.out;
}

TEST_F(Scripting, LoginWithATokenFromStandardInput) {
  // Removes the profile SetUp made, so the login has to create the directory itself and a
  // default.json found later could only come from the refused login.
  std::filesystem::remove_all(service.home() / ".tovrel/profiles");
  auto token = service.server().issueToken(kTestEmail);
  ASSERT_TRUE(token);
  // The spaces before the token and the newline after it must be trimmed: the saved file and the
  // Authorization header below hold the bare token.
  auto r = service.run({"login", "--with-token", "--profile", "ci"}, "  " + *token + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Authenticating...\n✓ Logged in with a token\n  Profile: ci\n");
  EXPECT_EQ(readFile(service.home() / ".tovrel/profiles/ci.json"),
            "{\n  \"token\": \"" + *token + "\",\n  \"email\": \"\",\n  \"name\": \"\"\n}");
  // The file holds a token, so only its owner may read or write it.
  EXPECT_MODE(service.home() / ".tovrel/profiles/ci.json", 0600u);
  auto requests = service.server().requests();
  // One request is enough to check the token. The assertion also guards the indexing below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/cli/workspaces");
  EXPECT_EQ(requests[0].authorization, "Bearer " + *token);
  // The saved profile must work for another command, not just look right on disk.
  EXPECT_EQ(service.run({"sites", "--profile", "ci"}).exitCode, 0);

  // A refused token saves nothing.
  auto refused = service.run({"login", "--with-token"}, "not-a-token\n");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "Authenticating...\nLogin failed: Authentication failed. Please run: tovrel login\n");
  EXPECT_FALSE(std::filesystem::exists(service.home() / ".tovrel/profiles/default.json"));

  // No token at all is a usage error, before the service is asked.
  service.server().clearRequests();
  // The input is blank once trimmed, so it counts as no token.
  auto empty = service.run({"login", "--with-token"}, " \n");
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_TRUE(empty.err.starts_with("Error: token is required\n")) << empty.err;
  EXPECT_TRUE(service.server().requests().empty());

  // Like every other request, the check gives up on a service that stops
  // answering, within the limit the command line sets.
  auto stall = devserver::answer("GET", "/cli/workspaces", 200, "{}");
  // The answer is held for 60 seconds against a limit of one, so the run can end early only
  // through the stall limit.
  stall.delay = 60s;
  ASSERT_TRUE(service.server().addFault(stall));
  auto stalled = service.run({"login", "--with-token", "--stall-timeout", "1s"}, *token + "\n");
  EXPECT_EQ(stalled.exitCode, 1);
  EXPECT_EQ(stalled.out,
            "Authenticating...\nLogin failed: request failed: connection stalled: no data sent or received for 1 "
            "second\n");
}

}  // namespace
}  // namespace tovrel::testing
