/*
 * Turns the places a workspace can be named into the ID that scopes requests. A selector is picked
 * by precedence, the words for the personal workspace are filtered out, and the rest is looked up
 * in the account's list. An empty ID is a successful result meaning unscoped, not an error.
 */
#include "cmd/client.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::cmd {
// The first source that is not blank after trimming wins: option, environment, project link, then
// profile. A blank value does not hide a later one.
std::string resolveWorkspaceSelector(const Context& ctx, const config::Credentials* creds) {
  for (const std::string& candidate :
       {ctx.global.workspace, ctx.env.get("TOVREL_WORKSPACE_ID"), ctx.env.get("TOVREL_WORKSPACE")}) {
    if (std::string t = core::trim(candidate); !t.empty()) return t;
  }
  // A link that cannot be loaded is no error here; the search moves on to the profile.
  if (auto link = projectLink(ctx); link) {
    if (std::string t = core::trim(link->WorkspaceID); !t.empty()) return t;
  }
  if (creds != nullptr) {
    if (std::string t = core::trim(creds->WorkspaceID); !t.empty()) return t;
    if (std::string t = core::trim(creds->WorkspaceSlug); !t.empty()) return t;
  }
  return "";
}

// Matches the whole word, ignoring case and outer spaces: " Reset " counts, "personal-team" does
// not.
bool isPersonalWorkspaceTarget(std::string_view selector) {
  std::string s = core::toLower(core::trim(selector));
  return s == "personal" || s == "default" || s == "clear" || s == "reset";
}

// Each pass covers the whole list before a looser one starts, so for "acme" a later workspace with
// that slug beats an earlier one named "Acme Labs". Callers must rule out an empty selector, which
// is contained in any name.
std::optional<api::Workspace> findWorkspace(const std::vector<api::Workspace>& list, std::string_view selector) {
  const std::string wanted = core::trim(selector);
  for (const auto& w : list) {
    if (w.ID == wanted) return w;
  }
  for (const auto& w : list) {
    if (core::equalFold(w.Slug, wanted)) return w;
  }
  const std::string lowered = core::toLower(wanted);
  for (const auto& w : list) {
    if (core::contains(core::toLower(w.Name), lowered)) return w;
  }
  return std::nullopt;
}

namespace {

// Looks the selector up among the account's workspaces.
core::Result<api::Workspace> lookUpWorkspace(const api::Client& client, const std::string& selector) {
  auto list = client.ListWorkspaces();
  if (!list) return core::failWrap("failed to resolve workspace %q: %w", selector, list.error());
  auto found = findWorkspace(*list, selector);
  if (!found) return core::fail(core::format("workspace not found: %s (run: tovrel workspace list)", selector));
  return *found;
}

}  // namespace

bool isActiveWorkspace(const api::Workspace& ws, const std::string& activeID) {
  return ws.ID == activeID || (activeID.empty() && ws.IsPersonal);
}

core::Result<std::string> resolveWorkspaceID(const Context& ctx, const config::Credentials* creds,
                                             const api::Client& client) {
  std::string selector = resolveWorkspaceSelector(ctx, creds);
  if (selector.empty() || isPersonalWorkspaceTarget(selector)) return std::string();
  TOVREL_TRY_ASSIGN(api::Workspace found, lookUpWorkspace(client, selector));
  return found.ID;
}

// Stored values come first here: the site's own workspace, then the link's, and only then the
// general selector. An option or environment variable therefore does not override a workspace
// recorded for the site.
core::Result<std::string> resolveSiteWorkspaceID(const Context& ctx, const config::Credentials* creds,
                                                 const config::SiteConfig& site) {
  std::string candidate = core::trim(site.WorkspaceID);
  if (candidate.empty()) {
    if (auto link = projectLink(ctx); link) candidate = core::trim(link->WorkspaceID);
  }
  if (candidate.empty() && creds != nullptr) candidate = resolveWorkspaceSelector(ctx, creds);
  if (candidate.empty() || isPersonalWorkspaceTarget(candidate)) return std::string();
  TOVREL_TRY_ASSIGN(api::Client lister, newBaseAPIClient(ctx, creds ? *creds : config::Credentials{}));
  TOVREL_TRY_ASSIGN(api::Workspace found, lookUpWorkspace(lister, candidate));
  // A site of the personal workspace is reached unscoped.
  return found.IsPersonal ? std::string() : found.ID;
}

// Prefers the readable name, then slug, then ID, and makes no request. Null credentials give an
// empty label.
std::string activeWorkspaceLabel(const config::Credentials* creds) {
  if (creds == nullptr) return "";
  for (const std::string* field : {&creds->WorkspaceName, &creds->WorkspaceSlug, &creds->WorkspaceID}) {
    if (std::string t = core::trim(*field); !t.empty()) return t;
  }
  return "personal (default)";
}

}  // namespace tovrel::cmd
