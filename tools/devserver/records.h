#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Read-only copies of the service's records, handed to tests.
namespace tovrel::devserver {

struct SiteView {
  std::string id;
  std::string domain;
  std::string appType;
  std::string setupType;
  std::string deployBranch;
  bool gitMerge = false;
  std::string workspaceId;
};

struct DeploymentView {
  std::string id;
  std::string siteId;
  std::string status;  // "queued", "deploying", "finished" or "failed"
  std::string type;
  std::string initiatedBy;
  std::string createdAt;
  std::string startedAt;
  std::string finishedAt;
  std::string output;
  std::string branch;
  std::string commitHash;
};

// One part of an upload's multipart form, in the order received.
struct ReceivedPart {
  std::string name;
  std::string filename;     // empty for text fields
  std::string contentType;  // the part's own content type, empty when not sent
  std::string value;        // text fields only (at most 64 KiB kept)
  std::int64_t bytes = 0;   // size of the part's content
};

// What one deploy upload carried; kept per deployment as
// <data dir>/received/<deployment id>.json.
struct ReceivedUpload {
  std::string deploymentId;
  std::string siteId;
  std::string receivedAt;
  std::string contentType;  // the request's Content-Type header
  bool chunked = false;     // sent with chunked transfer coding (no Content-Length)
  std::vector<ReceivedPart> parts;
  std::vector<std::string> entries;  // the archive's entry names, in archive order

  // The value of the first text field with this name.
  std::optional<std::string> field(std::string_view name) const;
};

// A deployment that a site's info reports as running although none is (see
// DevServer::setActiveDeployment).
struct ActiveDeploymentOverride {
  std::string id;
  std::string status = "deploying";
  std::string startedAt;
  std::string initiatedBy;
};

}  // namespace tovrel::devserver
