#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "cmd/context.h"
#include "cmd/push_target.h"
#include "git/status.h"

// What a push would do, shown as a framed box when something needs the
// user's attention, and the questions that decide whether it goes ahead.
namespace tovrel::cmd {

struct deployPlan {
  pushTarget Target;
  api::SiteInfo SiteInfo;       // the site's server record, fetched just before
  std::string CWD;              // the project directory
  std::string Branch;           // resolveDeployBranch; may be empty
  std::string CommitShort;      // first 7 characters of HEAD's commit, or empty
  int DirtyCount = 0;           // changed paths in the working tree
  bool BranchMismatch = false;  // checked-out branch differs from the mapped one (ignoring case)
  bool HasActiveDeploy = false;
  bool GitMergeDisabled = false;  // set up, and git merge off
  bool FirstDeploy = false;       // never set up
  bool ProductionRisk = false;    // production branch with local changes
  bool AutoResolved = false;

  // Whether a push may go ahead without showing the plan: nothing to warn
  // about, and the target came from the branch mapping or from --site
  // (`siteAlias`, the --site value).
  bool canSilentDeploy(const std::string& siteAlias) const;
};

// Computes the plan, the branch by resolveDeployBranch with `branchOption`
// (the --branch value) and the changed paths from `tree` (the working-tree
// state of `projectDir`; none outside a work tree). Prints nothing.
deployPlan buildDeployPlan(const pushTarget& target, const api::SiteInfo& info, const std::string& projectDir,
                           const std::string& branchOption, const std::optional<git::WorkingTreeStatus>& tree);

// HEAD and the working-tree state of `projectDir`, read once for a whole
// push or status run; none outside a git work tree. When git fails inside
// one, prints `failureFormat` in red with what git said and returns
// alreadyReported(): a repository that cannot be read must not pass for a
// clean one.
core::Result<std::optional<git::WorkTree>> readWorkTree(const Context& ctx, const std::string& projectDir,
                                                        std::string_view failureFormat);

// Prints the framed box (no right-hand border) on standard output.
void printDeployPlan(const Context& ctx, const deployPlan& plan);

enum class PlanAction { Deploy, Watch, Cancel };

struct PlanDecision {
  PlanAction action = PlanAction::Cancel;
  bool gitMergeEnabled = false;  // git merge was switched on while deciding
  // The cancel came from an answer the menu does not offer or from a failed
  // switch of git merge, not from the user saying no (or a dry run).
  bool failed = false;
  // Under --yes the production question found no answer at all (input
  // closed, as in a CI job): the cancel should say how to go ahead anyway.
  bool unansweredUnderYes = false;
};

// The push options that shape the decision.
struct PlanFlags {
  bool yes = false;
  bool force = false;
  bool dryRun = false;
};

// Decides whether to deploy, watch the running deployment or stop: proceeds
// at once (with one cyan line) when nothing needs attention, otherwise shows
// the box and asks: the production question, the running-deployment menu,
// the git-merge menu or a plain confirmation. A dry run shows the box and
// stops. `siteAlias` is the --site value (see canSilentDeploy). May switch
// git merge on through `client`.
PlanDecision resolveDeployPlan(Context& ctx, const api::Client& client, const deployPlan& plan, PlanFlags flags,
                               const std::string& siteAlias);

// Flips the site's git merge on the service. Returns false after printing the
// failure; confirms in green when the service reports it on (unless --quiet).
bool enableGitMergeOnServer(Context& ctx, const api::Client& client, const std::string& siteID);

}  // namespace tovrel::cmd
