#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "cmd/context.h"
#include "config/project.h"

// The account's site catalogue as one flat, numbered list of rows, and its
// two layouts: the table of `sites` and the picker of `init`.
namespace tovrel::cmd {

// The workspace a row belongs to, copied from the service untrimmed.
using catalogWorkspaceRef = api::Workspace;

struct catalogEntry {
  long long Index = 0;  // 1 for the first row, counting on across workspaces
  api::Site Site;
  catalogWorkspaceRef Workspace;
};

catalogWorkspaceRef catalogWorkspaceRefFromAPI(const api::CatalogWorkspace& ws);
// Rows in catalogue order; a site's own workspace id and name replace its
// workspace's when not empty.
std::vector<catalogEntry> flattenCatalog(const api::Catalog* catalog);
std::optional<catalogEntry> findCatalogEntry(const std::vector<catalogEntry>& rows, long long number);
std::string catalogWorkspaceKey(const catalogWorkspaceRef& ws);
std::string workspaceLabelRef(const catalogWorkspaceRef& ws);
std::string workspaceRoleLabelRef(const catalogWorkspaceRef& ws);
std::string workspaceIDForEntry(const catalogEntry& row);
std::string workspaceNameForEntry(const catalogEntry& row);
// Sets the link's workspace_id to the rows' common workspace, or clears it.
void setProjectWorkspaceFromEntries(config::ProjectConfig& link, const std::vector<catalogEntry>& rows);
void printCatalogPicker(const Context& ctx, const std::string& title, const api::Catalog& catalog,
                        const std::vector<catalogEntry>& rows);
void printCatalogTable(const Context& ctx, const std::vector<catalogEntry>& rows);

}  // namespace tovrel::cmd
