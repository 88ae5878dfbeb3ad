#include "config/project.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "config/codec.h"
#include "config/config.h"
#include "core/file.h"
#include "core/text.h"

namespace tovrel::config {
namespace {

constexpr unsigned kNewLinkMode = 0644;

// `name` in `projectDir` (empty: the current directory).
std::string inProject(const std::string& projectDir, const std::string& name) {
  return projectDir.empty() ? name : core::joinPath(projectDir, name);
}

// Errors about the link's files name them as the user knows them, by their
// own name in the project ("open .tovrel.json: ..."), wherever the project
// lies; the error number stays with them.
core::Error namedAsTheFile(const core::Error& error) {
  const std::string& text = error.text();
  for (const char* name : {kProjectConfigFile}) {
    auto at = text.find(std::string("/") + name + ":");
    if (at == std::string::npos) at = text.find(std::string(1, core::kPathSeparator) + name + ":");
    if (at == std::string::npos) continue;
    const auto opStart = text.find(' ');
    if (opStart == std::string::npos || opStart > at) continue;
    return core::Error::chain(text.substr(0, opStart + 1) + text.substr(at + 1), error);
  }
  return error;
}
template <class T>
core::Result<T> namedAsTheFile(core::Result<T> result) {
  if (result) return result;
  return std::unexpected(namedAsTheFile(result.error()));
}
core::Status namedAsTheFile(core::Status status) {
  if (status) return status;
  return std::unexpected(namedAsTheFile(status.error()));
}

// The backup's replacement is made under a fresh name beside it and renamed
// over it: a reader sees the old backup or the new one, and an older backup
// that is itself a link is replaced, never written through.
class StagedBackup {
 public:
  explicit StagedBackup(std::string projectDir) : projectDir_(std::move(projectDir)) {}
  ~StagedBackup() {
    if (!path_.empty()) (void)core::removeFile(path_);
  }

  // Reserves the fresh name (as an empty file only this process knows of).
  core::Status reserve() {
    auto made = core::makeTempFile(projectDir_.empty() ? "." : projectDir_,
                                   std::string(".") + kProjectConfigBackupFile + ".tmp-");
    if (!made) return std::unexpected(core::pathError("open", kProjectConfigBackupFile, errno));
    path_ = projectDir_.empty() ? core::baseName(*made) : std::move(*made);
    return {};
  }

  core::Status holdBytes(const std::string& bytes, unsigned mode) { return core::writeFileAtomic(path_, bytes, mode); }

  core::Status holdLinkTo(const std::string& target) {
    if (!core::removeFile(path_) || !core::makeSymlink(target, path_)) {
      return std::unexpected(core::pathError("symlink", kProjectConfigBackupFile, errno));
    }
    return {};
  }

  core::Status replaceBackup() {
    if (!core::renameFile(path_, inProject(projectDir_, kProjectConfigBackupFile))) {
      return std::unexpected(core::pathError("rename", kProjectConfigBackupFile, errno));
    }
    path_.clear();
    return {};
  }

 private:
  std::string projectDir_;
  std::string path_;
};

}  // namespace

std::string SiteConfig::DisplayName(const std::string& alias) const {
  std::string label = core::trim(Label);
  return label.empty() ? alias : label;
}

std::string EncodeProjectConfig(const ProjectConfig& link) { return codec::encodeProjectLink(link); }

core::Result<ProjectConfig> DecodeProjectConfig(const std::string& bytes) { return codec::decodeProjectLink(bytes); }

core::Result<ProjectConfig> LoadProjectConfig(const std::string& projectDir) {
  TOVREL_TRY_ASSIGN(std::string bytes, namedAsTheFile(core::readFile(inProject(projectDir, kProjectConfigFile))));
  return DecodeProjectConfig(bytes);
}

core::Status SaveProjectConfig(const std::string& projectDir, const ProjectConfig& link) {
  const std::string path = inProject(projectDir, kProjectConfigFile);
  // A rewrite keeps whatever permissions the user gave the file; a new file
  // is created as any other would be, under the umask. A symbolic link in the
  // file's place is replaced, not followed, so its target's bits (a
  // credential file's 0600, say) are none of this file's business.
  unsigned mode = kNewLinkMode & ~core::currentUmask();
  if (auto st = core::fileInfo(path, core::Links::Refuse); st && st->kind == core::FileKind::File) {
    mode = core::modeToKeep(path, st->mode);
  }
  return namedAsTheFile(core::writeFileAtomic(path, EncodeProjectConfig(link), mode));
}

core::Result<BackupOutcome> BackupProjectConfig(const std::string& projectDir) {
  const std::string path = inProject(projectDir, kProjectConfigFile);
  const auto st = core::fileInfo(path, core::Links::Refuse);
  if (!st) {
    if (errno == ENOENT) return BackupOutcome::NothingToCopy;
    return std::unexpected(core::pathError("lstat", kProjectConfigFile, errno));
  }
  if (st->kind != core::FileKind::Link && st->kind != core::FileKind::File) return BackupOutcome::NothingToCopy;

  StagedBackup staged(projectDir);
  TOVREL_TRY(staged.reserve());
  if (st->kind == core::FileKind::Link) {
    TOVREL_TRY_ASSIGN(std::string target, namedAsTheFile(core::readLink(path)));
    TOVREL_TRY(staged.holdLinkTo(target));
  } else {
    TOVREL_TRY_ASSIGN(std::string bytes, namedAsTheFile(core::readFile(path)));
    TOVREL_TRY(staged.holdBytes(bytes, core::modeToKeep(path, st->mode)));
  }
  TOVREL_TRY(staged.replaceBackup());
  return BackupOutcome::Copied;
}

bool branchesMatch(const std::string& a, const std::string& b) { return core::equalFold(core::trim(a), core::trim(b)); }

std::vector<std::string> SitesForBranch(const ProjectConfig* link, const std::string& branch) {
  std::vector<std::string> aliases;
  if (link == nullptr || core::trim(branch).empty()) return aliases;
  for (const auto& [alias, site] : link->Sites) {
    if (branchesMatch(site.DeployBranch, branch)) aliases.push_back(alias);
  }
  return aliases;
}

std::optional<std::string> OnlySiteAlias(const ProjectConfig* link) {
  if (link == nullptr || link->Sites.size() != 1) return std::nullopt;
  return link->Sites.begin()->first;
}

std::vector<std::string> SortedSiteAliases(const ProjectConfig* link) {
  std::vector<std::string> aliases;
  if (link == nullptr) return aliases;
  // The table is ordered by byte-wise comparison of its keys already.
  for (const auto& entry : link->Sites) aliases.push_back(entry.first);
  return aliases;
}

std::vector<std::string> SitesMissingDeployBranch(const ProjectConfig* link) {
  std::vector<std::string> aliases;
  for (const std::string& alias : SortedSiteAliases(link)) {
    if (core::trim(link->Sites.at(alias).DeployBranch).empty()) aliases.push_back(alias);
  }
  return aliases;
}

std::string SiteAliasForBranch(const ProjectConfig* link, const std::string& branch) {
  if (link == nullptr || core::trim(branch).empty()) return "";
  for (const std::string& alias : SortedSiteAliases(link)) {
    if (branchesMatch(link->Sites.at(alias).DeployBranch, branch)) return alias;
  }
  return "";
}

PruneResult PruneStaleSites(ProjectConfig* link, const std::set<std::string>& remoteIDs) {
  PruneResult result;
  if (link == nullptr || link->Sites.empty()) return result;
  for (auto it = link->Sites.begin(); it != link->Sites.end();) {
    if (remoteIDs.contains(it->second.ID)) {
      ++it;
      continue;
    }
    result.removed.push_back(it->first);
    it = link->Sites.erase(it);
  }
  if (result.removed.empty()) return result;
  std::sort(result.removed.begin(), result.removed.end());
  if (!link->Default.empty() && !link->Sites.contains(link->Default)) {
    link->Default = link->Sites.empty() ? std::string() : link->Sites.begin()->first;
  }
  result.changed = true;
  return result;
}

bool IsProductionBranch(const std::string& branch) {
  static const std::array<std::string_view, 4> kProduction = {"main", "master", "prod", "production"};
  std::string name = core::toLower(core::trim(branch));
  return std::find(kProduction.begin(), kProduction.end(), name) != kProduction.end();
}

}  // namespace tovrel::config
