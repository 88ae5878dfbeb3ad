#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "devserver/connections.h"
#include "devserver/controls.h"
#include "devserver/deployer.h"
#include "devserver/fault_rules.h"
#include "devserver/http_util.h"
#include "devserver/request_log.h"
#include "devserver/store.h"
#include "devserver/zip_archive.h"

namespace tovrel::devserver {

// Everything a route handler may use, owned by the DevServer.
struct Services {
  Store& store;
  Deployer& deployer;
  Controls& controls;
  FaultRules& faults;
  RequestLog& requests;
  Connections& connections;
  std::string adminToken;
  std::int64_t maxUploadBytes;
  ZipLimits zipLimits;
  Logger log;
  // Waits up to `duration`, returning early when the server stops.
  std::function<void(std::chrono::milliseconds)> sleep;
  // True once the server is stopping: endless work must end.
  std::function<bool()> stopping;
};

// How a POST handler reads its request body. The body can be read once;
// whatever a handler leaves unread is read and dropped after it, so the
// connection stays usable for the next request.
class BodyReader {
 public:
  BodyReader(const httplib::Request& req, const httplib::ContentReader& reader, std::int64_t cutAfterBytes);

  // The whole body, or nullopt when it is longer than `limit` or could not be read.
  std::optional<std::string> text(std::size_t limit);
  using PartStart = std::function<bool(const httplib::MultipartFormData& part)>;
  using PartData = std::function<bool(const char* data, std::size_t size)>;
  // Streams a multipart/form-data body part by part; false when it could not
  // be read (malformed, too short, connection cut) or a callback refused.
  bool multipart(const PartStart& onPart, const PartData& onData);
  void drain();

  // True when a fault rule cut the connection while reading.
  bool cut() const { return cut_; }
  // What the request log keeps of the body.
  const std::string& loggedBody() const { return logged_; }

 private:
  bool count(std::size_t size);

  const httplib::Request& req_;
  const httplib::ContentReader& reader_;
  std::int64_t cutAfter_;
  std::int64_t read_ = 0;
  bool consumed_ = false;
  bool cut_ = false;
  std::string logged_;
};

using GetHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
using PostHandler = std::function<void(const httplib::Request&, httplib::Response&, BodyReader&)>;

// Adds routes whose handlers never let an exception out (it becomes a 500 answer).
void addGet(httplib::Server& server, const std::string& pattern, GetHandler handler);
void addDelete(httplib::Server& server, const std::string& pattern, GetHandler handler);
// POST routes also apply fault rules and write the request log (GET requests
// get both from installCommonHandlers, before routing).
void addPost(httplib::Server& server, Services& services, const std::string& pattern, PostHandler handler);

// The pre-routing hook (request log and fault rules for requests without a
// body), the error handler (JSON bodies for 404 and other failures) and the
// catch-all POST route. Call after every other route was added.
void installCommonHandlers(httplib::Server& server, Services& services);

bool isAdminPath(const std::string& path);

}  // namespace tovrel::devserver
