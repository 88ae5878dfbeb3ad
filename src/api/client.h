#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/errors.h"
#include "api/http.h"
#include "api/progress.h"
#include "core/error.h"

// The service client: one Client per command, talking JSON to the service's
// API. Every failed HTTP status becomes an APIError (api/errors.h) travelling
// inside the returned core::Error.
namespace tovrel::api {

// The service's envelope around every successful answer. `Data` and `Errors`
// hold the raw JSON text of their values exactly as the service sent them:
// empty when the key is absent, "null" when it is JSON null.
struct APIResponse {
  std::string Data;
  std::string Message;
  std::int64_t Status = 0;
  std::string Errors;
};

// Records of the endpoints. Reading them ignores keys they do not have and
// leaves fields empty for missing keys and JSON null; a value of the wrong
// JSON type fails the whole answer.
struct LoginUser {
  std::string Name;
  std::string Email;
};

struct LoginResponse {
  std::string Token;
  LoginUser User;
};

struct Workspace {
  std::string ID;
  std::string Name;
  std::string Slug;
  std::string Type;
  bool IsPersonal = false;
  std::string CurrentUserRole;
};

struct SiteServer {
  std::string ID;
  std::string Name;
  std::string IP;
};

struct Site {
  std::string ID;
  std::string Domain;
  std::string AppType;
  std::string SetupType;
  std::string RepoStatus;
  std::string DeployBranch;
  bool GitMerge = false;
  std::string WorkspaceID;
  std::string WorkspaceName;
  SiteServer Server;
};

// A workspace of the catalogue: the workspace record with its sites.
struct CatalogWorkspace : Workspace {
  std::vector<Site> Sites;
};

struct Catalog {
  std::vector<CatalogWorkspace> Workspaces;
};

struct ActiveDeployment {
  std::string ID;
  std::string Status;
  std::string StartedAt;
  std::string InitiatedBy;
};

struct SiteInfo {
  std::string ID;
  std::string Domain;
  std::string SetupType;
  std::string DeployBranch;
  bool GitMerge = false;
  std::optional<api::ActiveDeployment> ActiveDeployment;  // absent when missing or null
};

struct DeploymentStatus {
  std::string ID;
  std::string Status;
  std::string Type;
  std::string StartedAt;
  std::string FinishedAt;
  std::string Output;
};

struct DeploymentListItem {
  std::string ID;
  std::string Status;
  std::string Type;
  std::string InitiatedBy;
  std::string StartedAt;
  std::string FinishedAt;
  std::string CreatedAt;
};

struct DeploymentsListResponse {
  std::string SiteID;
  std::string Domain;
  std::vector<DeploymentListItem> Deployments;
};

// One account's view of the service. The fields are set before the first
// call and not changed while a call runs; one thread uses a client at a time.
//
// Every operation fails with:
//   - the URL error itself when BaseURL + path is not a requestable URL;
//   - "request failed: %w" when no answer arrives (connection, TLS, time
//     limit, nothing moving for HTTPClient.stallTimeout), the answer is over
//     64 MiB ("request failed: response too large"), a POST's connection
//     closed before its answer (kNotSentAgain: it is never sent twice), or
//     the service redirects a request (they all carry the token, or a body)
//     to another scheme, host or port ("request failed: refusing to follow
//     a redirect to <URL>");
//   - the APIError of parseHTTPError for an HTTP status of 400 or more;
//   - "failed to parse response: %w" when the body is not a JSON envelope;
//   - the operation's own parse-failure message when "data" does not fit.
struct Client {
  std::string BaseURL;      // a request URL is BaseURL + path, nothing added or removed
  std::string Token;        // bearer token; empty for the login call
  std::string WorkspaceID;  // active workspace; blank means none
  HttpClient HTTPClient;
  // Where Token came from, for the words of a refused token.
  TokenSource Source = TokenSource::Profile;

  // POST /cli/auth/login with {"email":…,"password":…}.
  // Parse failure: "failed to parse login response: %w".
  core::Result<LoginResponse> Login(std::string_view email, std::string_view password) const;

  // POST /cli/auth/logout; nothing is decoded.
  core::Status Logout() const;

  // GET /cli/workspaces; "data": null gives an empty list, a missing "data" is
  // a parse failure ("failed to parse workspaces: %w").
  core::Result<std::vector<Workspace>> ListWorkspaces() const;

  // GET /cli/workspaces/current; no workspace (and no error) when "data" is
  // missing or null. Parse failure: "failed to parse current workspace: %w".
  core::Result<std::optional<Workspace>> GetCurrentWorkspace() const;

  // GET /cli/catalog. Parse failure: "failed to parse catalog: %w".
  core::Result<Catalog> ListCatalog() const;

  // GET /cli/sites/<id>/info. Parse failure: "failed to parse site info: %w".
  core::Result<SiteInfo> GetSiteInfo(std::string_view siteID) const;

  // POST /cli/sites/<id>/toggle-git-merge; the site's new git-merge state
  // (false when the answer does not say). A parse failure is the JSON
  // reader's error itself.
  core::Result<bool> ToggleGitMerge(std::string_view siteID) const;

  // GET /cli/sites/<id>/deployments/<id>/status.
  // Parse failure: "failed to parse status: %w".
  core::Result<DeploymentStatus> GetDeploymentStatus(std::string_view siteID, std::string_view deploymentID) const;

  // GET /cli/sites/<id>/deployments?limit=<n>.
  // Parse failure: "failed to parse deployments: %w".
  core::Result<DeploymentsListResponse> ListDeployments(std::string_view siteID, std::int64_t limit) const;

  // Uploads the archive at `zipPath` as a multipart form to
  // POST /cli/sites/<id>/deploy, streaming it from the file. `onProgress`
  // (may be empty) sees each whole percentage of the archive handed to the
  // connection once, rising, never 0, and 100 once more after success. Only
  // HTTP 200 is success. Failures, besides those of every operation:
  //   "failed to open zip file: %w", the file-status error itself,
  //   "failed to prepare upload: %w" when reading the archive failed (this
  //   wins over whatever the service answered), and
  //   "failed to parse deploy response: %w" (also for an answer without a
  //   "deployment_id", or with an empty one).
  core::Result<DeployResponse> DeployWithProgress(std::string_view siteID, const std::string& zipPath,
                                                  const std::optional<DeployUploadOptions>& options,
                                                  const std::function<void(int)>& onProgress) const;

  // Sets "Accept", then "Authorization" when there is a token, then
  // "X-Workspace-Id" (trimmed) when the workspace is not blank.
  void applyAuthHeaders(HttpRequest& request) const;

  // One GET exchange of BaseURL + path, returning the envelope.
  core::Result<APIResponse> get(std::string_view path) const;

  // One POST exchange with "Content-Type: application/json". `jsonBody` is
  // the body already encoded as compact JSON, or nothing for no body.
  core::Result<APIResponse> postJSON(std::string_view path, const std::optional<std::string>& jsonBody) const;

 private:
  core::Result<APIResponse> exchange(HttpRequest request) const;
};

// A client for `baseURL` (defaultAPIURL() when empty) with `token`, no
// workspace and the standard time limit per exchange, on the connections of
// the running command (commandConnections()): the clients a command makes
// for one service share one connection.
Client NewClient(std::string baseURL, std::string token);

// Reads a response envelope. Fails when the body is not a JSON object, or
// when "message" is not text or "status" not an integer.
core::Result<APIResponse> parseEnvelope(std::string_view body);

// `id` made safe to stand as one segment of a URL path: every byte except
// the unreserved characters A-Z a-z 0-9 - . _ ~ is percent-encoded (and so
// are the dots of "." and ".."), so an identifier read from a file cannot
// reach another endpoint or add a query.
std::string pathSegment(std::string_view id);

}  // namespace tovrel::api
