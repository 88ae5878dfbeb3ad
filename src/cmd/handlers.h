#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "core/error.h"

// The handler of every runnable command. Each receives the run's context
// (global options already parsed into it) and the command's positional
// arguments; a command with options of its own also receives its options
// record, which its registration fills in.
namespace tovrel::cmd {

using Args = std::vector<std::string>;

// How long following a deployment may take, unless --timeout says otherwise.
inline constexpr std::chrono::nanoseconds kFollowTimeout = std::chrono::hours(2);

// The options of the commands whose only option is --json.
struct JSONOptions {
  bool json = false;  // --json
};

struct WhoamiOptions {
  bool json = false;   // --json
  bool check = false;  // --check
};

struct LoginOptions {
  bool withToken = false;  // --with-token
};

struct PushOptions {
  std::string site;                                   // --site
  std::string branch;                                 // --branch
  bool saveBranch = false;                            // --save-branch
  bool yes = false;                                   // --yes, -y
  bool dryRun = false;                                // --dry-run
  bool force = false;                                 // --force
  bool noWait = false;                                // --no-wait
  std::chrono::nanoseconds timeout = kFollowTimeout;  // --timeout
  bool json = false;                                  // --json
};

struct StatusOptions {
  std::string site;   // --site
  bool json = false;  // --json
};

struct DeploymentsOptions {
  std::string site;      // --site
  long long limit = 16;  // --limit
  bool json = false;     // --json
};

struct LogsOptions {
  std::string site;                                   // --site
  bool follow = false;                                // --follow, -f
  std::chrono::nanoseconds timeout = kFollowTimeout;  // --timeout
};

struct GitMergeOptions {
  bool enable = false;   // --enable
  bool disable = false;  // --disable
};

struct SetAPIURLOptions {
  bool reset = false;  // --reset (hidden)
};

core::Status runLogin(Context& ctx, const LoginOptions& opts, const Args& args);
core::Status runLogout(Context& ctx, const Args& args);
core::Status runWhoami(Context& ctx, const WhoamiOptions& opts, const Args& args);
core::Status runProfiles(Context& ctx, const JSONOptions& opts, const Args& args);
core::Status runWorkspaceList(Context& ctx, const JSONOptions& opts, const Args& args);
core::Status runWorkspaceUse(Context& ctx, const Args& args);
core::Status runWorkspaceCurrent(Context& ctx, const JSONOptions& opts, const Args& args);
core::Status runInit(Context& ctx, const Args& args);
core::Status runUse(Context& ctx, const Args& args);
core::Status runLinkSync(Context& ctx, const Args& args);
core::Status runLinkShow(Context& ctx, const JSONOptions& opts, const Args& args);
core::Status runStatus(Context& ctx, const StatusOptions& opts, const Args& args);
core::Status runPush(Context& ctx, const PushOptions& opts, const Args& args);
core::Status runDeployments(Context& ctx, const DeploymentsOptions& opts, const Args& args);
core::Status runLogs(Context& ctx, const LogsOptions& opts, const Args& args);
core::Status runSites(Context& ctx, const JSONOptions& opts, const Args& args);
core::Status runGitMerge(Context& ctx, const GitMergeOptions& opts, const Args& args);
core::Status runSetAPIURL(Context& ctx, const SetAPIURLOptions& opts, const Args& args);

}  // namespace tovrel::cmd
