/*
 * Turns a JSON seed document into a State held in memory. loadSeed parses the text and passes
 * accounts, then workspaces, then sites to the import functions, which append to one shared State.
 * That order matters: workspace members are looked up among the accounts already imported, and a
 * site's workspace among those already imported, personal ones included. The import functions
 * report a bad entry by throwing, and loadSeed turns the exception into a failed Result, so the
 * caller gets a complete State or none.
 */
#include "devserver/seed.h"

#include <fstream>
#include <set>
#include <sstream>

#include "devserver/crypto.h"
#include "devserver/timestamps.h"

namespace tovrel::devserver {

using nlohmann::json;

namespace {

const std::set<std::string> kRoles = {"owner", "admin", "developer", "viewer"};

// An absent key and an explicit null both read as empty, so callers test for empty to apply a
// default. Another type, such as a number, throws instead of being converted.
std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a text");
  return it->get<std::string>();
}

// Trimming only decides whether the value counts as empty; the text comes back untrimmed, so a
// password keeps its outer spaces.
std::string required(const json& j, const char* key, const std::string& where) {
  auto value = text(j, key);
  if (trimmed(value).empty()) throw std::runtime_error(where + " needs a non-empty \"" + key + "\"");
  return value;
}

// Returns a reference into `j`, so the document must outlive the loop over it. The empty array is
// static because a reference to a local one would dangle.
const json& list(const json& j, const char* key) {
  static const json kEmpty = json::array();
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) throw std::runtime_error(std::string("\"") + key + "\" must be a list");
  return *it;
}

void importAccount(State& state, const json& a) {
  if (!a.is_object()) throw std::runtime_error("every account must be an object");
  std::string where = "account " + text(a, "email");
  Account account{text(a, "id"), required(a, "name", where), trimmed(required(a, "email", where)), {}};
  if (account.id.empty()) account.id = newId();
  if (state.accountById(account.id)) throw std::runtime_error("account id \"" + account.id + "\" is used twice");
  if (state.accountByEmail(account.email)) throw std::runtime_error(where + " is listed twice");
  account.passwordHash = hashPassword(required(a, "password", where));

  json personal = a.value("personal_workspace", json::object());
  Workspace ws;
  ws.id = text(personal, "id");
  // The default needs the final account id, so a missing one must have been generated by now.
  // Account "acc-1" gets "personal-acc-1".
  if (ws.id.empty()) ws.id = "personal-" + account.id;
  ws.name = text(personal, "name");
  if (ws.name.empty()) ws.name = account.name;
  ws.slug = text(personal, "slug");
  if (ws.slug.empty()) ws.slug = lowerASCII(account.email.substr(0, account.email.find('@')));
  ws.type = "personal";
  ws.personalOf = account.id;
  if (state.workspaceById(ws.id)) throw std::runtime_error("workspace id \"" + ws.id + "\" is used twice");
  state.accounts.push_back(std::move(account));
  state.workspaces.push_back(std::move(ws));
}

void importWorkspace(State& state, const json& w) {
  if (!w.is_object()) throw std::runtime_error("every workspace must be an object");
  Workspace ws;
  ws.id = required(w, "id", "a workspace");
  std::string where = "workspace " + ws.id;
  ws.name = required(w, "name", where);
  ws.slug = text(w, "slug");
  if (ws.slug.empty()) ws.slug = ws.id;
  ws.type = text(w, "type");
  if (ws.type.empty()) ws.type = "team";
  if (state.workspaceById(ws.id)) throw std::runtime_error("workspace id \"" + ws.id + "\" is used twice");
  for (const auto& m : list(w, "members")) {
    auto email = required(m, "email", "a member of " + where);
    const Account* account = state.accountByEmail(email);
    if (!account) throw std::runtime_error(where + " names an unknown member " + email);
    auto role = text(m, "role");
    if (role.empty()) role = "developer";
    if (!kRoles.contains(role)) throw std::runtime_error(where + " gives " + email + " the unknown role " + role);
    ws.members.push_back({account->id, role});
  }
  state.workspaces.push_back(std::move(ws));
}

void importSite(State& state, const json& s) {
  if (!s.is_object()) throw std::runtime_error("every site must be an object");
  Site site;
  site.id = required(s, "id", "a site");
  std::string where = "site " + site.id;
  if (!isSafeId(site.id))
    throw std::runtime_error(where + ": the id may hold only letters, digits, \".\", \"-\", \"_\"");
  if (state.siteById(site.id)) throw std::runtime_error("site id \"" + site.id + "\" is used twice");
  site.domain = required(s, "domain", where);
  site.workspaceId = required(s, "workspace_id", where);
  if (!state.workspaceById(site.workspaceId)) {
    throw std::runtime_error(where + " belongs to the unknown workspace " + site.workspaceId);
  }
  site.appType = text(s, "app_type");
  site.setupType = text(s, "setup_type");
  site.repoStatus = text(s, "repo_status");
  site.deployBranch = text(s, "deploy_branch");
  // Unlike text(), value() falls back only when the key is absent; a null here throws.
  site.gitMerge = s.value("git_merge", false);
  json server = s.value("server", json::object());
  site.server = {text(server, "id"), text(server, "name"), text(server, "ip")};

  for (const auto& d : list(s, "deployments")) {
    Deployment dep;
    dep.id = text(d, "id");
    if (dep.id.empty()) dep.id = newId();
    // Deployments enter the state as they are read, so this lookup catches a repeat within the
    // site as well as across sites.
    if (!isSafeId(dep.id) || state.deploymentById(dep.id)) {
      throw std::runtime_error(where + ": deployment id \"" + dep.id + "\" is unusable or used twice");
    }
    dep.siteId = site.id;
    dep.status = text(d, "status");
    // Only the two end states are accepted, the ones DevServer::waitForDeployment treats as done.
    // An absent status reads as empty and is refused too.
    if (dep.status != kFinished && dep.status != kFailed) {
      throw std::runtime_error(where + ": a seeded deployment must be \"finished\" or \"failed\"");
    }
    dep.type = text(d, "type");
    dep.initiatedBy = text(d, "initiated_by");
    dep.createdAt = text(d, "created_at");
    if (dep.createdAt.empty()) dep.createdAt = nowTimestamp();
    dep.startedAt = text(d, "started_at");
    dep.finishedAt = text(d, "finished_at");
    dep.output = text(d, "output");
    dep.branch = text(d, "branch");
    dep.commitHash = text(d, "commit_hash");
    state.deployments.push_back(std::move(dep));
  }
  state.sites.push_back(std::move(site));
}

}  // namespace

Result<State> loadSeed(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read the seed file " + file.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With exceptions off, a syntax error yields a discarded value, which the next check reports
  // together with a top level that is not an object.
  auto seed = json::parse(buffer.str(), nullptr, false, /*ignore_comments=*/true);
  if (seed.is_discarded() || !seed.is_object()) return fail("the seed file " + file.string() + " is not a JSON object");
  try {
    // Local until complete: when an import throws halfway, the partly filled State is dropped.
    State state;
    for (const auto& a : list(seed, "accounts")) importAccount(state, a);
    for (const auto& w : list(seed, "workspaces")) importWorkspace(state, w);
    for (const auto& s : list(seed, "sites")) importSite(state, s);
    return state;
  } catch (const std::exception& e) {
    return fail("seed file " + file.string() + ": " + e.what());
  }
}

}  // namespace tovrel::devserver
