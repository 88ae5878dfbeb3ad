#include "cmd/client.h"
#include "cmd/handlers.h"
#include "cmd/json_output.h"
#include "ui/error.h"

namespace tovrel::cmd {
using core::Colour;

// Reads the profile only; the service is not asked (so this works
// offline) unless --check asks it whether it takes the token.
core::Status runWhoami(Context& ctx, const WhoamiOptions& opts, const Args&) {
  const JSONOutput json(ctx, opts.json);
  const std::string profile = resolveProfile(ctx);
  auto creds = config::LoadSessionCredentials(ctx.env, profile);
  if (!creds) return reportNotLoggedIn(ctx, creds.error());
  // A token from the environment may come without a profile that says whose
  // it is.
  const bool fromEnvironment = config::EnvironmentToken(ctx.env).has_value();
  if (opts.check) {
    TOVREL_TRY_ASSIGN(const api::Client client, newBaseAPIClient(ctx, *creds));
    if (auto answer = client.GetCurrentWorkspace(); !answer) {
      ui::PrintAPIError(ctx.io, "Token check failed", answer.error());
      return alreadyReported();
    }
  }
  if (json.enabled()) {
    json.emit(whoamiDocument(profile, *creds, fromEnvironment, opts.check ? TokenChecked::Accepted : TokenChecked::No));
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
  if (opts.check) ctx.io.write("  Token:     accepted by the service\n");
  ctx.io.write("\n");
  return {};
}

}  // namespace tovrel::cmd
