#pragma once

// A stand-in for the hosting service: a real HTTP server on 127.0.0.1 that
// records every request it receives and answers with whatever the test sets.

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/platform.h"

namespace tovrel::testing {

struct SeenRequest {
  std::string method;
  std::string path;    // decoded by the server
  std::string target;  // as sent on the request line
  HttpHeaders headers;
  std::string body;  // raw bytes, transfer coding removed

  bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  std::size_t headerCount(const std::string& name) const { return headers.count(name); }
};

class ServiceStub {
 public:
  using Reply = std::function<void(const SeenRequest&, LoopbackResponse&)>;

  // Answers 200 with `body` as JSON until told otherwise.
  explicit ServiceStub(std::string answerBody = R"({"data":null})") {
    // A proxy configured on the test machine must not see loopback traffic.
    if (std::getenv("NO_PROXY") == nullptr && std::getenv("no_proxy") == nullptr) {
      tovrel::test::setEnv("NO_PROXY", "127.0.0.1,localhost");
    }
    reply_ = [answerBody](const SeenRequest&, LoopbackResponse& res) {
      res.setContent(answerBody, "application/json");
    };
    server_.start();
  }

  void answer(int status, std::string body, std::string contentType = "application/json") {
    setReply([=](const SeenRequest&, LoopbackResponse& res) {
      res.status = status;
      if (!body.empty() || status != 204) res.setContent(body, contentType);
    });
  }

  void setReply(Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = std::move(reply);
  }

  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  SeenRequest last() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }

  std::string baseURL() const { return server_.baseURL(); }
  void stop() { server_.stop(); }

 private:
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
  Reply reply_;
  // Last, so it stops before the state it uses goes away.
  LoopbackServer server_{[this](const LoopbackRequest& req, LoopbackResponse& res) {
    SeenRequest seen{req.method, req.path, req.target, req.headers, req.body};
    Reply reply;
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(seen);
      reply = reply_;
    }
    reply(seen, res);
  }};
};

}  // namespace tovrel::testing
