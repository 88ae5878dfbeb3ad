#include "cmd/push.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "archive/zip.h"
#include "cmd/client.h"
#include "cmd/deploy_plan.h"
#include "cmd/handlers.h"
#include "cmd/json_output.h"
#include "cmd/push_follow.h"
#include "cmd/push_sync.h"
#include "config/config.h"
#include "config/project.h"
#include "core/file.h"
#include "core/interrupt.h"
#include "core/platform.h"
#include "core/text.h"
#include "git/git.h"
#include "git/status.h"
#include "ui/error.h"
#include "ui/spinner.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

// The temporary archive of one push. It is created exclusively with mode
// 0600 (the archive holds the whole project, .git included, and the
// temporary directory is usually shared), and deleted on every way out.
// While it exists, Ctrl-C or SIGTERM deletes it and ends the program with
// status 130 instead of leaving it behind; so do SIGHUP and SIGQUIT.
class TemporaryArchive {
 public:
  static core::Result<std::unique_ptr<TemporaryArchive>> create(const std::string& dir) {
    std::unique_ptr<TemporaryArchive> made(new TemporaryArchive);
    // No interrupt may slip in between creating the file and the handler
    // knowing its name.
    core::InterruptHold hold;
    core::InterruptScope::Options onInterrupt;
    onInterrupt.quitToo = true;
    onInterrupt.first = ui::eraseActiveSpinnerLine;
    made->interrupts_.emplace(std::move(onInterrupt));

    for (int attempt = 0;; ++attempt) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::string path = deployArchivePath(dir, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
      if (!made->interrupts_->removeOnInterrupt(path))
        return core::fail(core::systemError("open " + path, ENAMETOOLONG));
      core::FileDescriptor created = core::createFile(path, core::Create::Exclusive, 0600, core::Links::Refuse);
      const int openErrno = errno;
      if (created.valid()) {
        // Only the name is kept; the archive writer opens the file itself.
        created.reset();
        made->path_ = std::move(path);
        return made;
      }
      (void)made->interrupts_->removeOnInterrupt("");
      // Another push started in the same nanosecond: take the next one.
      if (openErrno != EEXIST || attempt >= 100) return core::fail(core::systemError("open " + path, openErrno));
    }
  }

  ~TemporaryArchive() { remove(); }
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;

  const std::string& path() const { return path_; }

  // Deletes the file and gives the interrupts back to their previous
  // handlers. An interrupt arriving in between only deletes it once more.
  void remove() {
    if (!path_.empty()) (void)core::removeFile(path_);
    interrupts_.reset();
    path_.clear();
  }

 private:
  TemporaryArchive() = default;
  std::string path_;
  std::optional<core::InterruptScope> interrupts_;
};

// Whether a step runs under a spinner. Under --json it does not: the human
// lines share standard error with the document's readers, and a script's log
// has no use for its frames.
enum class Spinners { On, Off };

// Packing or uploading, under a spinner or without one; the closing line is
// the same.
core::Status runStep(const core::IO& io, Spinners spinners, std::string_view label, std::string_view doneMessage,
                     const std::function<core::Status(std::function<void(int)> progress)>& work) {
  if (spinners == Spinners::On) return ui::RunWithProgress(io, label, doneMessage, work);
  TOVREL_TRY(work([](int) {}));
  io.print(Colour::Green, "✓ %s", std::string(doneMessage));
  return {};
}

// What `push --json` reports, filled in as the push gets along and written
// on every way out once the target is known.
class PushReport {
 public:
  explicit PushReport(const JSONOutput& json) : json_(json) {}

  void target(const pushTarget& t) {
    result_.siteAlias = t.Alias;
    result_.siteID = t.Site.ID;
    result_.siteName = t.Site.Domain;
    if (t.Head) {
      result_.branch = t.Head->Branch;
      result_.commit = t.Head->Commit;
    }
  }
  void upload(const api::DeployUploadOptions& options) {
    result_.branch = options.Branch;
    result_.commit = options.CommitHash;
  }
  void deployment(const std::string& id) { result_.deploymentID = id; }

  // Ends the command with `outcome`, writing the report under --json.
  core::Status end(std::string status, core::Status outcome, std::string finishedAt = "") {
    result_.status = std::move(status);
    result_.finishedAt = std::move(finishedAt);
    if (json_.enabled()) json_.emit(pushDocument(result_));
    return outcome;
  }

  // Ends the command as following the deployment ended.
  core::Status followed(const FollowEnd& end) {
    switch (end.outcome) {
      case DeployOutcome::Finished:
        return this->end("finished", {}, end.finishedAt);
      case DeployOutcome::Failed:
        return this->end("failed", alreadyReported());
      case DeployOutcome::TimedOut:
        return this->end("timed_out", alreadyReported());
      case DeployOutcome::Refused:
        return this->end("follow_failed", alreadyReported());
      case DeployOutcome::OutputLost:
        break;
    }
    // The output is gone; so is anyone who would read a report.
    return alreadyReported();
  }

 private:
  const JSONOutput& json_;
  PushResult result_;
};

// tovrel's own files, which may lie inside the project (a home directory
// inside it, as in images with HOME=/app; a temporary directory inside it):
// the credentials, the archive being written and the link's backup are
// never part of an upload. The archive and the configuration directory are
// named by where they resolve to, since HOME and TMPDIR may be relative (to
// the directory tovrel runs in, not to the project); one that does not exist
// cannot be listed either. The backup is a name in the project.
std::vector<std::string> ownFilesIn(const Context& ctx, const std::string& zipPath) {
  std::vector<std::string> own = {std::string(config::kProjectConfigBackupFile)};
  std::vector<std::string> places = {zipPath};
  if (auto dir = config::TovrelDir(ctx.env)) places.push_back(*dir);
  for (const std::string& place : places) {
    if (std::string resolved = core::resolvedPath(place); !resolved.empty()) own.push_back(resolved);
  }
  return own;
}

// What packing left out or changed, one yellow line each on standard error.
void printPackReport(const core::IO& io, const archive::PackReport& report) {
  auto warn = [&](const std::string& line) { io.writeErr(io.paint(Colour::Yellow, line) + "\n"); };
  for (const archive::SkippedPath& skipped : report.skipped) {
    switch (skipped.reason) {
      case archive::SkipReason::LinkOutside:
        warn(io.formatSafe("Skipped %s: link points outside the project", skipped.path));
        break;
      case archive::SkipReason::Backslash:
        warn(io.formatSafe("Skipped %s: a backslash in the name would become a folder on the server", skipped.path));
        break;
      case archive::SkipReason::Submodule:
        warn(io.formatSafe("Skipped %s: a submodule; its files are not in the upload", skipped.path));
        break;
      case archive::SkipReason::NestedRepository:
        warn(io.formatSafe("Skipped %s: a nested repository; its files are not in the upload", skipped.path));
        break;
      case archive::SkipReason::Unexaminable:
        warn(io.formatSafe("Skipped %s: %s", skipped.path, skipped.detail));
        break;
    }
  }
  for (const std::string& name : report.credentialsRemoved) {
    warn(io.formatSafe("Removed credentials from %s in the upload", name));
  }
}

}  // namespace

std::string deployArchivePath(const std::string& dir, std::int64_t nanoseconds) {
  std::string name = core::format("tovrel-deploy-%d.zip", nanoseconds);
  if (dir.empty() || core::isPathSeparator(dir.back())) return dir + name;
  return dir + core::kPathSeparator + name;
}

api::DeployUploadOptions resolveDeployUploadOptions(const Context& ctx, const PushOptions& opts,
                                                    const std::string& projectDir, const pushTarget& target,
                                                    const api::SiteInfo& info) {
  api::DeployUploadOptions options;
  options.Branch = resolveDeployBranch(target, opts.branch, &info);
  // HEAD was read once for the whole push; asking git again would only
  // tell the same.
  (void)projectDir;
  if (target.Head) options.CommitHash = target.Head->Commit;
  options.SaveBranchAsDefault = opts.saveBranch;
  if (!options.Branch.empty() || !options.CommitHash.empty()) {
    const std::string branch = options.Branch.empty() ? "(detached)" : options.Branch;
    if (!options.CommitHash.empty()) {
      logVerbose(ctx, "  Deploy branch: %s @ %s", branch, options.CommitHash.substr(0, 7));
    } else {
      logVerbose(ctx, "  Deploy branch: %s", branch);
    }
  }
  return options;
}

namespace {

// What a push is aimed at, read once at its start and handed to each step:
// the project (credentials, link, directory), HEAD and the working tree, and
// the chosen site.
struct PushStart {
  projectContext project;
  std::optional<git::WorkTree> tree;
  pushTarget target;
};

// The site the push goes to, as the service describes it, and the client
// that talks to it.
struct PushSite {
  api::Client client;
  api::SiteInfo info;
};

// Loads the project, brings the link in step with the service, reads the
// working tree and chooses the target. Every failure is told here.
core::Result<PushStart> preparePush(Context& ctx, const PushOptions& o) {
  const core::IO& io = ctx.io;
  TOVREL_TRY_ASSIGN(projectContext pc, loadProjectContext(ctx, Login::Required));
  const config::Credentials& creds = *pc.creds;

  if (auto synced = syncProjectConfigWithServer(ctx, pc.projCfg, creds); !synced) {
    if (synced.error().is(errNoSitesConfigured())) {
      io.print(Colour::Red, "No sites configured. Run: tovrel init");
    } else {
      ui::PrintAPIError(io, "Failed to sync project config", synced.error());
    }
    return alreadyReported();
  }
  if (auto filled = syncBranchesFromServerOnly(ctx, pc.projCfg, creds); !filled) {
    if (!filled.error().is(errBranchMappingsIncomplete())) return std::unexpected(filled.error());
    io.print(Colour::Red, "Branch mappings are incomplete.");
    io.write("  Run: tovrel link sync\n");
    return alreadyReported();
  }

  // Inside a repository that git cannot read, nothing may be packed: what
  // it ignores (".env", dependency folders) would be published.
  TOVREL_TRY_ASSIGN(std::optional<git::WorkTree> tree, readWorkTree(ctx, pc.cwd, "Failed to package project: %s"));
  std::optional<git::Head> head = tree ? tree->head : std::nullopt;
  // CI runners check out a commit, not a branch: the branch the job names
  // with --branch is the one whose mapping picks the site.
  if (head && head->Branch.empty()) head->Branch = core::trim(o.branch);
  auto target = resolvePushTarget(ctx, pc.projCfg, &creds, head, o.site, o.yes);
  if (!target) {
    if (target.error().is(errPushCancelled())) {
      io.print(Colour::Cyan, "Cancelled.");
    } else {
      io.print(Colour::Red, "%s", target.error().text());
    }
    return alreadyReported();
  }
  return PushStart{std::move(pc), std::move(tree), std::move(*target)};
}

// The target site's client and server record.
core::Result<PushSite> reachSite(const Context& ctx, const PushStart& start) {
  auto client = newAPIClientForSite(ctx, *start.project.creds, start.target.Site);
  if (!client) return reportFailure(ctx, "%s", client.error().text());
  auto info = client->GetSiteInfo(start.target.Site.ID);
  if (!info) {
    ui::PrintAPIError(ctx.io, "Failed to fetch site info", info.error());
    return alreadyReported();
  }
  return PushSite{std::move(*client), std::move(*info)};
}

// Packs the project into `archive`, saying what was left out, and the
// archive's size.
core::Status packProject(const Context& ctx, const JSONOutput& json, const std::string& projectDir,
                         const TemporaryArchive& archive) {
  const core::IO& io = ctx.io;
  archive::PackReport packed;
  const std::vector<std::string> neverPacked = ownFilesIn(ctx, archive.path());
  auto packaged = runStep(io, json.enabled() ? Spinners::Off : Spinners::On, "Packaging project...", "Project packaged",
                          [&](auto progress) {
                            return archive::CreateProjectZipWithProgress(projectDir, archive.path(), progress,
                                                                         neverPacked, &packed);
                          });
  if (!packaged) return reportFailure(ctx, "Failed to package project: %s", packaged.error().text());
  printPackReport(io, packed);
  if (auto st = core::fileInfo(archive.path(), core::Links::Follow); !ctx.global.quiet && st) {
    io.writef("  Package size: %.2f MB\n", static_cast<double>(st->size) / 1048576.0);
    io.write("\n");
  }
  return {};
}

// Uploads the archive, which starts the deployment.
core::Result<api::DeployResponse> uploadProject(const Context& ctx, const JSONOutput& json, const PushSite& site,
                                                const std::string& siteID, const std::string& zipPath,
                                                const api::DeployUploadOptions& options) {
  api::DeployResponse response;
  auto uploaded = runStep(ctx.io, json.enabled() ? Spinners::Off : Spinners::On, "Uploading and starting deployment...",
                          "Upload complete", [&](auto progress) {
                            auto sent = site.client.DeployWithProgress(siteID, zipPath, options, progress);
                            if (!sent) return core::Status(std::unexpected(sent.error()));
                            response = std::move(*sent);
                            return core::Status();
                          });
  if (!uploaded) {
    ui::PrintAPIError(ctx.io, "Deployment failed", uploaded.error());
    return alreadyReported();
  }
  return response;
}

// Follows the deployment to its end (or with --no-wait says how to), then
// makes the offers of a finished one where someone can answer.
core::Status followPush(Context& ctx, const PushOptions& o, const JSONOutput& json, const PushSite& site,
                        const FollowedDeployment& followed, bool firstDeploy, PushReport& report) {
  report.deployment(followed.deploymentID);
  if (o.noWait) {
    ctx.io.writef("  Follow it: %s\n", followCommand(ctx.io, followed));
    return report.end("started", {});
  }
  const FollowEnd end = pollDeployment(ctx, site.client, followed, PollTiming::within(o.timeout));
  // Under --yes and --json nobody is there to answer: no questions after
  // the deployment (a script's open input would hold the job forever).
  if (end.outcome == DeployOutcome::Finished && !o.yes && !json.enabled()) {
    offerGitMergeAfterFirstDeploy(ctx, site.client, followed.siteID, firstDeploy);
    offerGitPush(ctx);
  }
  return report.followed(end);
}

}  // namespace

core::Status runPush(Context& ctx, const PushOptions& o, const Args&) {
  const JSONOutput json(ctx, o.json);
  const core::IO& io = ctx.io;

  TOVREL_TRY_ASSIGN(const PushStart start, preparePush(ctx, o));
  PushReport report(json);
  report.target(start.target);
  auto site = reachSite(ctx, start);
  if (!site) return report.end("not_started", std::unexpected(site.error()));

  const pushTarget& target = start.target;
  FollowedDeployment followed = followedOnLinkedSite(start.project.projCfg, target.Alias, target.Site.ID);
  const deployPlan plan = buildDeployPlan(target, site->info, start.project.cwd, o.branch,
                                          start.tree ? std::optional(start.tree->status) : std::nullopt);
  const PlanDecision decision =
      resolveDeployPlan(ctx, site->client, plan, {.yes = o.yes, .force = o.force, .dryRun = o.dryRun}, o.site);
  switch (decision.action) {
    case PlanAction::Watch:
      io.write("\n");
      followed.deploymentID = site->info.ActiveDeployment->ID;
      return followPush(ctx, o, json, *site, followed, plan.FirstDeploy, report);
    case PlanAction::Cancel:
      // A dry run has done what was asked; any other cancel means no
      // deployment happened, which a script must not take for success.
      if (o.dryRun) return report.end("dry_run", {});
      io.print(Colour::Cyan, "Cancelled.");
      if (decision.unansweredUnderYes) {
        io.write("  Use --force to deploy a production branch with uncommitted changes.\n");
      }
      return report.end("cancelled", alreadyReported());
    case PlanAction::Deploy:
      break;
  }
  // A standard output that broke (the reader of a pipe went away, as with
  // `tovrel push | head`) ends the push before each long step; the
  // temporary archive goes with it.
  if (io.outputFailed()) return alreadyReported();

  const api::DeployUploadOptions uploadOptions =
      resolveDeployUploadOptions(ctx, o, start.project.cwd, target, site->info);
  report.upload(uploadOptions);

  auto created = TemporaryArchive::create(ctx.env.tempDirectory());
  if (!created) {
    io.print(Colour::Red, "Failed to package project: %s", created.error().text());
    return report.end("not_started", alreadyReported());
  }
  std::unique_ptr<TemporaryArchive> archive = std::move(*created);
  if (auto packed = packProject(ctx, json, start.project.cwd, *archive); !packed) {
    return report.end("not_started", std::unexpected(packed.error()));
  }
  if (io.outputFailed()) return alreadyReported();
  auto response = uploadProject(ctx, json, *site, target.Site.ID, archive->path(), uploadOptions);
  // The archive has served its purpose; following the deployment can take
  // hours and may be interrupted like any program.
  archive.reset();
  if (!response) return report.end("not_started", std::unexpected(response.error()));
  if (!ctx.global.quiet) {
    io.print(Colour::Green, "✓ Deployment started (ID: %s)", response->DeploymentID);
    io.write("\n");
  }
  followed.deploymentID = response->DeploymentID;
  return followPush(ctx, o, json, *site, followed, plan.FirstDeploy, report);
}

}  // namespace tovrel::cmd
