#include "cmd/init.h"

#include <cerrno>
#include <optional>

#include "cmd/catalog.h"
#include "cmd/client.h"
#include "cmd/handlers.h"
#include "cmd/push_sync.h"
#include "config/config.h"
#include "config/project.h"
#include "core/file.h"
#include "core/format.h"
#include "core/text.h"
#include "git/git.h"
#include "git/process.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

constexpr const char* kGitignore = ".gitignore";

// The link that `init` extends, or a fresh one when there is none or it
// cannot be read. The commands that need the link send the user here when it
// is unreadable, so init must not refuse it; the user's bytes are copied
// aside before the fresh link can replace them.
core::Result<config::ProjectConfig> loadLinkToExtend(const Context& ctx) {
  auto loaded = projectLink(ctx);
  if (loaded || config::isNotFound(loaded.error())) return loaded.value_or(config::ProjectConfig{});
  TOVREL_TRY_ASSIGN(const config::BackupOutcome backup, backUpProjectLink(ctx));
  if (backup == config::BackupOutcome::Copied) {
    ctx.io.print(Colour::Yellow,
                 "Cannot read .tovrel.json (%s); starting a new link. The old file is kept as .tovrel.json.bak",
                 loaded.error().text());
  }
  return config::ProjectConfig{};
}

// The rows the user picks by number, every part checked before anything else
// is asked, or the reported part that was wrong.
core::Result<std::vector<catalogEntry>> readSelection(const Context& ctx, LineReader& reader,
                                                      const std::vector<catalogEntry>& rows) {
  ctx.io.write("Enter number (comma-separated for multiple): ");
  std::vector<catalogEntry> chosen;
  for (const std::string& raw : core::split(reader.answer(), ',')) {
    std::string part = core::trim(raw);
    long long number = 0;
    std::optional<catalogEntry> row;
    if (core::parseInt(part, number) && number >= 1 && number <= static_cast<long long>(rows.size())) {
      row = findCatalogEntry(rows, number);
    }
    if (!row) return reportFailure(ctx, "Invalid selection: %s", part);
    chosen.push_back(*row);
  }
  return chosen;
}

void printSummary(const Context& ctx, const config::ProjectConfig& link) {
  logSuccess(ctx, "✓ Project initialized! Config saved to .tovrel.json");
  ctx.io.writef("  Default site: %s\n", link.Default);
  if (link.Sites.size() < 2) {
    auto def = link.Sites.find(link.Default);
    if (def != link.Sites.end() && !def->second.DeployBranch.empty()) {
      ctx.io.writef("  Deploy branch: %s\n", def->second.DeployBranch);
    }
    return;
  }
  ctx.io.print(Colour::None, "  Branch mappings:");
  for (const std::string& alias : config::SortedSiteAliases(&link)) {
    const config::SiteConfig& site = link.Sites.at(alias);
    ctx.io.writef("    • %s → %s [branch: %s]\n", site.DisplayName(alias), site.Domain,
                  valueOr(site.DeployBranch, "(not set)"));
  }
  ctx.io.print(Colour::None, "  tovrel push auto-selects the site from your current git branch.");
  ctx.io.print(Colour::None, "  Use --site <alias> or 'tovrel use <alias>' to override the default.");
}

}  // namespace

std::string resolveInitDeployBranch(const Context& ctx, LineReader& reader, const api::Site& site) {
  std::string server = core::trim(site.DeployBranch);
  if (server.empty()) return promptDeployBranch(ctx, reader, site.Domain);
  ctx.io.writef("Git branch for %s (from Tovrel: '%s', Enter to keep): ", site.Domain, server);
  return valueOr(reader.answer(), server);
}

std::string promptDeployBranch(const Context& ctx, LineReader& reader, const std::string& domain) {
  std::string current;
  if (auto cwd = core::currentDirectory()) {
    if (auto head = git::CurrentHead(*cwd)) current = head->Branch;
  }
  if (!current.empty()) {
    ctx.io.writef("Git branch for %s (Enter for '%s'): ", domain, current);
  } else {
    ctx.io.writef("Git branch for %s (optional, e.g. develop or main): ", domain);
  }
  return valueOr(reader.answer(), current);
}

void addToGitignore(const Context& ctx) {
  if (!git::IsRepo("")) return;

  // Only a regular file is extended: through a link the line would land in
  // whatever file it names (a dangling one would create a file anywhere).
  const auto st = core::fileInfo(kGitignore, core::Links::Refuse);
  if (st && st->kind != core::FileKind::File) {
    ctx.io.print(Colour::Yellow, "%s is not a regular file; add %s to it yourself", kGitignore,
                 config::kProjectConfigFile);
    return;
  }
  // A .gitignore that exists but cannot be read might already list the link:
  // leave it alone rather than guess.
  std::string content;
  if (auto read = core::readFile(kGitignore)) {
    content = std::move(*read);
    for (const std::string& line : core::split(content, '\n')) {
      if (core::trim(line) == config::kProjectConfigFile) return;
    }
  } else if (!config::isNotFound(read.error())) {
    return;
  }

  std::string entry;
  if (!content.empty() && content.back() != '\n') entry += '\n';
  entry += config::kProjectConfigFile;
  entry += '\n';
  core::FileDescriptor file = core::createFile(kGitignore, core::Create::Append, 0644, core::Links::Refuse);
  const bool written = file.valid() && core::writeAll(file.get(), entry) && file.close();
  if (!written) {
    ctx.io.print(Colour::Yellow, "Could not add %s to %s: %s", config::kProjectConfigFile, kGitignore,
                 core::errnoText(errno));
    return;
  }
  logSuccess(ctx, "✓ Added .tovrel.json to .gitignore");
}

core::Status runInit(Context& ctx, const Args&) {
  auto creds = config::LoadSessionCredentials(ctx.env, resolveProfile(ctx));
  if (!creds) return reportNotLoggedIn(ctx, creds.error());

  TOVREL_TRY_ASSIGN(const api::Client client, newCatalogAPIClient(ctx, *creds));
  ctx.io.print(Colour::Yellow, "Fetching your sites across all workspaces...");
  auto catalog = client.ListCatalog();
  if (!catalog) return reportFailure(ctx, "Failed to fetch sites: %s", catalog.error().text());
  std::vector<catalogEntry> rows = flattenCatalog(&*catalog);
  if (rows.empty()) {
    ctx.io.print(Colour::Yellow, "No sites found. Create a site on Tovrel first.");
    return {};
  }
  printCatalogPicker(ctx, "Select a site to link this project:", *catalog, rows);

  LineReader reader(ctx.io);
  TOVREL_TRY_ASSIGN(config::ProjectConfig link, loadLinkToExtend(ctx));
  TOVREL_TRY_ASSIGN(const std::vector<catalogEntry> chosen, readSelection(ctx, reader, rows));

  const bool several = chosen.size() > 1;
  std::optional<std::string> firstAlias;
  for (const catalogEntry& row : chosen) {
    const api::Site& site = row.Site;
    std::string alias = site.Domain;
    if (several) {
      ctx.io.writef("Alias for %s (press Enter for '%s'): ", site.Domain, site.Domain);
      alias = valueOr(reader.answer(), alias);
    }
    std::string branch = resolveInitDeployBranch(ctx, reader, site);
    std::string label;
    if (several) {
      ctx.io.writef("Label for %s (optional, e.g. Production): ", site.Domain);
      label = reader.answer();
    }
    link.Sites[alias] = config::SiteConfig{
        .ID = site.ID,
        .Domain = site.Domain,
        .DeployBranch = branch,
        .Label = label,
        .WorkspaceID = workspaceIDForEntry(row),
        .WorkspaceName = workspaceNameForEntry(row),
    };
    if (!firstAlias) firstAlias = alias;
  }

  if (!several) {
    link.Default = *firstAlias;  // the alias the one chosen site was stored under just now
  } else if (link.Default.empty()) {
    ctx.io.write("Select default site for 'tovrel push' (enter alias): ");
    std::string answer = reader.answer();
    // An answer that names no alias falls back to the first site chosen now,
    // the one the user is most likely to mean.
    link.Default = link.Sites.contains(answer) ? answer : *firstAlias;
  }
  setProjectWorkspaceFromEntries(link, chosen);

  auto saved = saveProjectLink(ctx, link);
  if (!saved) return core::failWrap("failed to save config: %w", saved.error());
  printSummary(ctx, link);
  addToGitignore(ctx);
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Next step:");
  ctx.io.print(Colour::None, "  • Run: tovrel push");
  return {};
}

}  // namespace tovrel::cmd
