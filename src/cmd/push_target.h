#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "cmd/context.h"
#include "config/config.h"
#include "config/project.h"
#include "core/error.h"
#include "git/git.h"

// Choosing the linked site a push (or a status preview) is aimed at.
namespace tovrel::cmd {

// The site a push goes to, as resolvePushTarget found it.
struct pushTarget {
  std::string Alias;              // key of the link's site table
  config::SiteConfig Site;        // a copy of the linked site at resolution time
  std::optional<git::Head> Head;  // none outside a git work tree or when git fails
  bool AutoResolved = false;      // chosen by the branch mapping, one site matching
};

// Picks the target for the project whose HEAD is `head` (none outside a
// work tree or before the first commit), in this order: `siteAlias` (the --site value; exact
// match), the site mapped to the current git branch, the only linked site, a
// numbered menu (with `yes`, the --yes value: an error instead). A site picked from the menu while a
// branch is checked out may be offered as that branch's mapping, which can
// save the link; `creds` (may be null) is only used by that offer.
//
// Fails with errPushCancelled after printing why (unknown --site, invalid or
// impossible menu choice), or with an error whose text the caller prints
// (ambiguity under --yes).
core::Result<pushTarget> resolvePushTarget(Context& ctx, config::ProjectConfig& link, const config::Credentials* creds,
                                           const std::optional<git::Head>& head, const std::string& siteAlias,
                                           bool yes);

// Prints a numbered menu of the candidates (all linked sites when
// `candidates` is empty), in alias order, and reads a number. Returns the
// chosen alias, or nothing after printing why (no site to offer, an answer
// that is not one of the numbers). There is no second try.
std::optional<std::string> promptSelectSite(Context& ctx, const config::ProjectConfig& link,
                                            const std::vector<std::string>& candidates, const std::string& title);

// The branch and commit of HEAD in `dir`, or none.
std::optional<git::Head> currentHeadOrNil(const std::string& dir);

// The branch a deployment is made from: `branchOption`, the --branch value
// (trimmed, so blanks give none), else the site's mapped branch, else the
// checked-out branch, else the branch the service records for the site
// (`info` may be null). May be empty.
std::string resolveDeployBranch(const pushTarget& target, const std::string& branchOption, const api::SiteInfo* info);

// Asks whether to remember `branch` as the deploy branch of `alias`, and saves
// the link on yes. Says nothing and asks nothing when the site already has a
// branch, when the branch belongs to another site, or when no branch is
// known (a blank branch is looked up on the service when `creds` is given).
// A failed save is printed; the change then lives only in memory.
void offerSaveDeployBranchMapping(Context& ctx, config::ProjectConfig& link, const config::Credentials* creds,
                                  const std::string& alias, const std::string& branch);

}  // namespace tovrel::cmd
