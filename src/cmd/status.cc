#include "cmd/client.h"
#include "cmd/deploy_plan.h"
#include "cmd/handlers.h"
#include "ui/error.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

// `status` resolves its target through the push --site value, so it lends
// its own --site to it for the run and gives the old value back on every path.
class lentSiteOption {
 public:
  explicit lentSiteOption(Context& ctx) : ctx_(ctx), saved_(ctx.opts.push.site) {
    ctx_.opts.push.site = ctx_.opts.status.site;
  }
  ~lentSiteOption() { ctx_.opts.push.site = saved_; }
  lentSiteOption(const lentSiteOption&) = delete;
  lentSiteOption& operator=(const lentSiteOption&) = delete;

 private:
  Context& ctx_;
  std::string saved_;
};

}  // namespace

core::Status runStatus(Context& ctx, const Args&) {
  auto loaded = loadProjectContext(ctx, true);
  if (!loaded) {
    if (loaded.error().is(errPushCancelled())) return alreadyReported();
    return std::unexpected(loaded.error());
  }
  projectContext& pc = *loaded;
  lentSiteOption lent(ctx);

  auto target = resolvePushTarget(ctx, pc.projCfg, &*pc.creds, pc.cwd);
  if (!target) {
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

  const deployPlan plan = buildDeployPlan(ctx, *target, *info, pc.cwd);
  printDeployPlan(ctx, plan);
  ctx.io.write("\n");
  if (plan.canSilentDeploy(ctx)) {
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
