/*
 * Resolves where per-user state lives and moves it between disk and memory. Each path starts from
 * the home directory in the given environment, and profile names are checked before they join a
 * path. Loads read the bytes and hand them to the codec; saves encode and go through one helper
 * that fixes the permissions. The calls that change one setting load the record, alter it and save
 * it again, so the other fields survive. No state is kept between calls except one shared error
 * object, which callers compare against.
 */
#include "config/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "config/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::config {
namespace {

// Owner-only access, since the profile files under these directories hold tokens.
constexpr unsigned kDirMode = 0700;
constexpr unsigned kFileMode = 0600;

// A profile name becomes a file name; anything that could step outside the
// profiles directory, or that the system cannot store, is refused.
core::Status checkProfileName(const std::string& profile) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
  // would end before it and a name with a NUL would pass.
  bool bad = profile == "." || profile == ".." || profile.find_first_of(std::string("/\\\0", 3)) != std::string::npos;
  if (bad) return core::fail(core::format("invalid profile name %q", profile));
  return {};
}

core::Result<std::string> profilesDir(const core::Environment& env) {
  TOVREL_TRY_ASSIGN(std::string dir, TovrelDir(env));
  return core::joinPath(dir, "profiles");
}

// The directories come first because the write needs an existing parent, which a first save on a
// new account doesn't have.
core::Status saveOwnerOnly(const std::string& path, const std::string& bytes) {
  TOVREL_TRY(core::makeDirs(core::parentDir(path), kDirMode));
  return core::writeFileAtomic(path, bytes, kFileMode);
}

}  // namespace

// One object for the whole process, built on first use, so IsMissingProfile can recognise this
// failure by comparing with it.
const core::Error& errNoHome() {
  // Named as the system's own shell writes the variable.
  static const core::Error e(core::kIsWindows ? "%USERPROFILE% is not defined" : "$HOME is not defined");
  return e;
}

core::Result<std::string> TovrelDir(const core::Environment& env) {
  std::optional<std::string> home = env.homeDirectory();
  if (!home) return core::fail(errNoHome());
  // Cleaned once here, so every path built on it reads without "//", "." or
  // ".." however HOME is spelled.
  return core::cleanPath(core::joinPath(*home, ".tovrel"));
}

core::Result<std::string> ProfilePath(const core::Environment& env, const std::string& profile) {
  // Checked before the home lookup, so a bad name is reported as such even without a home
  // directory. "work" gives <home>/.tovrel/profiles/work.json.
  TOVREL_TRY(checkProfileName(profile));
  TOVREL_TRY_ASSIGN(std::string dir, profilesDir(env));
  return core::joinPath(dir, profile + ".json");
}

core::Result<std::string> GlobalConfigPath(const core::Environment& env) {
  TOVREL_TRY_ASSIGN(std::string dir, TovrelDir(env));
  return core::joinPath(dir, "tovrel.json");
}

core::Result<GlobalConfig> LoadGlobalConfig(const core::Environment& env) {
  TOVREL_TRY_ASSIGN(std::string path, GlobalConfigPath(env));
  auto bytes = core::readFile(path);
  if (!bytes) {
    // Only absence yields defaults. A permission or other read error is passed on, which also
    // stops SaveGlobalAPIURL from overwriting settings it couldn't read.
    if (isNotFound(bytes.error())) return GlobalConfig{};
    return std::unexpected(bytes.error());
  }
  return codec::decodeGlobalConfig(*bytes);
}

core::Status SaveGlobalConfig(const core::Environment& env, const GlobalConfig& settings) {
  TOVREL_TRY_ASSIGN(std::string path, GlobalConfigPath(env));
  return saveOwnerOnly(path, codec::encodeGlobalConfig(settings));
}

core::Status SaveGlobalAPIURL(const core::Environment& env, const std::string& url) {
  TOVREL_TRY_ASSIGN(GlobalConfig settings, LoadGlobalConfig(env));
  settings.APIURL = url;
  return SaveGlobalConfig(env, settings);
}

core::Status ClearGlobalAPIURL(const core::Environment& env) {
  TOVREL_TRY_ASSIGN(std::string path, GlobalConfigPath(env));
  auto removed = core::removeFile(path);
  // Deleting the whole file is enough only while the URL is the sole field of GlobalConfig; a
  // second setting would be lost with it.
  if (!removed && !isNotFound(removed.error())) return removed;
  return {};
}

core::Result<Credentials> LoadCredentials(const core::Environment& env, const std::string& profile) {
  TOVREL_TRY_ASSIGN(std::string path, ProfilePath(env, profile));
  TOVREL_TRY_ASSIGN(std::string bytes, core::readFile(path));
  return codec::decodeCredentials(bytes);
}

// The home error is built from text alone and carries no ENOENT, so it needs its own test.
bool IsMissingProfile(const core::Error& loadError) { return isNotFound(loadError) || loadError.is(errNoHome()); }

std::optional<std::string> EnvironmentToken(const core::Environment& env) {
  std::optional<std::string> value = env.find("TOVREL_TOKEN");
  if (!value) return std::nullopt;
  // A secret pasted into a CI setting often carries a line break.
  std::string token = core::trim(*value);
  if (token.empty()) return std::nullopt;
  return token;
}

core::Result<Credentials> LoadSessionCredentials(const core::Environment& env, const std::string& profile) {
  std::optional<std::string> token = EnvironmentToken(env);
  if (!token) return LoadCredentials(env, profile);
  auto stored = LoadCredentials(env, profile);
  if (!stored) {
    if (!IsMissingProfile(stored.error())) return stored;
    // Turns the failed result into one holding an empty record, so the token can be assigned
    // through it below.
    stored = Credentials{};
  }
  // Changes the in-memory copy only. Passing this record to SaveCredentials would write the
  // environment's token into the profile.
  stored->Token = std::move(*token);
  return stored;
}

core::Status SaveCredentials(const core::Environment& env, const std::string& profile, const Credentials& creds) {
  TOVREL_TRY_ASSIGN(std::string path, ProfilePath(env, profile));
  return saveOwnerOnly(path, codec::encodeCredentials(creds));
}

core::Status DeleteCredentials(const core::Environment& env, const std::string& profile) {
  TOVREL_TRY_ASSIGN(std::string path, ProfilePath(env, profile));
  return core::removeFile(path);
}

core::Result<std::vector<std::string>> ListProfiles(const core::Environment& env) {
  TOVREL_TRY_ASSIGN(std::string dir, profilesDir(env));
  auto entries = core::listDirectory(dir);
  if (!entries) {
    if (core::hasErrno(entries.error(), ENOENT)) return std::vector<std::string>{};
    return std::unexpected(entries.error());
  }
  std::vector<std::string> fileNames;
  for (core::DirectoryEntry& entry : *entries) {
    // The entry's own type, not its target's: a link to a directory is not
    // skipped, as a listing would show it.
    if (entry.kind != core::FileKind::Directory) fileNames.push_back(std::move(entry.name));
  }
  // The listing's order is that of the file names; stripping the extension
  // first would order "a.b.json" and "a.json" differently.
  std::sort(fileNames.begin(), fileNames.end());
  std::vector<std::string> names;
  for (const std::string& file : fileNames) {
    // Drops the five characters of ".json". With "a.b.json" and "a.json" the result is "a.b", then
    // "a", because 'b' sorts before 'j' at the third byte.
    if (core::endsWith(file, ".json")) names.push_back(file.substr(0, file.size() - 5));
  }
  return names;
}

core::Status SetProfileWorkspace(const core::Environment& env, const std::string& profile,
                                 const std::string& workspaceID, const std::string& workspaceName,
                                 const std::string& workspaceSlug) {
  // Loads the stored profile, not the session credentials, so a token from TOVREL_TOKEN can't end
  // up in the saved file.
  TOVREL_TRY_ASSIGN(Credentials creds, LoadCredentials(env, profile));
  creds.WorkspaceID = core::trim(workspaceID);
  creds.WorkspaceName = core::trim(workspaceName);
  creds.WorkspaceSlug = core::trim(workspaceSlug);
  return SaveCredentials(env, profile, creds);
}

core::Status ClearProfileWorkspace(const core::Environment& env, const std::string& profile) {
  TOVREL_TRY_ASSIGN(Credentials creds, LoadCredentials(env, profile));
  // The three fields describe one workspace and are cleared together; token, e-mail and name stay.
  creds.WorkspaceID.clear();
  creds.WorkspaceName.clear();
  creds.WorkspaceSlug.clear();
  return SaveCredentials(env, profile, creds);
}

// ENOENT also arises when a parent directory is absent, so a profile counts as missing before the
// profiles directory exists.
bool isNotFound(const core::Error& err) { return core::hasErrno(err, ENOENT); }

}  // namespace tovrel::config
