#include <optional>

#include "cmd/handlers.h"
#include "cmd/link.h"
#include "config/project.h"
#include "core/text.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

// The numbered list of the link's sites and the user's pick from it; none
// after printing "Invalid selection.".
std::optional<std::string> pickAlias(const Context& ctx, const config::ProjectConfig& link) {
  const std::string rule(50, '-');
  ctx.io.write("\n");
  ctx.io.print(Colour::None, "Configured sites:");
  ctx.io.print(Colour::None, rule);
  std::vector<std::string> listed;
  for (const auto& [alias, site] : link.Sites) {
    listed.push_back(alias);
    ctx.io.writef("%s%d) %s (%s)\n", alias == link.Default ? "▸ " : "  ", listed.size(), alias, site.Domain);
  }
  ctx.io.print(Colour::None, rule);
  ctx.io.write("\n");
  ctx.io.write("Select site number: ");
  lineReader reader(ctx.io);
  long long number = 0;
  if (!core::parseInt(reader.answer(), number) || number < 1 || number > static_cast<long long>(listed.size())) {
    ctx.io.print(Colour::Red, "Invalid selection.");
    return std::nullopt;
  }
  return listed[static_cast<std::size_t>(number - 1)];
}

}  // namespace

core::Status runUse(Context& ctx, const Args& args) {
  auto loaded = config::LoadProjectConfig();
  if (!loaded) {
    ctx.io.print(Colour::Red, "Project not initialized. Run: tovrel init");
    return {};
  }
  config::ProjectConfig& link = *loaded;
  if (link.Sites.empty()) {
    ctx.io.print(Colour::Red, "No sites configured. Run: tovrel init");
    return {};
  }

  std::string alias;
  if (!args.empty()) {
    alias = args.front();  // aliases compare exactly, so the argument is not trimmed
  } else {
    auto picked = pickAlias(ctx, link);
    if (!picked) return {};
    alias = *picked;
  }

  if (!link.Sites.contains(alias)) {
    ctx.io.print(Colour::Red, "Site '%s' not found in .tovrel.json", alias);
    ctx.io.print(Colour::None, "Available sites:");
    for (const auto& entry : link.Sites) ctx.io.writef("  • %s\n", entry.first);
    return {};
  }
  link.Default = alias;
  auto saved = config::SaveProjectConfig(link);
  if (!saved) return std::unexpected(core::wrapf("failed to save config: %w", saved.error()));
  ctx.io.print(Colour::Green, "✓ Default site set to: %s", alias);
  return {};
}

}  // namespace tovrel::cmd
