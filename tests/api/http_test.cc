/*
 * Runs api::perform against local servers and compares both what the caller gets back and what
 * arrived on the wire. Tests that look at exact headers or body bytes use RawServer, while those
 * that need a chosen or delayed reply use ServiceStub. The recorded requests are read only after
 * perform has returned, since the exchange has to happen first. The last test covers the URL check
 * alone and needs no server.
 */
#include "api/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "build_info.h"
#include "env_var.h"
#include "raw_server.h"
#include "service_stub.h"
#include "support/loopback_server.h"
#include "support/scratch.h"

namespace tovrel {
namespace {

using testing::LoopbackServer;
using testing::RawServer;
using testing::ScratchDir;
using testing::SeenRequest;
using testing::ServiceStub;

using testing::EnvVar;

// Turns either outcome into text, so an unexpected success fails a comparison as "(no error,
// status 200)" instead of reading an error that is not there.
std::string errorText(const core::Result<api::HttpResponse>& r) {
  return r ? "(no error, status " + std::to_string(r->status) + ")" : r.error().text();
}

TEST(Perform, ProxyFromEnvironment) {
  ServiceStub proxy(R"({"via":"proxy"})");
  EnvVar httpProxy("http_proxy", proxy.baseURL());
  // Both spellings are cleared, since an exclusion list inherited from the surrounding environment
  // could send the request around the proxy.
  EnvVar noProxy("NO_PROXY", std::nullopt);
  EnvVar noProxyLower("no_proxy", std::nullopt);
  api::HttpRequest request;
  request.url = "http://service.tovrel-test.invalid/cli/catalog";
  auto response = api::perform(request);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->body, R"({"via":"proxy"})");
  // A proxied plain HTTP request carries the full URL as its target. Names under .invalid do not
  // resolve, so this answer came through the proxy.
  EXPECT_EQ(proxy.last().target, "http://service.tovrel-test.invalid/cli/catalog");

  // This second override of NO_PROXY is destroyed first and restores the unset state; noProxy then
  // restores the original. The host matches the listed suffix, so perform tries it directly and
  // the lookup fails, leaving the proxy's count at 1.
  EnvVar bypass("NO_PROXY", ".tovrel-test.invalid");
  EXPECT_EQ(errorText(api::perform(request)), "Could not resolve host: service.tovrel-test.invalid");
  EXPECT_EQ(proxy.seen().size(), 1u);
}

TEST(Perform, HeadersAsGiven) {
  RawServer server({200, "{}"});
  api::HttpRequest request;
  request.url = server.baseURL() + "/x";
  // HTTP field names ignore case, so X-A and x-a are one field and the later value, 2, must win.
  // An empty value must still be sent, not dropped.
  request.headers = {{"X-A", "1"}, {"X-Empty", ""}, {"x-a", "2"}};
  auto response = api::perform(request);
  ASSERT_TRUE(response) << response.error().text();
  SeenRequest seen = server.last();
  EXPECT_EQ(seen.headerCount("X-A"), 1u);
  EXPECT_EQ(seen.header("X-A"), "2");
  EXPECT_TRUE(seen.hasHeader("X-Empty"));
  EXPECT_EQ(seen.header("X-Empty"), "");
  EXPECT_EQ(seen.header("User-Agent"), std::string("tovrel/") + build::kVersion);
  EXPECT_FALSE(seen.hasHeader("Expect"));
}

TEST(Perform, RefusesBadHeaders) {
  ServiceStub stub;
  api::HttpRequest request;
  request.url = stub.baseURL() + "/x";
  request.headers = {{"Bad Name", "1"}};
  EXPECT_EQ(errorText(api::perform(request)), R"(invalid header field name "Bad Name")");
  // The explicit length of 3 keeps the embedded NUL; a plain C string would stop at a valid "a".
  request.headers = {{"X-Ok", std::string("a\0b", 3)}};
  EXPECT_EQ(errorText(api::perform(request)), R"(invalid header field value for "X-Ok")");
  EXPECT_TRUE(stub.seen().empty());
}

TEST(Perform, PostWithoutBodyOrType) {
  RawServer server({200, "{}"});
  api::HttpRequest request;
  request.method = "POST";
  request.url = server.baseURL() + "/p";
  ASSERT_TRUE(api::perform(request));
  SeenRequest seen = server.last();
  EXPECT_EQ(seen.method, "POST");
  // The length is stated even when it is 0, so the server knows that no body follows.
  EXPECT_EQ(seen.header("Content-Length"), "0");
  EXPECT_FALSE(seen.hasHeader("Content-Type"));
}

TEST(Perform, BodyInMemoryHasItsLength) {
  RawServer server({200, "{}"});
  api::HttpRequest request;
  request.method = "POST";
  request.url = server.baseURL() + "/p";
  request.body = std::string("a\0b", 3);
  request.headers = {{"Content-Type", "application/octet-stream"}};
  ASSERT_TRUE(api::perform(request));
  SeenRequest seen = server.last();
  EXPECT_EQ(seen.header("Content-Length"), "3");
  EXPECT_FALSE(seen.hasHeader("Transfer-Encoding"));
  EXPECT_EQ(seen.body, std::string("a\0b", 3));
}

TEST(Perform, StreamedBodyIsChunked) {
  RawServer server({200, "{}"});
  int calls = 0;
  api::HttpRequest request;
  request.method = "POST";
  request.url = server.baseURL() + "/p";
  request.headers = {{"Content-Type", "text/plain"}};
  request.bodySource = [&](char* buffer, std::size_t capacity) -> std::size_t {
    // The count goes up before a piece is built, so calls one to three give piece1 to piece3 and
    // the fourth returns 0, which ends the body. Asking again would add piece5 and fail the body
    // check.
    if (calls++ == 3) return 0;
    std::string piece = "piece" + std::to_string(calls) + ";";
    EXPECT_GE(capacity, piece.size());
    piece.copy(buffer, piece.size());
    return piece.size();
  };
  auto response = api::perform(request);
  ASSERT_TRUE(response) << response.error().text();
  SeenRequest seen = server.last();
  EXPECT_EQ(seen.header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(seen.hasHeader("Content-Length"));
  EXPECT_FALSE(seen.hasHeader("Expect"));
  EXPECT_EQ(seen.body, "piece1;piece2;piece3;");
}

TEST(Perform, BodySinkTakesTheAnswer) {
  ServiceStub stub;
  stub.answer(200, std::string(300000, 'q'), "application/octet-stream");
  std::string received;
  api::HttpRequest request;
  request.url = stub.baseURL() + "/download";
  request.bodySink = [&](const char* data, std::size_t size) {
    received.append(data, size);
    return true;
  };
  auto response = api::perform(request);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(received, std::string(300000, 'q'));

  // A sink that returns false must abort the transfer, and perform must report that as an error.
  request.bodySink = [](const char*, std::size_t) { return false; };
  std::string text = errorText(api::perform(request));
  EXPECT_TRUE(text.starts_with("Failure writing output to destination")) << text;
}

TEST(Perform, DeadlineEndsTheExchange) {
  ServiceStub stub;
  stub.setReply([](const SeenRequest&, testing::LoopbackResponse& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.setContent("late", "text/plain");
  });
  api::HttpRequest request;
  request.url = stub.baseURL() + "/slow";
  request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  auto started = std::chrono::steady_clock::now();
  std::string text = errorText(api::perform(request));
  // The stub sleeps for 1500 ms, so finishing in under 1400 ms shows that the 200 ms deadline
  // ended the exchange without waiting for the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
  EXPECT_TRUE(text.starts_with("Operation timed out after ")) << text;

  request.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(errorText(api::perform(request)), "deadline exceeded before the request was sent");
}

TEST(Perform, StatusesAreAnswersNotFailures) {
  ServiceStub stub;
  stub.answer(503, "down", "text/plain");
  api::HttpRequest request;
  request.url = stub.baseURL() + "/x";
  auto response = api::perform(request);
  // A 503 is a completed exchange, so the result holds a response; judging the status is left to
  // the caller.
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "down");
}

TEST(CheckRequestURL, AcceptsOnlyWebURLs) {
  EXPECT_TRUE(api::checkRequestURL("https://api.example.test/cli/x?limit=1"));
  EXPECT_TRUE(api::checkRequestURL("HTTP://127.0.0.1:8080//cli"));
  EXPECT_EQ(api::checkRequestURL("/cli/x").error().text(), R"(invalid URL "/cli/x": Bad scheme)");
  EXPECT_EQ(api::checkRequestURL("gopher://x/").error().text(),
            R"(unsupported protocol scheme "gopher" in URL "gopher://x/")");
  // The same for a scheme the transfer library was built without.
  EXPECT_EQ(api::checkRequestURL("tovrel-x://x/").error().text(),
            R"(unsupported protocol scheme "tovrel-x" in URL "tovrel-x://x/")");
}

}  // namespace
}  // namespace tovrel
