#include "cmd/context.h"

#include "api/default_url.h"
#include "api/http.h"
#include "cli/command.h"
#include "config/config.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::cmd {

const core::Error& errPushCancelled() {
  // The function-local static gives every call the same object, which comparison by identity
  // depends on.
  static const core::Error e("push cancelled");
  return e;
}

const core::Error& errNoSitesConfigured() {
  static const core::Error e("no sites configured");
  return e;
}

const core::Error& errBranchMappingsIncomplete() {
  static const core::Error e("branch mappings incomplete — run: tovrel link sync");
  return e;
}

std::unexpected<core::Error> alreadyReported() { return std::unexpected(cli::reportedFailure()); }

std::string resolveProfile(const Context& ctx) {
  if (!ctx.global.profile.empty()) return ctx.global.profile;
  // A variable set to an empty string counts as unset.
  if (std::string fromEnv = ctx.env.get("TOVREL_PROFILE"); !fromEnv.empty()) return fromEnv;
  return "default";
}

core::Result<std::string> resolveBaseURL(const Context& ctx) {
  if (!ctx.global.apiURL.empty()) return ctx.global.apiURL;
  // The address a script or CI job sets; every command sends the token there,
  // so it must be one the HTTP client talks to.
  if (std::string fromEnv = core::trim(ctx.env.get("TOVREL_API_URL")); !fromEnv.empty()) {
    if (auto usable = api::checkRequestURL(fromEnv); !usable) {
      return core::failWrap("invalid TOVREL_API_URL: %w", usable.error());
    }
    return fromEnv;
  }
  // Without a home directory there is no settings file to consult.
  auto path = config::GlobalConfigPath(ctx.env);
  if (!path) return api::defaultAPIURL();
  auto settings = config::LoadGlobalConfig(ctx.env);
  if (!settings) {
    return std::unexpected(core::Error::chain("cannot read the settings file " + *path + ": " + settings.error().text(),
                                              settings.error()));
  }
  if (!settings->APIURL.empty()) return settings->APIURL;
  return api::defaultAPIURL();
}

const core::Result<config::ProjectConfig>& projectLink(const Context& ctx) {
  if (!ctx.linkRead) ctx.linkRead = config::LoadProjectConfig(ctx.projectDir);
  return *ctx.linkRead;
}

core::Status saveProjectLink(const Context& ctx, const config::ProjectConfig& link) {
  TOVREL_TRY(config::SaveProjectConfig(ctx.projectDir, link));
  ctx.linkRead = link;
  return {};
}

// Does not look at --verbose itself; logVerbose checks it before calling. The text is written as
// it stands, so a percent sign in it is harmless.
void logVerboseText(const Context& ctx, const std::string& text) { ctx.io.write(text + "\n"); }

}  // namespace tovrel::cmd
