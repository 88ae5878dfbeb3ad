#pragma once

#include <set>
#include <string>
#include <vector>

#include "api/client.h"
#include "cmd/context.h"
#include "config/config.h"
#include "config/project.h"
#include "core/error.h"

// Keeping the project link in step with the service before a push and in
// `link sync`. The link is changed in place; the service is only read.
namespace tovrel::cmd {

// Drops every linked site that the account's catalogue (all workspaces) no
// longer holds and repairs the default, printing what was removed (unless
// --quiet; with --quiet only a --verbose line). Saves the link only when a
// site was removed, after copying the file as it was to .tovrel.json.bak
// (the removal lines then end with a line saying so).
//
// Fails with errNoSitesConfigured when the link holds no site, before any
// service call or after pruning removed the last one; with "failed to fetch
// sites from Tovrel: %w" when the catalogue cannot be had or holds no list
// of workspaces (nothing is removed then, in memory or on disk); with
// "failed to back up .tovrel.json: %w" (the file is left as it was) or
// "failed to save .tovrel.json: %w".
core::Status syncProjectConfigWithServer(const Context& ctx, config::ProjectConfig& link,
                                         const config::Credentials& creds);

// The identifier of every site of every workspace of the catalogue, as sent.
std::set<std::string> remoteSiteIDsFromCatalog(const api::Catalog& catalog);

// Copies the project link to its backup (config::BackupProjectConfig) before
// a change the user may want to undo. Inside a git work tree the backup is
// also kept out of git's view (.git/info/exclude), so it never reads as an
// uncommitted change (which would stop the next push on a production
// branch); when that fails, one yellow line says so and the backup stays.
core::Result<config::BackupOutcome> backUpProjectLink(const Context& ctx);

struct BranchSyncResult {
  bool changed = false;
  std::vector<std::string> stillMissing;  // in the order processed
};

// For each alias (callers pass SitesMissingDeployBranch), copies the site's
// deploy branch as the service records it into the link, unless another
// alias already carries that branch (compared as branches are); a branch
// given to an earlier alias of the same call counts. Sites whose workspace
// or info cannot be had, whose service branch is blank or conflicts stay
// missing; the first two and conflicts are reported in yellow. Never saves
// and never fails.
BranchSyncResult syncDeployBranchesFromServer(const Context& ctx, config::ProjectConfig& link,
                                              const config::Credentials& creds,
                                              const std::vector<std::string>& aliases);

// The non-interactive branch filling of `push`: fills what the service
// knows, saves the link when that changed it, and fails with
// errBranchMappingsIncomplete when some site still has no branch (after
// saving what was found), or with "failed to save .tovrel.json: %w". Quiet
// unless --verbose.
core::Status syncBranchesFromServerOnly(const Context& ctx, config::ProjectConfig& link,
                                        const config::Credentials& creds);

}  // namespace tovrel::cmd
