/*
 * Settles on one deployment of a linked site, then either prints where it stands once or polls it
 * until following ends. Both paths take the same FollowedDeployment, so its deploymentID has to be
 * filled in before either starts. Once the deployment has ended, followOutcome turns its outcome
 * into the command's status on both paths.
 */
#include "cmd/handlers.h"
#include "cmd/push_follow.h"
#include "cmd/site_command.h"
#include "ui/error.h"

// `tovrel logs`: a deployment's log once more, after the push that started it
// has ended, stopped waiting or been interrupted.
namespace tovrel::cmd {

using core::Colour;

namespace {

// The site's newest deployment; empty after saying there is none.
core::Result<std::string> latestDeploymentID(const Context& ctx, const api::Client& client,
                                             const config::SiteConfig& site) {
  auto list = client.ListDeployments(site.ID, 1);
  if (!list) return reportFailure(ctx, "Failed to fetch deployments: %s", list.error().text());
  // front() on an empty list is undefined, so this case has to leave first.
  if (list->Deployments.empty()) {
    ctx.io.print(Colour::Yellow, "No deployments found for %s.", list->Domain);
    // Having no deployment is a success with an empty ID, which runLogs checks for.
    return std::string();
  }
  return list->Deployments.front().ID;
}

// The output so far and where the deployment stands, without waiting.
core::Status showDeployment(const Context& ctx, const api::Client& client, const FollowedDeployment& followed) {
  auto status = client.GetDeploymentStatus(followed.siteID, followed.deploymentID);
  if (!status) {
    ui::PrintAPIError(ctx.io, "Failed to fetch deployment", status.error());
    return alreadyReported();
  }
  deployOutputStreamer streamer(ctx.io);
  // The streamer gets no more text after this, so even a running deployment's output goes in as
  // the final part.
  streamer.Write(status->Output, OutputPart::Final);
  if (auto ended = printDeploymentEnd(ctx, *status)) return followOutcome(*ended);
  ctx.io.write("\n");
  ctx.io.print(Colour::Yellow, "⟳ Deployment is still %s.", status->Status.empty() ? "running" : status->Status);
  ctx.io.writef("  Follow it: %s\n", followCommand(ctx.io, followed));
  return {};
}

}  // namespace

core::Status runLogs(Context& ctx, const LogsOptions& opts, const Args& args) {
  TOVREL_TRY_ASSIGN(const SiteCommandStart start, loadSiteCommandStart(ctx));
  TOVREL_TRY_ASSIGN(const TargetSite target, findTargetSite(ctx, start.link, opts.site));
  TOVREL_TRY_ASSIGN(const api::Client client, siteClient(ctx, start, target.alias, target.site));
  FollowedDeployment followed = followedOnLinkedSite(start.link, target.alias, target.site.ID);
  if (!args.empty()) {
    followed.deploymentID = args.front();
  } else {
    TOVREL_TRY_ASSIGN(followed.deploymentID, latestDeploymentID(ctx, client, target.site));
    // The user has been told already; going on would query a deployment without an ID.
    if (followed.deploymentID.empty()) return {};
  }
  if (!opts.follow) return showDeployment(ctx, client, followed);
  // opts.timeout bounds only this path; showDeployment asks once.
  return followOutcome(pollDeployment(ctx, client, followed, PollTiming::within(opts.timeout)).outcome);
}

}  // namespace tovrel::cmd
