#include <optional>

#include "api/errors.h"
#include "cmd/client.h"
#include "cmd/handlers.h"

namespace tovrel::cmd {
using core::Colour;

namespace {

// Revokes the token at the service, in the profile's workspace as every
// other request. The token alone says whose it is, so when that workspace
// cannot be resolved (a stale profile, a workspace option that names none)
// the request goes out unscoped rather than leaving the token alive. A token
// the service already refuses needs no revoking.
core::Status revokeToken(const Context& ctx, const config::Credentials& creds) {
  auto client = newAPIClient(ctx, creds);
  if (!client) client = newBaseAPIClient(ctx, creds);
  if (!client) return std::unexpected(client.error());
  auto revoked = client->Logout();
  if (!revoked) {
    const api::APIError* refused = api::AsAPIError(revoked.error());
    if (refused != nullptr && refused->StatusCode == 401) return {};
  }
  return revoked;
}

// Signed in through TOVREL_TOKEN alone: there is no file to remove, so
// revoking the token is the whole logout, and the variable still holds the
// token, now useless, until the user unsets it.
core::Status logoutEnvironmentToken(const Context& ctx, const std::string& token) {
  config::Credentials creds;
  creds.Token = token;
  if (auto revoked = revokeToken(ctx, creds); !revoked) {
    return reportFailure(ctx, "Could not revoke the token at Tovrel: %s", revoked.error().text());
  }
  logSuccess(ctx, "✓ Token from TOVREL_TOKEN revoked.");
  ctx.io.write("  Unset TOVREL_TOKEN to finish logging out.\n");
  return {};
}

}  // namespace

core::Status runLogout(Context& ctx, const Args&) {
  const std::string profile = resolveProfile(ctx);
  auto creds = config::LoadCredentials(ctx.env, profile);
  if (!creds && config::IsMissingProfile(creds.error())) {
    if (std::optional<std::string> token = config::EnvironmentToken(ctx.env))
      return logoutEnvironmentToken(ctx, *token);
  }
  if (!creds) {
    ctx.io.print(Colour::Yellow, "You are not logged in.");
    return {};
  }
  // Logging out must always end the local session, reachable service or not.
  if (auto revoked = revokeToken(ctx, *creds); !revoked) {
    ctx.io.print(Colour::Yellow, "Could not revoke the token at Tovrel: %s", revoked.error().text());
  }
  if (auto removed = config::DeleteCredentials(ctx.env, profile); !removed) {
    return reportFailure(ctx, "Failed to remove local credentials: %s", removed.error().text());
  }
  logSuccess(ctx, "✓ Logged out successfully.");
  return {};
}

}  // namespace tovrel::cmd
