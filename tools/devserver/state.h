#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/result.h"

// The service's records as kept in the data directory's state file. Field
// names follow the JSON keys of the state file, which match the API's keys
// where a record is also shown by the API.
namespace tovrel::devserver {

struct Account {
  std::string id;
  std::string name;
  std::string email;
  std::string passwordHash;  // see crypto.h; never the password itself
};

struct Member {
  std::string accountId;
  std::string role;  // "owner", "admin", "developer" or "viewer" ("viewer" may not change anything)
};

struct Workspace {
  std::string id;
  std::string name;
  std::string slug;
  std::string type;        // "personal" or "team"
  std::string personalOf;  // account id for a personal workspace, else empty
  std::vector<Member> members;
};

struct ServerRef {
  std::string id;
  std::string name;
  std::string ip;
};

struct Site {
  std::string id;
  std::string domain;
  std::string appType;
  std::string setupType;  // empty until the site was set up (a first upload makes it "upload")
  std::string repoStatus;
  std::string deployBranch;
  bool gitMerge = false;
  std::string workspaceId;
  ServerRef server;
};

struct Token {
  std::string hash;  // sha256Hex of the bearer token
  std::string accountId;
  std::string createdAt;
};

inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kDeploying = "deploying";
inline constexpr std::string_view kFinished = "finished";
inline constexpr std::string_view kFailed = "failed";

struct Deployment {
  std::string id;
  std::string siteId;
  std::string status;
  std::string type;  // "upload" for archives sent by the client
  std::string initiatedBy;
  std::string createdAt;
  std::string startedAt;
  std::string finishedAt;
  std::string output;
  std::string branch;
  std::string commitHash;
  std::int64_t archiveBytes = 0;
  bool firstDeploy = false;
};

struct State {
  std::vector<Account> accounts;
  std::vector<Workspace> workspaces;
  std::vector<Site> sites;
  std::vector<Token> tokens;
  std::vector<Deployment> deployments;  // in the order they were created

  Account* accountById(std::string_view id);
  const Account* accountById(std::string_view id) const;
  // E-mail addresses are compared without regard to letter case.
  const Account* accountByEmail(std::string_view email) const;
  Workspace* workspaceById(std::string_view id);
  const Workspace* workspaceById(std::string_view id) const;
  const Workspace* personalWorkspaceOf(std::string_view accountId) const;
  Site* siteById(std::string_view id);
  const Site* siteById(std::string_view id) const;
  Deployment* deploymentById(std::string_view id);
  const Deployment* deploymentById(std::string_view id) const;
  // The account's role in the workspace, or nullopt when it is not a member.
  std::optional<std::string> roleOf(const Workspace& workspace, std::string_view accountId) const;
  // The workspaces the account belongs to: its personal one first, then the others in stored order.
  std::vector<const Workspace*> workspacesOf(std::string_view accountId) const;
  // The deployment that is running or first in line for the site, if any.
  const Deployment* activeDeployment(std::string_view siteId) const;
};

nlohmann::json toJSON(const State& state);
Result<State> stateFromJSON(const nlohmann::json& json);

// Identifiers become directory names; only these are accepted for them.
bool isSafeId(std::string_view id);

std::string lowerASCII(std::string_view text);
std::string trimmed(std::string_view text);

}  // namespace tovrel::devserver
