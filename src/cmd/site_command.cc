#include "cmd/site_command.h"

#include "cmd/client.h"

namespace tovrel::cmd {

using core::Colour;

std::optional<siteCommandStart> loadSiteCommandStart(Context& ctx) {
  auto creds = config::LoadCredentials(resolveProfile(ctx));
  if (!creds) {
    ctx.io.print(Colour::Red, "You are not logged in. Run: tovrel login");
    return std::nullopt;
  }
  auto link = config::LoadProjectConfig();
  if (!link) {
    ctx.io.print(Colour::Red, "Project not initialized. Run: tovrel init");
    return std::nullopt;
  }
  return siteCommandStart{std::move(*creds), std::move(*link)};
}

std::optional<api::Client> siteClient(Context& ctx, const siteCommandStart& start, const config::SiteConfig& site) {
  auto client = newAPIClientForSite(ctx, start.creds, site);
  if (!client) {
    ctx.io.print(Colour::Red, "%s", client.error().text());
    return std::nullopt;
  }
  return std::move(*client);
}

void printSiteNotFound(Context& ctx, const std::string& alias, const config::ProjectConfig& link) {
  ctx.io.print(Colour::Red, "Site '%s' not found in .tovrel.json", alias);
  ctx.io.print(Colour::None, "Available sites:");
  for (const auto& [name, site] : link.Sites) ctx.io.writef("  • %s\n", name);
}

}  // namespace tovrel::cmd
