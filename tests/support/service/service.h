#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "devserver/faults.h"
#include "devserver/records.h"
#include "devserver/request_log.h"
#include "support/scratch.h"

// A running local service on 127.0.0.1 with a known account, a home directory
// pointing at it and a project directory: the ground end-to-end tests of the
// commands stand on.
namespace tovrel::testing {

inline constexpr const char* kTestEmail = "dev@tovrel.test";
inline constexpr const char* kTestPassword = "correct horse battery";
inline constexpr const char* kTestName = "Dev Person";

// The seed of the default test world:
//   account dev@tovrel.test ("Dev Person"), personal workspace "ws-personal"
//     (name "Dev Person", slug "dev") with site "site-blog" blog.example.test
//     (php, set up, no branch, git merge off);
//   team "ws-acme" (Acme, slug "acme", role admin) with "site-shop"
//     shop.acme.test (laravel, set up, branch main, git merge on) and
//     "site-docs" docs.acme.test (static, never set up, no server);
//   team "ws-beta" (Beta, slug "beta", role developer) with "site-api"
//     api.beta.test (node, set up, branch develop, git merge off);
//   account other@tovrel.test with personal site "site-other" other.example.test.
std::string defaultTestSeed();

// The project's link to the seed's shop site (git merge on) on branch main.
inline constexpr const char* kShopLink = R"({"default": "shop", "sites": {
  "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"}}})";

// The project's link to the seed's two sites with a branch: shop (ws-acme, on
// main, the default) and api (ws-beta, on develop).
inline constexpr const char* kShopAndApiLink = R"({"default": "shop", "sites": {
  "shop": {"site_id": "site-shop", "domain": "shop.acme.test", "deploy_branch": "main", "workspace_id": "ws-acme"},
  "api": {"site_id": "site-api", "domain": "api.beta.test", "deploy_branch": "develop", "workspace_id": "ws-beta"}}})";

// What a wait for a deployment prints when its time runs out, before the
// line that says how to follow it again.
inline const std::string kTimedOut = "Timed out waiting for deployment. Check the Tovrel dashboard for status.\n";

// Whether `text` ends with the time-out lines: kTimedOut, then "  Follow it:
// tovrel logs <id> --follow" (with "--site <alias>" for another site).
bool endsWithTimeOut(const std::string& text);

// A rule that answers the next `method` request of `path` (that one only)
// with `status` and `body` (JSON) instead of the real answer.
devserver::FaultRule answerOnce(std::string method, std::string path, int status, std::string body);

// The service a fixture runs, as its tests drive it (see the service's
// own documentation, tools/devserver/server.h, for what each call means).
// Two forms: the service in the test process, and one that a launcher
// (`tovrel-devserver --launcher`, running natively) made for the fixture,
// driven through its admin routes. The second serves the Windows test
// programs, which under Wine cannot start the Linux service themselves.
class TestService {
 public:
  virtual ~TestService() = default;
  virtual std::string baseURL() const = 0;
  virtual int port() const = 0;
  virtual std::filesystem::path dataDir() const = 0;
  virtual std::filesystem::path siteDir(const std::string& siteId) const = 0;
  virtual std::vector<std::string> siteFiles(const std::string& siteId) const = 0;
  virtual std::optional<devserver::SiteView> site(const std::string& siteId) const = 0;
  virtual std::optional<devserver::DeploymentView> deployment(const std::string& deploymentId) const = 0;
  // Newest first.
  virtual std::vector<devserver::DeploymentView> deployments(const std::string& siteId) const = 0;
  virtual std::optional<devserver::DeploymentView> waitForDeployment(const std::string& deploymentId,
                                                                     std::chrono::milliseconds timeout) const = 0;
  virtual std::optional<devserver::ReceivedUpload> received(const std::string& deploymentId) const = 0;
  // Fails with the service's message.
  virtual std::expected<std::string, std::string> issueToken(const std::string& email) = 0;
  virtual std::expected<void, std::string> addFault(const devserver::FaultRule& rule) = 0;
  virtual void clearFaults() = 0;
  virtual void failNextDeployment(const std::string& siteId, std::string message = "Simulated failure.") = 0;
  virtual void setActiveDeployment(const std::string& siteId,
                                   std::optional<devserver::ActiveDeploymentOverride> active) = 0;
  virtual std::vector<devserver::LoggedRequest> requests() const = 0;
  virtual void clearRequests() = 0;
};

// The service of a fixture: in this process where the service is built,
// else one made by the launcher that TOVREL_TEST_LAUNCHER_URL names (also
// used where both are there). `dataDir` is for the in-process form; the
// service closes a connection idle for `keepAlive`.
std::unique_ptr<TestService> startTestService(const std::string& seedJson, const std::filesystem::path& dataDir,
                                              std::chrono::seconds keepAlive = std::chrono::seconds(60));

// The two forms; the in-process one exists only where the service is built.
std::unique_ptr<TestService> startInProcessService(const std::string& seedJson, const std::filesystem::path& dataDir,
                                                   std::chrono::seconds keepAlive);
std::unique_ptr<TestService> startLaunchedService(const std::string& launcherURL, const std::string& seedJson,
                                                  std::chrono::seconds keepAlive);

struct InProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class ServiceFixture {
 public:
  explicit ServiceFixture(const std::string& seedJson = defaultTestSeed());
  ~ServiceFixture();

  TestService& server() { return *server_; }
  std::string baseURL() const { return server_->baseURL(); }
  const std::filesystem::path& home() const { return home_.path(); }
  const std::filesystem::path& project() const { return project_.path(); }
  std::filesystem::path projectFile(const std::string& name) const { return project_ / name; }

  // Stores a credential profile with a fresh token for the account (no
  // login dialogue), as `tovrel login` would.
  void signIn(const std::string& email = kTestEmail, const std::string& profile = "default",
              const std::string& name = kTestName);

  // Writes the project's .tovrel.json.
  void writeLink(const std::string& json);

  // From now until the faults are cleared, every status request for a
  // deployment of the site answers "deploying" with `output`: a deployment
  // that never ends, for tests of time limits and interruptions.
  void keepDeploying(const std::string& siteId, const std::string& output);

  // Runs a command line in this process, in the project directory with HOME
  // set, answers on standard input; colour off; time on `clock`. `password`
  // answers a password prompt (none: reading it fails as for piped input).
  InProcessResult run(const std::vector<std::string>& words, const std::string& input = "",
                      const std::optional<std::string>& password = std::nullopt);

  // The clock of in-process runs: the system's unless a test replaces its
  // parts (a pause that waits for the service instead, say).
  core::Clock clock;

  // Runs the built program in the project directory with HOME set.
  RunResult runBinary(const std::vector<std::string>& words, RunOptions options = {});

 private:
  std::filesystem::path startDir_ = std::filesystem::current_path();
  ScratchDir data_;
  ScratchDir home_;
  ScratchDir project_;
  std::unique_ptr<TestService> server_;
};

}  // namespace tovrel::testing
