/*
 * Gives the tests a running server and the calls to talk to it. SetUp writes the seed file, starts
 * the server on a scratch directory and points an HTTP client at it; the request helpers build
 * their headers, send through that client and flatten the outcome into a Reply. deploy goes
 * further and waits on the server object until the uploaded deployment has ended. Server and
 * client belong together, so startServer replaces both at once.
 */
#pragma once

// Shared pieces of the local service's tests: a seeded server on loopback,
// a small JSON client, zip archives made with libarchive and multipart bodies.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/server.h"
#include "support/scratch.h"

namespace tovrel::devserver::testing {

using nlohmann::json;
using namespace std::chrono_literals;
using tovrel::testing::ScratchDir;
using tovrel::testing::writeFile;

// These values repeat what testSeed contains, so a change on one side has to be made on the other.
inline constexpr const char* kEmail = "ada@tovrel.test";
inline constexpr const char* kPassword = "analytical engine";
inline constexpr const char* kOtherEmail = "bob@tovrel.test";
// Goes into the server's options and, by default, into each call of admin, so the two agree unless
// a test passes something else.
inline constexpr const char* kAdminToken = "admin-secret";

// Ada: personal workspace ws-ada with site-own; team ws-team (admin) with
// site-team (git merge on, branch main) and site-fresh (never set up); team
// ws-look (viewer) with site-look. Bob: personal ws-bob with site-bob.
inline std::string testSeed() {
  // The raw string keeps its backslashes, so the "\n" in the seeded output is decoded by the JSON
  // reader and not by the compiler. Tests count on details here, such as the single deployment of
  // site-own and Bob's lack of a personal workspace.
  return R"(// comments are allowed in seeds
{
  "accounts": [
    {"id": "acc-ada", "name": "Ada Lovelace", "email": "ada@tovrel.test", "password": "analytical engine",
     "personal_workspace": {"id": "ws-ada", "name": "Ada", "slug": "ada"}},
    {"id": "acc-bob", "name": "Bob", "email": "bob@tovrel.test", "password": "difference engine"}
  ],
  "workspaces": [
    {"id": "ws-team", "name": "Team", "slug": "team", "members": [{"email": "ada@tovrel.test", "role": "admin"}]},
    {"id": "ws-look", "name": "Lookers", "slug": "look", "members": [{"email": "ada@tovrel.test", "role": "viewer"}]}
  ],
  "sites": [
    {"id": "site-own", "domain": "own.test", "workspace_id": "ws-ada", "app_type": "php", "setup_type": "upload",
     "git_merge": false, "server": {"id": "srv-1", "name": "web-1", "ip": "203.0.113.1"},
     "deployments": [{"id": "dep-old", "status": "finished", "type": "git", "initiated_by": "Ada Lovelace",
                      "created_at": "2024-01-01T00:00:00.000Z", "output": "done\n"}]},
    {"id": "site-team", "domain": "team.test", "workspace_id": "ws-team", "app_type": "node",
     "setup_type": "upload", "deploy_branch": "main", "git_merge": true},
    {"id": "site-fresh", "domain": "fresh.test", "workspace_id": "ws-team", "app_type": "static", "setup_type": ""},
    {"id": "site-look", "domain": "look.test", "workspace_id": "ws-look", "setup_type": "upload"},
    {"id": "site-bob", "domain": "bob.test", "workspace_id": "personal-acc-bob", "setup_type": "upload"}
  ]
})";
}

// Outcome of one request in a form that can be checked even when the request failed.
struct Reply {
  int status = 0;  // 0 when no answer arrived
  std::string text;
  json body;  // the parsed body, or null
};

inline Reply toReply(const httplib::Result& result) {
  Reply reply;
  // Without a response there is nothing to dereference; the caller gets status 0, empty text and a
  // null body.
  if (!result) return reply;
  reply.status = result->status;
  reply.text = result->body;
  // Parsing with exceptions off yields a discarded value for text that is not JSON. It is turned
  // into null, so a body like "<p>down</p>" leaves `body` null and stays readable in `text`.
  reply.body = json::parse(result->body, nullptr, false);
  if (reply.body.is_discarded()) reply.body = nullptr;
  return reply;
}

// Who asks: a bearer token and, optionally, an X-Workspace-Id.
struct As {
  // Not explicit on purpose of the call sites: {token_} and {token_, "ws-team"} convert directly,
  // and {} means an anonymous request.
  As(std::string t = {}, std::optional<std::string> w = std::nullopt) : token(std::move(t)), workspace(std::move(w)) {}
  std::string token;
  std::optional<std::string> workspace;
};

inline httplib::Headers headersFor(const As& as) {
  httplib::Headers h{{"Accept", "application/json"}};
  // An empty token sends no Authorization header at all. The workspace is optional instead, so an
  // empty string there would still send its header.
  if (!as.token.empty()) h.emplace("Authorization", "Bearer " + as.token);
  if (as.workspace) h.emplace("X-Workspace-Id", *as.workspace);
  return h;
}

inline std::unique_ptr<httplib::Client> clientFor(const std::string& baseURL) {
  auto client = std::make_unique<httplib::Client>(baseURL);
  client->set_connection_timeout(10s);
  // A server that goes silent ends in an error after this time instead of hanging the test;
  // toReply then reports status 0.
  client->set_read_timeout(60s);
  client->set_write_timeout(60s);
  client->enable_server_certificate_verification(false);
  return client;
}

// One zip entry to build: a file (with content), a directory or a symbolic link (content = target).
struct ZipItem {
  std::string name;
  std::string content;
  // The default lets {"a.txt", "a"} describe a regular file.
  enum class Kind { file, directory, symlink } kind = Kind::file;
};

// Builds the archive in memory: libarchive passes its output to a callback that appends to `out`.
inline std::string makeZip(const std::vector<ZipItem>& items) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_per_block(a, 0);  // no padding after the archive
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
        // `data` is the address of `out` given above, so `out` must outlive the archive. Returning
        // the full size tells libarchive that the whole block was taken.
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.name.c_str());
    switch (item.kind) {
      case ZipItem::Kind::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be known before the header is written, and the data written later has to
        // match it.
        archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
        break;
      case ZipItem::Kind::directory:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case ZipItem::Kind::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        // The target travels in the entry itself, so a link gets no data block below.
        archive_entry_set_symlink(e, item.content.c_str());
        break;
    }
    archive_write_header(a, e);
    if (item.kind == ZipItem::Kind::file && !item.content.empty()) {
      archive_write_data(a, item.content.data(), item.content.size());
    }
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory, so `out` is a complete archive only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

using tovrel::testing::noise;

struct TextField {
  std::string name;
  std::string value;
};

inline httplib::MultipartFormDataItems uploadForm(const std::vector<TextField>& fields, const std::string& zip) {
  httplib::MultipartFormDataItems items;
  // An empty file name makes the part a plain form field. The fields come before the zip, an order
  // that tests see in the received parts.
  for (const auto& f : fields) items.push_back({f.name, f.value, "", ""});
  items.push_back({"project_zip", zip, "project.zip", "application/octet-stream"});
  return items;
}

// A seeded server in a scratch directory, with quick deployment steps.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test client writing to a connection the server cut must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    // The seed must be on disk before the server starts, since the options point to it. Calling
    // seed() and options() from here, not from a constructor, lets overrides in derived fixtures
    // take effect.
    writeFile(scratch_ / "seed.json", seed());
    startServer();
  }

  void TearDown() override {
    // The pointer is null when a start failed or a test has reset it.
    if (server_) server_->stop();
  }

  virtual std::string seed() const { return testSeed(); }

  // Names the same directories on each call, so a server started later finds the state of the one
  // before.
  virtual Options options() const {
    Options o;
    o.dataDir = scratch_ / "data";
    o.seedFile = scratch_ / "seed.json";
    o.stepDelay = 5ms;
    o.adminToken = kAdminToken;
    return o;
  }

  void startServer() { startServer(options()); }
  void startServer(Options o) {
    auto started = DevServer::start(std::move(o));
    // ASSERT leaves only this function: after a failed start the caller carries on, with server_
    // unchanged.
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
    client_ = clientFor(server_->baseURL());
  }
  // The old server has to be gone first, because a data directory admits one server at a time. The
  // new one gets options(), not the options a test may have passed to startServer.
  void restartServer() {
    server_->stop();
    server_.reset();
    startServer();
  }

  DevServer& server() { return *server_; }
  httplib::Client& http() { return *client_; }

  std::string tokenFor(const std::string& email = kEmail) {
    // Asks the server object directly, so no login request is made. A failure is recorded and
    // gives "", which headersFor treats as anonymous.
    auto token = server_->issueToken(email);
    EXPECT_TRUE(token.has_value()) << token.error();
    return token.value_or("");
  }

  Reply get(const std::string& path, const As& as = {}) { return toReply(http().Get(path.c_str(), headersFor(as))); }

  Reply post(const std::string& path, const As& as = {}, const std::optional<json>& body = std::nullopt) {
    std::string text = body ? body->dump() : "";
    return toReply(http().Post(path.c_str(), headersFor(as), text, "application/json"));
  }

  // Returns once the server has answered; the deployment itself may still be queued or running.
  Reply upload(const std::string& siteId, const As& as, const std::vector<TextField>& fields, const std::string& zip) {
    return toReply(http().Post(("/cli/sites/" + siteId + "/deploy").c_str(), headersFor(as), uploadForm(fields, zip)));
  }

  // Uploads and waits for the deployment to end; returns it.
  DeploymentView deploy(const std::string& siteId, const As& as, const std::vector<TextField>& fields,
                        const std::string& zip) {
    Reply r = upload(siteId, as, fields, zip);
    // EXPECT is used because ASSERT needs a function returning void. After a refused upload the
    // code therefore goes on, with an empty id if the body is not an object, and finally returns
    // an empty view.
    EXPECT_EQ(r.status, 200) << r.text;
    std::string id = r.body.is_object() ? r.body["data"].value("deployment_id", "") : "";
    auto done = server_->waitForDeployment(id, 30s);
    EXPECT_TRUE(done.has_value()) << "deployment " << id << " did not end";
    return done.value_or(DeploymentView{});
  }

  Reply admin(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt,
              const std::string& token = kAdminToken) {
    httplib::Headers h{{"X-Admin-Token", token}};
    std::string text = body ? body->dump() : "";
    // A body is ignored for GET and DELETE, and any other method name is sent as POST.
    if (method == "GET") return toReply(http().Get(path.c_str(), h));
    if (method == "DELETE") return toReply(http().Delete(path.c_str(), h));
    return toReply(http().Post(path.c_str(), h, text, "application/json"));
  }

  // Members are destroyed in reverse order: the client, then the server, then the directory the
  // server works in.
  ScratchDir scratch_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

// Polls `pred` every few milliseconds until it holds or `timeout` passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // Checked after the predicate, so `pred` runs at least once even with a timeout of zero.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace tovrel::devserver::testing
