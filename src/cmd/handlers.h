#pragma once

#include <string>
#include <vector>

#include "cmd/context.h"
#include "core/error.h"

// The handler of every runnable command. Each receives the run's context and
// the command's positional arguments (options already parsed into ctx.opts).
namespace tovrel::cmd {

using Args = std::vector<std::string>;

core::Status runLogin(Context& ctx, const Args& args);
core::Status runLogout(Context& ctx, const Args& args);
core::Status runWhoami(Context& ctx, const Args& args);
core::Status runProfiles(Context& ctx, const Args& args);
core::Status runWorkspaceList(Context& ctx, const Args& args);
core::Status runWorkspaceUse(Context& ctx, const Args& args);
core::Status runWorkspaceCurrent(Context& ctx, const Args& args);
core::Status runInit(Context& ctx, const Args& args);
core::Status runUse(Context& ctx, const Args& args);
core::Status runLinkSync(Context& ctx, const Args& args);
core::Status runLinkShow(Context& ctx, const Args& args);
core::Status runStatus(Context& ctx, const Args& args);
core::Status runPush(Context& ctx, const Args& args);
core::Status runDeployments(Context& ctx, const Args& args);
core::Status runSites(Context& ctx, const Args& args);
core::Status runGitMerge(Context& ctx, const Args& args);
core::Status runSetAPIURL(Context& ctx, const Args& args);

}  // namespace tovrel::cmd
