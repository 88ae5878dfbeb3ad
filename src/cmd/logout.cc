#include "cmd/client.h"
#include "cmd/handlers.h"

namespace tovrel::cmd {
using core::Colour;

core::Status runLogout(Context& ctx, const Args&) {
  const std::string profile = resolveProfile(ctx);
  auto creds = config::LoadCredentials(profile);
  if (!creds) {
    ctx.io.print(Colour::Yellow, "You are not logged in.");
    return {};
  }
  auto client = newAPIClient(ctx, *creds);
  if (!client) return reportFailure(ctx, "%s", client.error().text());
  // Revoking the token at the service is a courtesy: without network access,
  // or with a token the service already forgot, the local logout still happens.
  (void)client->Logout();
  if (auto removed = config::DeleteCredentials(profile); !removed) {
    return reportFailure(ctx, "Failed to remove local credentials: %s", removed.error().text());
  }
  logSuccess(ctx, "✓ Logged out successfully.");
  return {};
}

}  // namespace tovrel::cmd
