#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/environment.h"
#include "core/error.h"
#include "core/io.h"
#include "update/settings.h"
#include "update/version.h"

// The self-update: finding the newest release, offering it before a command,
// and installing it. This is what the command shell uses; the pieces live in
// check.h, download.h, extract.h and install.h.
namespace tovrel::update {

// How this process ends once an update has started the program again. The
// update never ends the process itself: it hands this up to the entry point.
struct ProcessEnd {
  int exitStatus = 0;
};

// The automatic check before a command. Does nothing (asks nothing of the
// network, prints nothing) for a development build, when TOVREL_SKIP_UPDATE
// is exactly "1" in `env`, when standard input is not a terminal or when CI
// is set and not empty (nobody could answer). Otherwise looks for a
// newer release within kCheckTimeout on `clock` (every failure there is
// silent), and when there is one (and no package manager installed this
// program), says so and asks on `io` whether to update now. An accepted
// update that succeeds restarts the program with `argv` and returns how this
// process ends (the command does not run); a failed one is reported and,
// like every other case, returns nothing: the command goes on.
std::optional<ProcessEnd> MaybePromptAndUpdate(const core::IO& io, const core::Clock& clock,
                                               const core::Environment& env, const std::string& version,
                                               const std::vector<std::string>& argv);

// The self-update command's work: finds the newest release and, when it is
// newer than `version`, installs it and restarts the program with
// `programPath` "--version" (returning how this process ends; nothing when
// it is already up to date), all within kUpdateTimeout on
// `clock`. Fails for a development build, for a program a package manager
// installed (the error carries the PackageManaged record and names the
// command that updates it), with "could not check for updates: %w" or with
// "update failed: %w".
core::Result<std::optional<ProcessEnd>> SelfUpdate(const core::IO& io, const core::Clock& clock,
                                                   const core::Environment& env, const std::string& version,
                                                   const std::string& programPath);

}  // namespace tovrel::update
