/*
 * Shows which sites a project is linked to and maps git branches to them. Showing gathers the link
 * and the checked-out branch, then writes either one JSON document or lines for people. Mapping
 * works on the link in memory: branches known to the service come first, the user is asked for the
 * rest, and each stage that changed something saves the file. The sync command keeps a fixed
 * order: load, align with the service, map branches, then show, which asks for the link anew
 * rather than being handed it.
 */
#include "cmd/link.h"

#include "cli/command.h"
#include "cmd/client.h"
#include "cmd/handlers.h"
#include "cmd/json_output.h"
#include "cmd/push_sync.h"
#include "core/file.h"
#include "core/format.h"
#include "core/text.h"
#include "git/git.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

// Without a HEAD to read the result is empty, which callers take as no branch to show or suggest.
std::string currentBranchIn(const std::string& dir) {
  auto head = git::CurrentHead(dir);
  return head ? head->Branch : std::string();
}

core::Status saveLink(const Context& ctx, const config::ProjectConfig& link) {
  auto saved = saveProjectLink(ctx, link);
  if (!saved) return core::failWrap("failed to save .tovrel.json: %w", saved.error());
  return {};
}

void printCurrentBranchMapping(const Context& ctx, const config::ProjectConfig& link, const std::string& branch) {
  ctx.io.write("\n");
  // Looks from the branch back to the aliases, so none, one or several can come back. Only a
  // single match names one target to show.
  std::vector<std::string> matches = config::SitesForBranch(&link, branch);
  if (matches.empty()) {
    ctx.io.print(Colour::Yellow, "  Current git branch '%s' has no site mapping.", branch);
  } else if (matches.size() == 1) {
    const config::SiteConfig& site = link.Sites.at(matches.front());
    ctx.io.print(Colour::Cyan, "  Current git branch '%s' → %s (%s)", branch, site.DisplayName(matches.front()),
                 site.Domain);
  } else {
    ctx.io.print(Colour::Yellow, "  Current git branch '%s' matches multiple sites: %v", branch, matches);
  }
}

}  // namespace

std::string LineReader::answer() {
  if (in_ == nullptr) return "";
  return core::trim(core::readLine(*in_));
}

std::string valueOr(const std::string& text, const std::string& fallback) { return text.empty() ? fallback : text; }

std::string promptDeployBranchForSite(const Context& ctx, LineReader& reader, const std::string& domain,
                                      const std::string& suggestion) {
  if (!suggestion.empty()) {
    ctx.io.writef("  Git branch for %s (Enter for '%s'): ", domain, suggestion);
  } else {
    ctx.io.writef("  Git branch for %s (e.g. main, develop): ", domain);
  }
  return valueOr(reader.answer(), suggestion);
}

core::Status runLinkShow(Context& ctx, const JSONOptions& opts, const Args&) {
  // Made before the link is loaded, so that under --json even the report of a missing link stays
  // off standard output.
  const JSONOutput json(ctx, opts.json);
  auto loaded = projectLink(ctx);
  if (!loaded) return reportNotInitialized(ctx, loaded.error());
  const config::ProjectConfig& link = *loaded;

  auto cwd = core::currentDirectory();
  std::string branch = cwd ? currentBranchIn(*cwd) : std::string();
  if (json.enabled()) {
    json.emit(linkDocument(link, branch));
    return {};
  }

  ctx.io.write("\n");
  ctx.io.print(Colour::None, "Project link (.tovrel.json):");
  ctx.io.writef("  Default: %s\n", valueOr(link.Default, "(not set)"));
  ctx.io.write("\n");
  if (link.Sites.empty()) {
    ctx.io.print(Colour::Yellow, "  No sites configured.");
    return {};
  }
  for (const std::string& alias : config::SortedSiteAliases(&link)) {
    const config::SiteConfig& site = link.Sites.at(alias);
    std::string name = site.DisplayName(alias);
    ctx.io.writef("%s%s — %s\n", alias == link.Default ? "* " : "  ", name, site.Domain);
    ctx.io.writef("     branch: %s\n", valueOr(site.DeployBranch, "(not mapped)"));
    if (name != alias) ctx.io.writef("     alias:  %s\n", alias);
  }
  if (!branch.empty()) printCurrentBranchMapping(ctx, link, branch);
  std::vector<std::string> missing = config::SitesMissingDeployBranch(&link);
  if (!missing.empty()) {
    ctx.io.write("\n");
    ctx.io.print(Colour::Yellow, "  %d site(s) missing deploy_branch. Run: tovrel link sync", missing.size());
  }
  ctx.io.write("\n");
  return {};
}

core::Status runLinkBranchSetup(const Context& ctx, config::ProjectConfig& link, const config::Credentials& creds,
                                const std::string& dir) {
  std::vector<std::string> missing = config::SitesMissingDeployBranch(&link);
  if (missing.empty()) return {};

  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Checking branch mappings from Tovrel...");
  BranchSyncResult synced = syncDeployBranchesFromServer(ctx, link, creds, missing);
  if (synced.changed) {
    // Saved before any question is asked, so branches from the service are kept even if the
    // dialogue is broken off.
    TOVREL_TRY(saveLink(ctx, link));
    logSuccess(ctx, "✓ Branch mappings synced from Tovrel to .tovrel.json");
    ctx.io.write("\n");
  }
  if (synced.stillMissing.empty()) return {};

  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Some sites still need a git branch mapping in .tovrel.json.");
  ctx.io.print(Colour::None, "  Map each site to a git branch so tovrel push picks the right target automatically.");
  ctx.io.print(Colour::None, "  Example: develop → staging, main → production.");
  ctx.io.write("\n");

  std::string current = currentBranchIn(dir);
  // A branch another site carries is refused below, so the current one is offered only when a
  // single site is left. With two left, offering 'develop' to both would lead the second straight
  // into a refusal.
  std::string suggestion = synced.stillMissing.size() == 1 ? current : std::string();
  LineReader reader(ctx.io);
  bool stored = false;
  for (const std::string& alias : synced.stillMissing) {
    // A reference into the link, so a stored branch is seen at once by the owner check for the
    // next site.
    config::SiteConfig& site = link.Sites.at(alias);
    std::string answer = promptDeployBranchForSite(ctx, reader, site.Domain, suggestion);
    if (answer.empty()) {
      ctx.io.print(Colour::Yellow, "  Skipped %s — no branch saved.", alias);
      continue;
    }
    // Checked against the link as it stands now, so a branch just given to
    // an earlier site of this loop counts. An empty answer (also the end of
    // the input) gives up on this site.
    for (;;) {
      // With 'main' mapped to 'prod', the answer 'main' for 'staging' finds the owner 'prod' and
      // asks again; 'develop' with no owner ends the loop.
      std::string owner = config::SiteAliasForBranch(&link, answer);
      if (answer.empty() || owner.empty() || owner == alias) break;
      ctx.io.print(Colour::Yellow, "  Branch '%s' is already mapped to '%s'.", answer, owner);
      // Offers no suggestion this time: at the end of the input a suggestion would be returned on
      // each round, and a refused one would keep the loop from ending.
      answer = promptDeployBranchForSite(ctx, reader, site.Domain, "");
    }
    if (answer.empty()) continue;
    site.DeployBranch = answer;
    stored = true;
  }
  if (stored) {
    TOVREL_TRY(saveLink(ctx, link));
    logSuccess(ctx, "✓ Branch mappings saved to .tovrel.json");
    ctx.io.write("\n");
  }
  return {};
}

core::Status runLinkSync(Context& ctx, const Args&) {
  // A missing login or link has been explained already; the command still
  // fails, so scripts see it, and the shell says "push cancelled" after it
  // as it always has for this command.
  auto loaded = loadProjectContext(ctx, Login::Required);
  if (!loaded) {
    if (cli::isReportedFailure(loaded.error())) return core::fail(errPushCancelled());
    return std::unexpected(loaded.error());
  }
  projectContext& pc = *loaded;
  auto synced = syncProjectConfigWithServer(ctx, pc.projCfg, *pc.creds);
  if (!synced) {
    if (synced.error().is(errNoSitesConfigured())) return reportFailure(ctx, "No sites configured. Run: tovrel init");
    return synced;
  }
  // Looks for missing branches in the link as the sync above left it; a failed save ends the
  // command before anything is shown.
  TOVREL_TRY(runLinkBranchSetup(ctx, pc.projCfg, *pc.creds, pc.cwd));
  // Quiet drops only this closing display. The mappings are stored by now, so its failure is not
  // passed on.
  if (!ctx.global.quiet) {
    ctx.io.write("\n");
    (void)runLinkShow(ctx, JSONOptions{}, {});
  }
  return {};
}

}  // namespace tovrel::cmd
