#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "cmd/catalog.h"
#include "cmd/context.h"
#include "cmd/deploy_plan.h"
#include "config/config.h"
#include "config/project.h"

// The --json form of a command's result: standard output carries exactly one
// JSON document and nothing else, so a script can hand it to a parser.
namespace tovrel::cmd {

// While it lives with `enabled`, everything the command prints for people
// (its notices, questions, and the red line of a failure) goes to standard
// error without colour; only emit() writes to standard output. Disabled, it
// changes nothing.
class JSONOutput {
 public:
  JSONOutput(Context& ctx, bool enabled);
  ~JSONOutput();
  JSONOutput(const JSONOutput&) = delete;
  JSONOutput& operator=(const JSONOutput&) = delete;

  bool enabled() const { return enabled_; }

  // Writes a document of the functions below and a line break on standard
  // output.
  void emit(const std::string& document) const;

 private:
  Context& ctx_;
  bool enabled_;
  std::ostream* out_;
  bool outRedraws_;
  bool colour_;
};

// The documents, encoded. Keys are lower snake case and stable (README.md
// lists them); values the service sent are passed through, an empty one is
// null, an empty list []. None carries a token.

// Whether `whoami` asked the service about the token (--check), which then
// accepted it.
enum class TokenChecked { No, Accepted };
std::string whoamiDocument(const std::string& profile, const config::Credentials& creds, bool tokenFromEnvironment,
                           TokenChecked checked = TokenChecked::No);

// `profiles`: every readable profile, by name, in listing order.
std::string profilesDocument(const std::string& activeProfile,
                             const std::vector<std::pair<std::string, config::Credentials>>& profiles);

// `activeID`: the resolved workspace, empty for the personal fallback.
std::string workspaceListDocument(const std::vector<api::Workspace>& list, const std::string& activeID);

// `selector` as the user gave it (empty or a personal keyword: not pinned);
// `scopeID` the workspace the requests are scoped to.
std::string workspaceCurrentDocument(const std::string& profile, const std::string& selector,
                                     const std::string& scopeID, const std::optional<api::Workspace>& resolved);

std::string sitesDocument(const std::vector<catalogEntry>& rows);

std::string deploymentsDocument(const std::string& alias, const api::DeploymentsListResponse& list);

// `branch`: the checked-out branch, empty outside a git work tree.
std::string linkDocument(const config::ProjectConfig& link, const std::string& branch);

// Whether a push would go ahead without a question (deployPlan::canSilentDeploy).
enum class Readiness { Ready, NeedsReview };
std::string statusDocument(const deployPlan& plan, Readiness readiness,
                           const std::vector<std::string>& sitesMissingBranch);

// How a push ended, for its --json result.
struct PushResult {
  std::string siteAlias;
  std::string siteID;
  std::string siteName;
  std::string branch;
  std::string commit;
  std::string deploymentID;  // empty when none started
  std::string status;        // "finished", "failed", "timed_out", "cancelled", "dry_run", "not_started", "started"
  std::string finishedAt;
};
std::string pushDocument(const PushResult& result);

}  // namespace tovrel::cmd
