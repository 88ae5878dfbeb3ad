/*
 * Reads or changes whether code uploaded to the project's default site is merged with the existing
 * code or replaces it. runGitMerge finds the default site in the link and asks the service for its
 * current setting. It then prints that through printGitMergeState or moves it to the requested
 * value.
 */
#include "cmd/handlers.h"
#include "cmd/site_command.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

void printGitMergeState(Context& ctx, const api::SiteInfo& info) {
  ctx.io.writef("Site: %s\n", info.Domain);
  if (info.GitMerge) {
    ctx.io.print(Colour::Green, "Git merge: enabled");
    ctx.io.print(Colour::None, "  Uploaded code is merged with existing code (like git push).");
  } else {
    ctx.io.print(Colour::Yellow, "Git merge: disabled");
    ctx.io.print(Colour::None, "  Uploaded code completely replaces existing code.");
  }
  ctx.io.write("\n");
  ctx.io.print(Colour::None, "Use --enable or --disable to change.");
}

}  // namespace

core::Status runGitMerge(Context& ctx, const GitMergeOptions& o, const Args&) {
  TOVREL_TRY_ASSIGN(const SiteCommandStart start, loadSiteCommandStart(ctx));
  auto found = start.link.Sites.find(start.link.Default);
  if (found == start.link.Sites.end()) return reportFailure(ctx, "Default site not found in .tovrel.json");
  const config::SiteConfig& site = found->second;
  TOVREL_TRY_ASSIGN(const api::Client client, siteClient(ctx, start, found->first, site));
  // From here on at most one flag is true, so o.enable alone tells which state is wanted.
  if (o.enable && o.disable) return reportFailure(ctx, "Cannot use --enable and --disable together.");
  auto info = client.GetSiteInfo(site.ID);
  if (!info) return reportFailure(ctx, "Failed to get site info: %s", info.error().text());
  if (!o.enable && !o.disable) {
    printGitMergeState(ctx, *info);
    return {};
  }
  // The call below takes no target value, so the current state must be compared first. With
  // --disable, o.enable is false; if GitMerge is false too, toggling would turn merging on.
  if (o.enable == info->GitMerge) {
    if (o.enable)
      ctx.io.print(Colour::Green, "Git merge is already enabled.");
    else
      ctx.io.print(Colour::Yellow, "Git merge is already disabled.");
    return {};
  }
  auto toggled = client.ToggleGitMerge(site.ID);
  if (!toggled) return reportFailure(ctx, "Failed to toggle git merge: %s", toggled.error().text());
  // The message follows the state in the reply, not the flag.
  if (*toggled) {
    ctx.io.print(Colour::Green, "✓ Git merge enabled for %s", site.Domain);
    ctx.io.print(Colour::None, "  Uploaded code will be merged with existing code.");
  } else {
    ctx.io.print(Colour::Yellow, "✓ Git merge disabled for %s", site.Domain);
    ctx.io.print(Colour::None, "  Uploaded code will completely replace existing code.");
  }
  return {};
}

}  // namespace tovrel::cmd
