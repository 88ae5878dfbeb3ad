/*
 * Turns the service's catalogue into numbered rows, each with its own copy of its site and
 * workspace, and prints them as a table or as a picker grouped by workspace. The picker takes both
 * the catalogue and the rows flattened from it: the catalogue gives the blocks and their order,
 * the rows give the lines and their numbers. Such a number leads back to its row through
 * findCatalogEntry. Rows and blocks are matched by catalogWorkspaceKey, and chosen rows can then
 * be reduced to one workspace id for the project link.
 */
#include "cmd/catalog.h"

#include "core/text.h"

namespace tovrel::cmd {
using core::Colour;

namespace {

const std::string kEmDash = "—";

// Tests for a truly empty string; a value of blanks is returned as it is.
std::string orDash(const std::string& value) { return value.empty() ? kEmDash : value; }

std::string pickerRule() { return "  " + core::repeat("─", 68) + "\n"; }

// "Account" stands in for a workspace the service left unnamed.
std::string workspaceDisplayName(const catalogWorkspaceRef& ws) {
  // Trimming first makes a name of blanks count as unnamed too.
  std::string name = core::trim(ws.Name);
  return name.empty() ? "Account" : name;
}

void printPickerHeading(const Context& ctx, const catalogWorkspaceRef& ref) {
  const std::string label = workspaceLabelRef(ref);
  const std::string role = workspaceRoleLabelRef(ref);
  if (role.empty()) {
    ctx.io.print(Colour::BoldBrightCyan, "  %s", label);
    return;
  }
  // With a role the heading is one line made by two calls: this write leaves the line open and the
  // print below adds the role.
  ctx.io.write(ctx.io.paint(Colour::BoldBrightCyan, "  " + ctx.io.safe(label)));
  ctx.io.print(Colour::BrightBlack, "  %s", role);
}

void printPickerRow(const Context& ctx, const catalogEntry& row) {
  // The marker goes into the last, unpadded field, so its colour codes cannot shift a column.
  const std::string notSetup = row.Site.SetupType.empty() ? ctx.io.paint(Colour::Yellow, " · not setup") : "";
  ctx.io.writef("   %2d  %-26s %-12s @ %s%s\n", row.Index, row.Site.Domain, orDash(row.Site.AppType),
                orDash(row.Site.Server.Name), notSetup);
}

// Prints one workspace's block; false when the workspace has no sites and so
// no block.
bool printPickerWorkspace(const Context& ctx, const api::CatalogWorkspace& ws, const std::vector<catalogEntry>& rows) {
  if (ws.Sites.empty()) return false;
  const catalogWorkspaceRef ref = catalogWorkspaceRefFromAPI(ws);
  printPickerHeading(ctx, ref);
  ctx.io.write(pickerRule());
  // Rows are grouped by the workspace they resolve to, so a site that names
  // another workspace of the catalogue is listed under that one.
  const std::string key = catalogWorkspaceKey(ref);
  // Every block scans all rows and prints its matches in the order given, so flattened rows keep
  // rising numbers within a block.
  for (const catalogEntry& row : rows) {
    if (catalogWorkspaceKey(row.Workspace) == key) printPickerRow(ctx, row);
  }
  ctx.io.write("\n");
  return true;
}

}  // namespace

catalogWorkspaceRef catalogWorkspaceRefFromAPI(const api::CatalogWorkspace& ws) {
  return ws;  // the workspace without its sites
}

// A null catalogue gives no rows. Numbering does not restart: workspaces with 2 and 3 sites get 1,
// 2 and then 3, 4, 5.
std::vector<catalogEntry> flattenCatalog(const api::Catalog* catalog) {
  std::vector<catalogEntry> rows;
  if (catalog == nullptr) return rows;
  long long next = 1;
  for (const api::CatalogWorkspace& ws : catalog->Workspaces) {
    const catalogWorkspaceRef ref = catalogWorkspaceRefFromAPI(ws);
    for (const api::Site& site : ws.Sites) {
      catalogEntry row{next++, site, ref};
      // Just the id and name are replaced; the role and the personal flag stay those of the
      // enclosing workspace.
      if (!site.WorkspaceID.empty()) row.Workspace.ID = site.WorkspaceID;
      if (!site.WorkspaceName.empty()) row.Workspace.Name = site.WorkspaceName;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Compares the stored Index, not the position, so it also works on a filtered or reordered list. A
// number that no row carries, such as 0 for flattened rows, gives nullopt.
std::optional<catalogEntry> findCatalogEntry(const std::vector<catalogEntry>& rows, long long number) {
  for (const catalogEntry& row : rows) {
    if (row.Index == number) return row;
  }
  return std::nullopt;
}

// The prefixes keep an id from matching a name spelled the same. An ID of " 7 " gives "id:7"; a
// blank ID with the name "Ops" gives "name:Ops", so workspaces without ids are told apart by name
// alone.
std::string catalogWorkspaceKey(const catalogWorkspaceRef& ws) {
  if (std::string id = core::trim(ws.ID); !id.empty()) return "id:" + id;
  return "name:" + core::trim(ws.Name);
}

std::string workspaceLabelRef(const catalogWorkspaceRef& ws) {
  std::string label = workspaceDisplayName(ws);
  if (ws.IsPersonal) label += " (personal)";
  return label;
}

// A blank role gives an empty string, which tells printPickerHeading to leave the role out; "
// admin " gives "· admin".
std::string workspaceRoleLabelRef(const catalogWorkspaceRef& ws) {
  std::string role = core::trim(ws.CurrentUserRole);
  return role.empty() ? "" : "· " + role;
}

std::string workspaceIDForEntry(const catalogEntry& row) {
  // Personal sites are reached unscoped, so the link stores no workspace.
  if (row.Workspace.IsPersonal) return "";
  if (std::string id = core::trim(row.Site.WorkspaceID); !id.empty()) return id;
  return core::trim(row.Workspace.ID);
}

// Unlike workspaceIDForEntry this makes no exception for personal workspaces, whose names are
// returned too.
std::string workspaceNameForEntry(const catalogEntry& row) {
  if (std::string name = core::trim(row.Site.WorkspaceName); !name.empty()) return name;
  return core::trim(row.Workspace.Name);
}

// No rows leaves the link as it was. Personal rows take part with an empty id: "7" and "7" store
// "7", "7" and a personal row clear the field, and personal rows alone store an empty id.
void setProjectWorkspaceFromEntries(config::ProjectConfig& link, const std::vector<catalogEntry>& rows) {
  if (rows.empty()) return;
  const std::string first = workspaceIDForEntry(rows.front());
  for (const catalogEntry& row : rows) {
    if (workspaceIDForEntry(row) != first) {
      link.WorkspaceID.clear();
      return;
    }
  }
  link.WorkspaceID = first;
}

void printCatalogPicker(const Context& ctx, const std::string& title, const api::Catalog& catalog,
                        const std::vector<catalogEntry>& rows) {
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, title);
  ctx.io.write("\n");
  long long workspaces = 0;
  for (const api::CatalogWorkspace& ws : catalog.Workspaces) {
    // Workspaces without sites print no block and are left out of the total.
    if (printPickerWorkspace(ctx, ws, rows)) ++workspaces;
  }
  ctx.io.write(pickerRule());
  ctx.io.writef("  Total: %d sites across %d workspace(s)\n", rows.size(), workspaces);
  ctx.io.write("\n");
}

void printCatalogTable(const Context& ctx, const std::vector<catalogEntry>& rows) {
  const std::string rule = core::repeat("─", 88) + "\n";
  // Heading and rows share this format so their columns line up. The fixed columns take 69
  // characters, which leaves 19 of the rule's 88 for the workspace.
  const std::string_view line = "  %-26s %-10s %-12s %-15s %s\n";
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Your Sites (all workspaces):");
  ctx.io.write(rule);
  ctx.io.writef(line, "DOMAIN", "TYPE", "STATUS", "SERVER", "WORKSPACE");
  ctx.io.write(rule);
  for (const catalogEntry& row : rows) {
    const std::string status = row.Site.SetupType.empty() ? "not setup" : row.Site.SetupType;
    ctx.io.writef(line, row.Site.Domain, orDash(row.Site.AppType), status, orDash(row.Site.Server.Name),
                  workspaceLabelRef(row.Workspace));
  }
  ctx.io.write(rule);
  ctx.io.writef("  Total: %d sites\n", rows.size());
  ctx.io.write("\n");
}

}  // namespace tovrel::cmd
