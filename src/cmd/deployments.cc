/*
 * Fetches the deployments of one linked site and prints them as a JSON document or a table.
 * runDeployments goes from the project link to the target site and its client, and each step
 * returns early on failure. The helpers fit ids, names, times and statuses to the table's column
 * widths.
 */
#include "cmd/deployments.h"

#include <algorithm>

#include "cmd/handlers.h"
#include "cmd/json_output.h"
#include "cmd/site_command.h"
#include "core/text.h"

namespace tovrel::cmd {
using core::Colour;

namespace {

// The first `bytes` bytes of UTF-8 text, backed off to a character boundary
// so a cut never splits a multi-byte character.
std::string cutBytes(const std::string& text, std::size_t bytes) {
  // Cutting "aé" (bytes 61 C3 A9) at 2 would land on A9, a continuation byte, so the end moves
  // back to 1 and "a" remains.
  std::size_t end = std::min(bytes, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// Keeps an id within its 28-character column: one of 30 bytes becomes 23 bytes and "...".
std::string truncateDeploymentID(const std::string& id) { return truncateText(id, 26); }

// The width counts bytes and must be at least 3, since width - 3 is unsigned. Text of exactly that
// width is returned whole.
std::string truncateText(const std::string& text, std::size_t width) {
  return text.size() > width ? cutBytes(text, width - 3) + "..." : text;
}

std::string formatDeploymentTime(const std::string& stamp) {
  if (stamp.empty()) return "-";
  // 19 bytes is the length of YYYY-MM-DDTHH:MM:SS, so a stamp in that form loses its fraction and
  // zone; nothing is converted to local time.
  return cutBytes(stamp, 19);
}

// The status padded to 12 visible characters, coloured by its meaning.
std::string colorizeDeploymentStatus(const Context& ctx, const std::string& status) {
  // A status not listed below is shown without a colour.
  Colour colour = Colour::None;
  if (status == "failed")
    colour = Colour::Red;
  else if (status == "queued")
    colour = Colour::Cyan;
  else if (status == "finished")
    colour = Colour::Green;
  else if (status == "deploying")
    colour = Colour::Yellow;
  // Counted on the plain status, so colour codes do not upset the width: "failed" gets 6 spaces.
  // The test also keeps the unsigned subtraction from wrapping for statuses over 12 characters.
  std::string padding = core::charCount(status) < 12 ? std::string(12 - core::charCount(status), ' ') : "";
  return ctx.io.paint(colour, status) + padding;
}

core::Status runDeployments(Context& ctx, const DeploymentsOptions& opts, const Args&) {
  const JSONOutput json(ctx, opts.json);
  TOVREL_TRY_ASSIGN(const SiteCommandStart start, loadSiteCommandStart(ctx));
  TOVREL_TRY_ASSIGN(const TargetSite target, findTargetSite(ctx, start.link, opts.site));
  TOVREL_TRY_ASSIGN(const api::Client client, siteClient(ctx, start, target.alias, target.site));
  auto list = client.ListDeployments(target.site.ID, opts.limit);
  if (!list) return reportFailure(ctx, "Failed to fetch deployments: %s", list.error().text());
  // Comes before the empty check, so a site without deployments still yields a JSON document.
  if (json.enabled()) {
    json.emit(deploymentsDocument(target.alias, *list));
    return {};
  }
  if (list->Deployments.empty()) {
    ctx.io.print(Colour::Yellow, "No deployments found for %s.", list->Domain);
    return {};
  }
  const std::string rule = core::repeat("─", 120);
  // The status field has no width because colorizeDeploymentStatus has already padded it to the 12
  // characters of the heading.
  const std::string_view row = "  %-28s %s %-10s %-16s %-20s %-20s\n";
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "Deployments for: %s", list->Domain);
  ctx.io.write(rule + "\n");
  ctx.io.writef("  %-28s %-12s %-10s %-16s %-20s %-20s\n", "ID", "STATUS", "TYPE", "INITIATED BY", "STARTED",
                "FINISHED");
  ctx.io.write(rule + "\n");
  for (const auto& d : list->Deployments) {
    ctx.io.writef(row, truncateDeploymentID(d.ID), colorizeDeploymentStatus(ctx, d.Status), d.Type,
                  d.InitiatedBy.empty() ? std::string("-") : truncateText(d.InitiatedBy, 16),
                  formatDeploymentTime(d.StartedAt), formatDeploymentTime(d.FinishedAt));
  }
  ctx.io.write(rule + "\n");
  ctx.io.writef("  Showing %d deployment(s)\n", list->Deployments.size());
  ctx.io.write("\n");
  return {};
}

}  // namespace tovrel::cmd
