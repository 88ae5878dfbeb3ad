// The project link ".tovrel.json" as a user might have edited it: decoding,
// the branch rules on what was decoded, and the encoder's round trip.

#include <set>

#include "config/project.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

namespace {

bool sameLink(const config::ProjectConfig& a, const config::ProjectConfig& b) {
  if (a.WorkspaceID != b.WorkspaceID || a.Default != b.Default || a.Sites.size() != b.Sites.size()) return false;
  for (auto ia = a.Sites.begin(), ib = b.Sites.begin(); ia != a.Sites.end(); ++ia, ++ib) {
    const config::SiteConfig& x = ia->second;
    const config::SiteConfig& y = ib->second;
    if (ia->first != ib->first || x.ID != y.ID || x.Domain != y.Domain || x.DeployBranch != y.DeployBranch ||
        x.Label != y.Label || x.WorkspaceID != y.WorkspaceID || x.WorkspaceName != y.WorkspaceName) {
      return false;
    }
  }
  return true;
}

// Branches tried against the link: fixed names and those of the first few
// sites (each rule is linear in the sites; trying every site's branch would
// make the target quadratic in a long link).
constexpr std::size_t kSitesWhoseBranchesAreTried = 8;

void checkBranchRules(const config::ProjectConfig& link) {
  std::vector<std::string> branches = {"main", "master", "production", "", " "};
  for (const auto& [alias, site] : link.Sites) {
    site.DisplayName(alias);
    if (branches.size() >= 5 + 2 * kSitesWhoseBranchesAreTried) continue;
    branches.push_back(site.DeployBranch);
    branches.push_back(" " + site.DeployBranch + "\n");
  }
  for (const std::string& branch : branches) {
    auto sites = config::SitesForBranch(&link, branch);
    std::string first = config::SiteAliasForBranch(&link, branch);
    check(first == (sites.empty() ? std::string() : sites.front()), "SiteAliasForBranch disagrees with SitesForBranch");
    config::IsProductionBranch(branch);
  }
  config::OnlySiteAlias(&link);
  config::SitesMissingDeployBranch(&link);

  // Prune away every other site, as a sync with the service would.
  config::ProjectConfig pruned = link;
  std::set<std::string> remoteIDs;
  bool keep = true;
  for (const auto& [alias, site] : link.Sites) {
    if (keep) remoteIDs.insert(site.ID);
    keep = !keep;
  }
  auto result = config::PruneStaleSites(&pruned, remoteIDs);
  for (const std::string& alias : result.removed) check(!pruned.Sites.contains(alias), "pruned site kept");
  if (result.changed && !pruned.Default.empty()) {
    check(pruned.Sites.contains(pruned.Default), "default names a pruned site");
  }
}

}  // namespace

void fuzzOne(std::string_view input) {
  auto link = config::DecodeProjectConfig(std::string(input));
  if (!link) return;
  checkBranchRules(*link);
  std::string encoded = config::EncodeProjectConfig(*link);
  auto again = config::DecodeProjectConfig(encoded);
  check(again.has_value(), "encoded project link does not decode");
  check(sameLink(*link, *again), "project link changes in an encode/decode round trip");
  check(config::EncodeProjectConfig(*again) == encoded, "project link encoding is not stable");
}

}  // namespace tovrel::fuzz
