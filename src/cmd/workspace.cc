#include "cmd/client.h"
#include "cmd/handlers.h"
#include "core/text.h"

namespace tovrel::cmd {
using core::Colour;

namespace {

std::optional<config::Credentials> loadLoggedIn(const Context& ctx, const std::string& profile) {
  auto creds = config::LoadCredentials(profile);
  if (!creds) {
    ctx.io.print(Colour::Red, "You are not logged in. Run: tovrel login");
    return std::nullopt;
  }
  return std::move(*creds);
}

std::optional<std::vector<api::Workspace>> fetchWorkspaces(const Context& ctx, const api::Client& client) {
  auto list = client.ListWorkspaces();
  if (!list) {
    ctx.io.print(Colour::Red, "Failed to fetch workspaces: %s", list.error().text());
    return std::nullopt;
  }
  return std::move(*list);
}

std::string workspaceTypeLabel(const api::Workspace& ws) {
  if (!ws.Type.empty()) return ws.Type;
  return ws.IsPersonal ? "personal" : "";
}

void printWorkspaceTable(const Context& ctx, const std::vector<api::Workspace>& list, const std::string& activeID) {
  const std::string rule = core::repeat("─", 72) + "\n";
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Workspaces:");
  ctx.io.write(rule);
  ctx.io.writef("  %-26s %-12s %-10s %s\n", "NAME", "TYPE", "ROLE", "ID");
  ctx.io.write(rule);
  for (const api::Workspace& ws : list) {
    // Without a pinned workspace the service falls back to the personal one.
    const bool active = ws.ID == activeID || (activeID.empty() && ws.IsPersonal);
    ctx.io.writef("%s %-26s %-12s %-10s %s\n", active ? "*" : " ", ws.Name, workspaceTypeLabel(ws),
                  ws.CurrentUserRole.empty() ? std::string("—") : ws.CurrentUserRole, ws.ID);
  }
  ctx.io.write(rule);
  ctx.io.write("  * active context (explicit ID, profile default, or personal fallback)\n");
  ctx.io.write("\n");
}

core::Status resetToPersonal(const Context& ctx, const std::string& profile) {
  if (auto cleared = config::ClearProfileWorkspace(profile); !cleared) {
    return core::failWrap("failed to reset workspace preference: %w", cleared.error());
  }
  logSuccess(ctx, "Active workspace reset to personal (default)");
  return {};
}

void printWorkspaceNotFound(const Context& ctx, const std::string& selector) {
  ctx.io.print(Colour::Red, "Workspace not found: %s", selector);
  ctx.io.write("  Run: tovrel workspace list\n");
}

void printSelection(const Context& ctx, const config::Credentials& creds, const api::Client& client) {
  const std::string selector = resolveWorkspaceSelector(ctx, &creds);
  if (selector.empty() || isPersonalWorkspaceTarget(selector)) {
    ctx.io.write("  Selected: (not pinned — API uses personal workspace by default)\n");
    return;
  }
  ctx.io.writef("  Selected: %s\n", selector);
  if (!client.WorkspaceID.empty()) ctx.io.writef("  ID:       %s\n", client.WorkspaceID);
}

}  // namespace

core::Status runWorkspaceList(Context& ctx, const Args&) {
  auto creds = loadLoggedIn(ctx, resolveProfile(ctx));
  if (!creds) return {};
  TOVREL_TRY_ASSIGN(const api::Client client, newBaseAPIClient(ctx, *creds));
  auto list = fetchWorkspaces(ctx, client);
  if (!list) return {};
  if (list->empty()) {
    ctx.io.print(Colour::Yellow, "No workspaces found.");
    return {};
  }
  auto activeID = resolveWorkspaceID(ctx, &*creds, client);
  if (!activeID) {
    ctx.io.print(Colour::Red, "%s", activeID.error().text());
    return {};
  }
  printWorkspaceTable(ctx, *list, *activeID);
  return {};
}

core::Status runWorkspaceUse(Context& ctx, const Args& args) {
  const std::string selector = args.empty() ? "" : core::trim(args.front());
  const std::string profile = resolveProfile(ctx);
  auto creds = loadLoggedIn(ctx, profile);
  if (!creds) return {};
  if (isPersonalWorkspaceTarget(selector)) return resetToPersonal(ctx, profile);
  // A blank name would match every workspace by name and pin whichever the
  // service lists first, so it matches none.
  if (selector.empty()) {
    printWorkspaceNotFound(ctx, selector);
    return {};
  }
  TOVREL_TRY_ASSIGN(const api::Client client, newBaseAPIClient(ctx, *creds));
  auto list = fetchWorkspaces(ctx, client);
  if (!list) return {};
  auto found = findWorkspace(*list, selector);
  if (!found) {
    printWorkspaceNotFound(ctx, selector);
    return {};
  }
  if (auto saved = config::SetProfileWorkspace(profile, found->ID, found->Name, found->Slug); !saved) {
    return core::failWrap("failed to save workspace preference: %w", saved.error());
  }
  logSuccess(ctx, "Active workspace set to: %s", found->Name);
  logVerbose(ctx, "Workspace ID: %s", found->ID);
  return {};
}

core::Status runWorkspaceCurrent(Context& ctx, const Args&) {
  const std::string profile = resolveProfile(ctx);
  auto creds = loadLoggedIn(ctx, profile);
  if (!creds) return {};
  auto client = newAPIClient(ctx, *creds);
  if (!client) {
    ctx.io.print(Colour::Red, "%s", client.error().text());
    return {};
  }
  auto current = client->GetCurrentWorkspace();
  if (!current) {
    ctx.io.print(Colour::Red, "Failed to fetch current workspace: %s", current.error().text());
    return {};
  }
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Active workspace context:");
  printSelection(ctx, *creds, *client);
  if (const auto& ws = *current) {
    ctx.io.writef("  Resolved: %s (%s)\n", ws->Name, ws->ID);
    if (!ws->CurrentUserRole.empty()) ctx.io.writef("  Role:     %s\n", ws->CurrentUserRole);
  }
  ctx.io.writef("  Profile:  %s\n", profile);
  ctx.io.write("\n");
  return {};
}

}  // namespace tovrel::cmd
