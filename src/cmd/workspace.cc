/*
 * Lists workspaces, stores the profile's preferred one, and shows which one is in effect. The
 * commands start from the profile's credentials; list and use then fetch the account's workspaces
 * through a base client, while current asks the service through a client that carries the resolved
 * workspace. Selectors are interpreted by the shared resolver functions, so the words for the
 * personal workspace mean the same in each command.
 */
#include "cmd/client.h"
#include "cmd/handlers.h"
#include "cmd/json_output.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::cmd {
using core::Colour;

namespace {

// Takes the profile as a parameter so that a caller that later writes to the profile uses the same
// name for reading and writing.
core::Result<config::Credentials> loadLoggedIn(const Context& ctx, const std::string& profile) {
  auto creds = config::LoadSessionCredentials(ctx.env, profile);
  if (!creds) return reportNotLoggedIn(ctx, creds.error());
  return creds;
}

// Prints the failure itself, so callers only pass the error on.
core::Result<std::vector<api::Workspace>> fetchWorkspaces(const Context& ctx, const api::Client& client) {
  auto list = client.ListWorkspaces();
  if (!list) return reportFailure(ctx, "Failed to fetch workspaces: %s", list.error().text());
  return list;
}

// An explicit type wins over the personal flag: type "team" shows as "team" even if the flag is
// set. With neither, the column stays blank.
std::string workspaceTypeLabel(const api::Workspace& ws) {
  if (!ws.Type.empty()) return ws.Type;
  return ws.IsPersonal ? "personal" : "";
}

// An empty activeID is valid and puts the star on the personal workspace, through
// isActiveWorkspace.
void printWorkspaceTable(const Context& ctx, const std::vector<api::Workspace>& list, const std::string& activeID) {
  const std::string rule = core::repeat("─", 72) + "\n";
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Workspaces:");
  ctx.io.write(rule);
  ctx.io.writef("  %-26s %-12s %-10s %s\n", "NAME", "TYPE", "ROLE", "ID");
  ctx.io.write(rule);
  for (const api::Workspace& ws : list) {
    ctx.io.writef("%s %-26s %-12s %-10s %s\n", isActiveWorkspace(ws, activeID) ? "*" : " ", ws.Name,
                  workspaceTypeLabel(ws), ws.CurrentUserRole.empty() ? std::string("—") : ws.CurrentUserRole, ws.ID);
  }
  ctx.io.write(rule);
  ctx.io.write("  * active context (explicit ID, profile default, or personal fallback)\n");
  ctx.io.write("\n");
}

// Clears only the profile's stored choice. The workspace option, the environment and the project
// link are separate sources that resolveWorkspaceSelector reads first.
core::Status resetToPersonal(const Context& ctx, const std::string& profile) {
  if (auto cleared = config::ClearProfileWorkspace(ctx.env, profile); !cleared) {
    return core::failWrap("failed to reset workspace preference: %w", cleared.error());
  }
  logSuccess(ctx, "Active workspace reset to personal (default)");
  return {};
}

std::unexpected<core::Error> reportWorkspaceNotFound(const Context& ctx, const std::string& selector) {
  ctx.io.print(Colour::Red, "Workspace not found: %s", selector);
  ctx.io.write("  Run: tovrel workspace list\n");
  return alreadyReported();
}

// Shows the selector as the user gave it, next to the ID the client ended up with; the two differ
// when the selector is a slug or a part of a name.
void printSelection(const Context& ctx, const config::Credentials& creds, const api::Client& client) {
  const std::string selector = resolveWorkspaceSelector(ctx, &creds);
  // Both tests are needed, because an empty selector is not one of the words for the personal
  // workspace.
  if (selector.empty() || isPersonalWorkspaceTarget(selector)) {
    ctx.io.write("  Selected: (not pinned — API uses personal workspace by default)\n");
    return;
  }
  ctx.io.writef("  Selected: %s\n", selector);
  if (!client.WorkspaceID.empty()) ctx.io.writef("  ID:       %s\n", client.WorkspaceID);
}

}  // namespace

core::Status runWorkspaceList(Context& ctx, const JSONOptions& opts, const Args&) {
  const JSONOutput json(ctx, opts.json);
  TOVREL_TRY_ASSIGN(const config::Credentials creds, loadLoggedIn(ctx, resolveProfile(ctx)));
  TOVREL_TRY_ASSIGN(const api::Client client, newBaseAPIClient(ctx, creds));
  TOVREL_TRY_ASSIGN(const std::vector<api::Workspace> list, fetchWorkspaces(ctx, client));
  // Must come before the active workspace is resolved: with an empty list, a pinned selector would
  // match nothing and the command would fail instead of saying that there are no workspaces.
  if (list.empty()) {
    if (json.enabled()) {
      json.emit(workspaceListDocument(list, ""));
    } else {
      ctx.io.print(Colour::Yellow, "No workspaces found.");
    }
    return {};
  }
  // A pinned selector makes this fetch the workspaces a second time, and a selector that matches
  // none fails the whole command.
  auto activeID = resolveWorkspaceID(ctx, &creds, client);
  if (!activeID) return reportFailure(ctx, "%s", activeID.error().text());
  if (json.enabled()) {
    json.emit(workspaceListDocument(list, *activeID));
    return {};
  }
  printWorkspaceTable(ctx, list, *activeID);
  return {};
}

core::Status runWorkspaceUse(Context& ctx, const Args& args) {
  const std::string selector = args.empty() ? "" : core::trim(args.front());
  const std::string profile = resolveProfile(ctx);
  TOVREL_TRY_ASSIGN(const config::Credentials creds, loadLoggedIn(ctx, profile));
  // Tested before the client is built, so a reset sends no workspace request. It also means these
  // words cannot select a workspace whose slug or name happens to be one of them.
  if (isPersonalWorkspaceTarget(selector)) return resetToPersonal(ctx, profile);
  // A blank name would match every workspace by name and pin whichever the
  // service lists first, so it matches none.
  if (selector.empty()) return reportWorkspaceNotFound(ctx, selector);
  TOVREL_TRY_ASSIGN(const api::Client client, newBaseAPIClient(ctx, creds));
  TOVREL_TRY_ASSIGN(const std::vector<api::Workspace> list, fetchWorkspaces(ctx, client));
  auto found = findWorkspace(list, selector);
  if (!found) return reportWorkspaceNotFound(ctx, selector);
  // The ID is saved along with name and slug: resolveWorkspaceSelector prefers the ID, while
  // activeWorkspaceLabel prefers the name.
  if (auto saved = config::SetProfileWorkspace(ctx.env, profile, found->ID, found->Name, found->Slug); !saved) {
    return core::failWrap("failed to save workspace preference: %w", saved.error());
  }
  logSuccess(ctx, "Active workspace set to: %s", found->Name);
  logVerbose(ctx, "Workspace ID: %s", found->ID);
  return {};
}

core::Status runWorkspaceCurrent(Context& ctx, const JSONOptions& opts, const Args&) {
  const JSONOutput json(ctx, opts.json);
  const std::string profile = resolveProfile(ctx);
  TOVREL_TRY_ASSIGN(const config::Credentials creds, loadLoggedIn(ctx, profile));
  // Not the base client used by list and use: its WorkspaceID is reported below as the resolved
  // workspace.
  auto client = newAPIClient(ctx, creds);
  if (!client) return reportFailure(ctx, "%s", client.error().text());
  auto current = client->GetCurrentWorkspace();
  if (!current) return reportFailure(ctx, "Failed to fetch current workspace: %s", current.error().text());
  if (json.enabled()) {
    const std::string selector = resolveWorkspaceSelector(ctx, &creds);
    // A personal word is written as an empty selector, so "reset" and no selector at all look the
    // same in the document.
    json.emit(workspaceCurrentDocument(profile, isPersonalWorkspaceTarget(selector) ? "" : selector,
                                       client->WorkspaceID, *current));
    return {};
  }
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Active workspace context:");
  printSelection(ctx, creds, *client);
  // A successful answer may still hold no workspace; the Resolved and Role lines are then left
  // out.
  if (const auto& ws = *current) {
    ctx.io.writef("  Resolved: %s (%s)\n", ws->Name, ws->ID);
    if (!ws->CurrentUserRole.empty()) ctx.io.writef("  Role:     %s\n", ws->CurrentUserRole);
  }
  ctx.io.writef("  Profile:  %s\n", profile);
  ctx.io.write("\n");
  return {};
}

}  // namespace tovrel::cmd
