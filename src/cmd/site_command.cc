/*
 * Opening steps for commands that work on one linked site: load credentials and project link
 * together, pick the site by alias, then build a client for that site. Failures are reported here,
 * so callers pass the error up without printing it again.
 */
#include "cmd/site_command.h"

#include "cmd/client.h"

namespace tovrel::cmd {

using core::Colour;

core::Result<SiteCommandStart> loadSiteCommandStart(Context& ctx) {
  // The login is checked before the link, so a user who lacks both hears about the login first.
  auto creds = config::LoadSessionCredentials(ctx.env, resolveProfile(ctx));
  if (!creds) return reportNotLoggedIn(ctx, creds.error());
  auto link = projectLink(ctx);
  if (!link) return reportNotInitialized(ctx, link.error());
  return SiteCommandStart{std::move(*creds), std::move(*link)};
}

core::Result<api::Client> siteClient(Context& ctx, const SiteCommandStart& start, const std::string& alias,
                                     const config::SiteConfig& site) {
  // Nothing is printed for a false result here; checkSiteID is relied on to have told the user
  // why.
  if (!checkSiteID(ctx, alias, site)) return alreadyReported();
  auto client = newAPIClientForSite(ctx, start.creds, site);
  if (!client) return reportFailure(ctx, "%s", client.error().text());
  return client;
}

core::Result<TargetSite> findTargetSite(const Context& ctx, const config::ProjectConfig& link,
                                        const std::string& siteOption) {
  const std::string alias = siteOption.empty() ? link.Default : siteOption;
  // If the option and the link's default are both empty, the alias looked up is "", which is
  // reported like any other unknown alias.
  auto found = link.Sites.find(alias);
  if (found == link.Sites.end()) return reportSiteNotFound(ctx, alias, link);
  return TargetSite{found->first, found->second};
}

void printSiteNotFound(const Context& ctx, const std::string& alias, const config::ProjectConfig& link) {
  ctx.io.print(Colour::Red, "Site '%s' not found in .tovrel.json", alias);
  ctx.io.print(Colour::None, "Available sites:");
  for (const auto& [name, site] : link.Sites) ctx.io.writef("  • %s\n", name);
}

std::unexpected<core::Error> reportSiteNotFound(const Context& ctx, const std::string& alias,
                                                const config::ProjectConfig& link) {
  printSiteNotFound(ctx, alias, link);
  return alreadyReported();
}

}  // namespace tovrel::cmd
