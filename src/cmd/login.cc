#include "api/client.h"
#include "cmd/client.h"
#include "cmd/handlers.h"
#include "config/config.h"
#include "core/format.h"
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

core::Status saveProfile(const Context& ctx, const std::string& profile, const config::Credentials& creds) {
  if (auto saved = config::SaveCredentials(ctx.env, profile, creds); !saved) {
    return core::failWrap("failed to save credentials: %w", saved.error());
  }
  return {};
}

void printProfileName(const Context& ctx, const std::string& profile) {
  if (profile != "default") ctx.io.print(Colour::Cyan, "  Profile: %s", profile);
}

// One line of standard input is the token, so a script can pipe it in; the
// service is asked for the account's workspaces to know it takes it. The
// token is never printed.
core::Status loginWithToken(Context& ctx, const std::string& profile, std::string baseURL) {
  const std::string token = core::trim(core::readLine(*ctx.io.in));
  if (token.empty()) return core::fail("token is required");
  const api::Client client = newServiceClient(ctx, std::move(baseURL), token);
  ctx.io.print(Colour::Yellow, "Authenticating...");
  if (auto checked = client.ListWorkspaces(); !checked) {
    return reportFailure(ctx, "Login failed: %s", checked.error().text());
  }
  // The token does not say whose it is: e-mail and name stay empty.
  TOVREL_TRY(saveProfile(ctx, profile, config::Credentials{token, "", "", "", "", ""}));
  logSuccess(ctx, "✓ Logged in with a token");
  printProfileName(ctx, profile);
  return {};
}

}  // namespace

// Only the token the service returns is kept; the password is sent once and
// never printed, logged or written anywhere.
core::Status runLogin(Context& ctx, const LoginOptions& opts, const Args&) {
  const std::string profile = resolveProfile(ctx);
  // Before the password is asked for, so it is never typed for nothing, and
  // never sent for a profile that cannot be saved.
  if (auto path = config::ProfilePath(ctx.env, profile); !path)
    return reportFailure(ctx, "Login failed: %s", path.error().text());
  TOVREL_TRY_ASSIGN(std::string baseURL, resolveBaseURL(ctx));
  if (opts.withToken) return loginWithToken(ctx, profile, std::move(baseURL));
  // Asking for an e-mail first would only waste it: the password needs a
  // terminal to be typed without echo.
  if (!ctx.io.stdinIsTerminal) {
    return reportFailure(ctx,
                         "Cannot read a password without a terminal. Use: tovrel login --with-token, or set "
                         "TOVREL_TOKEN");
  }
  TOVREL_TRY_ASSIGN(const std::string email, askEmail(ctx));
  TOVREL_TRY_ASSIGN(const std::string password, askPassword(ctx));
  // Signing in needs neither a token nor a workspace.
  const api::Client client = newServiceClient(ctx, std::move(baseURL), "");
  ctx.io.print(Colour::Yellow, "Authenticating...");
  auto answer = client.Login(email, password);
  if (!answer) return reportFailure(ctx, "Login failed: %s", answer.error().text());
  // A fresh record: logging in again also drops the profile's pinned workspace.
  TOVREL_TRY(
      saveProfile(ctx, profile, config::Credentials{answer->Token, answer->User.Email, answer->User.Name, "", "", ""}));
  logSuccess(ctx, "✓ Logged in as %s (%s)", answer->User.Name, answer->User.Email);
  printProfileName(ctx, profile);
  return {};
}

}  // namespace tovrel::cmd
