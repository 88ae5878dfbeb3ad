/*
 * Fetches the catalogue with the profile's credentials, flattens it into rows and shows them as a
 * JSON document or a table. Any failure ends the command before either form is written.
 */
#include "cmd/catalog.h"
#include "cmd/client.h"
#include "cmd/handlers.h"
#include "cmd/json_output.h"

namespace tovrel::cmd {
using core::Colour;

core::Status runSites(Context& ctx, const JSONOptions& opts, const Args&) {
  const JSONOutput json(ctx, opts.json);
  auto creds = config::LoadSessionCredentials(ctx.env, resolveProfile(ctx));
  if (!creds) return reportNotLoggedIn(ctx, creds.error());
  // The catalogue spans every workspace, so it is never scoped.
  TOVREL_TRY_ASSIGN(const api::Client client, newCatalogAPIClient(ctx, *creds));
  auto catalog = client.ListCatalog();
  if (!catalog) return reportFailure(ctx, "Failed to fetch sites: %s", catalog.error().text());
  const std::vector<catalogEntry> rows = flattenCatalog(&*catalog);
  // JSON is handled before the empty check, so a script gets a document even when there are no
  // rows.
  if (json.enabled()) {
    json.emit(sitesDocument(rows));
    return {};
  }
  if (rows.empty()) {
    ctx.io.print(Colour::Yellow, "No sites found.");
    return {};
  }
  printCatalogTable(ctx, rows);
  return {};
}

}  // namespace tovrel::cmd
