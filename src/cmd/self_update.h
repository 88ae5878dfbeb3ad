#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "core/error.h"

namespace tovrel::cmd {

// Handler of `self-update`: installs the newest release at once. A failure
// is printed in red and also returned, so the command shell reports it too;
// a program that a package manager installed is only told how to update
// (in red, exit status 1).
core::Status runSelfUpdate(Context& ctx);

// Whether the automatic update check stays out of this run: for the hidden
// API-URL command, for `self-update` itself, and whenever a help or version
// word ("-h", "-v", "--help", "--version") stands anywhere among the
// arguments after the program path.
bool shouldSkipUpdateCheck(const std::string& commandName, const std::vector<std::string>& argv);

// Where the automatic update check speaks: standard output, or standard
// error when the command prints a JSON document there.
enum class ResultOutput { Text, JSON };

// The root command's pre-run hook: the automatic update check. It may
// prompt, update and restart, and then returns the exit status this run
// ends with; otherwise nothing, and the command goes on.
std::optional<int> preRunUpdateCheck(Context& ctx, const std::string& commandName, ResultOutput output);

}  // namespace tovrel::cmd
