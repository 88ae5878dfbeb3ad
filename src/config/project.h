#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"

// The project link ".tovrel.json" in a project directory and the rules that
// read it. The rules are pure functions; an absent link (nullptr) gives
// their empty result.
namespace tovrel::config {

struct SiteConfig {
  std::string ID;             // "site_id"
  std::string Domain;         // "domain"
  std::string DeployBranch;   // "deploy_branch", left out when empty
  std::string Label;          // "label", left out when empty
  std::string WorkspaceID;    // "workspace_id", left out when empty
  std::string WorkspaceName;  // "workspace_name", left out when empty

  // The label trimmed when not empty, else the alias unchanged.
  std::string DisplayName(const std::string& alias) const;
};

struct ProjectConfig {
  std::string WorkspaceID;                  // "workspace_id", left out when empty
  std::string Default;                      // "default"
  std::map<std::string, SiteConfig> Sites;  // "sites", keyed by alias (byte order)
};

inline constexpr const char* kProjectConfigFile = ".tovrel.json";
inline constexpr const char* kProjectConfigBackupFile = ".tovrel.json.bak";

// Reads ".tovrel.json" in `projectDir` (empty: the current directory; no
// search upwards). A missing file fails with an error that isNotFound()
// recognises; text that is not a JSON object, or a value of the wrong type,
// fails with no record. Errors name the file by its own name
// ("open .tovrel.json: ...").
core::Result<ProjectConfig> LoadProjectConfig(const std::string& projectDir);
// Rewrites ".tovrel.json" whole and atomically; an existing file keeps its
// permission bits, a new one gets 0644 (less the umask). A symbolic link named
// ".tovrel.json" is replaced by a regular file; its target is not touched.
core::Status SaveProjectConfig(const std::string& projectDir, const ProjectConfig& link);

enum class BackupOutcome { Copied, NothingToCopy };
// Copies ".tovrel.json" to ".tovrel.json.bak" before a change the user may
// want to undo, replacing an older backup atomically. A regular file is
// copied byte for byte with its permission bits; a symbolic link is copied as
// a link to the same target (its target is not read). NothingToCopy when there
// is no ".tovrel.json", or when it is neither a file nor a link (a directory
// holds nothing of a link). Fails, leaving any older backup as it was, when
// the file cannot be read or the backup cannot be written.
core::Result<BackupOutcome> BackupProjectConfig(const std::string& projectDir);

// The exact bytes SaveProjectConfig writes: two-space indentation, keys in
// field order, empty optional keys left out, aliases in byte order, no final
// line break.
std::string EncodeProjectConfig(const ProjectConfig& link);
// Keys match fields without regard to letter case (an exact match wins),
// unknown keys are ignored, null leaves a field empty.
core::Result<ProjectConfig> DecodeProjectConfig(const std::string& bytes);

std::vector<std::string> SitesForBranch(const ProjectConfig* link, const std::string& branch);
std::optional<std::string> OnlySiteAlias(const ProjectConfig* link);
std::vector<std::string> SortedSiteAliases(const ProjectConfig* link);
std::vector<std::string> SitesMissingDeployBranch(const ProjectConfig* link);
std::string SiteAliasForBranch(const ProjectConfig* link, const std::string& branch);
struct PruneResult {
  std::vector<std::string> removed;
  bool changed = false;
};
PruneResult PruneStaleSites(ProjectConfig* link, const std::set<std::string>& remoteIDs);
bool IsProductionBranch(const std::string& branch);

// Trimmed, Unicode simple case folded equality of two branch names.
bool branchesMatch(const std::string& a, const std::string& b);

}  // namespace tovrel::config
