/*
 * Gives callers views of stored records and a few direct changes to the state. Views are built
 * while the store's lock is held, from lookups that may find nothing. Changes go through mutate,
 * which saves the state even when the callback found no record to change. Recorded uploads and
 * site files are read straight from the data directory, without that lock.
 */
#include "devserver/test_controls.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "devserver/crypto.h"
#include "devserver/received_json.h"
#include "devserver/timestamps.h"

namespace tovrel::devserver {

namespace fs = std::filesystem;

namespace {

// Filled by position, so the order must match the fields of DeploymentView. The archive size and
// the first-deploy flag are not passed on.
DeploymentView view(const Deployment& d) {
  return {d.id,        d.siteId,     d.status, d.type,   d.initiatedBy, d.createdAt,
          d.startedAt, d.finishedAt, d.output, d.branch, d.commitHash};
}

}  // namespace

std::optional<SiteView> siteView(const Store& store, const std::string& siteId) {
  return store.read([&](const State& state) -> std::optional<SiteView> {
    const Site* s = state.siteById(siteId);
    if (!s) return std::nullopt;
    return SiteView{s->id, s->domain, s->appType, s->setupType, s->deployBranch, s->gitMerge, s->workspaceId};
  });
}

std::optional<DeploymentView> deploymentView(const Store& store, const std::string& deploymentId) {
  return store.read([&](const State& state) -> std::optional<DeploymentView> {
    const Deployment* d = state.deploymentById(deploymentId);
    if (!d) return std::nullopt;
    return view(*d);
  });
}

std::vector<DeploymentView> deploymentViews(const Store& store, const std::string& siteId) {
  return store.read([&](const State& state) {
    std::vector<DeploymentView> out;
    // Deployments are stored in creation order, so walking backwards gives the newest first.
    for (auto it = state.deployments.rbegin(); it != state.deployments.rend(); ++it) {
      if (it->siteId == siteId) out.push_back(view(*it));
    }
    return out;
  });
}

std::optional<ReceivedUpload> readReceived(const Layout& layout, const std::string& deploymentId) {
  // The id becomes part of a file name, so one such as "../state" is turned away before a path is
  // built. A missing file, malformed JSON and an unusable record give the same nullopt.
  if (!isSafeId(deploymentId)) return std::nullopt;
  std::ifstream in(layout.receivedFile(deploymentId), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  auto record = receivedFromJSON(parsed);
  if (!record) return std::nullopt;
  return *record;
}

std::vector<std::string> siteFiles(const Layout& layout, const std::string& siteId) {
  std::vector<std::string> out;
  if (!isSafeId(siteId)) return out;
  fs::path root = layout.siteDir(siteId);
  std::error_code ec;
  // For a site without a directory the constructor sets ec instead of throwing, so the loop never
  // starts and the list is empty.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), root).generic_string());
  }
  // Directory iteration has no fixed order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> issueToken(Store& store, const std::string& email) {
  auto token = randomHex(32);
  bool found = store.mutate([&](State& state) {
    const Account* account = state.accountByEmail(email);
    if (!account) return false;
    // Only the hash is stored, so the token can't be recovered from the state later; the return
    // value is the one place it appears.
    state.tokens.push_back({sha256Hex(token), account->id, nowTimestamp()});
    return true;
  });
  if (!found) return fail("no account with the e-mail " + email);
  return token;
}

Status rewriteOutput(Store& store, const std::string& deploymentId, std::string output) {
  bool found = store.mutate([&](State& state) {
    Deployment* d = state.deploymentById(deploymentId);
    if (!d) return false;
    d->output = std::move(output);
    return true;
  });
  if (!found) return fail("no deployment " + deploymentId);
  return {};
}

}  // namespace tovrel::devserver
