#pragma once

// tovrel-devserver as a library: a small, real Tovrel-compatible service for
// tests and local work. It serves the client's API over HTTP (or HTTPS) on
// loopback, keeps its state in a data directory, deploys uploaded archives
// into per-site directories and can be told to misbehave.
//
//   auto server = tovrel::devserver::DevServer::start({.dataDir = dir, .seedFile = seed,
//                                                       .stepDelay = std::chrono::milliseconds(5)});
//   if (!server) FAIL() << server.error();
//   std::string url = (*server)->baseURL();   // "http://127.0.0.1:43817"; the client's API base URL
//   ...
//   (*server)->stop();                         // also done by the destructor
//
// The data directory holds:
//   state.json                 accounts (password hashes only), workspaces, sites,
//                              token hashes and deployments with their output
//   sites/<site id>/           the deployed files of each site
//   received/<deployment>.json what each upload carried (form parts, archive entry names)
//   uploads/, staging/         archives waiting to be deployed, scratch space
// The seed format is described in seed.h; demo-seed.json is an example.
//
// Connections are kept open between requests (HTTP/1.1 keep-alive) until
// they sit idle for Options::keepAlive; the request log tells which
// connection each request came on.
//
// An upload larger than Options::maxUploadBytes is answered 413
// "payload_too_large" (at once when the client asks with "Expect:
// 100-continue"); an archive beyond Options::zipLimits is refused with 422.
//
// Failure answers are {"message", "message_code", "errors", "status"}. A
// failed login answers 422 "invalid_credentials" (a 401 would reach the user
// as a generic "Authentication failed").
//
// Admin routes (only with an admin token; the request must send it in
// "X-Admin-Token"; without a token configured they answer 404):
//   POST   /__admin/faults                           add a FaultRule: {"method", "path", "times", "status",
//                                                    "body", "content_type", "headers" (an object),
//                                                    "body_bytes", "endless_body", "delay_ms",
//                                                    "cut_after_bytes"}
//   DELETE /__admin/faults                           remove every fault rule
//   GET    /__admin/requests                         the request log: [{"method", "path", "target",
//                                                    "authorization", "workspace_id" (null when absent),
//                                                    "content_type", "accept", "body", "connection",
//                                                    "other_headers"}]
//   DELETE /__admin/requests                         empty the request log
//   GET    /__admin/sites/{id}                       the site with its "dir", "files" and "deployments"
//   POST   /__admin/sites/{id}/fail-next-deployment  {"message"}: the site's next deployment fails with it
//   POST   /__admin/sites/{id}/active-deployment     {"id", "status", "started_at", "initiated_by"}: the
//                                                    site's info reports this running deployment
//   DELETE /__admin/sites/{id}/active-deployment     back to the real one
//   GET    /__admin/deployments/{id}                 the deployment with its output
//   POST   /__admin/deployments/{id}/output          {"output"}: replace the output so far
//   GET    /__admin/deployments/{id}/received        what the upload carried (see ReceivedUpload)
//   POST   /__admin/tokens                           {"email"}: a bearer token for that account
// Admin requests are not logged and fault rules never apply to them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/faults.h"
#include "devserver/records.h"
#include "devserver/request_log.h"
#include "devserver/result.h"
#include "devserver/zip_archive.h"

namespace tovrel::devserver {

struct Options {
  // "host:port"; port 0 picks a free port. IPv6 hosts go in brackets ("[::1]:0").
  std::string listen = "127.0.0.1:0";
  // Required. Created when missing; locked while the server runs.
  std::filesystem::path dataDir;
  // Fills a data directory that has no state yet; ignored otherwise.
  std::filesystem::path seedFile;
  // When set, the release mirror routes serve this directory (see releases.h).
  std::filesystem::path releasesDir;
  // Time between two steps of a deployment (queued -> deploying -> each output line).
  std::chrono::milliseconds stepDelay{400};
  // The largest deploy upload accepted; a larger one is answered 413 and not stored.
  std::int64_t maxUploadBytes = std::int64_t{2} << 30;
  // Bounds on what an uploaded archive unpacks to.
  ZipLimits zipLimits;
  // Enables the admin routes; empty leaves them answering 404.
  std::string adminToken;
  // Serve HTTPS with this certificate and key (PEM files); both or neither.
  std::filesystem::path tlsCert;
  std::filesystem::path tlsKey;
  // How long a connection may sit idle between two requests before the
  // server closes it (whole seconds, at least one).
  std::chrono::seconds keepAlive{60};
  // Receives log lines (requests, deployments, problems); none when empty.
  std::function<void(const std::string&)> log;
};

class DevServer {
 public:
  // Opens the data directory, binds the address and starts serving before it
  // returns. Fails when the data directory cannot be used (or another server
  // holds it), the seed or state file is unreadable, the TLS files do not
  // load or the address cannot be bound.
  static Result<std::unique_ptr<DevServer>> start(Options options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // "http://127.0.0.1:43817" (https with TLS): the client's API base URL.
  std::string baseURL() const;
  int port() const;
  // Stops serving and deploying and releases the data directory, so another
  // server may open it. Deployments still queued resume when a server starts
  // on the directory again; one that was under way is marked failed. Safe to
  // call twice. The accessors below return nothing after it.
  void stop();

  const std::filesystem::path& dataDir() const;
  // Where the site's deployed files live (the directory may not exist yet).
  std::filesystem::path siteDir(std::string_view siteId) const;
  // The site's deployed regular files, sorted, relative with "/".
  std::vector<std::string> siteFiles(const std::string& siteId) const;
  std::optional<SiteView> site(const std::string& siteId) const;
  std::optional<DeploymentView> deployment(const std::string& deploymentId) const;
  // The site's deployments, newest first.
  std::vector<DeploymentView> deployments(const std::string& siteId) const;
  // Polls until the deployment is "finished" or "failed"; nullopt on time-out.
  std::optional<DeploymentView> waitForDeployment(const std::string& deploymentId,
                                                  std::chrono::milliseconds timeout) const;
  // What the deployment's upload carried.
  std::optional<ReceivedUpload> received(const std::string& deploymentId) const;
  // A valid bearer token for the account, without a login.
  Result<std::string> issueToken(const std::string& email);

  // Test controls; see FaultRule for how rules match and combine.
  Status addFault(const FaultRule& rule);
  void clearFaults();
  // The site's next deployment fails after its first lines, with `message` as an output line.
  void failNextDeployment(const std::string& siteId, std::string message = "Simulated failure.");
  // Makes the site's info report this deployment as active (nullopt: report the real one again).
  void setActiveDeployment(const std::string& siteId, std::optional<ActiveDeploymentOverride> active);
  // Replaces the deployment's output so far; later lines are appended to the new text.
  Status rewriteOutput(const std::string& deploymentId, std::string output);
  // Every request except admin ones, oldest first (the last 2000); each
  // names the connection it came on.
  std::vector<LoggedRequest> requests() const;
  // How many connections the server accepted since it started (admin
  // requests' included). Connections stay open between requests.
  std::int64_t connectionsAccepted() const;
  void clearRequests();

 private:
  struct Impl;
  explicit DevServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrel::devserver
