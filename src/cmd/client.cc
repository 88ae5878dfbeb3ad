#include "cmd/client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/file.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::cmd {

api::Client newServiceClient(const Context& ctx, std::string baseURL, std::string token) {
  api::Client client = api::NewClient(std::move(baseURL), std::move(token));
  // Rounds up, so 1.5 s becomes 2 s and 200 ms becomes 1 s rather than 0. Zero or less leaves the
  // client's own limit in place.
  if (const auto stall = ctx.global.stallTimeout; stall.count() > 0) {
    // The transport counts whole seconds; a shorter limit is one second.
    client.HTTPClient.stallTimeout = std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(stall));
  }
  return client;
}

core::Result<api::Client> newBaseAPIClient(const Context& ctx, const config::Credentials& creds) {
  TOVREL_TRY_ASSIGN(std::string baseURL, resolveBaseURL(ctx));
  api::Client client = newServiceClient(ctx, std::move(baseURL), creds.Token);
  // TOVREL_TOKEN, when set, is the token of every session.
  if (config::EnvironmentToken(ctx.env)) client.Source = api::TokenSource::Environment;
  return client;
}

core::Result<api::Client> newCatalogAPIClient(const Context& ctx, const config::Credentials& creds) {
  return newBaseAPIClient(ctx, creds);
}

core::Result<api::Client> newAPIClient(const Context& ctx, const config::Credentials& creds) {
  TOVREL_TRY_ASSIGN(api::Client client, newBaseAPIClient(ctx, creds));
  // Resolving the workspace itself takes a client, so the unscoped one is built first and then
  // scoped in place.
  TOVREL_TRY_ASSIGN(client.WorkspaceID, resolveWorkspaceID(ctx, &creds, client));
  return client;
}

core::Result<api::Client> newAPIClientForSite(const Context& ctx, const config::Credentials& creds,
                                              const config::SiteConfig& site) {
  TOVREL_TRY_ASSIGN(api::Client client, newBaseAPIClient(ctx, creds));
  TOVREL_TRY_ASSIGN(client.WorkspaceID, resolveSiteWorkspaceID(ctx, &creds, site));
  return client;
}

bool checkSiteID(const Context& ctx, const std::string& alias, const config::SiteConfig& site) {
  if (!core::trim(site.ID).empty()) return true;
  ctx.io.print(core::Colour::Red, "Site '%s' in .tovrel.json has no site_id. Run: tovrel init", alias);
  return false;
}

std::unexpected<core::Error> reportNotLoggedIn(const Context& ctx, const core::Error& loadError) {
  ctx.io.print(core::Colour::Red, "You are not logged in. Run: tovrel login");
  if (!config::IsMissingProfile(loadError)) logVerbose(ctx, "  %s", loadError.text());
  return alreadyReported();
}

std::unexpected<core::Error> reportNotInitialized(const Context& ctx, const core::Error& loadError) {
  ctx.io.print(core::Colour::Red, "Project not initialized. Run: tovrel init");
  if (!config::isNotFound(loadError)) logVerbose(ctx, "  %s", loadError.text());
  return alreadyReported();
}

core::Result<projectContext> loadProjectContext(Context& ctx, Login) {
  projectContext pc;
  pc.profile = resolveProfile(ctx);
  auto creds = config::LoadSessionCredentials(ctx.env, pc.profile);
  if (!creds) return reportNotLoggedIn(ctx, creds.error());
  pc.creds = std::move(*creds);
  auto link = projectLink(ctx);
  if (!link) return reportNotInitialized(ctx, link.error());
  pc.projCfg = std::move(*link);
  for (const auto& [alias, site] : pc.projCfg.Sites) {
    if (!checkSiteID(ctx, alias, site)) return alreadyReported();
  }
  auto cwd = core::currentDirectory();
  if (!cwd) return core::failWrap("failed to get working directory: %w", cwd.error());
  pc.cwd = std::move(*cwd);
  if (!pc.creds) return pc;
  auto client = newAPIClient(ctx, *pc.creds);
  if (!client) {
    ctx.io.print(core::Colour::Red, "%s", client.error().text());
    return alreadyReported();
  }
  pc.client = std::move(*client);
  return pc;
}

}  // namespace tovrel::cmd
