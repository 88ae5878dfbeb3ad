#include "cmd/client.h"
#include "cmd/handlers.h"
#include "cmd/json_output.h"

namespace tovrel::cmd {
using core::Colour;

// Reads the profile only; the service is not asked, so this works offline.
core::Status runWhoami(Context& ctx, const JSONOptions& opts, const Args&) {
  const JSONOutput json(ctx, opts.json);
  const std::string profile = resolveProfile(ctx);
  auto creds = config::LoadSessionCredentials(profile);
  if (!creds) return reportFailure(ctx, "You are not logged in. Run: tovrel login");
  // A token from the environment may come without a profile that says whose
  // it is.
  const bool fromEnvironment = config::EnvironmentToken().has_value();
  if (json.enabled()) {
    json.emit(whoamiDocument(profile, *creds, fromEnvironment));
    return {};
  }
  auto shown = [fromEnvironment](const std::string& value) {
    return value.empty() && fromEnvironment ? std::string("(unknown)") : value;
  };
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Logged in as:");
  ctx.io.writef("  Name:    %s\n", shown(creds->Name));
  ctx.io.writef("  Email:     %s\n", shown(creds->Email));
  ctx.io.writef("  Profile:   %s\n", profile);
  ctx.io.writef("  Workspace: %s\n", activeWorkspaceLabel(&*creds));
  if (fromEnvironment) ctx.io.write("  Token:     from TOVREL_TOKEN\n");
  ctx.io.write("\n");
  return {};
}

}  // namespace tovrel::cmd
