// A push through a service that misbehaves at each step it talks to it: the
// connection cut during the upload, error pages instead of JSON, a service
// that stops answering, answers that never end, redirects that lead nowhere.
// Each case checks what the user is told, the exit status, that memory stays
// bounded, and that nothing is lost or left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/world.h"

namespace tovrel::testing {
namespace {

std::string errorPage(int status) {
  return "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) +
         "</title></head>\n<body><h1>Something went wrong</h1><p>nginx</p></body></html>\n";
}

devserver::FaultRule cutUploadAfter(std::int64_t bytes) {
  devserver::FaultRule rule;
  rule.method = "POST";
  rule.path = kDeploy;
  rule.cutAfterBytes = bytes;
  return rule;
}

devserver::FaultRule stall(std::string method, std::string path, int times = 0) {
  devserver::FaultRule rule;
  rule.method = std::move(method);
  rule.path = std::move(path);
  rule.delay = 60s;
  rule.times = times;
  return rule;
}

devserver::FaultRule longBody(std::string method, std::string path, std::int64_t bytes, int times = 0) {
  auto rule = answer(std::move(method), std::move(path), 200, "{\"data\": [", "application/json", times);
  if (bytes < 0) {
    rule.endlessBody = true;
  } else {
    rule.bodyBytes = bytes;
  }
  return rule;
}

devserver::FaultRule redirect(std::string method, std::string path, int status, std::string location) {
  auto rule = answer(std::move(method), std::move(path), status, "<html><body>Moved</body></html>", "text/html");
  rule.headers = {{"Location", std::move(location)}};
  return rule;
}

struct Case {
  std::string name;
  std::vector<devserver::FaultRule> rules;
  int exitCode;
  // What standard output holds, in this order (each after the one before).
  std::vector<std::string> shows;
  bool deploys = false;  // whether the service ends up with a deployment
};

// The most memory a push may hold: far below the size of the answers that
// try to make it grow, with room for the sanitizers' own bookkeeping.
long memoryLimitKiB() {
#if defined(__SANITIZE_ADDRESS__)
  return 1024 * 1024;
#else
  return 256 * 1024;
#endif
}

void expectInOrder(const std::string& text, const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    auto found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing (in this order): " << piece << "\nin:\n" << text;
    at = found + piece.size();
  }
}

void runCases(const std::vector<Case>& cases, const std::vector<std::string>& words = {"push", "--yes"}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultWorld world;
    for (const auto& rule : c.rules) world.fault(rule);
    world.remember();
    RunningProgram push(world.argv(words), world.options());
    RunResult r = push.finish(90s);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    expectInOrder(r.out, c.shows);
    EXPECT_LT(push.maxResidentKiB(), memoryLimitKiB());
    auto deployments = world.server().deployments("site-shop");
    EXPECT_EQ(deployments.size(), c.deploys ? 1u : 0u);
    world.server().clearFaults();
    world.expectNothingLostOrLeftBehind();
  }
}

TEST(ServiceFaults, TheConnectionClosesDuringTheUpload) {
  const std::vector<std::string> failed = {"✓ Project packaged\n", "Deployment failed: request failed: "};
  runCases({
      {"at 0 %", {cutUploadAfter(0)}, 1, failed},
      {"at 50 %", {cutUploadAfter(kPayloadBytes / 2)}, 1, failed},
      {"at 99 %", {cutUploadAfter(kPayloadBytes * 99 / 100)}, 1, failed},
  });
}

TEST(ServiceFaults, ErrorPagesInsteadOfAnswers) {
  std::vector<Case> cases;
  for (int status : {500, 502, 503}) {
    const std::string code = std::to_string(status);
    // A page that is not the service's JSON is shown as the message, trimmed.
    std::string page = errorPage(status);
    page.pop_back();
    cases.push_back({code + " while syncing the link",
                     {answer("GET", kCatalog, status, errorPage(status), "text/html")},
                     1,
                     {"Failed to sync project config\n  " + page + "\n"}});
    cases.push_back({code + " for the site's server",
                     {answer("GET", kSiteInfo, status, errorPage(status), "text/html")},
                     1,
                     {"Failed to fetch site info\n  " + page + "\n"}});
    cases.push_back({code + " for the upload",
                     {answer("POST", kDeploy, status, errorPage(status), "text/html")},
                     1,
                     {"✓ Project packaged\n", "Deployment failed\n  " + page + "\n"}});
    cases.push_back({code + " while following, once",
                     {answer("GET", kStatus, status, errorPage(status), "text/html", 1)},
                     0,
                     {"  Checking status... (retrying)\n", "✓ Deployment completed successfully!\n"},
                     true});
  }
  runCases(cases);
}

TEST(ServiceFaults, AServiceThatStopsAnswering) {
  // Two seconds rather than the five minutes a user waits.
  const std::string stalled = "request failed: connection stalled: no data sent or received for 2 seconds\n";
  runCases(
      {
          {"while syncing the link",
           {stall("GET", kCatalog)},
           1,
           {"Failed to sync project config: failed to fetch sites from Tovrel: " + stalled}},
          {"for the site's server", {stall("GET", kSiteInfo)}, 1, {"Failed to fetch site info: " + stalled}},
          {"during the upload", {stall("POST", kDeploy)}, 1, {"✓ Project packaged\n", "Deployment failed: " + stalled}},
          {"while following, once",
           {stall("GET", kStatus, 1)},
           0,
           {"  Checking status... (retrying)\n", "✓ Deployment completed successfully!\n"},
           true},
      },
      {"push", "--yes", "--stall-timeout", "2s"});
}

TEST(ServiceFaults, TheTimeLimitHoldsWhileAStatusRequestHangs) {
  // Every status request hangs for a minute (the stall limit is five
  // minutes): the follow still ends on time.
  {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"push", "--yes", "--timeout", "3s"}, {"logs", "--follow", "--timeout", "3s"}}) {
      SCOPED_TRACE(words.front());
      FaultWorld world;
      if (words.front() == "logs") {
        ASSERT_EQ(world.run({"push", "--yes"}).exitCode, 0);
      }
      world.fault(stall("GET", kStatus));
      const auto started = std::chrono::steady_clock::now();
      RunResult r = world.run(words, "", 60s);
      const auto took = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_TRUE(endsWithTimeOut(r.out)) << r.out;
      EXPECT_LT(took, 10s);
    }
  }
}

TEST(ServiceFaults, AnswersTooLargeToHold) {
  const std::int64_t hundredMB = 100'000'000;
  const std::string syncFailed = "Failed to sync project config: failed to fetch sites from Tovrel: ";
  const std::string tooLarge = "request failed: response too large\n";
  runCases({
      {"100 MB catalogue", {longBody("GET", kCatalog, hundredMB)}, 1, {syncFailed + tooLarge}},
      {"endless catalogue", {longBody("GET", kCatalog, -1)}, 1, {syncFailed + tooLarge}},
      {"100 MB site record", {longBody("GET", kSiteInfo, hundredMB)}, 1, {"Failed to fetch site info: " + tooLarge}},
      {"endless answer to the upload",
       {longBody("POST", kDeploy, -1)},
       1,
       {"✓ Project packaged\n", "Deployment failed: " + tooLarge}},
      {"endless status, once",
       {longBody("GET", kStatus, -1, 1)},
       0,
       {"  Checking status... (retrying)\n", "✓ Deployment completed successfully!\n"},
       true},
  });
}

TEST(ServiceFaults, RedirectsThatLeadNowhere) {
  const std::string syncFailed = "Failed to sync project config: failed to fetch sites from Tovrel: request failed: ";
  runCases({
      {"to a local file",
       {redirect("GET", kCatalog, 302, "file:///etc/passwd")},
       1,
       {syncFailed + "refusing to follow a redirect to file:///etc/passwd\n"}},
      {"to another protocol",
       {redirect("GET", kSiteInfo, 301, "ftp://127.0.0.1:1/info")},
       1,
       {"Failed to fetch site info: request failed: refusing to follow a redirect to ftp://127.0.0.1:1/info\n"}},
      {"in a loop", {redirect("GET", kCatalog, 302, kCatalog)}, 1, {syncFailed + "Maximum (10) redirects followed\n"}},
      // A streamed upload cannot be sent a second time.
      {"of the upload, in a loop",
       {redirect("POST", kDeploy, 307, kDeploy)},
       1,
       {"✓ Project packaged\n", "Deployment failed: request failed: necessary data rewind wasn't possible\n"}},
  });
}

}  // namespace
}  // namespace tovrel::testing
