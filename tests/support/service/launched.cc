/*
 * Drives a service in another process over HTTP while looking to the tests like the in-process
 * one. The constructor posts the seed and settings to the launcher and keeps the id, URL and data
 * directory it answers with; the id serves to stop the service at the end, the URL is where the
 * admin requests go. Answers pass through dataOf(), which unwraps the envelope and turns
 * unexpected ones into exceptions, and small converters rebuild the devserver structs from the
 * JSON. addFault() alone reads its answer without dataOf(), because it reports failures as a
 * return value.
 */
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "devserver/received_json.h"
#include "support/platform.h"
#include "support/service/service.h"

// A service that a launcher made for the fixture: every call is a request
// to its admin routes (see tools/devserver/server.h), and the fixture's end
// asks the launcher to stop it.
namespace tovrel::testing {

namespace {

using nlohmann::json;

// Used twice: sent to the launcher as the new service's admin token, and put by client() in the
// header of each request. Both uses have to carry the same value.
constexpr const char* kAdminToken = "test-admin-token";

// "http://127.0.0.1:8080" -> its host and port.
std::pair<std::string, int> hostAndPort(const std::string& url) {
  std::string rest = url.substr(url.find("://") + 3);
  const auto colon = rest.rfind(':');
  return {rest.substr(0, colon), std::stoi(rest.substr(colon + 1))};
}

// The "data" of an answer in the service's envelope; nullopt for a 404.
std::optional<json> dataOf(const httplib::Result& answer, const std::string& what) {
  // A false result means that no HTTP answer came at all, so there is no status to look at and
  // only the transport error can be reported.
  if (!answer) throw std::runtime_error(what + ": no answer (" + httplib::to_string(answer.error()) + ")");
  // Checked before the body is parsed, so a 404 gives nullopt whatever its body holds. Callers
  // read it as "no such thing" and not as a failure.
  if (answer->status == 404) return std::nullopt;
  // The false turns parse exceptions off: a body that is not JSON becomes a discarded value, fails
  // is_object() below and is reported with its status and raw text.
  json body = json::parse(answer->body, nullptr, false);
  if (answer->status != 200 || !body.is_object()) {
    throw std::runtime_error(what + ": " + std::to_string(answer->status) + " " + answer->body);
  }
  // An envelope without "data" gives a JSON null inside a filled optional, which is still
  // different from the nullopt of a 404. Calls that only need success, such as clearFaults(),
  // ignore the value.
  return body.value("data", json());
}

// The values fill DeploymentView by position, so their order must follow the order of its fields.
// A missing key becomes an empty string.
devserver::DeploymentView deploymentFrom(const json& d) {
  return {d.value("id", ""),           d.value("site_id", ""),    d.value("status", ""),     d.value("type", ""),
          d.value("initiated_by", ""), d.value("created_at", ""), d.value("started_at", ""), d.value("finished_at", ""),
          d.value("output", ""),       d.value("branch", ""),     d.value("commit_hash", "")};
}

// The keys are the names that the admin route for faults reads, so they must change together with
// it.
json faultJSON(const devserver::FaultRule& rule) {
  // Starts as an object so that a rule without headers sends {} and not null. If a name occurs
  // twice, the later value replaces the earlier one.
  json headers = json::object();
  for (const auto& [name, value] : rule.headers) headers[name] = value;
  return {{"method", rule.method},
          {"path", rule.path},
          {"times", rule.times},
          {"status", rule.status},
          {"body", rule.body},
          {"content_type", rule.contentType},
          {"headers", headers},
          {"body_bytes", rule.bodyBytes},
          {"endless_body", rule.endlessBody},
          {"delay_ms", rule.delay.count()},
          {"cut_after_bytes", rule.cutAfterBytes}};
}

// A path of the machine the service runs on, as this program reaches it.
std::filesystem::path localPath(const std::string& servicePath) {
  return std::filesystem::path(tovrel::test::windowsPath(servicePath));
}

class LaunchedService final : public TestService {
 public:
  // A malformed seed throws here, before the launcher is asked for anything. If the constructor
  // throws, the destructor does not run, so no stop request goes out.
  LaunchedService(const std::string& launcherURL, const std::string& seedJson, std::chrono::seconds keepAlive)
      : launcherURL_(launcherURL) {
    // Seeds may carry comments, which the service reads past.
    json request = {{"seed", json::parse(seedJson, nullptr, true, /*ignore_comments=*/true)},
                    {"step_delay_ms", 5},
                    {"keep_alive_s", keepAlive.count()},
                    {"admin_token", kAdminToken}};
    auto launched = dataOf(client(launcherURL_).Post("/__launch", request.dump(), "application/json"), "launch");
    // dataOf() gives nullopt only for a 404, which here means that the address answers but has no
    // launch route.
    if (!launched) throw std::runtime_error("the launcher at " + launcherURL_ + " does not launch");
    id_ = launched->value("id", "");
    url_ = launched->value("url", "");
    dataDir_ = launched->value("data_dir", "");
  }

  // Failure is only printed, because an exception that leaves a destructor ends the program.
  ~LaunchedService() override {
    if (auto answer = client(launcherURL_).Delete("/__launch/" + id_); !answer || answer->status != 200) {
      std::fprintf(stderr, "the launcher did not stop %s\n", id_.c_str());
    }
  }

  std::string baseURL() const override { return url_; }
  int port() const override { return hostAndPort(url_).second; }
  std::filesystem::path dataDir() const override { return localPath(dataDir_); }
  std::filesystem::path siteDir(const std::string& siteId) const override {
    // Joined as a path of the service's machine first and translated as a whole afterwards. It
    // relies on the service keeping its sites under "sites" in its data directory.
    return localPath(dataDir_ + "/sites/" + siteId);
  }
  std::vector<std::string> siteFiles(const std::string& siteId) const override {
    auto site = admin().Get("/__admin/sites/" + siteId);
    auto data = dataOf(site, "site " + siteId);
    // An unknown site and a site without files both give an empty list; site() tells them apart.
    return data ? data->value("files", std::vector<std::string>{}) : std::vector<std::string>{};
  }
  std::optional<devserver::SiteView> site(const std::string& siteId) const override {
    auto data = dataOf(admin().Get("/__admin/sites/" + siteId), "site " + siteId);
    if (!data) return std::nullopt;
    return devserver::SiteView{
        data->value("id", ""),          data->value("domain", ""),        data->value("app_type", ""),
        data->value("setup_type", ""),  data->value("deploy_branch", ""), data->value("git_merge", false),
        data->value("workspace_id", "")};
  }
  std::optional<devserver::DeploymentView> deployment(const std::string& id) const override {
    auto data = dataOf(admin().Get("/__admin/deployments/" + id), "deployment " + id);
    if (!data) return std::nullopt;
    return deploymentFrom(*data);
  }
  // There is no request for the list alone: it is part of the site's answer, and its order is
  // kept. An unknown site gives an empty list.
  std::vector<devserver::DeploymentView> deployments(const std::string& siteId) const override {
    std::vector<devserver::DeploymentView> out;
    auto data = dataOf(admin().Get("/__admin/sites/" + siteId), "site " + siteId);
    if (data) {
      for (const auto& d : data->value("deployments", json::array())) out.push_back(deploymentFrom(d));
    }
    return out;
  }
  // Polls deployment() every 5 ms until the status is "finished" or "failed". An unknown id gives
  // nullopt at once, without waiting for the timeout.
  std::optional<devserver::DeploymentView> waitForDeployment(const std::string& id,
                                                             std::chrono::milliseconds timeout) const override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto d = deployment(id);
      // Tested before the deadline, so even a timeout of zero makes one request and returns a
      // deployment that has already ended.
      if (d && (d->status == "finished" || d->status == "failed")) return d;
      if (!d || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::optional<devserver::ReceivedUpload> received(const std::string& id) const override {
    auto data = dataOf(admin().Get("/__admin/deployments/" + id + "/received"), "upload of " + id);
    if (!data) return std::nullopt;
    auto upload = devserver::receivedFromJSON(*data);
    // Data that arrives but cannot be turned into an upload is an error, unlike the nullopt for a
    // deployment without one.
    if (!upload) throw std::runtime_error(upload.error());
    return *upload;
  }
  std::expected<std::string, std::string> issueToken(const std::string& email) override {
    auto answer = admin().Post("/__admin/tokens", json{{"email", email}}.dump(), "application/json");
    auto data = dataOf(answer, "token for " + email);
    // Only a 404 comes back as the error value, with the envelope's "message" or else the whole
    // body as its text; dataOf() throws for other failures.
    if (!data) return std::unexpected(json::parse(answer->body, nullptr, false).value("message", answer->body));
    return data->value("token", "");
  }
  // A refused rule is a result that the caller may want to inspect, so a missing answer and a
  // status other than 200 are returned, not thrown.
  std::expected<void, std::string> addFault(const devserver::FaultRule& rule) override {
    auto answer = admin().Post("/__admin/faults", faultJSON(rule).dump(), "application/json");
    if (!answer) return std::unexpected(std::string("no answer"));
    if (answer->status != 200) {
      return std::unexpected(json::parse(answer->body, nullptr, false).value("message", answer->body));
    }
    return {};
  }
  void clearFaults() override { dataOf(admin().Delete("/__admin/faults"), "clearing the faults"); }
  void failNextDeployment(const std::string& siteId, std::string message) override {
    dataOf(admin().Post("/__admin/sites/" + siteId + "/fail-next-deployment", json{{"message", message}}.dump(),
                        "application/json"),
           "failing the next deployment");
  }
  void setActiveDeployment(const std::string& siteId,
                           std::optional<devserver::ActiveDeploymentOverride> active) override {
    const std::string path = "/__admin/sites/" + siteId + "/active-deployment";
    // No override means removing the current one, which is a DELETE on the same path that POST
    // sets it on.
    if (!active) {
      dataOf(admin().Delete(path), "clearing the active deployment");
      return;
    }
    json body = {{"id", active->id},
                 {"status", active->status},
                 {"started_at", active->startedAt},
                 {"initiated_by", active->initiatedBy}};
    dataOf(admin().Post(path, body.dump(), "application/json"), "setting the active deployment");
  }
  std::vector<devserver::LoggedRequest> requests() const override {
    std::vector<devserver::LoggedRequest> out;
    auto data = dataOf(admin().Get("/__admin/requests"), "the request log");
    for (const auto& r : data.value_or(json::array())) {
      devserver::LoggedRequest request;
      request.method = r.value("method", "");
      request.path = r.value("path", "");
      request.target = r.value("target", "");
      request.authorization = r.value("authorization", "");
      // Keeps a header that was sent empty apart from one that was not sent: "" gives true with an
      // empty id, while null or a missing key gives false. contains() must come first, as a const
      // object may not be indexed by a missing key.
      request.hasWorkspaceHeader = r.contains("workspace_id") && r["workspace_id"].is_string();
      request.workspaceId = request.hasWorkspaceHeader ? r["workspace_id"].get<std::string>() : "";
      request.contentType = r.value("content_type", "");
      request.accept = r.value("accept", "");
      request.body = r.value("body", "");
      // The type of the default decides the type that is read; a plain 0 would narrow the number
      // to int.
      request.connection = r.value("connection", std::int64_t{0});
      request.otherHeaders = r.value("other_headers", std::vector<std::string>{});
      out.push_back(std::move(request));
    }
    return out;
  }
  void clearRequests() override { dataOf(admin().Delete("/__admin/requests"), "clearing the request log"); }

 private:
  // Makes a new client for each call, so calls share no connection and the const methods need no
  // mutable member.
  static httplib::Client client(const std::string& url) {
    auto [host, port] = hostAndPort(url);
    httplib::Client c(host, port);
    c.set_default_headers({{"X-Admin-Token", kAdminToken}});
    return c;
  }
  httplib::Client admin() const { return client(url_); }

  std::string launcherURL_;
  std::string id_;
  std::string url_;
  std::string dataDir_;
};

}  // namespace

std::unique_ptr<TestService> startLaunchedService(const std::string& launcherURL, const std::string& seedJson,
                                                  std::chrono::seconds keepAlive) {
  return std::make_unique<LaunchedService>(launcherURL, seedJson, keepAlive);
}

}  // namespace tovrel::testing
