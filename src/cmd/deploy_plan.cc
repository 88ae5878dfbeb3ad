/*
 * Works out what a push would do, shows it and decides whether it goes ahead. readWorkTree reads
 * git's state once, buildDeployPlan folds it with the target and the server record into a
 * deployPlan, and resolveDeployPlan turns that plan and the flags into a PlanDecision. The
 * warnings are computed only while building, so the box, the silent path and the questions all
 * judge by the same values. The one change made on the server here is switching git merge on,
 * after the questions have been answered.
 */
#include "cmd/deploy_plan.h"

#include "cmd/prompt.h"
#include "core/text.h"
#include "git/process.h"

namespace tovrel::cmd {

using core::Colour;

bool deployPlan::canSilentDeploy(const std::string& siteAlias) const {
  // FirstDeploy is not tested, so a first deploy can go ahead silently. The last condition wants a
  // deliberate target: with neither a branch match nor --site, the user sees the plan even when
  // there is nothing to warn about.
  return !ProductionRisk && DirtyCount < 1 && !BranchMismatch && !HasActiveDeploy && !GitMergeDisabled &&
         (AutoResolved || !siteAlias.empty());
}

core::Result<std::optional<git::WorkTree>> readWorkTree(const Context& ctx, const std::string& projectDir,
                                                        std::string_view failureFormat) {
  auto tree = git::InspectWorkTree(projectDir);
  // Only a git failure stops here. Success without a work tree passes through below as an empty
  // optional, which callers must tell apart from an error.
  if (!tree) return reportFailure(ctx, failureFormat, git::failureText(tree.error()));
  return tree;
}

deployPlan buildDeployPlan(const pushTarget& target, const api::SiteInfo& info, const std::string& projectDir,
                           const std::string& branchOption, const std::optional<git::WorkingTreeStatus>& tree) {
  deployPlan plan;
  plan.Target = target;
  plan.SiteInfo = info;
  plan.CWD = projectDir;
  plan.Branch = resolveDeployBranch(target, branchOption, &info);
  if (target.Head) plan.CommitShort = target.Head->Commit.substr(0, 7);
  // Without a work tree the count stays 0, so ProductionRisk stays false too.
  if (tree) plan.DirtyCount = tree->ChangedFiles;

  const std::string mapped = core::trim(target.Site.DeployBranch);
  const std::string checkedOut = target.Head ? target.Head->Branch : std::string();
  // Both names must be known before they can differ: a site without a mapped branch, or no
  // checked-out branch, raises no warning. Mapped " main " against checked-out "Main" is no
  // mismatch either, as trimming and case folding make them equal.
  plan.BranchMismatch = !mapped.empty() && !checkedOut.empty() && !core::equalFold(mapped, checkedOut);

  plan.HasActiveDeploy = info.ActiveDeployment.has_value();
  // SetupType separates the two cases: when empty the plan is a first deploy whatever GitMerge
  // says, so this flag and FirstDeploy are never both set.
  plan.GitMergeDisabled = !info.GitMerge && !info.SetupType.empty();
  plan.FirstDeploy = info.SetupType.empty();
  // The resolved branch is judged first, the checked-out one only when nothing was resolved.
  const std::string& riskBranch = plan.Branch.empty() ? checkedOut : plan.Branch;
  plan.ProductionRisk = config::IsProductionBranch(riskBranch) && plan.DirtyCount > 0;
  plan.AutoResolved = target.AutoResolved;
  return plan;
}

void printDeployPlan(const Context& ctx, const deployPlan& plan) {
  const core::IO& io = ctx.io;
  const pushTarget& t = plan.Target;
  io.write("\n");
  io.write("┌─ Deploy plan " + core::repeat("─", 46) + "\n");
  io.writef("│ Site:     %s\n", t.Site.Domain);
  const std::string shown = t.Site.DisplayName(t.Alias);
  if (shown == t.Alias) {
    io.writef("│ Alias:    %s\n", t.Alias);
  } else {
    io.writef("│ Alias:    %s (%s)\n", shown, t.Alias);
  }
  if (plan.AutoResolved) io.write("│ Match:    git branch mapping\n");
  if (!plan.Branch.empty()) {
    io.writef("│ Branch:   %s%s\n", plan.Branch, plan.CommitShort.empty() ? std::string() : " @ " + plan.CommitShort);
  }
  if (plan.GitMergeDisabled) {
    io.write("│ Mode:     full replace (git merge off)\n");
  } else if (plan.FirstDeploy) {
    io.write("│ Mode:     first deploy\n");
  } else {
    io.write("│ Mode:     git merge\n");
  }
  if (plan.DirtyCount < 1) {
    io.write("│ Git:      clean\n");
  } else {
    io.writef("│ Git:      %d uncommitted change(s) ⚠\n", plan.DirtyCount);
  }
  if (plan.BranchMismatch) io.write("│ Warning:  checked-out branch differs from mapped branch ⚠\n");
  if (plan.ProductionRisk) io.write("│ Warning:  deploying production branch with local changes ⚠\n");
  // The flag guards the dereference below. buildDeployPlan sets it from the same optional, so code
  // that fills a plan by hand must keep the two in step.
  if (plan.HasActiveDeploy) {
    io.writef("│ Server:   deployment in progress (%s) ⚠\n", plan.SiteInfo.ActiveDeployment->Status);
  } else {
    io.write("│ Server:   idle\n");
  }
  io.write("└" + core::repeat("─", 59) + "\n");
}

PlanDecision resolveDeployPlan(Context& ctx, const api::Client& client, const deployPlan& plan, PlanFlags flags,
                               const std::string& siteAlias) {
  const core::IO& io = ctx.io;
  // Tested before everything else, so a dry run asks nothing and cannot reach the git merge
  // switch, even with --yes.
  if (flags.dryRun) {
    printDeployPlan(ctx, plan);
    io.write("\n");
    io.print(Colour::Cyan, "  Dry run — no deployment started.");
    return {.action = PlanAction::Cancel};
  }

  // With --yes only an unforced production risk still stops for questions. Without it --force
  // changes nothing here: 3 dirty files on a production branch make canSilentDeploy false, the box
  // is shown, and --force merely skips the production question below.
  const bool proceedAtOnce = flags.yes ? !(plan.ProductionRisk && !flags.force) : plan.canSilentDeploy(siteAlias);
  if (proceedAtOnce) {
    logNotice(ctx, "→ Deploying %s (%s%s)...", plan.Target.Site.Domain,
              plan.Branch.empty() ? std::string("default") : plan.Branch,
              plan.CommitShort.empty() ? std::string() : " @ " + plan.CommitShort);
    return {.action = PlanAction::Deploy};
  }

  printDeployPlan(ctx, plan);
  io.write("\n");

  if (plan.ProductionRisk && !flags.force) {
    io.write("  You are deploying a production branch with uncommitted changes.\n");
    const Answer answer = readYesNoOrMissing(io, "  Continue anyway? [y/N]: ", DefaultAnswer::No);
    if (answer != Answer::Yes) {
      return {.action = PlanAction::Cancel, .unansweredUnderYes = flags.yes && answer == Answer::Missing};
    }
  }

  if (plan.HasActiveDeploy) {
    io.write("  [D] Deploy now (queue new deployment)\n");
    io.write("  [W] Watch current deployment\n");
    io.write("  [C] Cancel\n");
    io.write("\n");
    io.write("  Choose an option [D/w/c]: ");
    const std::string choice = readPlanChoice(io, "");
    if (choice == "c" || choice == "cancel") return {.action = PlanAction::Cancel};
    // Choosing D does not deploy yet: control moves on to the git merge menu or the plain
    // confirmation.
    if (choice == "w" || choice == "watch") return {.action = PlanAction::Watch};
  }

  // Records the choice only; the server is changed once no question is left that could still
  // cancel.
  bool enable = false;
  if (plan.GitMergeDisabled) {
    io.write("  Git merge is disabled — upload replaces all code on the server.\n");
    io.write("  [E] Enable git merge and deploy\n");
    io.write("  [D] Deploy with full replace\n");
    io.write("  [C] Cancel\n");
    io.write("\n");
    io.write("  Choose an option [E/d/c]: ");
    // Closed input is nobody's answer: it deploys as the site is set up.
    const std::string choice = readPlanChoice(io, "e", "d");
    if (choice == "e" || choice == "enable") {
      enable = true;
    } else if (choice == "c" || choice == "cancel") {
      return {.action = PlanAction::Cancel};
    } else if (choice != "d" && choice != "deploy") {
      return {.action = PlanAction::Cancel, .failed = true};
    }
  } else if (!flags.yes && !readYesNo(io, "  Deploy now? [Y/n]: ", DefaultAnswer::Yes)) {
    return {.action = PlanAction::Cancel};
  }

  // A failed switch cancels the push, because going on would replace all code for a user who had
  // just chosen a merge.
  if (enable && !enableGitMergeOnServer(ctx, client, plan.Target.Site.ID)) {
    return {.action = PlanAction::Cancel, .failed = true};
  }
  return {.action = PlanAction::Deploy, .gitMergeEnabled = enable};
}

bool enableGitMergeOnServer(Context& ctx, const api::Client& client, const std::string& siteID) {
  // The request flips the setting rather than setting it, so call this only while git merge is
  // off, as resolveDeployPlan does by asking under GitMergeDisabled.
  auto toggled = client.ToggleGitMerge(siteID);
  if (!toggled) {
    ctx.io.print(Colour::Red, "Failed to enable git merge: %s", toggled.error().text());
    return false;
  }
  if (*toggled && !ctx.global.quiet) logSuccess(ctx, "✓ Git merge enabled.");
  return true;
}

}  // namespace tovrel::cmd
