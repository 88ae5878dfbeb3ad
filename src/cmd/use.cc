/*
 * Changes the default site of the project link. The alias comes from the first argument or,
 * without one, from a numbered prompt; either way it must be a key of the link before it is stored
 * and the link is saved. Commands that are given no site option fall back on this default.
 */
#include <optional>

#include "cmd/client.h"
#include "cmd/handlers.h"
#include "cmd/link.h"
#include "cmd/site_command.h"
#include "config/project.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

// The numbered list of the link's sites and the user's pick from it, or the
// reported "Invalid selection.".
core::Result<std::string> pickAlias(const Context& ctx, const config::ProjectConfig& link) {
  const std::string rule(50, '-');
  ctx.io.write("\n");
  ctx.io.print(Colour::None, "Configured sites:");
  ctx.io.print(Colour::None, rule);
  std::vector<std::string> listed;
  for (const auto& [alias, site] : link.Sites) {
    // The alias is added before its line is printed, so the list's size is already the one-based
    // number shown.
    listed.push_back(alias);
    ctx.io.writef("%s%d) %s (%s)\n", alias == link.Default ? "▸ " : "  ", listed.size(), alias, site.Domain);
  }
  ctx.io.print(Colour::None, rule);
  ctx.io.write("\n");
  ctx.io.write("Select site number: ");
  LineReader reader(ctx.io);
  long long number = 0;
  // The range is checked before the number is used as an index: with three sites, 3 picks
  // listed[2], while 0, 4 and text that is not a number are refused.
  if (!core::parseInt(reader.answer(), number) || number < 1 || number > static_cast<long long>(listed.size())) {
    return reportFailure(ctx, "Invalid selection.");
  }
  return listed[static_cast<std::size_t>(number - 1)];
}

}  // namespace

core::Status runUse(Context& ctx, const Args& args) {
  auto loaded = projectLink(ctx);
  if (!loaded) return reportNotInitialized(ctx, loaded.error());
  config::ProjectConfig& link = *loaded;
  if (link.Sites.empty()) return reportFailure(ctx, "No sites configured. Run: tovrel init");

  std::string alias;
  if (!args.empty()) {
    alias = args.front();  // aliases compare exactly, so the argument is not trimmed
  } else {
    TOVREL_TRY_ASSIGN(alias, pickAlias(ctx, link));
  }

  // Checked before Default is changed, so an unknown alias leaves the saved link as it was.
  if (!link.Sites.contains(alias)) return reportSiteNotFound(ctx, alias, link);
  link.Default = alias;
  auto saved = saveProjectLink(ctx, link);
  if (!saved) return core::failWrap("failed to save config: %w", saved.error());
  ctx.io.print(Colour::Green, "✓ Default site set to: %s", alias);
  return {};
}

}  // namespace tovrel::cmd
