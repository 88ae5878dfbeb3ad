#include "cmd/client.h"
#include "cmd/handlers.h"

namespace tovrel::cmd {
using core::Colour;

// Reads the profile only; the service is not asked, so this works offline.
core::Status runWhoami(Context& ctx, const Args&) {
  const std::string profile = resolveProfile(ctx);
  auto creds = config::LoadCredentials(profile);
  if (!creds) return reportFailure(ctx, "You are not logged in. Run: tovrel login");
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Logged in as:");
  ctx.io.writef("  Name:    %s\n", creds->Name);
  ctx.io.writef("  Email:     %s\n", creds->Email);
  ctx.io.writef("  Profile:   %s\n", profile);
  ctx.io.writef("  Workspace: %s\n", activeWorkspaceLabel(&*creds));
  ctx.io.write("\n");
  return {};
}

}  // namespace tovrel::cmd
