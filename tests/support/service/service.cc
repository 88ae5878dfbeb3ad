#include "support/service/service.h"

#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "cmd/context.h"
#include "cmd/root.h"

namespace tovrel::testing {

std::string defaultTestSeed() {
  return R"({
  "accounts": [
    {"id": "acc-dev", "name": "Dev Person", "email": "dev@tovrel.test", "password": "correct horse battery",
     "personal_workspace": {"id": "ws-personal", "name": "Dev Person", "slug": "dev"}},
    {"id": "acc-other", "name": "Other Person", "email": "other@tovrel.test", "password": "another secret",
     "personal_workspace": {"id": "ws-other", "name": "Other Person", "slug": "other"}}
  ],
  "workspaces": [
    {"id": "ws-acme", "name": "Acme", "slug": "acme", "type": "team",
     "members": [{"email": "dev@tovrel.test", "role": "admin"}]},
    {"id": "ws-beta", "name": "Beta", "slug": "beta", "type": "team",
     "members": [{"email": "dev@tovrel.test", "role": "developer"}]}
  ],
  "sites": [
    {"id": "site-blog", "domain": "blog.example.test", "workspace_id": "ws-personal", "app_type": "php",
     "setup_type": "upload", "deploy_branch": "", "git_merge": false,
     "server": {"id": "srv-1", "name": "web-1", "ip": "203.0.113.10"}},
    {"id": "site-shop", "domain": "shop.acme.test", "workspace_id": "ws-acme", "app_type": "laravel",
     "setup_type": "upload", "deploy_branch": "main", "git_merge": true,
     "server": {"id": "srv-2", "name": "acme-web", "ip": "203.0.113.20"}},
    {"id": "site-docs", "domain": "docs.acme.test", "workspace_id": "ws-acme", "app_type": "static",
     "setup_type": "", "deploy_branch": "", "git_merge": false},
    {"id": "site-api", "domain": "api.beta.test", "workspace_id": "ws-beta", "app_type": "node",
     "setup_type": "upload", "deploy_branch": "develop", "git_merge": false,
     "server": {"id": "srv-3", "name": "beta-api", "ip": "203.0.113.30"}},
    {"id": "site-other", "domain": "other.example.test", "workspace_id": "ws-other", "app_type": "php",
     "setup_type": "upload", "deploy_branch": "", "git_merge": false,
     "server": {"id": "srv-9", "name": "other-web", "ip": "203.0.113.90"}}
  ]
})";
}

devserver::FaultRule answerOnce(std::string method, std::string path, int status, std::string body) {
  return devserver::answer(std::move(method), std::move(path), status, std::move(body), "application/json", 1);
}

ServiceFixture::ServiceFixture(const std::string& seedJson) {
  writeFile(data_ / "seed.json", seedJson);
  devserver::Options options;
  options.dataDir = data_ / "state";
  options.seedFile = data_ / "seed.json";
  options.stepDelay = std::chrono::milliseconds(5);
  options.adminToken = "test-admin-token";
  auto started = devserver::DevServer::start(options);
  if (!started) throw std::runtime_error("local service did not start: " + started.error());
  server_ = std::move(*started);
  // Point the program at the service the way a user would (__set-api-url).
  writeFile(home_ / ".tovrel/tovrel.json", "{\n  \"api_url\": \"" + server_->baseURL() + "\"\n}");
}

ServiceFixture::~ServiceFixture() {
  if (server_) server_->stop();
  // run() enters the project directory, which goes away with the fixture.
  std::error_code ignored;
  std::filesystem::current_path(startDir_, ignored);
}

void ServiceFixture::signIn(const std::string& email, const std::string& profile, const std::string& name) {
  auto token = server_->issueToken(email);
  if (!token) throw std::runtime_error("no token for " + email + ": " + token.error());
  writeFile(home_ / ".tovrel/profiles" / (profile + ".json"),
            "{\n  \"token\": \"" + *token + "\",\n  \"email\": \"" + email + "\",\n  \"name\": \"" + name + "\"\n}");
}

void ServiceFixture::writeLink(const std::string& json) { writeFile(project_ / ".tovrel.json", json); }

void ServiceFixture::keepDeploying(const std::string& siteId, const std::string& output) {
  auto body =
      nlohmann::json{{"status", 200}, {"message", ""}, {"data", {{"status", "deploying"}, {"output", output}}}}.dump();
  auto stuck = devserver::answer("GET", "/cli/sites/" + siteId + "/deployments/.*/status", 200, body);
  if (auto added = server_->addFault(stuck); !added) throw std::runtime_error("fault not added: " + added.error());
}

InProcessResult ServiceFixture::run(const std::vector<std::string>& words, const std::string& input,
                                    const std::optional<std::string>& password) {
  ::setenv("HOME", home_.path().c_str(), 1);
  ::setenv("TOVREL_SKIP_UPDATE", "1", 1);
  if (::chdir(project_.path().c_str()) != 0) throw std::runtime_error("cannot enter the project directory");
  std::istringstream in(input);
  std::ostringstream out, err;
  cmd::Context ctx;
  ctx.io.in = &in;
  ctx.io.out = &out;
  ctx.io.err = &err;
  // A password can be typed only at a terminal.
  ctx.io.stdinIsTerminal = password.has_value();
  ctx.io.readSecret = [password]() -> core::Result<std::string> {
    if (password) return *password;
    return core::fail("inappropriate ioctl for device");
  };
  ctx.clock = clock;
  ctx.argv = {"tovrel"};
  ctx.argv.insert(ctx.argv.end(), words.begin(), words.end());
  InProcessResult result;
  result.exitCode = cmd::Run(ctx);
  result.out = out.str();
  result.err = err.str();
  return result;
}

bool endsWithTimeOut(const std::string& text) {
  const auto at = text.rfind(kTimedOut);
  if (at == std::string::npos) return false;
  static const std::regex follow("  Follow it: tovrel logs [^ \n]+ --follow( --site [^ \n]+)?\n");
  return std::regex_match(text.substr(at + kTimedOut.size()), follow);
}

RunResult ServiceFixture::runBinary(const std::vector<std::string>& words, RunOptions options) {
  if (options.cwd.empty()) options.cwd = project_.path();
  return runTovrel(words, home_.path(), std::move(options));
}

}  // namespace tovrel::testing
