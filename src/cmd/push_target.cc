#include "cmd/push_target.h"

#include <algorithm>

#include "cmd/client.h"
#include "cmd/prompt.h"
#include "cmd/site_command.h"
#include "core/text.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

// How a target was found: the branch mapping named exactly one site, or any
// other way (--site, the only site, the menu).
enum class Found { ByBranchMapping, Otherwise };

// The alias must be in the link, since at() throws otherwise; callers pass one they have checked
// or taken from the link itself.
pushTarget targetFor(const config::ProjectConfig& link, const std::string& alias, const std::optional<git::Head>& head,
                     Found found) {
  return pushTarget{alias, link.Sites.at(alias), head, found == Found::ByBranchMapping};
}

}  // namespace

std::optional<git::Head> currentHeadOrNil(const std::string& dir) { return git::CurrentHead(dir); }

core::Result<pushTarget> resolvePushTarget(Context& ctx, config::ProjectConfig& link, const config::Credentials* creds,
                                           const std::optional<git::Head>& head, const std::string& siteAlias,
                                           bool yes) {
  if (!siteAlias.empty()) {
    if (!link.Sites.contains(siteAlias)) {
      printSiteNotFound(ctx, siteAlias, link);
      return core::fail(errPushCancelled());
    }
    return targetFor(link, siteAlias, head, Found::Otherwise);
  }

  const bool onBranch = head && !head->Branch.empty();
  if (onBranch) {
    const std::vector<std::string> matches = config::SitesForBranch(&link, head->Branch);
    if (matches.size() == 1) {
      if (ctx.global.verbose) {
        ctx.io.print(Colour::Cyan, "Matched git branch '%s' to site '%s'", head->Branch, matches.front());
      }
      return targetFor(link, matches.front(), head, Found::ByBranchMapping);
    }
    if (matches.size() > 1) {
      if (yes) {
        return core::fail(core::format("branch '%s' maps to multiple sites (%s); use --site", head->Branch,
                                       core::join(matches, ", ")));
      }
      auto chosen =
          promptSelectSite(ctx, link, matches, core::format("Branch '%s' matches multiple sites", head->Branch));
      if (!chosen) return core::fail(errPushCancelled());
      return targetFor(link, *chosen, head, Found::Otherwise);
    }
    if (link.Sites.size() > 1 && !ctx.global.quiet) {
      ctx.io.print(Colour::Yellow, "No site is mapped to git branch '%s'.", head->Branch);
    }
  }

  if (auto only = config::OnlySiteAlias(&link)) return targetFor(link, *only, head, Found::Otherwise);
  if (yes) return core::fail("multiple sites configured; use --site or map deploy_branch in .tovrel.json");

  auto chosen = promptSelectSite(ctx, link, {}, "Select site to deploy");
  if (!chosen) return core::fail(errPushCancelled());
  pushTarget target = targetFor(link, *chosen, head, Found::Otherwise);
  if (onBranch) {
    offerSaveDeployBranchMapping(ctx, link, creds, *chosen, head->Branch);
    // A mapping saved by the offer belongs to the target from now on.
    target.Site = link.Sites.at(*chosen);
  }
  return target;
}

std::optional<std::string> promptSelectSite(Context& ctx, const config::ProjectConfig& link,
                                            const std::vector<std::string>& candidates, const std::string& title) {
  const std::string rule = core::repeat("-", 60);
  ctx.io.write("\n");
  ctx.io.write(title + ":\n");
  ctx.io.write(rule + "\n");

  std::vector<std::string> offered;
  // The menu follows the sorted aliases, not the order of the candidates, so numbers do not depend
  // on how the matches were found.
  for (const std::string& alias : config::SortedSiteAliases(&link)) {
    if (candidates.empty() || std::find(candidates.begin(), candidates.end(), alias) != candidates.end()) {
      offered.push_back(alias);
    }
  }
  if (offered.empty()) {
    ctx.io.print(Colour::Red, "No sites available to select.");
    return std::nullopt;
  }
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const std::string& alias = offered[i];
    const config::SiteConfig& site = link.Sites.at(alias);
    ctx.io.writef("%s%d) %s — %s [branch: %s]\n", alias == link.Default ? "* " : "  ", i + 1, site.DisplayName(alias),
                  site.Domain, site.DeployBranch.empty() ? "(any branch)" : site.DeployBranch);
  }
  ctx.io.write(rule + "\n");
  ctx.io.write("\n");
  ctx.io.write("Select site number: ");

  // Without an input stream the answer is empty and ends as an invalid selection, just like a
  // blank line.
  const std::string answer = ctx.io.in ? core::trim(core::readLine(*ctx.io.in)) : std::string();
  long long number = 0;
  if (!core::parseInt(answer, number) || number < 1 || number > static_cast<long long>(offered.size())) {
    ctx.io.print(Colour::Red, "Invalid selection.");
    return std::nullopt;
  }
  // The menu counts from 1: answer 1 picks offered[0], and with three sites 3 is the highest
  // accepted. The range check above keeps this index valid.
  return offered[static_cast<std::size_t>(number - 1)];
}

// The first source with a name wins: option, stored mapping, checked-out branch, then the
// service's record. With mapping main and HEAD on feature the result is main. An empty result
// means that no source knew a branch, and info may be null.
std::string resolveDeployBranch(const pushTarget& target, const std::string& branchOption, const api::SiteInfo* info) {
  if (!branchOption.empty()) return core::trim(branchOption);
  if (std::string mapped = core::trim(target.Site.DeployBranch); !mapped.empty()) return mapped;
  if (target.Head && !target.Head->Branch.empty()) return target.Head->Branch;
  if (info) return core::trim(info->DeployBranch);
  return "";
}

void offerSaveDeployBranchMapping(Context& ctx, config::ProjectConfig& link, const config::Credentials* creds,
                                  const std::string& alias, const std::string& branchGiven) {
  std::string branch = core::trim(branchGiven);
  auto found = link.Sites.find(alias);
  if (found == link.Sites.end() || !core::trim(found->second.DeployBranch).empty()) return;

  if (branch.empty() && creds) {
    if (auto client = newAPIClientForSite(ctx, *creds, found->second)) {
      if (auto info = client->GetSiteInfo(found->second.ID)) branch = core::trim(info->DeployBranch);
    }
  }
  if (branch.empty()) return;
  if (std::string owner = config::SiteAliasForBranch(&link, branch); !owner.empty() && owner != alias) return;

  if (!readYesNo(ctx.io, ctx.io.formatSafe("Save branch '%s' for site '%s' in .tovrel.json? [Y/n]: ", branch, alias),
                 DefaultAnswer::Yes)) {
    return;
  }
  found->second.DeployBranch = branch;
  if (auto saved = saveProjectLink(ctx, link); !saved) {
    ctx.io.print(Colour::Red, "Failed to save .tovrel.json: %s", saved.error().text());
    return;
  }
  ctx.io.print(Colour::Green, "✓ Saved deploy_branch for %s", alias);
  ctx.io.write("\n");
}

}  // namespace tovrel::cmd
