#pragma once

#include <string>
#include <string_view>

// What a project's ".git" holds that must not be published with it. The
// whole repository goes into the upload (the service merges with it), but a
// checkout's configuration often carries the credentials it was cloned or
// fetched with: a token in a remote's URL, an "Authorization" header that CI
// systems write, a credential helper's settings.
namespace tovrel::archive {

// Whether the entry `name` (a path of the archive, "/" separators) is one of
// the repository files that may hold credentials: the configuration of the
// repository, of its submodules and of its linked worktrees, and
// FETCH_HEAD (which names the URLs fetched from), of the project's ".git"
// and of any repository nested in the project.
bool mayHoldGitCredentials(std::string_view name);

// `text` (a git configuration file) without credentials: every
// "extraheader" key and every "credential" section dropped, and the user
// information ("user:password@", "token@") taken out of every URL, in values
// and section names alike. Every other byte stays as it is.
std::string gitConfigWithoutCredentials(std::string_view text);

// `text` with the user information taken out of every URL in it
// ("https://alice:secret@host/x" -> "https://host/x").
std::string withoutURLCredentials(std::string_view text);

}  // namespace tovrel::archive
