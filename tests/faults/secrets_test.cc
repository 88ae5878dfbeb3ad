// The token a login stores is the key to the account. Every command, run
// with --verbose against a service that answers and against one that
// fails, keeps it to itself: it never shows it, never sends it anywhere but
// in the Authorization header, never writes it to any file but the profile
// (mode 0600, in a folder of mode 0700), and never puts it on a command
// line, its own or a child's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "faults/world.h"
#include "support/terminal.h"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

// Reads the command line of every process over and over on a thread of its
// own while commands run, keeping each one that holds `secret`.
class CommandLineWatch {
 public:
  explicit CommandLineWatch(std::string secret) : secret_(std::move(secret)), thread_([this] { watch(); }) {}
  ~CommandLineWatch() {
    stop_ = true;
    thread_.join();
  }
  CommandLineWatch(const CommandLineWatch&) = delete;
  CommandLineWatch& operator=(const CommandLineWatch&) = delete;

  std::set<std::string> leaks() const {
    std::lock_guard lock(mu_);
    return leaks_;
  }
  // How many processes it has read; a watch that read none proves nothing.
  std::size_t processesRead() const { return read_; }

 private:
  void watch() {
    while (!stop_) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::string line = readFile(entry.path() / "cmdline");
        ++read_;
        if (line.find(secret_) == std::string::npos) continue;
        std::replace(line.begin(), line.end(), '\0', ' ');
        std::lock_guard lock(mu_);
        leaks_.insert(line);
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  const std::string secret_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> read_ = 0;
  mutable std::mutex mu_;
  std::set<std::string> leaks_;
  std::thread thread_;
};

// Every regular file below `root` that holds `secret`.
std::vector<fs::path> filesHolding(const fs::path& root, const std::string& secret) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink() && readFile(it->path()).find(secret) != std::string::npos) {
      found.push_back(it->path());
    }
  }
  return found;
}

void expectNoTokenInTheRequestLog(FaultWorld& world, const std::string& token) {
  for (const auto& request : world.server().requests()) {
    SCOPED_TRACE(request.method + " " + request.target);
    EXPECT_TRUE(request.authorization.empty() || request.authorization == "Bearer " + token) << request.authorization;
    for (const std::string* field : {&request.method, &request.target, &request.workspaceId, &request.contentType,
                                     &request.accept, &request.body}) {
      EXPECT_EQ(field->find(token), std::string::npos) << *field;
    }
    for (const std::string& header : request.otherHeaders) EXPECT_EQ(header.find(token), std::string::npos) << header;
  }
  world.server().clearRequests();
}

// Signs in through a terminal, as a user does, so the profile is the
// program's own work; returns the token it stored.
std::string logIn(FaultWorld& world) {
  TerminalRun run({"login", "--verbose"}, world.home(), world.project());
  EXPECT_EQ(typeLogin(run, kTestEmail, kTestPassword), 0) << run.output();
  const fs::path profile = world.home() / ".tovrel/profiles/default.json";
  const std::string token = nlohmann::json::parse(readFile(profile)).value("token", "");
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(run.output().find(token), std::string::npos) << run.output();
  return token;
}

struct ServiceState {
  std::string name;
  std::vector<devserver::FaultRule> rules;
};

// Answers every request whose path matches `path` with the status and body.
devserver::FaultRule failing(const std::string& path, int status, std::string body, std::string contentType) {
  return answer("", path, status, std::move(body), std::move(contentType));
}

// Runs every command that may use a token, with --verbose, in each state of
// the service, and checks that `token` is in none of what each printed or
// sent beside the Authorization header. `env` is added to each run.
void runEveryCommand(FaultWorld& world, const std::string& token, const std::map<std::string, std::string>& env = {}) {
  struct Command {
    std::vector<std::string> words;
    std::string input;  // the answers to its questions
  };
  const std::vector<Command> commands = {
      {{"whoami"}, ""},
      {{"profiles"}, ""},
      {{"workspace", "list"}, ""},
      {{"workspace", "current"}, ""},
      {{"workspace", "use", "acme"}, ""},
      {{"sites"}, ""},
      {{"init"}, "2\nshop\n\n\n"},
      {{"use", "shop"}, ""},
      {{"link", "show"}, ""},
      {{"link", "sync"}, "\n\n"},
      {{"status"}, ""},
      {{"push", "--yes", "--force"}, ""},
      {{"deployments"}, ""},
      {{"git-merge", "--disable"}, ""},
      {{"git-merge", "--enable"}, ""},
      {{"self-update"}, ""},
      {{"__set-api-url", world.server().baseURL()}, ""},
  };
  // Failing every request stops most commands at resolving the pinned
  // workspace; failing all but the workspace list lets each reach its own
  // requests first.
  const std::string all = ".*";
  const std::string allButWorkspaces = "(?!/cli/workspaces$).*";
  const std::string page = "<html><body>Internal error</body></html>";
  const std::string refused = R"({"status": 401, "message": "Unauthenticated."})";
  const std::vector<ServiceState> states = {
      {"the service answers", {}},
      {"every request fails", {failing(all, 500, page, "text/html")}},
      {"every request but the workspace list fails", {failing(allButWorkspaces, 500, page, "text/html")}},
      {"the token is refused", {failing(allButWorkspaces, 401, refused, "application/json")}},
  };
  for (const ServiceState& state : states) {
    world.server().clearFaults();
    for (const auto& rule : state.rules) world.fault(rule);
    for (const Command& command : commands) {
      SCOPED_TRACE(state.name + ": " + command.words[0]);
      std::vector<std::string> words = command.words;
      words.push_back("--verbose");
      RunOptions options = world.options(command.input);
      for (const auto& [name, value] : env) options.env[name] = value;
      if (command.words[0] == "self-update") {
        // Release checks go to the internet; here they end at a closed port
        // on this machine, so nothing leaves it.
        for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY"}) {
          options.env[proxy] = "http://127.0.0.1:9";
        }
        options.env["no_proxy"] = std::nullopt;
        options.env["NO_PROXY"] = std::nullopt;
      }
      RunningProgram program(world.argv(words), options);
      RunResult r = program.finish(120s);
      EXPECT_NE(r.exitCode, -1) << r.out << r.err;
      EXPECT_EQ(r.out.find(token), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(token), std::string::npos) << r.err;
      expectNoTokenInTheRequestLog(world, token);
    }
  }
  world.server().clearFaults();
}

// Every place outside the home directory where the program could have left
// a copy.
void expectNoCopyOutsideHome(FaultWorld& world, const std::string& token) {
  for (const fs::path& root : {world.project(), world.tmp.path(), world.server().dataDir()}) {
    EXPECT_EQ(filesHolding(root, token), std::vector<fs::path>{}) << root;
  }
}

TEST(Secrets, TheTokenStaysInTheProfile) {
  FaultWorld world;
  fs::remove_all(world.home() / ".tovrel/profiles");
  const std::string token = logIn(world);
  ASSERT_FALSE(token.empty());
  const fs::path profile = world.home() / ".tovrel/profiles/default.json";
  EXPECT_EQ(permissionBits(profile), 0600u);
  EXPECT_EQ(permissionBits(profile.parent_path()), 0700u);
  expectNoTokenInTheRequestLog(world, token);

  CommandLineWatch watch(token);
  runEveryCommand(world, token);
  EXPECT_EQ(filesHolding(world.home(), token), std::vector<fs::path>{profile});
  EXPECT_EQ(permissionBits(profile), 0600u);
  expectNoCopyOutsideHome(world, token);

  // Signing out through a failing service still removes the profile, and
  // the token with it.
  world.fault(failing(".*", 500, "<html><body>Internal error</body></html>", "text/html"));
  RunResult out = world.run({"logout", "--verbose"});
  EXPECT_EQ(out.out.find(token), std::string::npos) << out.out;
  EXPECT_EQ(out.err.find(token), std::string::npos) << out.err;
  expectNoTokenInTheRequestLog(world, token);
  EXPECT_EQ(filesHolding(world.home(), token), std::vector<fs::path>{});

  EXPECT_GT(watch.processesRead(), 0u);
  EXPECT_EQ(watch.leaks(), std::set<std::string>{});
}

// A token given in TOVREL_TOKEN is used and never written anywhere.
TEST(Secrets, ATokenFromTheEnvironmentIsNeverWritten) {
  FaultWorld world;
  fs::remove_all(world.home() / ".tovrel/profiles");
  auto token = world.server().issueToken(kTestEmail);
  ASSERT_TRUE(token) << token.error();

  CommandLineWatch watch(*token);
  runEveryCommand(world, *token, {{"TOVREL_TOKEN", *token}});
  RunOptions options = world.options();
  options.env["TOVREL_TOKEN"] = *token;
  RunningProgram logout(world.argv({"logout", "--verbose"}), options);
  RunResult out = logout.finish(60s);
  EXPECT_EQ(out.out.find(*token), std::string::npos) << out.out;
  EXPECT_EQ(out.err.find(*token), std::string::npos) << out.err;
  expectNoTokenInTheRequestLog(world, *token);

  EXPECT_EQ(filesHolding(world.home(), *token), std::vector<fs::path>{});
  expectNoCopyOutsideHome(world, *token);
  EXPECT_GT(watch.processesRead(), 0u);
  EXPECT_EQ(watch.leaks(), std::set<std::string>{});
}

}  // namespace
}  // namespace tovrel::testing
