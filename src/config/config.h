#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/error.h"

// Per-user state in the configuration directory ".tovrel" under the home
// directory: one credential file per profile and the global settings file.
// Nothing here prints or talks to the service. The home directory and
// TOVREL_TOKEN are read from the environment a command is given (`env`),
// never from the process behind its back.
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

// The configuration directory: <home>/.tovrel. Fails with errNoHome() ("$HOME
// is not defined") when the environment names no home directory; so does
// everything below.
core::Result<std::string> TovrelDir(const core::Environment& env);
const core::Error& errNoHome();
// profiles/<profile>.json in the configuration directory. The name becomes a
// file name unchanged, so one holding "/", "\\" or a NUL byte, or equal to "."
// or "..", fails with "invalid profile name %q" before any file is touched.
core::Result<std::string> ProfilePath(const core::Environment& env, const std::string& profile);
core::Result<std::string> GlobalConfigPath(const core::Environment& env);

// Errors are returned as they come, without added context: a file error
// reads "open <path>: <reason>", a malformed file gives the parser's message.
// Files are written whole with bits 0600, in directories created with 0700.

// A missing file is an empty record, not an error.
core::Result<GlobalConfig> LoadGlobalConfig(const core::Environment& env);
core::Status SaveGlobalConfig(const core::Environment& env, const GlobalConfig& settings);
// Sets the API URL (an empty one included) in the loaded settings and saves
// them; fails when the existing settings file cannot be read or parsed.
core::Status SaveGlobalAPIURL(const core::Environment& env, const std::string& url);
// Removes the settings file; a missing file is success.
core::Status ClearGlobalAPIURL(const core::Environment& env);

// A missing file is an error that isNotFound() recognises; so is deleting a
// profile that does not exist.
core::Result<Credentials> LoadCredentials(const core::Environment& env, const std::string& profile);
core::Status SaveCredentials(const core::Environment& env, const std::string& profile, const Credentials& creds);

// The token of the environment variable TOVREL_TOKEN, trimmed; nothing when
// the variable is unset or blank. It is never written to any file.
std::optional<std::string> EnvironmentToken(const core::Environment& env);
// The credentials a command works with. Without TOVREL_TOKEN, the profile's
// (LoadCredentials). With it, the variable's token in place of the stored
// one: the profile file, when there is one, still gives e-mail, name and
// workspace; with no profile file (or no home directory) the record holds
// the token alone. A profile file that is there but cannot be read or parsed
// still fails, so a pinned workspace is never silently dropped.
core::Result<Credentials> LoadSessionCredentials(const core::Environment& env, const std::string& profile);
// Whether a failed LoadCredentials found no profile file to read (or no
// home directory to look in), as opposed to a file it could not read.
bool IsMissingProfile(const core::Error& loadError);
core::Status DeleteCredentials(const core::Environment& env, const std::string& profile);
// The names of the "*.json" files in the profiles directory (exact, case-
// sensitive extension; directories skipped; files not opened), in the byte
// order of the file names. No profiles directory is an empty list.
core::Result<std::vector<std::string>> ListProfiles(const core::Environment& env);
// Load, change and save an existing profile (its load error is returned).
// The workspace values are stored trimmed.
core::Status SetProfileWorkspace(const core::Environment& env, const std::string& profile,
                                 const std::string& workspaceID, const std::string& workspaceName,
                                 const std::string& workspaceSlug);
core::Status ClearProfileWorkspace(const core::Environment& env, const std::string& profile);

// True when the error (or one it wraps) is the file-not-found error of a load or delete.
bool isNotFound(const core::Error& err);

}  // namespace tovrel::config
