#pragma once

#include <cstdint>
#include <string>

#include "api/client.h"
#include "cmd/context.h"
#include "cmd/handlers.h"
#include "cmd/push_target.h"
#include "core/error.h"

// The push command: package, upload, follow. The handler itself, runPush,
// and its options are declared with the others in cmd/handlers.h. The
// archive goes to the environment's temporary directory.
namespace tovrel::cmd {

// The form fields of the upload: the deploy branch (resolveDeployBranch
// with --branch), the full commit id of HEAD (from the target, else asked of
// git once more), and --save-branch. With --verbose prints the branch and
// short commit.
api::DeployUploadOptions resolveDeployUploadOptions(const Context& ctx, const PushOptions& opts,
                                                    const std::string& projectDir, const pushTarget& target,
                                                    const api::SiteInfo& info);

// "tovrel-deploy-<nanoseconds since the epoch>.zip" in `dir`.
std::string deployArchivePath(const std::string& dir, std::int64_t nanoseconds);

}  // namespace tovrel::cmd
