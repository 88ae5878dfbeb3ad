#pragma once

#include <string>
#include <vector>

#include "core/error.h"

// Per-user state in the configuration directory ".tovrel" under the home
// directory: one credential file per profile and the global settings file.
// Nothing here prints or talks to the service.
namespace tovrel::config {

// One credential profile. The three workspace keys are left out of the file
// when empty.
struct Credentials {
  std::string Token;          // "token"
  std::string Email;          // "email"
  std::string Name;           // "name"
  std::string WorkspaceID;    // "workspace_id"
  std::string WorkspaceName;  // "workspace_name"
  std::string WorkspaceSlug;  // "workspace_slug"
};

// The global settings; the key is left out when empty.
struct GlobalConfig {
  std::string APIURL;  // "api_url"
};

// The configuration directory: $HOME/.tovrel. Fails when HOME is unset or empty.
core::Result<std::string> TovrelDir();
core::Result<std::string> ProfilePath(const std::string& profile);
core::Result<std::string> GlobalConfigPath();

// A missing file is an empty record, not an error.
core::Result<GlobalConfig> LoadGlobalConfig();
core::Status SaveGlobalConfig(const GlobalConfig& settings);
core::Status SaveGlobalAPIURL(const std::string& url);
// Removes the settings file; a missing file is success.
core::Status ClearGlobalAPIURL();

// A missing file is an error that isNotFound() recognises.
core::Result<Credentials> LoadCredentials(const std::string& profile);
core::Status SaveCredentials(const std::string& profile, const Credentials& creds);
core::Status DeleteCredentials(const std::string& profile);
core::Result<std::vector<std::string>> ListProfiles();
core::Status SetProfileWorkspace(const std::string& profile, const std::string& workspaceID,
                                 const std::string& workspaceName, const std::string& workspaceSlug);
core::Status ClearProfileWorkspace(const std::string& profile);

// True when the error (or one it wraps) is the file-not-found error of a load or delete.
bool isNotFound(const core::Error& err);

// Writes `bytes` to `path` atomically: a temporary file in the same directory
// with the final permission bits, flushed, then renamed over the target.
core::Status writeFileAtomic(const std::string& path, const std::string& bytes, unsigned mode);

}  // namespace tovrel::config
