#include "api/client.h"
#include "cmd/handlers.h"
#include "config/config.h"
#include "core/text.h"

namespace tovrel::cmd {
using core::Colour;

namespace {

core::Result<std::string> askEmail(const Context& ctx) {
  ctx.io.write("Email: ");
  // End of input is not an error here: whatever was typed is used.
  std::string email = core::trim(core::readLine(*ctx.io.in));
  if (email.empty()) return core::fail("email is required");
  return email;
}

core::Result<std::string> askPassword(const Context& ctx) {
  ctx.io.write("Password: ");
  if (!ctx.io.readSecret) return core::failWrap("failed to read password: %w", core::Error("no terminal"));
  auto password = ctx.io.readSecret();
  if (!password) return core::failWrap("failed to read password: %w", password.error());
  // The terminal did not echo the user's Enter.
  ctx.io.write("\n");
  // Blanks may be part of a password, so it is taken exactly as typed.
  if (password->empty()) return core::fail("password is required");
  return password;
}

}  // namespace

// Only the token the service returns is kept; the password is sent once and
// never printed, logged or written anywhere.
core::Status runLogin(Context& ctx, const Args&) {
  const std::string profile = resolveProfile(ctx);
  // Before the password is asked for, so it is never typed for nothing.
  TOVREL_TRY_ASSIGN(std::string baseURL, resolveBaseURL(ctx));
  TOVREL_TRY_ASSIGN(const std::string email, askEmail(ctx));
  TOVREL_TRY_ASSIGN(const std::string password, askPassword(ctx));
  // Signing in needs neither a token nor a workspace.
  const api::Client client = api::NewClient(std::move(baseURL), "");
  ctx.io.print(Colour::Yellow, "Authenticating...");
  auto answer = client.Login(email, password);
  if (!answer) return reportFailure(ctx, "Login failed: %s", answer.error().text());
  // A fresh record: logging in again also drops the profile's pinned workspace.
  const config::Credentials creds{answer->Token, answer->User.Email, answer->User.Name, "", "", ""};
  if (auto saved = config::SaveCredentials(profile, creds); !saved) {
    return core::failWrap("failed to save credentials: %w", saved.error());
  }
  logSuccess(ctx, "✓ Logged in as %s (%s)", creds.Name, creds.Email);
  if (profile != "default") ctx.io.print(Colour::Cyan, "  Profile: %s", profile);
  return {};
}

}  // namespace tovrel::cmd
