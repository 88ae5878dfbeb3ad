#include "cmd/handlers.h"
#include "config/config.h"
#include "core/text.h"

namespace tovrel::cmd {
using core::Colour;

namespace {

void printProfileRow(const Context& ctx, const std::string& name, const std::string& active) {
  auto creds = config::LoadCredentials(name);
  // A damaged profile file is left out rather than stopping the listing.
  if (!creds) return;
  const std::string_view marker = name == active ? "▸ " : "  ";
  ctx.io.writef("%s%-15s %s (%s)\n", marker, name, creds->Name, creds->Email);
}

}  // namespace

core::Status runProfiles(Context& ctx, const Args&) {
  auto names = config::ListProfiles();
  if (!names || names->empty()) {
    ctx.io.print(Colour::Yellow, "No profiles found. Run: tovrel login");
    return {};
  }
  const std::string active = resolveProfile(ctx);
  const std::string rule = core::repeat("─", 50) + "\n";
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Profiles:");
  ctx.io.write(rule);
  for (const std::string& name : *names) printProfileRow(ctx, name, active);
  ctx.io.write(rule);
  ctx.io.write("\n");
  ctx.io.write("Switch profile: tovrel --profile <name> <command>\n");
  ctx.io.write("Or set:         TOVREL_PROFILE=<name>\n");
  ctx.io.write("\n");
  return {};
}

}  // namespace tovrel::cmd
