/*
 * Brings the project's link into line with what the service reports, in two separate passes. One
 * drops linked sites whose IDs the catalogue no longer holds; the other fills in deploy branches
 * site by site. Both change the caller's `link` in memory first and write it through saveLink
 * afterwards, so stopping before the save leaves the file as it was while `link` already differs.
 * The branch loop itself writes nothing: its caller has to save when `changed` is set.
 */
#include "cmd/push_sync.h"

#include "cmd/catalog.h"
#include "cmd/client.h"
#include "core/format.h"
#include "core/text.h"
#include "git/git.h"
#include "git/process.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

core::Status saveLink(const Context& ctx, const config::ProjectConfig& link) {
  auto saved = saveProjectLink(ctx, link);
  if (!saved) return core::failWrap("failed to save .tovrel.json: %w", saved.error());
  return {};
}

// A save that drops sites keeps the file as it was beside it first: a wrong
// answer from the service (another account, a typo in a site_id) must not
// cost the user their link. No backup, no removal.
core::Result<config::BackupOutcome> backUpBeforeRemoving(const Context& ctx, const std::vector<std::string>& removed) {
  if (removed.empty()) return config::BackupOutcome::NothingToCopy;
  return backUpProjectLink(ctx);
}

void reportPrunedSites(const Context& ctx, const config::ProjectConfig& link, const std::vector<std::string>& removed,
                       config::BackupOutcome backup) {
  if (ctx.global.quiet) {
    // With --quiet the removed aliases go to the verbose log alone, and neither the new default
    // site nor the backup is mentioned.
    logVerbose(ctx, "Pruned stale sites: %v", removed);
    return;
  }
  ctx.io.write("\n");
  ctx.io.print(Colour::Yellow, "Removed stale sites from .tovrel.json (no longer on Tovrel):");
  for (const std::string& alias : removed) ctx.io.writef("  • %s\n", alias);
  if (!link.Default.empty()) ctx.io.writef("  Default site is now: %s\n", link.Default);
  if (backup == config::BackupOutcome::Copied) {
    ctx.io.writef("  The previous link is kept as %s\n", config::kProjectConfigBackupFile);
  }
}

}  // namespace

core::Result<config::BackupOutcome> backUpProjectLink(const Context& ctx) {
  auto backup = config::BackupProjectConfig(ctx.projectDir);
  if (!backup) return core::failWrap("failed to back up .tovrel.json: %w", backup.error());
  if (*backup == config::BackupOutcome::Copied) {
    // Failing to exclude the copy from git is a warning, not an error: the backup already exists,
    // so the removal it protects may go ahead.
    if (auto kept = git::ExcludeFromWorkTree("", config::kProjectConfigBackupFile); !kept) {
      ctx.io.print(Colour::Yellow, "Could not keep %s out of git: %s", config::kProjectConfigBackupFile,
                   git::failureText(kept.error()));
    }
  }
  return *backup;
}

std::set<std::string> remoteSiteIDsFromCatalog(const api::Catalog& catalog) {
  std::set<std::string> ids;
  for (const catalogEntry& row : flattenCatalog(&catalog)) ids.insert(row.Site.ID);
  return ids;
}

core::Status syncProjectConfigWithServer(const Context& ctx, config::ProjectConfig& link,
                                         const config::Credentials& creds) {
  if (link.Sites.empty()) return core::fail(errNoSitesConfigured());

  // Pruning works on a whole, successfully read catalogue only: a failed or
  // unreadable answer must never cost the user a linked site.
  TOVREL_TRY_ASSIGN(const api::Client client, newCatalogAPIClient(ctx, creds));
  auto catalog = client.ListCatalog();
  if (!catalog) return core::failWrap("failed to fetch sites from Tovrel: %w", catalog.error());

  // Sites are matched by ID, so an alias that differs from the service's name for the site does
  // not make it stale.
  config::PruneResult pruned = config::PruneStaleSites(&link, remoteSiteIDsFromCatalog(*catalog));
  if (!pruned.changed) return {};

  // The backup has to come before saveLink, which replaces the content it preserves; if it fails,
  // the function returns here and the file keeps its sites.
  TOVREL_TRY_ASSIGN(config::BackupOutcome backup, backUpBeforeRemoving(ctx, pruned.removed));
  reportPrunedSites(ctx, link, pruned.removed, backup);
  TOVREL_TRY(saveLink(ctx, link));
  if (!ctx.global.quiet) {
    logSuccess(ctx, "✓ Updated .tovrel.json");
    ctx.io.write("\n");
  }
  // Pruning may have removed the last site. The emptied link is saved first, so the next run stops
  // at the check at the top without asking the service.
  if (link.Sites.empty()) return core::fail(errNoSitesConfigured());
  return {};
}

// Has no error return: a site that cannot be settled goes into `stillMissing` and the loop carries
// on with the next alias.
BranchSyncResult syncDeployBranchesFromServer(const Context& ctx, config::ProjectConfig& link,
                                              const config::Credentials& creds,
                                              const std::vector<std::string>& aliases) {
  BranchSyncResult result;
  for (const std::string& alias : aliases) {
    auto entry = link.Sites.find(alias);
    // An alias the link does not hold is skipped without counting as missing.
    if (entry == link.Sites.end()) continue;
    config::SiteConfig& site = entry->second;

    auto client = newAPIClientForSite(ctx, creds, site);
    if (!client) {
      ctx.io.print(Colour::Yellow, "  Could not resolve workspace for %s: %s", site.Domain, client.error().text());
      result.stillMissing.push_back(alias);
      continue;
    }
    auto info = client->GetSiteInfo(site.ID);
    if (!info) {
      ctx.io.print(Colour::Yellow, "  Could not fetch branch for %s: %s", site.Domain, info.error().text());
      result.stillMissing.push_back(alias);
      continue;
    }
    std::string branch = core::trim(info->DeployBranch);
    // A blank branch is reported as missing without a message of its own.
    if (branch.empty()) {
      result.stillMissing.push_back(alias);
      continue;
    }
    // The link owns its mappings: a branch that another site already carries
    // (perhaps given to it a moment ago in this loop) stays with that site.
    std::string owner = config::SiteAliasForBranch(&link, branch);
    // The order of `aliases` decides a tie: if a and b both report "main", a takes it, then b
    // finds a as the owner and stays unmapped.
    if (!owner.empty() && owner != alias) {
      ctx.io.print(Colour::Yellow, "  %s: Tovrel branch '%s' conflicts with site '%s' — needs manual mapping.",
                   site.Domain, branch, owner);
      result.stillMissing.push_back(alias);
      continue;
    }
    site.DeployBranch = branch;
    result.changed = true;
    if (!ctx.global.quiet) ctx.io.writef("  %s → %s (from Tovrel)\n", site.Domain, branch);
  }
  return result;
}

core::Status syncBranchesFromServerOnly(const Context& ctx, config::ProjectConfig& link,
                                        const config::Credentials& creds) {
  std::vector<std::string> missing = config::SitesMissingDeployBranch(&link);
  if (missing.empty()) return {};
  logVerbose(ctx, "Checking branch mappings from Tovrel...");
  BranchSyncResult synced = syncDeployBranchesFromServer(ctx, link, creds, missing);
  // Partial results are saved before the incomplete mapping is reported. With three sites missing
  // and two answered, both branches reach the file, the command still fails, and the next run has
  // one site left to ask about.
  if (synced.changed) {
    TOVREL_TRY(saveLink(ctx, link));
    if (ctx.global.verbose) logSuccess(ctx, "✓ Branch mappings synced from Tovrel to .tovrel.json");
  }
  if (!synced.stillMissing.empty()) return core::fail(errBranchMappingsIncomplete());
  return {};
}

}  // namespace tovrel::cmd
