#include "cmd/root.h"

#include <iostream>
#include <memory>

#include "api/default_url.h"
#include "build_info.h"
#include "cmd/handlers.h"
#include "cmd/self_update.h"
#include "core/system.h"
#include "update/settings.h"

namespace tovrel::cmd {

namespace {

using cli::ArgRule;
using cli::Command;

// Adapts a handler without options to the signature the command shell calls, dropping the Command
// argument. `ctx` is captured by reference, so the returned handler must not be called after the
// context is gone; the function pointer is copied and has no such limit.
cli::Handler bind(Context& ctx, core::Status (*handler)(Context&, const Args&)) {
  return [&ctx, handler](Command&, const Args& args) { return handler(ctx, args); };
}

// Makes `handler` the command's handler together with an options record of
// its own, which lives as long as the command; returns the record for the
// command's flags to fill.
template <class Options>
Options& bindWithOptions(Command& cmd, Context& ctx, core::Status (*handler)(Context&, const Options&, const Args&)) {
  // The record sits on the heap under shared ownership: flags hold raw pointers into its fields,
  // and the lambda below keeps it alive. Assigning cmd.handler again later would release the
  // record and leave those flags pointing at freed memory.
  auto opts = std::make_shared<Options>();
  cmd.handler = [&ctx, handler, opts](Command&, const Args& args) { return handler(ctx, *opts, args); };
  return *opts;
}

// The command lives on the heap, so its address, and a reference taken through the pointer, stay
// valid when ownership later moves into the parent.
std::unique_ptr<Command> command(std::string use, std::string shortHelp, std::string longHelp = "") {
  return std::make_unique<Command>(std::move(use), std::move(shortHelp), std::move(longHelp));
}

constexpr const char* kJSONHelp = "Print the result as JSON";
constexpr const char* kTimeoutHelp = "How long to follow the deployment, such as 90s or 15m";

// A command whose only option is --json.
void bindWithJSON(Command& cmd, Context& ctx, core::Status (*handler)(Context&, const JSONOptions&, const Args&)) {
  // The record has to be bound before the flag is made, since the flag takes the address of its
  // `json` field. Template deduction picks JSONOptions from the handler's signature.
  JSONOptions& o = bindWithOptions(cmd, ctx, handler);
  cmd.addFlag(cli::boolFlag("json", &o.json, kJSONHelp));
}

// Only the subcommands get handlers; the group itself is a container that takes ownership of them.
// `list` and `current` can print JSON, while `use` changes the stored preference and has no such
// flag.
std::unique_ptr<Command> workspaceCommand(Context& ctx) {
  auto workspace = command("workspace", "Manage the active Tovrel workspace context",
                           "Workspaces scope which sites and servers appear in tovrel sites, init, and push.");
  auto list = command("list", "List workspaces available to your account");
  list->aliases = {"ls"};
  bindWithJSON(*list, ctx, runWorkspaceList);
  auto use = command("use [id-or-slug]", "Set the active workspace for this profile");
  // One word is demanded here, where the top-level `use` also accepts none: this handler has no
  // menu to fall back on.
  use->argRule = ArgRule::Exactly;
  use->argCount = 1;
  use->handler = bind(ctx, runWorkspaceUse);
  auto current = command("current", "Show the active workspace context");
  bindWithJSON(*current, ctx, runWorkspaceCurrent);
  workspace->add(std::move(list));
  workspace->add(std::move(use));
  workspace->add(std::move(current));
  return workspace;
}

std::unique_ptr<Command> linkCommand(Context& ctx) {
  auto link = command("link", "Manage .tovrel.json project link settings",
                      "Sync and inspect the link between this project and your Tovrel sites.");
  auto sync = command("sync", "Sync .tovrel.json with Tovrel (sites + branch mappings)");
  sync->handler = bind(ctx, runLinkSync);
  auto show = command("show", "Show configured site and branch mappings");
  show->aliases = {"list"};
  bindWithJSON(*show, ctx, runLinkShow);
  link->add(std::move(sync));
  link->add(std::move(show));
  return link;
}

std::unique_ptr<Command> pushCommand(Context& ctx) {
  auto push = command("push", "Deploy the current project to your Tovrel site",
                      "Packages the project (respecting .gitignore), uploads it,\n"
                      "and triggers a deployment on the selected site.\n\n"
                      "When multiple sites are configured, tovrel push selects the target from your\n"
                      "current git branch using deploy_branch in .tovrel.json.\n\n"
                      "Run 'tovrel link sync' first to configure branch mappings.\n"
                      "Run 'tovrel status' to preview the deploy plan without uploading.");
  PushOptions& o = bindWithOptions(*push, ctx, runPush);
  // A word after push would be dropped while the whole project went up
  // (`tovrel push public` meant one folder): no arguments at all.
  push->argRule = ArgRule::Exactly;
  push->argCount = 0;
  push->addFlag(cli::textFlag("site", &o.site, "Target site alias (from .tovrel.json)"));
  push->addFlag(cli::textFlag("branch", &o.branch, "Git branch to deploy (defaults to current checkout)"));
  push->addFlag(cli::boolFlag("save-branch", &o.saveBranch, "Save deploy branch as site default on Tovrel"));
  push->addFlag(cli::boolFlag("yes", &o.yes, "Skip deploy confirmation prompts", 'y'));
  push->addFlag(cli::boolFlag("dry-run", &o.dryRun, "Show deploy plan without uploading"));
  push->addFlag(cli::boolFlag("force", &o.force, "Deploy even with production branch + uncommitted changes"));
  push->addFlag(cli::boolFlag("no-wait", &o.noWait, "Start the deployment and exit without following it"));
  push->addFlag(cli::durationFlag("timeout", &o.timeout, kTimeoutHelp));
  push->addFlag(cli::boolFlag("json", &o.json, "Print the result as JSON (everything else goes to standard error)"));
  return push;
}

std::unique_ptr<Command> logsCommand(Context& ctx) {
  auto logs = command("logs [deployment-id]", "Show a deployment's log (the latest when no ID is given)",
                      "Prints the output of a deployment of a site and where it stands.\n"
                      "With --follow it keeps following the deployment to its end, as tovrel push does.");
  // At most one word: `tovrel logs` and `tovrel logs 42` both fit, two IDs do not.
  logs->argRule = ArgRule::AtMost;
  logs->argCount = 1;
  LogsOptions& o = bindWithOptions(*logs, ctx, runLogs);
  logs->addFlag(cli::textFlag("site", &o.site, "Target site alias (from .tovrel.json)"));
  logs->addFlag(cli::boolFlag("follow", &o.follow, "Keep following the deployment until it ends", 'f'));
  logs->addFlag(cli::durationFlag("timeout", &o.timeout, kTimeoutHelp));
  return logs;
}

}  // namespace

std::unique_ptr<cli::Command> newRootCommand(Context& ctx) {
  auto root = command("tovrel", "Tovrel CLI - Deploy your projects with ease",
                      "Tovrel CLI allows you to deploy your projects directly to your servers\n"
                      "managed by Tovrel. Authenticate, select your site, and push changes seamlessly.\n\n"
                      "Use \"tovrel self-update\" to upgrade the CLI to the latest release.");
  root->version = build::kVersion;
  GlobalOptions& g = ctx.global;

  root->addPersistentFlag(cli::boolFlag("verbose", &g.verbose, "Show detailed sync and resolution output"));
  root->addPersistentFlag(cli::boolFlag("quiet", &g.quiet, "Minimal output (errors and results only)"));
  root->addPersistentFlag(
      cli::textFlag("workspace", &g.workspace, "Active workspace ID or slug (overrides profile and project settings)"));

  auto login = command("login", "Authenticate with your Tovrel account");
  LoginOptions& loginOpts = bindWithOptions(*login, ctx, runLogin);
  login->addFlag(cli::boolFlag("with-token", &loginOpts.withToken,
                               "Read an access token from standard input instead of e-mail and password"));
  auto logout = command("logout", "Log out of your Tovrel account");
  logout->handler = bind(ctx, runLogout);
  auto whoami = command("whoami", "Show the currently authenticated user");
  WhoamiOptions& whoamiOpts = bindWithOptions(*whoami, ctx, runWhoami);
  whoami->addFlag(cli::boolFlag("json", &whoamiOpts.json, kJSONHelp));
  whoami->addFlag(cli::boolFlag("check", &whoamiOpts.check,
                                "Ask the service whether it accepts the token (fails when it does not)"));
  auto profiles = command("profiles", "List all authenticated profiles");
  bindWithJSON(*profiles, ctx, runProfiles);

  auto init = command("init", "Initialize this project for deployment to a Tovrel site",
                      "Links the current project directory to one or more Tovrel sites.\n"
                      "Creates a .tovrel.json config file in the project root.");
  init->handler = bind(ctx, runInit);

  auto use = command("use [alias]", "Set the default site for deployment",
                     "Change which site 'tovrel push' deploys to by default.\n"
                     "If no alias is provided, an interactive selection is shown.");
  use->argRule = ArgRule::AtMost;
  use->argCount = 1;
  use->handler = bind(ctx, runUse);

  auto status = command("status", "Show deploy plan for the current project without deploying",
                        "Displays which site would receive a push, branch mapping, git state,\n"
                        "and server status — without uploading or changing anything.");
  StatusOptions& statusOpts = bindWithOptions(*status, ctx, runStatus);
  status->argRule = ArgRule::Exactly;
  status->argCount = 0;
  status->addFlag(cli::textFlag("site", &statusOpts.site, "Preview deploy target for a specific site alias"));
  status->addFlag(cli::boolFlag("json", &statusOpts.json, kJSONHelp));

  auto selfUpdate = command("self-update", "Update the tovrel CLI to the latest release",
                            "Checks " + update::releaseMirrorHost() +
                                " for the latest release and updates this binary.\n\n"
                                "Example:\n  tovrel self-update");
  selfUpdate->handler = [&ctx](Command&, const Args&) { return runSelfUpdate(ctx); };

  auto deployments =
      command("deployments", "List deployments for a site", "Show recent deployments with their status and details.");
  DeploymentsOptions& deploymentsOpts = bindWithOptions(*deployments, ctx, runDeployments);
  deployments->addFlag(cli::textFlag("site", &deploymentsOpts.site, "Target site alias (from .tovrel.json)"));
  deployments->addFlag(cli::intFlag("limit", &deploymentsOpts.limit, "Maximum number of deployments to show"));
  deployments->addFlag(cli::boolFlag("json", &deploymentsOpts.json, kJSONHelp));

  auto sites = command("sites", "List all your Tovrel sites");
  bindWithJSON(*sites, ctx, runSites);

  auto gitMerge = command("git-merge", "Manage git merge mode for uploads",
                          "When git merge is enabled, uploaded code is merged with the existing\n"
                          "code on the server (like a git push). When disabled, the uploaded code\n"
                          "completely replaces the existing code.");
  GitMergeOptions& gitMergeOpts = bindWithOptions(*gitMerge, ctx, runGitMerge);
  gitMerge->addFlag(cli::boolFlag("enable", &gitMergeOpts.enable, "Enable git merge for uploads"));
  gitMerge->addFlag(cli::boolFlag("disable", &gitMergeOpts.disable, "Disable git merge for uploads"));

  root->add(std::move(login));
  root->add(std::move(logout));
  root->add(std::move(whoami));
  root->add(std::move(profiles));
  root->add(workspaceCommand(ctx));
  root->add(std::move(init));
  root->add(std::move(use));
  root->add(linkCommand(ctx));
  root->add(std::move(status));
  root->add(pushCommand(ctx));
  root->add(std::move(selfUpdate));
  root->add(std::move(deployments));
  root->add(logsCommand(ctx));
  root->add(std::move(sites));
  root->add(std::move(gitMerge));

  cli::Flag apiURL =
      cli::textFlag("api-url", &g.apiURL, "Override API base URL (default: " + api::defaultAPIURL() + ")");
  apiURL.hidden = true;
  root->addPersistentFlag(std::move(apiURL));
  cli::Flag stallTimeout = cli::durationFlag("stall-timeout", &g.stallTimeout,
                                             "How long a request to the service may go without data moving");
  stallTimeout.hidden = true;
  root->addPersistentFlag(std::move(stallTimeout));
  root->addPersistentFlag(cli::textFlag("profile", &g.profile, "Use a specific profile (default: \"default\")"));

  auto setAPIURL = command("__set-api-url [url]", "");
  setAPIURL->hidden = true;
  setAPIURL->argRule = ArgRule::AtMost;
  setAPIURL->argCount = 1;
  SetAPIURLOptions& setAPIURLOpts = bindWithOptions(*setAPIURL, ctx, runSetAPIURL);
  cli::Flag reset = cli::boolFlag("reset", &setAPIURLOpts.reset, "");
  reset.hidden = true;
  setAPIURL->addFlag(std::move(reset));
  root->add(std::move(setAPIURL));

  root->preRun = [&ctx](Command& chosen) {
    return preRunUpdateCheck(ctx, chosen.name(), chosen.boolOption("json") ? ResultOutput::JSON : ResultOutput::Text);
  };
  return root;
}

int Run(Context& ctx) {
  if (core::startedFromFileManager()) {
    // Opened with a double click: the window would close before anyone
    // could read a word.
    ctx.io.write("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
    ctx.io.out->flush();
    ctx.clock.sleep(std::chrono::seconds(5));
    return 1;
  }
  auto root = newRootCommand(ctx);
  std::vector<std::string> args;
  if (ctx.argv.size() > 1) args.assign(ctx.argv.begin() + 1, ctx.argv.end());
  const int status = cli::execute(*root, args, *ctx.io.out, *ctx.io.err);
  // What could not be written did not reach anyone: that is no success.
  if (status == 0 && ctx.io.outputFailed()) return 1;
  return status;
}

int Main(int argc, char** argv) {
  // A reader that goes away (`tovrel push | head`) makes writes fail instead
  // of killing the process, so a push can still remove its archive.
  core::prepareProcess();
  Context ctx;
  ctx.io = core::IO::system();
  ctx.argv = core::processArguments(argc, argv);
  try {
    return Run(ctx);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tovrel::cmd
