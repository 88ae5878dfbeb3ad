#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/project.h"
#include "core/clock.h"
#include "core/environment.h"
#include "core/error.h"
#include "core/io.h"

namespace tovrel::cmd {

// Values of the options shared by every command.
struct GlobalOptions {
  std::string apiURL;  // --api-url (hidden)
  // --stall-timeout (hidden): how long an exchange with the service may go
  // without a byte moving before it fails; zero keeps the client's own
  // limit. Lets tests of the built program see a stall end without waiting
  // minutes.
  std::chrono::nanoseconds stallTimeout{0};
  std::string profile;    // --profile
  bool verbose = false;   // --verbose
  bool quiet = false;     // --quiet
  std::string workspace;  // --workspace
};

// What a handler receives: the streams, the global options, the clock and
// the environment it reads, and the whole process argument list (program
// path first). A command's own options live in a record of its own, filled
// by its registration and handed to its handler.
struct Context {
  core::IO io;
  GlobalOptions global;
  core::Clock clock;
  core::Environment env;
  std::vector<std::string> argv;
  // The project directory: where the link lives and git and packing run.
  // Empty means the current directory.
  std::string projectDir;
  // The project link as this command read it (projectLink), so the file is
  // read once however many steps need it.
  mutable std::optional<core::Result<config::ProjectConfig>> linkRead;
};

// The project link of ctx.projectDir, read from disk at most once per
// command: later calls return the same record (or the same failure).
const core::Result<config::ProjectConfig>& projectLink(const Context& ctx);

// Saves `link` (config::SaveProjectConfig) and makes it the record
// projectLink returns from now on.
core::Status saveProjectLink(const Context& ctx, const config::ProjectConfig& link);

// Shared error values, compared by identity through any wrapping.
const core::Error& errPushCancelled();             // "push cancelled"
const core::Error& errNoSitesConfigured();         // "no sites configured"
const core::Error& errBranchMappingsIncomplete();  // "branch mappings incomplete — run: tovrel link sync"

// A command that failed after telling the user why returns this: the run
// ends with exit status 1 and the shell prints nothing more. As an error it
// travels through TOVREL_TRY like any other.
std::unexpected<core::Error> alreadyReported();

// Prints the failure in red, the usual way a command reports it, and returns
// alreadyReported().
template <class... A>
std::unexpected<core::Error> reportFailure(const Context& ctx, std::string_view fmt, const A&... args) {
  ctx.io.print(core::Colour::Red, fmt, args...);
  return alreadyReported();
}

// The active profile: --profile, else TOVREL_PROFILE, else "default".
std::string resolveProfile(const Context& ctx);

// The API base URL of this run: --api-url, else TOVREL_API_URL (trimmed; an
// http or https URL, else "invalid TOVREL_API_URL: %w"), else the global
// setting, else the default API base URL. A settings file that is there but cannot be read or
// parsed fails ("cannot read the settings file <path>: <reason>"): falling
// back to the default address would send the profile's token elsewhere.
core::Result<std::string> resolveBaseURL(const Context& ctx);

// Plain line when --verbose is on; a line break is always appended.
void logVerboseText(const Context& ctx, const std::string& text);
template <class... A>
void logVerbose(const Context& ctx, std::string_view fmt, const A&... args) {
  if (!ctx.global.verbose) return;
  logVerboseText(ctx, sizeof...(A) == 0 ? std::string(fmt) : ctx.io.formatSafe(fmt, args...));
}

// Cyan line unless --quiet is on.
template <class... A>
void logNotice(const Context& ctx, std::string_view fmt, const A&... args) {
  if (ctx.global.quiet) return;
  ctx.io.print(core::Colour::Cyan, fmt, args...);
}

// Green line; does not look at --quiet.
template <class... A>
void logSuccess(const Context& ctx, std::string_view fmt, const A&... args) {
  ctx.io.print(core::Colour::Green, fmt, args...);
}

}  // namespace tovrel::cmd
