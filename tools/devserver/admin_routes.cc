/*
 * Adds the HTTP routes under /__admin, through which a test steers the development server and
 * looks into it: fault rules, the request log, sites, deployments and tokens. Every handler first
 * checks the admin token, then reads the JSON body if it takes one, and only then touches the
 * shared Services. The two helpers for these steps send the failure response themselves, so a
 * handler just returns when one of them refuses. What the services return is turned into JSON here
 * and sent with a short message.
 */
#include "devserver/api_routes.h"
#include "devserver/crypto.h"
#include "devserver/received_json.h"
#include "devserver/test_controls.h"

namespace tovrel::devserver {

using nlohmann::json;

namespace {

// 4 MiB (4194304 bytes), the limit for each body read through objectBody; a longer one is answered
// with 413.
constexpr std::size_t kAdminBodyLimit = 4 * 1024 * 1024;

// Admin routes exist only when the server was given a token, and answer only
// requests that carry it in "X-Admin-Token".
bool admitted(const Services& services, const httplib::Request& req, httplib::Response& res) {
  // This check has to come first. With no token configured, a request without the header would
  // compare an empty string with an empty string and be let in. The 404 makes the routes look
  // absent.
  if (services.adminToken.empty()) {
    sendFailure(res, {404, "Not found.", "not_found", nullptr});
    return false;
  }
  // A missing header reads as an empty string, so it gets the same 403 as a wrong token.
  if (!constantTimeEquals(req.get_header_value("X-Admin-Token"), services.adminToken)) {
    sendFailure(res, {403, "A valid X-Admin-Token header is required.", "access_denied", nullptr});
    return false;
  }
  return true;
}

// Returns the body as a JSON object. On nullopt the response has already been sent, so the caller
// must return without sending another.
std::optional<json> objectBody(BodyReader& body, httplib::Response& res) {
  auto text = body.text(kAdminBodyLimit);
  if (!text) {
    sendFailure(res, {413, "The request body is too large.", "payload_too_large", nullptr});
    return std::nullopt;
  }
  // A blank body counts as {}, so a route whose fields all have defaults can be called without
  // one.
  if (trimmed(*text).empty()) return json::object();
  // The false turns exceptions off, so broken JSON comes back as a discarded value. Arrays,
  // numbers and other non-objects are refused too, because the handlers look up fields by name.
  auto parsed = json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    sendFailure(res, {400, "The request body must be a JSON object.", "invalid_json", nullptr});
    return std::nullopt;
  }
  return parsed;
}

// For a body that is a JSON object but holds unusable values; a body that is no JSON object gets
// 400 from objectBody.
void bad(httplib::Response& res, const std::string& message) {
  sendFailure(res, {422, message, "invalid_request", nullptr});
}

// Builds a rule in which absent fields take the defaults given here and unknown fields are
// ignored. A field of the wrong type, such as "times": "two", makes value() throw, and the catch
// turns that into a failed Result.
Result<FaultRule> faultRuleFromJSON(const json& j) {
  try {
    FaultRule rule;
    rule.method = j.value("method", "");
    rule.path = j.value("path", "");
    rule.times = j.value("times", 1);
    rule.status = j.value("status", 0);
    rule.body = j.value("body", "");
    rule.contentType = j.value("content_type", "application/json");
    rule.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
    // The type of the default decides the type that is read: a plain -1 would read an int and cut
    // larger counts. Being negative, -1 also keeps "not given" apart from a real count of 0.
    rule.cutAfterBytes = j.value("cut_after_bytes", std::int64_t{-1});
    // Read as a map of strings, so the names arrive sorted and a header value that is not a string
    // fails the whole rule.
    for (const auto& [name, value] : j.value("headers", std::map<std::string, std::string>{})) {
      rule.headers.emplace_back(name, value);
    }
    rule.bodyBytes = j.value("body_bytes", std::int64_t{-1});
    rule.endlessBody = j.value("endless_body", false);
    return rule;
  } catch (const json::exception& e) {
    return fail(std::string("bad fault rule: ") + e.what());
  }
}

json requestJSON(const LoggedRequest& r) {
  // workspace_id is null when the request had no such header and a string when it had one, so a
  // test can tell a missing header from an empty one.
  return {{"method", r.method},
          {"path", r.path},
          {"target", r.target},
          {"authorization", r.authorization},
          {"workspace_id", r.hasWorkspaceHeader ? json(r.workspaceId) : json(nullptr)},
          {"content_type", r.contentType},
          {"accept", r.accept},
          {"body", r.body},
          {"connection", r.connection},
          {"other_headers", r.otherHeaders}};
}

// Used both for the list inside a site and for a single deployment, so the two routes answer with
// the same fields.
json deploymentJSON(const DeploymentView& d) {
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
          {"commit_hash", d.commitHash}};
}

}  // namespace

void registerAdminRoutes(httplib::Server& server, Services& services) {
  // The handlers copy this pointer and run after this function has returned, so services must
  // outlive the server's use of them.
  Services* s = &services;

  addPost(server, services, "/__admin/faults",
          [s](const httplib::Request& req, httplib::Response& res, BodyReader& body) {
            if (!admitted(*s, req, res)) return;
            auto j = objectBody(body, res);
            if (!j) return;
            auto rule = faultRuleFromJSON(*j);
            if (!rule) return bad(res, rule.error());
            // A second check after parsing: a rule with well-typed fields can still be turned down
            // by the rule set, and its reason is sent with the same 422.
            if (auto added = s->faults.add(*rule); !added) return bad(res, added.error());
            sendData(res, nullptr, "Fault rule added.");
          });
  addDelete(server, "/__admin/faults", [s](const httplib::Request& req, httplib::Response& res) {
    if (!admitted(*s, req, res)) return;
    s->faults.clear();
    sendData(res, nullptr, "Fault rules cleared.");
  });

  addGet(server, "/__admin/requests", [s](const httplib::Request& req, httplib::Response& res) {
    if (!admitted(*s, req, res)) return;
    json list = json::array();
    for (const auto& r : s->requests.entries()) list.push_back(requestJSON(r));
    sendData(res, list, "Requests retrieved.");
  });
  addDelete(server, "/__admin/requests", [s](const httplib::Request& req, httplib::Response& res) {
    if (!admitted(*s, req, res)) return;
    s->requests.clear();
    sendData(res, nullptr, "Request log cleared.");
  });

  // The group [^/]+ keeps the id within one path segment; the handler reads it as matches[1].
  addGet(server, R"(/__admin/sites/([^/]+))", [s](const httplib::Request& req, httplib::Response& res) {
    if (!admitted(*s, req, res)) return;
    auto site = siteView(s->store, req.matches[1].str());
    if (!site) return sendFailure(res, {404, "Site not found.", "site_not_found", nullptr});
    json deployments = json::array();
    for (const auto& d : deploymentViews(s->store, site->id)) deployments.push_back(deploymentJSON(d));
    // Besides the stored fields, the answer gives the site's folder on disk and its files, so a
    // test can compare what a deployment left there.
    sendData(res,
             {{"id", site->id},
              {"domain", site->domain},
              {"app_type", site->appType},
              {"setup_type", site->setupType},
              {"deploy_branch", site->deployBranch},
              {"git_merge", site->gitMerge},
              {"workspace_id", site->workspaceId},
              {"dir", s->store.layout().siteDir(site->id).string()},
              {"files", siteFiles(s->store.layout(), site->id)},
              {"deployments", deployments}},
             "Site retrieved.");
  });
  addPost(server, services, R"(/__admin/sites/([^/]+)/fail-next-deployment)",
          [s](const httplib::Request& req, httplib::Response& res, BodyReader& body) {
            if (!admitted(*s, req, res)) return;
            auto j = objectBody(body, res);
            if (!j) return;
            // Looked up after the body was read, so a malformed body gets 400 even for an unknown
            // site. An unknown site returns here, before a failure is set for it.
            if (!siteView(s->store, req.matches[1].str())) {
              return sendFailure(res, {404, "Site not found.", "site_not_found", nullptr});
            }
            auto message = j->value("message", "");
            // A missing and an empty message both end up as the default text.
            s->controls.failNextDeployment(req.matches[1].str(), message.empty() ? "Simulated failure." : message);
            sendData(res, nullptr, "The next deployment of the site will fail.");
          });
  addPost(server, services, R"(/__admin/sites/([^/]+)/active-deployment)",
          [s](const httplib::Request& req, httplib::Response& res, BodyReader& body) {
            if (!admitted(*s, req, res)) return;
            auto j = objectBody(body, res);
            if (!j) return;
            ActiveDeploymentOverride active;
            active.id = j->value("id", "");
            active.status = j->value("status", "deploying");
            active.startedAt = j->value("started_at", "");
            active.initiatedBy = j->value("initiated_by", "");
            // Only the id is required. {"id": "d1"} gives an override with status deploying and
            // empty start time and initiator.
            if (active.id.empty()) return bad(res, "The active deployment needs an \"id\".");
            s->controls.setActiveOverride(req.matches[1].str(), active);
            sendData(res, nullptr, "Active deployment set.");
          });
  addDelete(server, R"(/__admin/sites/([^/]+)/active-deployment)",
            [s](const httplib::Request& req, httplib::Response& res) {
              if (!admitted(*s, req, res)) return;
              // nullopt takes the override away. The answer does not depend on whether one was
              // set, so a test can call this as cleanup.
              s->controls.setActiveOverride(req.matches[1].str(), std::nullopt);
              sendData(res, nullptr, "Active deployment cleared.");
            });

  addGet(server, R"(/__admin/deployments/([^/]+))", [s](const httplib::Request& req, httplib::Response& res) {
    if (!admitted(*s, req, res)) return;
    auto d = deploymentView(s->store, req.matches[1].str());
    if (!d) return sendFailure(res, {404, "Deployment not found.", "deployment_not_found", nullptr});
    sendData(res, deploymentJSON(*d), "Deployment retrieved.");
  });
  addPost(server, services, R"(/__admin/deployments/([^/]+)/output)",
          [s](const httplib::Request& req, httplib::Response& res, BodyReader& body) {
            if (!admitted(*s, req, res)) return;
            auto j = objectBody(body, res);
            if (!j) return;
            auto output = j->find("output");
            // Looked up with find instead of a default, so that a missing field is told apart from
            // an empty text: {} is refused, while {"output": ""} is passed on.
            if (output == j->end() || !output->is_string()) return bad(res, "\"output\" must be a text.");
            auto done = rewriteOutput(s->store, req.matches[1].str(), output->get<std::string>());
            if (!done) return sendFailure(res, {404, "Deployment not found.", "deployment_not_found", nullptr});
            sendData(res, nullptr, "Output rewritten.");
          });
  addGet(server, R"(/__admin/deployments/([^/]+)/received)", [s](const httplib::Request& req, httplib::Response& res) {
    if (!admitted(*s, req, res)) return;
    // Looks for a recorded upload rather than for the deployment itself, so the 404 speaks only of
    // the upload.
    auto received = readReceived(s->store.layout(), req.matches[1].str());
    if (!received) return sendFailure(res, {404, "No upload recorded for this deployment.", "not_found", nullptr});
    sendData(res, toJSON(*received), "Upload retrieved.");
  });

  addPost(server, services, "/__admin/tokens",
          [s](const httplib::Request& req, httplib::Response& res, BodyReader& body) {
            if (!admitted(*s, req, res)) return;
            auto j = objectBody(body, res);
            if (!j) return;
            // A missing email is passed on as an empty string; a refusal by issueToken is answered
            // with 404 and its own error text.
            auto token = issueToken(s->store, j->value("email", ""));
            if (!token) return sendFailure(res, {404, token.error(), "not_found", nullptr});
            sendData(res, {{"token", *token}}, "Token issued.");
          });
}

}  // namespace tovrel::devserver
