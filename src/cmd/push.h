#pragma once

#include <cstdint>
#include <string>

#include "api/client.h"
#include "cmd/context.h"
#include "cmd/push_target.h"
#include "core/error.h"

// The push command: package, upload, follow. The handler itself, runPush,
// is declared with the others in cmd/handlers.h.
namespace tovrel::cmd {

// The form fields of the upload: the deploy branch (resolveDeployBranch),
// the full commit id of HEAD (from the target, else asked of git once more),
// and --save-branch. With --verbose prints the branch and short commit.
api::DeployUploadOptions resolveDeployUploadOptions(const Context& ctx, const std::string& projectDir,
                                                    const pushTarget& target, const api::SiteInfo& info);

// The directory temporary files go to: TMPDIR when set and not empty, else
// "/tmp".
std::string tempDirectory();

// "tovrel-deploy-<nanoseconds since the epoch>.zip" in `dir`.
std::string deployArchivePath(const std::string& dir, std::int64_t nanoseconds);

}  // namespace tovrel::cmd
