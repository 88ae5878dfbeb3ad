#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "cmd/context.h"
#include "config/config.h"
#include "config/project.h"
#include "core/error.h"

// Building service clients scoped to the right workspace, and loading what
// the project commands need in one step.
namespace tovrel::cmd {

// A client for `baseURL` with this run's exchange settings (--stall-timeout).
api::Client newServiceClient(const Context& ctx, std::string baseURL, std::string token);
// A client for this run's base URL and the profile's token, unscoped. Fails
// only when the base URL cannot be resolved (resolveBaseURL).
core::Result<api::Client> newBaseAPIClient(const Context& ctx, const config::Credentials& creds);
// The same, for the site catalogue, which spans all workspaces.
core::Result<api::Client> newCatalogAPIClient(const Context& ctx, const config::Credentials& creds);
// A client scoped to the workspace the selectors name (resolveWorkspaceID).
core::Result<api::Client> newAPIClient(const Context& ctx, const config::Credentials& creds);
// A client scoped to a linked site's own workspace (resolveSiteWorkspaceID).
core::Result<api::Client> newAPIClientForSite(const Context& ctx, const config::Credentials& creds,
                                              const config::SiteConfig& site);

// The first non-blank of --workspace, TOVREL_WORKSPACE_ID, TOVREL_WORKSPACE,
// the link's workspace_id, the profile's workspace id, the profile's slug;
// trimmed. Empty when none is set.
std::string resolveWorkspaceSelector(const Context& ctx, const config::Credentials* creds);

// "personal", "default", "clear" or "reset", in any case, blanks around.
bool isPersonalWorkspaceTarget(std::string_view selector);

// The workspace whose id equals the selector, else whose slug equals it
// ignoring case, else whose lower-cased name contains it.
std::optional<api::Workspace> findWorkspace(const std::vector<api::Workspace>& list, std::string_view selector);

// The identifier of the workspace the selectors name, or empty for the
// personal workspace / no selector (without a service call).
core::Result<std::string> resolveWorkspaceID(const Context& ctx, const config::Credentials* creds,
                                             const api::Client& client);

// Whether `ws` is the workspace resolveWorkspaceID gave as `activeID`: the
// one it names, or, without one, the personal workspace the service falls
// back to.
bool isActiveWorkspace(const api::Workspace& ws, const std::string& activeID);

// The site's own workspace, else the link's, else the selectors; empty when
// that is the personal workspace.
core::Result<std::string> resolveSiteWorkspaceID(const Context& ctx, const config::Credentials* creds,
                                                 const config::SiteConfig& site);

// The profile's workspace name, slug or id, else "personal (default)";
// empty without credentials.
std::string activeWorkspaceLabel(const config::Credentials* creds);

// Whether a linked site can be asked about: a blank site_id would aim the
// requests at other addresses ("/cli/sites//info"). When it cannot, prints
// "Site '<alias>' in .tovrel.json has no site_id. Run: tovrel init" in red.
bool checkSiteID(const Context& ctx, const std::string& alias, const config::SiteConfig& site);

struct projectContext {
  std::string profile;
  std::optional<config::Credentials> creds;
  std::optional<api::Client> client;
  config::ProjectConfig projCfg;
  std::string cwd;
};

// The lines for a profile or a project link that cannot be used: "You are
// not logged in. Run: tovrel login" / "Project not initialized. Run: tovrel
// init" in red. When the file is there but cannot be read, --verbose adds
// the reason on a line of its own. Return alreadyReported().
std::unexpected<core::Error> reportNotLoggedIn(const Context& ctx, const core::Error& loadError);
std::unexpected<core::Error> reportNotInitialized(const Context& ctx, const core::Error& loadError);

// That loadProjectContext needs the user logged in: it loads the credentials
// and makes a scoped client.
enum class Login { Required };

// Profile, credentials, the project link, the working directory and a
// scoped client. Prints why and returns alreadyReported() when
// the user is not logged in, the project is not linked, a linked site has no
// site_id (checkSiteID; before any request), or the workspace cannot be
// resolved.
core::Result<projectContext> loadProjectContext(Context& ctx, Login login);

}  // namespace tovrel::cmd
