/*
 * Runs the development server as an object inside the test program and offers it through the
 * TestService interface. startInProcessService() writes the seed to disk, fills in the options,
 * starts the server and wraps it; from then on a call on the wrapper is one direct call on that
 * server, with no HTTP or JSON in between. The wrapper owns the server and stops it when it is
 * destroyed.
 */
#include "devserver/server.h"
#include "support/scratch.h"
#include "support/service/service.h"

// The service in the test process: the fixture's calls go straight to it.
namespace tovrel::testing {

namespace {

// Adds no checks or conversions, so callers get exactly what the server returns. LaunchedService
// has to give the same results out of JSON: a change to TestService needs a matching change in
// both classes.
class InProcessService final : public TestService {
 public:
  // Expects a server that is already running; nothing in this class starts one.
  explicit InProcessService(std::unique_ptr<devserver::DevServer> server) : server_(std::move(server)) {}
  // The member is destroyed only after this body, so stop() still has a live server to act on.
  ~InProcessService() override { server_->stop(); }

  std::string baseURL() const override { return server_->baseURL(); }
  int port() const override { return server_->port(); }
  std::filesystem::path dataDir() const override { return server_->dataDir(); }
  std::filesystem::path siteDir(const std::string& siteId) const override { return server_->siteDir(siteId); }
  std::vector<std::string> siteFiles(const std::string& siteId) const override { return server_->siteFiles(siteId); }
  std::optional<devserver::SiteView> site(const std::string& siteId) const override { return server_->site(siteId); }
  std::optional<devserver::DeploymentView> deployment(const std::string& id) const override {
    return server_->deployment(id);
  }
  std::vector<devserver::DeploymentView> deployments(const std::string& siteId) const override {
    return server_->deployments(siteId);
  }
  std::optional<devserver::DeploymentView> waitForDeployment(const std::string& id,
                                                             std::chrono::milliseconds timeout) const override {
    return server_->waitForDeployment(id, timeout);
  }
  std::optional<devserver::ReceivedUpload> received(const std::string& id) const override {
    return server_->received(id);
  }
  std::expected<std::string, std::string> issueToken(const std::string& email) override {
    return server_->issueToken(email);
  }
  std::expected<void, std::string> addFault(const devserver::FaultRule& rule) override {
    return server_->addFault(rule);
  }
  void clearFaults() override { server_->clearFaults(); }
  void failNextDeployment(const std::string& siteId, std::string message) override {
    server_->failNextDeployment(siteId, std::move(message));
  }
  void setActiveDeployment(const std::string& siteId,
                           std::optional<devserver::ActiveDeploymentOverride> active) override {
    server_->setActiveDeployment(siteId, std::move(active));
  }
  std::vector<devserver::LoggedRequest> requests() const override { return server_->requests(); }
  void clearRequests() override { server_->clearRequests(); }

 private:
  std::unique_ptr<devserver::DevServer> server_;
};

}  // namespace

std::unique_ptr<TestService> startInProcessService(const std::string& seedJson, const std::filesystem::path& dataDir,
                                                   std::chrono::seconds keepAlive) {
  // The seed has to be on disk before start(), which gets only its path.
  writeFile(dataDir / "seed.json", seedJson);
  devserver::Options options;
  // A subdirectory of its own keeps the service's state apart from seed.json, which lies one level
  // up.
  options.dataDir = dataDir / "state";
  options.seedFile = dataDir / "seed.json";
  // The launched form asks for the same 5 ms, so both forms run with the same setting.
  options.stepDelay = std::chrono::milliseconds(5);
  options.adminToken = "test-admin-token";
  options.keepAlive = keepAlive;
  auto started = devserver::DevServer::start(options);
  // Throws instead of returning null, so ServiceFixture can use the result without a check.
  if (!started) throw std::runtime_error("local service did not start: " + started.error());
  return std::make_unique<InProcessService>(std::move(*started));
}

}  // namespace tovrel::testing
