#pragma once

#include <optional>
#include <string>

#include "api/client.h"
#include "cmd/context.h"
#include "config/config.h"
#include "config/project.h"

// The common start of the commands that work on one linked site
// (`deployments`, `git-merge`): each step prints its own failure line.
namespace tovrel::cmd {

struct siteCommandStart {
  config::Credentials creds;
  config::ProjectConfig link;
};

// The active profile's credentials and the project link, or nothing after
// printing "You are not logged in..." or "Project not initialized...".
std::optional<siteCommandStart> loadSiteCommandStart(Context& ctx);

// A client scoped to the site's workspace, or nothing after printing why.
std::optional<api::Client> siteClient(Context& ctx, const siteCommandStart& start, const config::SiteConfig& site);

// "Site '%s' not found in .tovrel.json", then the aliases of the link.
void printSiteNotFound(Context& ctx, const std::string& alias, const config::ProjectConfig& link);

}  // namespace tovrel::cmd
