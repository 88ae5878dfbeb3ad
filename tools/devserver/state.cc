/*
 * Looks up records in the in-memory state and converts the whole state to and from JSON. The
 * lookups are linear scans that return pointers into the state's vectors, so a pointer is good
 * only until that vector is changed in size or order. The JSON writers and the reader must agree
 * on key names, because a key renamed on one side only is read back as its default value. Reading
 * also checks site and deployment ids, since those become path names.
 */
#include "devserver/state.h"

#include <algorithm>
#include <cctype>

namespace tovrel::devserver {

using nlohmann::json;

namespace {

// Returns the first match or null. The pointer refers to the stored element itself, so a caller
// can edit the record in place.
template <class T, class Pred>
T* findIn(std::vector<T>& items, Pred pred) {
  auto it = std::find_if(items.begin(), items.end(), pred);
  return it == items.end() ? nullptr : &*it;
}

template <class T, class Pred>
const T* findIn(const std::vector<T>& items, Pred pred) {
  auto it = std::find_if(items.begin(), items.end(), pred);
  return it == items.end() ? nullptr : &*it;
}

// A missing key or a null gives an empty string, so a record that lacks a field still loads. A
// value of another type throws json::exception, which stateFromJSON turns into an error.
std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  return it->get<std::string>();
}

bool flag(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  return it->get<bool>();
}

json accountJSON(const Account& a) {
  return {{"id", a.id}, {"name", a.name}, {"email", a.email}, {"password_hash", a.passwordHash}};
}

json workspaceJSON(const Workspace& w) {
  json members = json::array();
  for (const auto& m : w.members) members.push_back({{"account_id", m.accountId}, {"role", m.role}});
  return {{"id", w.id},        {"name", w.name}, {"slug", w.slug}, {"type", w.type}, {"personal_of", w.personalOf},
          {"members", members}};
}

json siteJSON(const Site& s) {
  return {{"id", s.id},
          {"domain", s.domain},
          {"app_type", s.appType},
          {"setup_type", s.setupType},
          {"repo_status", s.repoStatus},
          {"deploy_branch", s.deployBranch},
          {"git_merge", s.gitMerge},
          {"workspace_id", s.workspaceId},
          {"server", {{"id", s.server.id}, {"name", s.server.name}, {"ip", s.server.ip}}}};
}

json deploymentJSON(const Deployment& d) {
  return {{"id", d.id},
          {"site_id", d.siteId},
          {"status", d.status},
          {"type", d.type},
          {"initiated_by", d.initiatedBy},
          {"created_at", d.createdAt},
          {"started_at", d.startedAt},
          {"finished_at", d.finishedAt},
          {"output", d.output},
          {"branch", d.branch},
          {"commit_hash", d.commitHash},
          {"archive_bytes", d.archiveBytes},
          {"first_deploy", d.firstDeploy}};
}

}  // namespace

Account* State::accountById(std::string_view id) {
  return findIn(accounts, [&](const Account& a) { return a.id == id; });
}
const Account* State::accountById(std::string_view id) const {
  return findIn(accounts, [&](const Account& a) { return a.id == id; });
}
const Account* State::accountByEmail(std::string_view email) const {
  auto wanted = lowerASCII(trimmed(email));
  return findIn(accounts, [&](const Account& a) { return lowerASCII(a.email) == wanted; });
}
Workspace* State::workspaceById(std::string_view id) {
  return findIn(workspaces, [&](const Workspace& w) { return w.id == id; });
}
const Workspace* State::workspaceById(std::string_view id) const {
  return findIn(workspaces, [&](const Workspace& w) { return w.id == id; });
}
const Workspace* State::personalWorkspaceOf(std::string_view accountId) const {
  // Team workspaces have an empty personalOf, so without the first test an empty account id would
  // match one of them.
  return findIn(workspaces, [&](const Workspace& w) { return !w.personalOf.empty() && w.personalOf == accountId; });
}
Site* State::siteById(std::string_view id) {
  return findIn(sites, [&](const Site& s) { return s.id == id; });
}
const Site* State::siteById(std::string_view id) const {
  return findIn(sites, [&](const Site& s) { return s.id == id; });
}
Deployment* State::deploymentById(std::string_view id) {
  return findIn(deployments, [&](const Deployment& d) { return d.id == id; });
}
const Deployment* State::deploymentById(std::string_view id) const {
  return findIn(deployments, [&](const Deployment& d) { return d.id == id; });
}

std::optional<std::string> State::roleOf(const Workspace& workspace, std::string_view accountId) const {
  // Decided before the member list is read, so the account a personal workspace belongs to needs
  // no member entry, and an entry with another role would not change the answer.
  if (workspace.personalOf == accountId) return std::string("owner");
  for (const auto& m : workspace.members) {
    if (m.accountId == accountId) return m.role;
  }
  return std::nullopt;
}

std::vector<const Workspace*> State::workspacesOf(std::string_view accountId) const {
  std::vector<const Workspace*> out;
  if (const Workspace* personal = personalWorkspaceOf(accountId)) out.push_back(personal);
  for (const auto& w : workspaces) {
    // The personal workspace was already put in front; without this it would be listed a second
    // time.
    if (w.personalOf == accountId) continue;
    if (roleOf(w, accountId)) out.push_back(&w);
  }
  return out;
}

// A running deployment wins even over a queued one stored before it, so the scan can't stop at the
// first queued entry. Since deployments are stored in creation order, the fallback is the oldest
// one waiting: finished, queued A, queued B gives A, but with a deploying C behind them the result
// is C.
const Deployment* State::activeDeployment(std::string_view siteId) const {
  const Deployment* firstQueued = nullptr;
  for (const auto& d : deployments) {
    if (d.siteId != siteId) continue;
    if (d.status == kDeploying) return &d;
    if (d.status == kQueued && firstQueued == nullptr) firstQueued = &d;
  }
  return firstQueued;
}

json toJSON(const State& state) {
  json out = {{"version", 1}};
  // Each of these references into `out` is finished with before the next key is inserted.
  auto& accounts = out["accounts"] = json::array();
  for (const auto& a : state.accounts) accounts.push_back(accountJSON(a));
  auto& workspaces = out["workspaces"] = json::array();
  for (const auto& w : state.workspaces) workspaces.push_back(workspaceJSON(w));
  auto& sites = out["sites"] = json::array();
  for (const auto& s : state.sites) sites.push_back(siteJSON(s));
  auto& tokens = out["tokens"] = json::array();
  for (const auto& t : state.tokens) {
    tokens.push_back({{"hash", t.hash}, {"account_id", t.accountId}, {"created_at", t.createdAt}});
  }
  auto& deployments = out["deployments"] = json::array();
  for (const auto& d : state.deployments) deployments.push_back(deploymentJSON(d));
  return out;
}

// Fills a fresh State and returns it only once the whole document was read, so a bad record never
// yields a half-filled one. Missing sections count as empty: {} loads as a state without records.
Result<State> stateFromJSON(const json& j) {
  try {
    if (!j.is_object()) return fail("the state is not a JSON object");
    State state;
    for (const auto& a : j.value("accounts", json::array())) {
      state.accounts.push_back({text(a, "id"), text(a, "name"), text(a, "email"), text(a, "password_hash")});
    }
    for (const auto& w : j.value("workspaces", json::array())) {
      Workspace ws{text(w, "id"), text(w, "name"), text(w, "slug"), text(w, "type"), text(w, "personal_of"), {}};
      for (const auto& m : w.value("members", json::array())) {
        ws.members.push_back({text(m, "account_id"), text(m, "role")});
      }
      state.workspaces.push_back(std::move(ws));
    }
    for (const auto& s : j.value("sites", json::array())) {
      // Filled by position, so this list must follow the field order of Site; two strings swapped
      // here would still compile and end up in each other's fields.
      Site site{text(s, "id"),         text(s, "domain"),       text(s, "app_type"),
                text(s, "setup_type"), text(s, "repo_status"),  text(s, "deploy_branch"),
                flag(s, "git_merge"),  text(s, "workspace_id"), {}};
      // A server that is missing or not an object leaves the three fields empty instead of failing
      // the load.
      if (auto it = s.find("server"); it != s.end() && it->is_object()) {
        site.server = {text(*it, "id"), text(*it, "name"), text(*it, "ip")};
      }
      // The id names a directory below sites/, so one such as "../x" has to stop the load before a
      // path is built from it.
      if (!isSafeId(site.id)) return fail("site id \"" + site.id + "\" is not usable as a directory name");
      state.sites.push_back(std::move(site));
    }
    for (const auto& t : j.value("tokens", json::array())) {
      state.tokens.push_back({text(t, "hash"), text(t, "account_id"), text(t, "created_at")});
    }
    for (const auto& d : j.value("deployments", json::array())) {
      Deployment dep;
      dep.id = text(d, "id");
      dep.siteId = text(d, "site_id");
      dep.status = text(d, "status");
      dep.type = text(d, "type");
      dep.initiatedBy = text(d, "initiated_by");
      dep.createdAt = text(d, "created_at");
      dep.startedAt = text(d, "started_at");
      dep.finishedAt = text(d, "finished_at");
      dep.output = text(d, "output");
      dep.branch = text(d, "branch");
      dep.commitHash = text(d, "commit_hash");
      // Unlike text() and flag(), value() falls back only when the key is missing; an explicit
      // null throws and fails the load.
      dep.archiveBytes = d.value("archive_bytes", std::int64_t{0});
      dep.firstDeploy = flag(d, "first_deploy");
      if (!isSafeId(dep.id)) return fail("deployment id \"" + dep.id + "\" is not usable as a file name");
      state.deployments.push_back(std::move(dep));
    }
    return state;
  } catch (const json::exception& e) {
    return fail(std::string("unexpected value in the state: ") + e.what());
  }
}

// Accepts 1 to 128 letters, digits, '-', '_' and '.'. With no slash in the set an id is always a
// single path component. "." and ".." would pass the character test and so are refused by name,
// while "a..b" is accepted.
bool isSafeId(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Text made only of blanks becomes empty; both loops test for that first, as front() and back()
// need at least one character.
std::string trimmed(std::string_view text) {
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace tovrel::devserver
