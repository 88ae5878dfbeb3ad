#include <utility>
#include <vector>

#include "cmd/handlers.h"
#include "cmd/json_output.h"
#include "config/config.h"
#include "core/text.h"

namespace tovrel::cmd {
using core::Colour;

namespace {

using NamedProfile = std::pair<std::string, config::Credentials>;

// Every profile that can be read, in listing order. A damaged profile file
// is left out rather than stopping the listing; a listing that fails is as
// good as no profile at all.
std::vector<NamedProfile> readableProfiles(const Context& ctx, const core::Result<std::vector<std::string>>& names) {
  std::vector<NamedProfile> profiles;
  if (!names) return profiles;
  for (const std::string& name : *names) {
    if (auto creds = config::LoadCredentials(ctx.env, name)) profiles.emplace_back(name, std::move(*creds));
  }
  return profiles;
}

}  // namespace

core::Status runProfiles(Context& ctx, const JSONOptions& opts, const Args&) {
  const JSONOutput json(ctx, opts.json);
  auto names = config::ListProfiles(ctx.env);
  const std::string active = resolveProfile(ctx);
  const std::vector<NamedProfile> profiles = readableProfiles(ctx, names);
  if (json.enabled()) {
    json.emit(profilesDocument(active, profiles));
    return {};
  }
  if (!names || names->empty()) {
    ctx.io.print(Colour::Yellow, "No profiles found. Run: tovrel login");
    return {};
  }
  const std::string rule = core::repeat("─", 50) + "\n";
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Profiles:");
  ctx.io.write(rule);
  for (const auto& [name, creds] : profiles) {
    const std::string_view marker = name == active ? "▸ " : "  ";
    ctx.io.writef("%s%-15s %s (%s)\n", marker, name, creds.Name, creds.Email);
  }
  ctx.io.write(rule);
  ctx.io.write("\n");
  ctx.io.write("Switch profile: tovrel --profile <name> <command>\n");
  ctx.io.write("Or set:         TOVREL_PROFILE=<name>\n");
  ctx.io.write("\n");
  return {};
}

}  // namespace tovrel::cmd
