/*
 * Decides who is calling and what they may reach, in steps that build on each other:
 * authenticate() yields the Caller that the other checks take. The functions only read the state,
 * and the pointers they return lead into it, so these must be used within the same read() or
 * mutate() call.
 */
#include "devserver/auth.h"

#include "devserver/crypto.h"

namespace tovrel::devserver {

Answer<Caller> authenticate(const State& state, const httplib::Request& req) {
  auto token = bearerToken(req);
  if (!token.empty()) {
    auto hash = sha256Hex(token);
    for (const auto& t : state.tokens) {
      if (!constantTimeEquals(t.hash, hash)) continue;
      // A token whose account no longer exists does not count; the search goes on and ends in the
      // 401.
      if (const Account* account = state.accountById(t.accountId)) {
        return Caller{account->id, account->name, account->email, hash};
      }
    }
  }
  return refuse(401, "Unauthenticated.", "unauthenticated");
}

Answer<const Workspace*> scopedWorkspace(const State& state, const Caller& caller, const httplib::Request& req) {
  auto wanted = trimmed(req.get_header_value("X-Workspace-Id"));
  if (wanted.empty()) {
    if (const Workspace* personal = state.personalWorkspaceOf(caller.accountId)) return personal;
    return refuse(403, "Your account has no personal workspace.", "access_denied");
  }
  const Workspace* ws = state.workspaceById(wanted);
  // An unknown workspace and one without a role for the caller get the same answer.
  if (ws == nullptr || !state.roleOf(*ws, caller.accountId)) {
    return refuse(403, "You do not have access to this workspace.", "access_denied");
  }
  return ws;
}

Answer<const Site*> scopedSite(const State& state, const Caller& caller, const httplib::Request& req,
                               std::string_view siteId) {
  auto scope = scopedWorkspace(state, caller, req);
  if (!scope) return std::unexpected(scope.error());
  const Site* site = state.siteById(siteId);
  const Workspace* owner = site ? state.workspaceById(site->workspaceId) : nullptr;
  // A site the caller has no role for looks like one that does not exist. The 403 below, which
  // names both workspaces, is thus reached only by members of the owning one.
  if (site == nullptr || owner == nullptr || !state.roleOf(*owner, caller.accountId)) {
    return refuse(404, "Site not found.", "site_not_found");
  }
  if (owner->id != (*scope)->id) {
    return refuse(403,
                  "This site belongs to the workspace \"" + owner->name + "\", not to the active workspace \"" +
                      (*scope)->name + "\".",
                  "site_owner_mismatch");
  }
  return site;
}

Answer<void> mayChange(const State& state, const Caller& caller, const Site& site) {
  const Workspace* owner = state.workspaceById(site.workspaceId);
  auto role = owner ? state.roleOf(*owner, caller.accountId) : std::nullopt;
  // Any role other than "viewer" may change the site; no role, or a missing workspace, is refused.
  if (!role || *role == "viewer") {
    return refuse(403, "Your role in this workspace does not allow changes to its sites.", "access_denied");
  }
  return {};
}

}  // namespace tovrel::devserver
