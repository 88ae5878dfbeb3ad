/*
 * Sends the requests of the service's JSON endpoints and turns the answers into typed records. An
 * operation builds its path and goes through get or postJSON, which check the full URL, set the
 * headers and pass the request to exchange. There a transport failure, an HTTP error status and an
 * unreadable envelope each end in their own kind of error. On success the operation decodes the
 * envelope's raw Data, mostly through decodeData, which wraps a failure in that operation's own
 * words.
 */
#include "api/client.h"

#include <algorithm>

#include "api/default_url.h"
#include "api/errors.h"
#include "api/json_codec.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::api {
namespace {

// Header names compare without regard to case, as HTTP treats them, so setting "accept" after
// "Accept" changes the one entry instead of sending two. The spelling already in the list stays.
void setHeader(HttpRequest& request, std::string_view name, std::string value) {
  auto same = std::find_if(request.headers.begin(), request.headers.end(),
                           [&](const auto& h) { return core::equalFold(h.first, name); });
  if (same != request.headers.end()) {
    same->second = std::move(value);
  } else {
    request.headers.emplace_back(std::string(name), std::move(value));
  }
}

// T is value-initialised, so whatever the decoder does not fill keeps its default. `failureFormat`
// needs a %w, where the decoder's error goes.
template <class T>
core::Result<T> decodeData(const APIResponse& response, std::string_view failureFormat) {
  T out{};
  if (auto decoded = jsoncodec::decode(response.Data, out); !decoded)
    return core::failWrap(failureFormat, decoded.error());
  return out;
}

// Only `siteID` is encoded. `rest` is appended as it stands so that its slashes and "?" keep their
// meaning; a caller must encode any identifier it puts there. "a/b" with "/info" gives
// "/cli/sites/a%2Fb/info".
std::string sitePath(std::string_view siteID, std::string_view rest) {
  return "/cli/sites/" + pathSegment(siteID) + std::string(rest);
}

}  // namespace

Client NewClient(std::string baseURL, std::string token) {
  Client client;
  client.BaseURL = baseURL.empty() ? defaultAPIURL() : std::move(baseURL);
  client.Token = std::move(token);
  client.HTTPClient.connections = commandConnections();
  return client;
}

core::Result<APIResponse> parseEnvelope(std::string_view body) { return jsoncodec::parseEnvelope(body); }

std::string pathSegment(std::string_view id) {
  // "." and ".." are unreserved characters, yet as a whole segment they
  // would be resolved away by URL normalisation and climb the path.
  if (id == "." || id == "..") return id.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    auto b = static_cast<unsigned char>(c);
    bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      // Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 character becomes two
      // escapes. "%" is encoded too: an identifier must arrive unencoded, or "%20" turns into
      // "%2520".
      out += '%';
      out += core::hexDigits(std::string(1, c), core::HexCase::Upper);
    }
  }
  return out;
}

// Values the request already has under these names are replaced. Without a token or workspace the
// matching header is left as it was, not removed.
void Client::applyAuthHeaders(HttpRequest& request) const {
  setHeader(request, "Accept", "application/json");
  if (!Token.empty()) setHeader(request, "Authorization", "Bearer " + Token);
  std::string workspace = core::trim(WorkspaceID);
  if (!workspace.empty()) setHeader(request, "X-Workspace-Id", std::move(workspace));
}

core::Result<APIResponse> Client::exchange(HttpRequest request) const {
  HTTPClient.applyTo(request);
  auto response = perform(request);
  if (!response) return core::failWrap("request failed: %w", response.error());
  // The status is looked at before the envelope because an error body need not be one;
  // parseHTTPError gets the raw text. Every status below 400 goes on to the envelope reader.
  if (response->status >= 400) return core::fail(parseHTTPError(response->status, response->body, Source));
  auto envelope = parseEnvelope(response->body);
  if (!envelope) return core::failWrap("failed to parse response: %w", envelope.error());
  return envelope;
}

core::Result<APIResponse> Client::get(std::string_view path) const {
  HttpRequest request;
  request.method = "GET";
  request.url = BaseURL + std::string(path);
  // Checked before the headers are added, so a URL that is refused returns its error before the
  // token is attached or anything is sent.
  TOVREL_TRY(checkRequestURL(request.url));
  applyAuthHeaders(request);
  return exchange(std::move(request));
}

core::Result<APIResponse> Client::postJSON(std::string_view path, const std::optional<std::string>& jsonBody) const {
  HttpRequest request;
  request.method = "POST";
  request.url = BaseURL + std::string(path);
  request.body = jsonBody;
  TOVREL_TRY(checkRequestURL(request.url));
  // Set even when there is no body, as for Logout and ToggleGitMerge.
  setHeader(request, "Content-Type", "application/json");
  applyAuthHeaders(request);
  return exchange(std::move(request));
}

core::Result<LoginResponse> Client::Login(std::string_view email, std::string_view password) const {
  TOVREL_TRY_ASSIGN(std::string body, jsoncodec::encodeLoginBody(email, password));
  TOVREL_TRY_ASSIGN(APIResponse response, postJSON("/cli/auth/login", body));
  return decodeData<LoginResponse>(response, "failed to parse login response: %w");
}

// The envelope is still parsed on the way, so a successful status with a body that is not an
// envelope counts as a failure here.
core::Status Client::Logout() const {
  TOVREL_TRY(postJSON("/cli/auth/logout", std::nullopt));
  return {};
}

core::Result<std::vector<Workspace>> Client::ListWorkspaces() const {
  TOVREL_TRY_ASSIGN(APIResponse response, get("/cli/workspaces"));
  return decodeData<std::vector<Workspace>>(response, "failed to parse workspaces: %w");
}

core::Result<std::optional<Workspace>> Client::GetCurrentWorkspace() const {
  TOVREL_TRY_ASSIGN(APIResponse response, get("/cli/workspaces/current"));
  // Has to come before decodeData: a missing "data" arrives as empty text, which is not JSON and
  // would be reported as a parse failure.
  if (response.Data.empty() || response.Data == "null") return std::optional<Workspace>();
  TOVREL_TRY_ASSIGN(Workspace workspace, decodeData<Workspace>(response, "failed to parse current workspace: %w"));
  return std::optional<Workspace>(std::move(workspace));
}

core::Result<Catalog> Client::ListCatalog() const {
  TOVREL_TRY_ASSIGN(APIResponse response, get("/cli/catalog"));
  return decodeData<Catalog>(response, "failed to parse catalog: %w");
}

core::Result<SiteInfo> Client::GetSiteInfo(std::string_view siteID) const {
  TOVREL_TRY_ASSIGN(APIResponse response, get(sitePath(siteID, "/info")));
  return decodeData<SiteInfo>(response, "failed to parse site info: %w");
}

core::Result<bool> Client::ToggleGitMerge(std::string_view siteID) const {
  TOVREL_TRY_ASSIGN(APIResponse response, postJSON(sitePath(siteID, "/toggle-git-merge"), std::nullopt));
  return jsoncodec::decodeGitMergeFlag(response.Data);
}

core::Result<DeploymentStatus> Client::GetDeploymentStatus(std::string_view siteID,
                                                           std::string_view deploymentID) const {
  // The deployment's identifier is encoded here because sitePath leaves its second argument
  // untouched.
  TOVREL_TRY_ASSIGN(APIResponse response,
                    get(sitePath(siteID, "/deployments/" + pathSegment(deploymentID) + "/status")));
  return decodeData<DeploymentStatus>(response, "failed to parse status: %w");
}

core::Result<DeploymentsListResponse> Client::ListDeployments(std::string_view siteID, std::int64_t limit) const {
  // `limit` is sent as given, without a range check; 20 gives "/deployments?limit=20" after the
  // site's part of the path.
  TOVREL_TRY_ASSIGN(APIResponse response, get(sitePath(siteID, core::format("/deployments?limit=%d", limit))));
  return decodeData<DeploymentsListResponse>(response, "failed to parse deployments: %w");
}

}  // namespace tovrel::api
