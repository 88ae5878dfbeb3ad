/*
 * Puts logging, fault rules and failure answers around the route handlers. Requests without a body
 * are logged and matched against fault rules in the pre-routing hook, while a POST passes through
 * it to the wrapper made by addPost, which does both around a BodyReader. The reader counts the
 * bytes received, so a rule can cut the connection in the middle of a body. A per-request
 * "answered" mark, reset in the hook, tells the error handler to leave deliberate fault answers
 * and cut connections alone.
 */
#include "devserver/routing.h"

#include <strings.h>

#include <algorithm>
#include <exception>
#include <optional>

namespace tovrel::devserver {

namespace {

constexpr std::size_t kLoggedBodyLimit = 64 * 1024;

bool carriesBody(const httplib::Request& req) {
  return req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
}

LoggedRequest describe(const httplib::Request& req, std::string body) {
  LoggedRequest entry;
  entry.method = req.method;
  entry.path = req.path;
  entry.target = req.target;
  entry.authorization = req.get_header_value("Authorization");
  entry.hasWorkspaceHeader = req.has_header("X-Workspace-Id");
  entry.workspaceId = req.get_header_value("X-Workspace-Id");
  entry.contentType = req.get_header_value("Content-Type");
  entry.accept = req.get_header_value("Accept");
  entry.body = std::move(body);
  entry.connection = Connections::current();
  for (const auto& [name, value] : req.headers) {
    // Header names are case-insensitive, hence strcasecmp; Authorization has its own field and is
    // not listed twice.
    if (::strcasecmp(name.c_str(), "Authorization") != 0) entry.otherHeaders.push_back(name + ": " + value);
  }
  return entry;
}

// Writes `piece` over and over until `total` bytes went out (all of them
// when `total` is empty), the client hangs up or the server stops.
bool repeatInto(httplib::DataSink& sink, const std::string& piece, std::size_t offset, std::optional<std::size_t> total,
                const Services& services) {
  // Returning false makes the HTTP library abandon the transfer, which is how an endless body
  // ends.
  if (services.stopping() || !sink.is_writable()) return false;
  // The piece repeats, so the position in it is the offset modulo its size. With a piece of 98304
  // bytes and a total of 100000, the first write sends 98304 bytes; the second has start 0 and
  // sends the remaining 1696.
  std::size_t start = offset % piece.size();
  std::size_t n = piece.size() - start;
  if (total) n = std::min(n, *total - offset);
  return sink.write(piece.data() + start, n);
}

void sendFault(httplib::Response& res, const FaultRule& rule, const Services& services) {
  res.status = rule.status;
  for (const auto& [name, value] : rule.headers) res.set_header(name, value);
  // Keeps the error handler from filling in a JSON body when the rule asks for an error status
  // with an empty one.
  markAnswered();
  // HTTP allows no body with these two statuses.
  if (rule.status == 204 || rule.status == 304) return;
  // A body to repeat is made large enough that each write moves a fair amount.
  std::string unit = rule.body.empty() ? std::string(" ") : rule.body;
  while (unit.size() < 65536 && (rule.endlessBody || rule.bodyBytes >= 0)) unit += unit;
  if (rule.endlessBody) {
    // The provider runs after this function has returned, so it holds its own copy of the unit;
    // the services are only referenced and must outlive the response.
    res.set_chunked_content_provider(rule.contentType, [unit, &services](std::size_t offset, httplib::DataSink& sink) {
      return repeatInto(sink, unit, offset, std::nullopt, services);
    });
  } else if (rule.bodyBytes >= 0) {
    auto total = static_cast<std::size_t>(rule.bodyBytes);
    res.set_content_provider(total, rule.contentType,
                             [unit, total, &services](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return repeatInto(sink, unit, offset, total, services);
                             });
  } else {
    res.set_content(rule.body, rule.contentType);
  }
}

template <class F>
void guarded(httplib::Response& res, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    sendFailure(res, {500, std::string("Internal server error: ") + e.what(), "server_error", nullptr});
  } catch (...) {
    sendFailure(res, {500, "Internal server error.", "server_error", nullptr});
  }
}

}  // namespace

// The slash in the prefix matters: "/__admin/x" is an admin path, "/__administrator" is not.
bool isAdminPath(const std::string& path) { return path == "/__admin" || path.starts_with("/__admin/"); }

BodyReader::BodyReader(const httplib::Request& req, const httplib::ContentReader& reader, std::int64_t cutAfterBytes)
    : req_(req), reader_(reader), cutAfter_(cutAfterBytes) {}

// Returns false once the limit is reached, and the chunk that reaches it is withheld from the
// handler. With a limit of 10000 and chunks of 4096 bytes, the third brings the count to 12288 and
// cuts. A negative limit never cuts.
bool BodyReader::count(std::size_t size) {
  read_ += static_cast<std::int64_t>(size);
  if (cutAfter_ >= 0 && read_ >= cutAfter_ && !cut_) {
    cut_ = true;
    cutConnection(req_);
  }
  return !cut_;
}

std::optional<std::string> BodyReader::text(std::size_t limit) {
  if (consumed_) return std::nullopt;
  if (req_.is_multipart_form_data()) {
    // The HTTP library hands multipart bodies out only part by part.
    drain();
    // The caller gets an empty text, not a failure, although the body has been read and dropped.
    return std::string();
  }
  consumed_ = true;
  std::string body;
  bool tooLong = false;
  bool ok = reader_([&](const char* data, std::size_t size) {
    if (!count(size)) return false;
    if (body.size() + size > limit) {
      tooLong = true;  // keep reading so the connection can serve the next request
      return true;
    }
    body.append(data, size);
    return true;
  });
  if (!ok || tooLong) return std::nullopt;
  // A longer body still reaches the handler, but the log entry's body stays empty.
  if (body.size() <= kLoggedBodyLimit) logged_ = body;
  return body;
}

bool BodyReader::multipart(const PartStart& onPart, const PartData& onData) {
  if (consumed_ || !req_.is_multipart_form_data()) return false;
  consumed_ = true;
  return reader_([&](const httplib::MultipartFormData& part) { return onPart(part); },
                 [&](const char* data, std::size_t size) { return count(size) && onData(data, size); });
}

void BodyReader::drain() {
  // Does nothing after a read or a cut, so addPost can call it whatever the handler did.
  if (consumed_ || cut_) return;
  consumed_ = true;
  // A multipart body can only be read through the multipart parser.
  if (req_.is_multipart_form_data()) {
    reader_([](const httplib::MultipartFormData&) { return true; },
            [&](const char*, std::size_t size) { return count(size); });
  } else {
    reader_([&](const char*, std::size_t size) { return count(size); });
  }
}

void addGet(httplib::Server& server, const std::string& pattern, GetHandler handler) {
  server.Get(pattern, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] { handler(req, res); });
  });
}

void addDelete(httplib::Server& server, const std::string& pattern, GetHandler handler) {
  server.Delete(pattern, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    guarded(res, [&] { handler(req, res); });
  });
}

void addPost(httplib::Server& server, Services& services, const std::string& pattern, PostHandler handler) {
  server.Post(pattern, [&services, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                                 const httplib::ContentReader& reader) {
    guarded(res, [&] {
      bool admin = isAdminPath(req.path);
      std::optional<FaultRule> fault;
      // Admin routes are exempt, so a rule matching every path cannot block the requests that
      // control the service.
      if (!admin) fault = services.faults.take(req.method, req.path);
      BodyReader body(req, reader, fault ? fault->cutAfterBytes : -1);
      // A limit of zero cuts before any of the body is read, and the handler never runs.
      if (fault && fault->cutAfterBytes == 0) {
        cutConnection(req);
        markAnswered();
        services.requests.record(describe(req, {}));
        return;
      }
      if (fault && fault->status != 0) {
        // The unread body would otherwise be taken for the start of the next request on this
        // connection.
        body.drain();
        services.requests.record(describe(req, {}));
        services.sleep(fault->delay);
        sendFault(res, *fault, services);
        return;
      }
      // Status 0 means the rule sets no answer: it may delay the request or cut it during reading,
      // but the handler still runs.
      if (fault) services.sleep(fault->delay);
      handler(req, res, body);
      body.drain();
      if (body.cut()) markAnswered();
      // Logged only now because the body text is known once the handler has read it.
      if (!admin) services.requests.record(describe(req, body.loggedBody()));
    });
  });
}

void installCommonHandlers(httplib::Server& server, Services& services) {
  server.set_pre_routing_handler([&services](const httplib::Request& req, httplib::Response& res) {
    resetAnswered();
    services.connections.noteRequest(req);
    if (isAdminPath(req.path) || carriesBody(req)) return httplib::Server::HandlerResponse::Unhandled;
    // Recorded before the rule is applied, so requests that are cut or faulted also appear in the
    // log.
    services.requests.record(describe(req, {}));
    auto fault = services.faults.take(req.method, req.path);
    if (!fault) return httplib::Server::HandlerResponse::Unhandled;
    // There is no body to count here, so any limit of zero or more cuts at once.
    if (fault->cutAfterBytes >= 0) {
      cutConnection(req);
      markAnswered();
      return httplib::Server::HandlerResponse::Handled;
    }
    services.sleep(fault->delay);
    if (fault->status == 0) return httplib::Server::HandlerResponse::Unhandled;
    sendFault(res, *fault, services);
    return httplib::Server::HandlerResponse::Handled;
  });

  // The HTTP library tries patterns in the order they were added, so this one must come last.
  // Going through addPost gives unmatched POST requests the log and fault rules too.
  addPost(server, services, ".*", [](const httplib::Request&, httplib::Response& res, BodyReader&) {
    sendFailure(res, {404, "Not found.", "not_found", nullptr});
  });

  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // A body already written by a handler is kept; only bare failures get the JSON envelope.
    if (answered() || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string message =
        res.status == 404 ? "Not found." : "Request failed (HTTP " + std::to_string(res.status) + ").";
    sendFailure(res, {res.status, message, res.status == 404 ? "not_found" : "", nullptr});
    return httplib::Server::HandlerResponse::Handled;
  }));

  // Catches what is thrown outside the guarded routes, such as in the pre-routing hook.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    sendFailure(res, {500, "Internal server error.", "server_error", nullptr});
  });
}

}  // namespace tovrel::devserver
