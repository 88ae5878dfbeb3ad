/*
 * Builds the world that end-to-end tests run in: a seeded service, a home directory whose
 * configuration points at it, and a project directory to run commands from. startTestService()
 * picks the form of the service by an environment variable, and ServiceFixture works with either
 * through TestService. A test typically signs in, writes a link, perhaps plants a fault, and then
 * calls run() for the command in this process or runBinary() for the built program.
 */
#include "support/service/service.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "cmd/context.h"
#include "cmd/root.h"
#include "support/platform.h"

namespace tovrel::testing {

// Ids and e-mail addresses tie the parts together: sites name their workspace by id, teams name
// their members by e-mail. kTestEmail, kTestPassword, kShopLink and kShopAndApiLink repeat values
// from here and must change with them. The dev account is no member of ws-other, so site-other
// stands for a site of somebody else.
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
  // The final 1 is how many requests the rule answers. keepDeploying() leaves that argument out,
  // and its rule stays until the faults are cleared.
  return devserver::answer(std::move(method), std::move(path), status, std::move(body), "application/json", 1);
}

std::unique_ptr<TestService> startTestService(const std::string& seedJson, const std::filesystem::path& dataDir,
                                              std::chrono::seconds keepAlive) {
  // A variable that is set but empty counts as unset. The null test has to come before the
  // dereference.
  if (const char* launcher = std::getenv("TOVREL_TEST_LAUNCHER_URL"); launcher != nullptr && *launcher != '\0') {
    return startLaunchedService(launcher, seedJson, keepAlive);
  }
  return startInProcessService(seedJson, dataDir, keepAlive);
}

ServiceFixture::ServiceFixture(const std::string& seedJson) {
  // The service must be up before the configuration is written, because its URL is known only
  // then.
  server_ = startTestService(seedJson, data_.path());
  // Point the program at the service the way a user would (__set-api-url).
  writeFile(home_ / ".tovrel/tovrel.json", "{\n  \"api_url\": \"" + server_->baseURL() + "\"\n}");
}

ServiceFixture::~ServiceFixture() {
  // Stops the service while its data directory still exists: the scratch directories are members
  // and go only after this body.
  server_.reset();
  // run() enters the project directory, which goes away with the fixture.
  std::error_code ignored;
  // The overload with an error code does not throw, which matters in a destructor.
  std::filesystem::current_path(startDir_, ignored);
}

// With the defaults this writes profiles/default.json. The values are put into the JSON text
// unescaped, so they must not contain quotes or backslashes.
void ServiceFixture::signIn(const std::string& email, const std::string& profile, const std::string& name) {
  auto token = server_->issueToken(email);
  if (!token) throw std::runtime_error("no token for " + email + ": " + token.error());
  writeFile(home_ / ".tovrel/profiles" / (profile + ".json"),
            "{\n  \"token\": \"" + *token + "\",\n  \"email\": \"" + email + "\",\n  \"name\": \"" + name + "\"\n}");
}

void ServiceFixture::writeLink(const std::string& json) { writeFile(project_ / ".tovrel.json", json); }

// Only status requests are replaced, with the service's usual envelope; other requests for the
// deployment still get real answers. The ".*" stands for the id, so deployments created later are
// covered too.
void ServiceFixture::keepDeploying(const std::string& siteId, const std::string& output) {
  auto body =
      nlohmann::json{{"status", 200}, {"message", ""}, {"data", {{"status", "deploying"}, {"output", output}}}}.dump();
  auto stuck = devserver::answer("GET", "/cli/sites/" + siteId + "/deployments/.*/status", 200, body);
  if (auto added = server_->addFault(stuck); !added) throw std::runtime_error("fault not added: " + added.error());
}

// Environment and working directory belong to the whole process and are not put back after the
// run; each run sets them again for its own fixture, and the destructor restores only the
// directory.
InProcessResult ServiceFixture::run(const std::vector<std::string>& words, const std::string& input,
                                    const std::optional<std::string>& password) {
  // The home directory is HOME on POSIX systems and USERPROFILE on Windows.
  tovrel::test::setEnv("HOME", home_.path().string());
  tovrel::test::setEnv("USERPROFILE", home_.path().string());
  tovrel::test::setEnv("TOVREL_SKIP_UPDATE", "1");
  std::error_code entered;
  std::filesystem::current_path(project_.path(), entered);
  if (entered) throw std::runtime_error("cannot enter the project directory");
  std::istringstream in(input);
  std::ostringstream out, err;
  cmd::Context ctx;
  ctx.io.in = &in;
  ctx.io.out = &out;
  ctx.io.err = &err;
  // A password can be typed only at a terminal.
  ctx.io.stdinIsTerminal = password.has_value();
  // An empty password still counts as typed, since only the optional is tested. Without one, the
  // prompt fails with an error instead of blocking the test.
  ctx.io.readSecret = [password]() -> core::Result<std::string> {
    if (password) return *password;
    return core::fail("inappropriate ioctl for device");
  };
  // Taken at each run, so a test can change the fixture's clock between two runs.
  ctx.clock = clock;
  // The program name comes first, as in a real argv: the words {"logs", "--follow"} become
  // {"tovrel", "logs", "--follow"}.
  ctx.argv = {"tovrel"};
  ctx.argv.insert(ctx.argv.end(), words.begin(), words.end());
  InProcessResult result;
  result.exitCode = cmd::Run(ctx);
  result.out = out.str();
  result.err = err.str();
  return result;
}

bool endsWithTimeOut(const std::string& text) {
  // Searches from the end, so an earlier time-out in the same output does not matter. kTimedOut
  // includes its newline, so what remains starts at the "  Follow it:" line.
  const auto at = text.rfind(kTimedOut);
  if (at == std::string::npos) return false;
  static const std::regex follow("  Follow it: tovrel logs [^ \n]+ --follow( --site [^ \n]+)?\n");
  // Matches the whole remainder: "  Follow it: tovrel logs d1 --follow" and a newline passes, but
  // any further line after it gives false.
  return std::regex_match(text.substr(at + kTimedOut.size()), follow);
}

RunResult ServiceFixture::runBinary(const std::vector<std::string>& words, RunOptions options) {
  // Fills in the directory only if the test chose none. Unlike run(), this leaves the test
  // process's own working directory alone.
  if (options.cwd.empty()) options.cwd = project_.path();
  return runTovrel(words, home_.path(), std::move(options));
}

}  // namespace tovrel::testing
