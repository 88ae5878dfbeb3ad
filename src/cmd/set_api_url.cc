#include "api/http.h"
#include "cmd/handlers.h"
#include "config/config.h"
#include "core/format.h"

namespace tovrel::cmd {

core::Status runSetAPIURL(Context& ctx, const SetAPIURLOptions& opts, const Args& args) {
  if (opts.reset) {
    if (auto cleared = config::ClearGlobalAPIURL(ctx.env); !cleared) {
      return core::failWrap("failed to reset API URL: %w", cleared.error());
    }
    ctx.io.print(core::Colour::Green, "API URL reset to default.");
    return {};
  }
  if (args.empty()) return core::fail("url is required (or use --reset)");
  // Every later command sends the profile's token to this address, so it must
  // be one the HTTP client will talk to (an empty one means no override).
  if (!args[0].empty()) {
    if (auto usable = api::checkRequestURL(args[0]); !usable) {
      return core::failWrap("invalid API URL: %w", usable.error());
    }
  }
  if (auto saved = config::SaveGlobalAPIURL(ctx.env, args[0]); !saved) {
    return core::failWrap("failed to save API URL: %w", saved.error());
  }
  ctx.io.print(core::Colour::Green, "API URL saved.");
  return {};
}

}  // namespace tovrel::cmd
