/*
 * Answers the /cli routes for login, workspaces, the catalogue, sites and deployments. Each route
 * function returns an Answer<Reply>, which send() turns into a success or a failure response.
 * Functions that take a State run inside store.read() or store.mutate(), so that all checks and
 * changes of a request see the same state; login and logout take the Store and enter it
 * themselves. Apart from login, they begin with authenticate(), and the site routes go on to
 * scopedSite() before touching anything.
 */
#include "devserver/api_routes.h"

#include <charconv>

#include "devserver/api_records.h"
#include "devserver/auth.h"
#include "devserver/crypto.h"
#include "devserver/timestamps.h"

namespace tovrel::devserver {

using nlohmann::json;

namespace {

// 1 MiB, or 1048576 bytes.
constexpr std::size_t kJSONBodyLimit = 1024 * 1024;
constexpr int kDefaultLimit = 10;
constexpr int kMaxLimit = 100;

// What a route function gives back on success; data may be null, as after a logout. A failure
// travels as the error of the Answer instead.
struct Reply {
  json data;
  std::string message;
};

void send(httplib::Response& res, const Answer<Reply>& answer) {
  if (answer) {
    sendData(res, answer->data, answer->message);
  } else {
    sendFailure(res, answer.error());
  }
}

// The request's JSON object body; an absent body counts as an empty object.
Answer<json> jsonBody(BodyReader& body) {
  // Failures are returned and not sent, so the caller has to check the result before using the
  // object.
  auto text = body.text(kJSONBodyLimit);
  if (!text) return refuse(413, "The request body is too large.", "payload_too_large");
  if (trimmed(*text).empty()) return json::object();
  auto parsed = json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return refuse(400, "The request body must be a JSON object.", "invalid_json");
  }
  return parsed;
}

// A required text field of a JSON body, with the service's validation messages.
std::string requiredText(const json& body, const std::string& field, json& errors) {
  auto it = body.find(field);
  // A missing field, a null and a blank string all count as not given; a number such as 42 gets
  // the other message. Problems are collected in errors, so one answer can report several fields.
  if (it == body.end() || it->is_null() || (it->is_string() && trimmed(it->get<std::string>()).empty())) {
    // The braces make a JSON array with one text, so each field name maps to a list of messages.
    errors[field] = {"The " + field + " field is required."};
    return {};
  }
  if (!it->is_string()) {
    errors[field] = {"The " + field + " field must be a string."};
    return {};
  }
  // Returned untrimmed, since spaces around a password are part of it. The caller trims where that
  // is wanted, as login does for the email.
  return it->get<std::string>();
}

Answer<Reply> login(Store& store, const Answer<json>& body) {
  if (!body) return std::unexpected(body.error());
  json errors = json::object();
  auto email = trimmed(requiredText(*body, "email", errors));
  auto password = requiredText(*body, "password", errors);
  // Skipped when the email already has an error, because the assignment would replace the
  // "required" message. An email of "ann" gets this one.
  if (!errors.contains("email") && email.find('@') == std::string::npos) {
    errors["email"] = {"The email field must be a valid email address."};
  }
  if (!errors.empty()) return std::unexpected(invalidFields(errors));

  // Copies the account out of the state, so that it can still be used once the lock is released.
  // The return type is spelled out because the two returns differ in type.
  auto account = store.read([&](const State& state) -> std::optional<Account> {
    if (const Account* a = state.accountByEmail(email)) return *a;
    return std::nullopt;
  });
  // Hashing happens outside the lock: it is slow on purpose.
  bool ok = false;
  if (account) {
    ok = verifyPassword(password, account->passwordHash);
  } else {
    // An unknown email takes a password step too and then gets the same 422 as a wrong password,
    // so the answer does not tell which of the two was at fault.
    burnPasswordCheck(password);
  }
  if (!ok) return refuse(422, "Invalid email or password.", "invalid_credentials");

  auto token = randomHex(32);
  // The state keeps just the hash; the token itself goes out in the reply and cannot be read back.
  // authenticate() hashes the token of a later request and looks for this entry.
  store.mutate([&](State& state) { state.tokens.push_back({sha256Hex(token), account->id, nowTimestamp()}); });
  return Reply{{{"token", token}, {"user", {{"name", account->name}, {"email", account->email}}}}, "Logged in."};
}

// Finds the caller and removes the token within one mutate(), so the state cannot change in
// between. Only entries with this token's hash go; other logins of the same account stay valid.
Answer<Reply> logout(Store& store, const httplib::Request& req) {
  return store.mutate([&](State& state) -> Answer<Reply> {
    auto caller = authenticate(state, req);
    if (!caller) return std::unexpected(caller.error());
    std::erase_if(state.tokens, [&](const Token& t) { return t.hash == caller->tokenHash; });
    return Reply{nullptr, "Logged out."};
  });
}

// Lists the workspaces of the account whatever X-Workspace-Id says, as catalog() does too.
Answer<Reply> listWorkspaces(const State& state, const httplib::Request& req) {
  auto caller = authenticate(state, req);
  if (!caller) return std::unexpected(caller.error());
  json list = json::array();
  for (const Workspace* w : state.workspacesOf(caller->accountId)) {
    list.push_back(workspaceRecord(state, *w, caller->accountId));
  }
  return Reply{list, "Workspaces retrieved."};
}

Answer<Reply> currentWorkspace(const State& state, const httplib::Request& req) {
  auto caller = authenticate(state, req);
  if (!caller) return std::unexpected(caller.error());
  auto ws = scopedWorkspace(state, *caller, req);
  if (!ws) return std::unexpected(ws.error());
  // The Answer holds a pointer, so the first star yields the pointer and the second the workspace.
  return Reply{workspaceRecord(state, **ws, caller->accountId), "Current workspace retrieved."};
}

Answer<Reply> catalog(const State& state, const httplib::Request& req) {
  auto caller = authenticate(state, req);
  if (!caller) return std::unexpected(caller.error());
  json workspaces = json::array();
  for (const Workspace* w : state.workspacesOf(caller->accountId)) {
    json record = workspaceRecord(state, *w, caller->accountId);
    json sites = json::array();
    // Goes through all sites once per workspace. A workspace without sites keeps an empty array,
    // so the "sites" key is there in any case.
    for (const auto& s : state.sites) {
      if (s.workspaceId == w->id) sites.push_back(siteRecord(state, s));
    }
    record["sites"] = std::move(sites);
    workspaces.push_back(std::move(record));
  }
  // The inner pair of braces makes a key and its value, the outer one the object around them. With
  // a single pair, data would become an array of two elements.
  return Reply{{{"workspaces", workspaces}}, "Catalog retrieved."};
}

// The override is looked up under the id of the site found, after the access checks have passed.
Answer<Reply> siteInfo(const State& state, const Controls& controls, const httplib::Request& req) {
  auto caller = authenticate(state, req);
  if (!caller) return std::unexpected(caller.error());
  auto site = scopedSite(state, *caller, req, req.matches[1].str());
  if (!site) return std::unexpected(site.error());
  return Reply{siteInfoRecord(state, **site, controls.activeOverride((*site)->id)), "Site info retrieved."};
}

Answer<Reply> toggleGitMerge(State& state, const httplib::Request& req) {
  auto caller = authenticate(state, req);
  if (!caller) return std::unexpected(caller.error());
  auto site = scopedSite(state, *caller, req, req.matches[1].str());
  if (!site) return std::unexpected(site.error());
  // Being able to see the site is not enough here: a viewer passes scopedSite() but is refused by
  // this check.
  auto allowed = mayChange(state, *caller, **site);
  if (!allowed) return std::unexpected(allowed.error());
  // scopedSite() gives a pointer to const, so the site is looked up again for writing. It cannot
  // be null, as the same state has just yielded it under the same lock.
  Site* s = state.siteById((*site)->id);
  // Flips the value instead of setting it, so a repeated request undoes the first. The reply
  // carries the value now in force.
  s->gitMerge = !s->gitMerge;
  return Reply{{{"git_merge", s->gitMerge}}, s->gitMerge ? "Git merge enabled." : "Git merge disabled."};
}

Answer<Reply> deploymentStatus(const State& state, const httplib::Request& req) {
  auto caller = authenticate(state, req);
  if (!caller) return std::unexpected(caller.error());
  auto site = scopedSite(state, *caller, req, req.matches[1].str());
  if (!site) return std::unexpected(site.error());
  const Deployment* d = state.deploymentById(req.matches[2].str());
  // The deployment must belong to the site in the path. One of another site gets the same 404 as
  // an unknown id, so its existence does not show.
  if (d == nullptr || d->siteId != (*site)->id) return refuse(404, "Deployment not found.", "deployment_not_found");
  return Reply{deploymentStatusRecord(*d), "Deployment status retrieved."};
}

Answer<int> limitParam(const httplib::Request& req) {
  if (!req.has_param("limit")) return kDefaultLimit;
  auto text = req.get_param_value("limit");
  int limit = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // The number has to fill the whole text: "10x" stops at the x, and 99999999999 fails as out of
  // range for an int. "0" and "101" parse but lie outside 1 to 100.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || limit < 1 || limit > kMaxLimit) {
    return invalidField("limit", "The limit field must be an integer between 1 and " + std::to_string(kMaxLimit) + ".");
  }
  return limit;
}

Answer<Reply> listDeployments(const State& state, const httplib::Request& req) {
  auto caller = authenticate(state, req);
  if (!caller) return std::unexpected(caller.error());
  auto site = scopedSite(state, *caller, req, req.matches[1].str());
  if (!site) return std::unexpected(site.error());
  auto limit = limitParam(req);
  if (!limit) return std::unexpected(limit.error());
  json list = json::array();
  // Walks from the back, so entries later in the list come first, and the limit counts matches,
  // not entries visited. With A1, B1, A2, A3 stored and a limit of 2, site A gets A3 and A2.
  for (auto it = state.deployments.rbegin(); it != state.deployments.rend() && std::ssize(list) < *limit; ++it) {
    if (it->siteId == (*site)->id) list.push_back(deploymentListItem(*it));
  }
  return Reply{{{"site_id", (*site)->id}, {"domain", (*site)->domain}, {"deployments", list}},
               "Deployments retrieved."};
}

}  // namespace

// Capturing the local reference store refers to the member of services, not to the local name, so
// the handlers stay valid after this function returns for as long as services exists.
void registerApiRoutes(httplib::Server& server, Services& services) {
  Store& store = services.store;
  addPost(server, services, "/cli/auth/login",
          [&store](const httplib::Request&, httplib::Response& res, BodyReader& body) {
            send(res, login(store, jsonBody(body)));
          });
  addPost(
      server, services, "/cli/auth/logout",
      [&store](const httplib::Request& req, httplib::Response& res, BodyReader&) { send(res, logout(store, req)); });
  addGet(server, "/cli/workspaces", [&store](const httplib::Request& req, httplib::Response& res) {
    // read() has returned before send() runs, so the response is built from the reply's own copies
    // without holding the state.
    send(res, store.read([&](const State& state) { return listWorkspaces(state, req); }));
  });
  addGet(server, "/cli/workspaces/current", [&store](const httplib::Request& req, httplib::Response& res) {
    send(res, store.read([&](const State& state) { return currentWorkspace(state, req); }));
  });
  addGet(server, "/cli/catalog", [&store](const httplib::Request& req, httplib::Response& res) {
    send(res, store.read([&](const State& state) { return catalog(state, req); }));
  });
  addGet(server, R"(/cli/sites/([^/]+)/info)",
         [&store, &services](const httplib::Request& req, httplib::Response& res) {
           send(res, store.read([&](const State& state) { return siteInfo(state, services.controls, req); }));
         });
  addPost(server, services, R"(/cli/sites/([^/]+)/toggle-git-merge)",
          [&store](const httplib::Request& req, httplib::Response& res, BodyReader&) {
            // Uses mutate() because the function changes the site; its checks and the change
            // happen in one step.
            send(res, store.mutate([&](State& state) { return toggleGitMerge(state, req); }));
          });
  addGet(server, R"(/cli/sites/([^/]+)/deployments/([^/]+)/status)",
         [&store](const httplib::Request& req, httplib::Response& res) {
           send(res, store.read([&](const State& state) { return deploymentStatus(state, req); }));
         });
  addGet(server, R"(/cli/sites/([^/]+)/deployments)", [&store](const httplib::Request& req, httplib::Response& res) {
    send(res, store.read([&](const State& state) { return listDeployments(state, req); }));
  });
}

}  // namespace tovrel::devserver
