#include "cmd/self_update.h"

#include "build_info.h"
#include "core/format.h"
#include "update/managed.h"
#include "update/update.h"

namespace tovrel::cmd {

core::Status runSelfUpdate(Context& ctx) {
  std::string programPath = ctx.argv.empty() ? std::string("tovrel") : ctx.argv.front();
  auto updated = update::SelfUpdate(ctx.io, ctx.clock, ctx.env, build::kVersion, programPath);
  if (!updated) {
    ctx.io.print(core::Colour::Red, "%s", updated.error().text());
    // Nothing failed: the update belongs to the package manager.
    if (updated.error().find<update::PackageManaged>() != nullptr) return alreadyReported();
    return core::failWrap("%w", updated.error());
  }
  // The restart said why it failed.
  if (*updated && (*updated)->exitStatus != 0) return alreadyReported();
  return {};
}

bool shouldSkipUpdateCheck(const std::string& commandName, const std::vector<std::string>& argv) {
  if (commandName == "__set-api-url" || commandName == "self-update") return true;
  // Raw words, wherever they stand: an option value of "-v" still counts,
  // which keeps the check out of anything that looks like a help or version
  // request.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (word == "-h" || word == "-v" || word == "--help" || word == "--version") return true;
  }
  return false;
}

std::optional<int> preRunUpdateCheck(Context& ctx, const std::string& commandName, ResultOutput output) {
  if (shouldSkipUpdateCheck(commandName, ctx.argv)) return std::nullopt;
  // Under --json standard output holds the command's document and nothing
  // else: the notice and its question go with the other lines for people.
  core::IO io = ctx.io;
  if (output == ResultOutput::JSON) {
    io.out = io.err;
    io.outRedraws = io.errRedraws;
    io.colour = false;
  }
  auto ended = update::MaybePromptAndUpdate(io, ctx.clock, ctx.env, build::kVersion, ctx.argv);
  if (!ended) return std::nullopt;
  return ended->exitStatus;
}

}  // namespace tovrel::cmd
