#pragma once

#include <optional>
#include <string>

#include "api/client.h"
#include "cmd/context.h"
#include "config/config.h"
#include "config/project.h"

// The common start of the commands that work on one linked site
// (`deployments`, `git-merge`): each step reports its own failure.
namespace tovrel::cmd {

struct SiteCommandStart {
  config::Credentials creds;
  config::ProjectConfig link;
};

// The active profile's credentials and the project link, or the reported
// "You are not logged in..." or "Project not initialized...".
core::Result<SiteCommandStart> loadSiteCommandStart(Context& ctx);

// A client scoped to the workspace of the site linked as `alias`, or the
// reported reason why not (the site has no site_id, or its workspace cannot
// be resolved).
core::Result<api::Client> siteClient(Context& ctx, const SiteCommandStart& start, const std::string& alias,
                                     const config::SiteConfig& site);

// A linked site picked by a command's --site option.
struct TargetSite {
  std::string alias;
  config::SiteConfig site;
};

// The site linked as `siteOption`, or as the link's default when the option
// is empty; else the reported "Site '%s' not found..." (reportSiteNotFound).
core::Result<TargetSite> findTargetSite(const Context& ctx, const config::ProjectConfig& link,
                                        const std::string& siteOption);

// "Site '%s' not found in .tovrel.json", then the aliases of the link.
void printSiteNotFound(const Context& ctx, const std::string& alias, const config::ProjectConfig& link);
// The same, as the command's reported failure.
std::unexpected<core::Error> reportSiteNotFound(const Context& ctx, const std::string& alias,
                                                const config::ProjectConfig& link);

}  // namespace tovrel::cmd
