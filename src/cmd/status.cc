/*
 * Shows what a push would do, without starting one. The project context and the git tree lead to a
 * push target, the target's site is fetched from the service, and all of these feed one deploy
 * plan. That plan is then written either as a JSON document or as text with a closing hint.
 */
#include "cmd/client.h"
#include "cmd/deploy_plan.h"
#include "cmd/handlers.h"
#include "cmd/json_output.h"
#include "ui/error.h"

namespace tovrel::cmd {

using core::Colour;

core::Status runStatus(Context& ctx, const StatusOptions& opts, const Args&) {
  const JSONOutput json(ctx, opts.json);
  TOVREL_TRY_ASSIGN(projectContext pc, loadProjectContext(ctx, Login::Required));
  // status has neither --yes nor --branch: an ambiguous target is asked for,
  // and the branch is the one push would take without --branch.
  const bool assumeYes = false;
  const std::string branchOption;
  TOVREL_TRY_ASSIGN(const std::optional<git::WorkTree> tree,
                    readWorkTree(ctx, pc.cwd, "Failed to read the git working tree: %s"));
  // Outside a work tree there is no head to pass on, so the target has to be settled without one.
  auto target = resolvePushTarget(ctx, pc.projCfg, &*pc.creds, tree ? tree->head : std::nullopt, opts.site, assumeYes);
  if (!target) {
    // A cancelled choice ends the command with no further message; other errors still need their
    // text printed.
    if (target.error().is(errPushCancelled())) return alreadyReported();
    return reportFailure(ctx, "%s", target.error().text());
  }
  auto client = newAPIClientForSite(ctx, *pc.creds, target->Site);
  if (!client) return reportFailure(ctx, "%s", client.error().text());
  auto info = client->GetSiteInfo(target->Site.ID);
  if (!info) {
    ui::PrintAPIError(ctx.io, "Failed to fetch site info", info.error());
    return alreadyReported();
  }

  // A missing tree is passed as nullopt, not as an empty status, so the plan can tell the two
  // apart.
  const deployPlan plan =
      buildDeployPlan(*target, *info, pc.cwd, branchOption, tree ? std::optional(tree->status) : std::nullopt);
  if (json.enabled()) {
    // The same canSilentDeploy test picks the hint in the text form below; change both together or
    // the two outputs will disagree.
    json.emit(statusDocument(plan, plan.canSilentDeploy(opts.site) ? Readiness::Ready : Readiness::NeedsReview,
                             config::SitesMissingDeployBranch(&pc.projCfg)));
    return {};
  }
  printDeployPlan(ctx, plan);
  ctx.io.write("\n");
  if (plan.canSilentDeploy(opts.site)) {
    ctx.io.print(Colour::Green, "  Ready to deploy — run: tovrel push");
  } else {
    ctx.io.print(Colour::Yellow, "  Review warnings above — run: tovrel push");
  }
  if (auto missing = config::SitesMissingDeployBranch(&pc.projCfg); !missing.empty()) {
    ctx.io.print(Colour::Yellow, "  %d site(s) need branch mapping — run: tovrel link sync", missing.size());
  }
  ctx.io.write("\n");
  return {};
}

}  // namespace tovrel::cmd
