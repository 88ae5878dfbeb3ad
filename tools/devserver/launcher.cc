/*
 * Runs an HTTP server that starts and ends separate DevServer instances on request. A launch
 * derives the new service's Options from the launcher's own, writes the seed to a folder named
 * after its id, starts the service and keeps it in a map; a DELETE takes it out, stops it and
 * removes the folder. Handlers may run at the same time, so the mutex guards the map and the id
 * counter, but it is not held while a service starts or is ended by a DELETE.
 */
#include "devserver/launcher.h"

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "devserver/http_util.h"

namespace tovrel::devserver {

namespace fs = std::filesystem;
using nlohmann::json;

struct Launcher::Impl {
  Options base;
  httplib::Server http;
  std::thread thread;
  std::string host;
  int port = 0;
  std::mutex mu;
  std::map<std::string, std::unique_ptr<DevServer>> services;
  std::int64_t made = 0;

  // Sends the 401 itself, so a caller that gets false must return without answering. With no admin
  // token configured, every request is admitted.
  bool admitted(const httplib::Request& req, httplib::Response& res) const {
    if (base.adminToken.empty() || req.get_header_value("X-Admin-Token") == base.adminToken) return true;
    sendFailure(res, {401, "The launcher needs its admin token.", "unauthorized", nullptr});
    return false;
  }

  void launch(const httplib::Request& req, httplib::Response& res) {
    if (!admitted(req, res)) return;
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so ends in the 422 below.
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("seed") || !body["seed"].is_object()) {
      return sendFailure(res, {422, "A launch needs a \"seed\" object.", "invalid", nullptr});
    }
    std::string id;
    {
      std::lock_guard hold(mu);
      id = "service-" + std::to_string(++made);
    }
    Options options = base;
    options.dataDir = base.dataDir / id / "state";
    options.seedFile = base.dataDir / id / "seed.json";
    // The service gets the token from the request, not the launcher's; left out, it is empty.
    options.adminToken = body.value("admin_token", "");
    if (body.contains("step_delay_ms")) options.stepDelay = std::chrono::milliseconds(body.value("step_delay_ms", 0));
    if (body.contains("keep_alive_s"))
      options.keepAlive = std::chrono::seconds(std::max(1, body.value("keep_alive_s", 1)));
    std::error_code ec;
    // Creating "service-1/state" also creates "service-1", where the seed file is written next, so
    // this has to come first.
    fs::create_directories(options.dataDir, ec);
    std::ofstream(options.seedFile, std::ios::binary) << body["seed"].dump();
    auto started = DevServer::start(options);
    if (!started) return sendFailure(res, {500, "The service did not start: " + started.error(), "", nullptr});
    json answer = {{"id", id}, {"url", (*started)->baseURL()}, {"data_dir", options.dataDir.string()}};
    {
      std::lock_guard hold(mu);
      services[id] = std::move(*started);
    }
    if (base.log) base.log("launched " + id + " at " + answer["url"].get<std::string>());
    sendData(res, answer, "Service launched.");
  }

  void end(const httplib::Request& req, httplib::Response& res) {
    if (!admitted(req, res)) return;
    const std::string id = req.matches[1].str();
    std::unique_ptr<DevServer> service;
    {
      std::lock_guard hold(mu);
      auto found = services.find(id);
      if (found == services.end()) return sendFailure(res, {404, "No such service.", "not_found", nullptr});
      // Taken out of the map under the lock, so a second DELETE for the same id gets the 404 and
      // stopping does not hold up other requests.
      service = std::move(found->second);
      services.erase(found);
    }
    service->stop();
    std::error_code ec;
    // Only after the stop, so that the service is not still using the files. The id was found in
    // the map, so it names a folder this launcher chose.
    fs::remove_all(base.dataDir / id, ec);
    sendData(res, nullptr, "Service stopped.");
  }
};

Launcher::Launcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Launcher::~Launcher() { stop(); }

Result<std::unique_ptr<Launcher>> Launcher::start(Options base) {
  auto impl = std::make_unique<Impl>();
  impl->base = std::move(base);
  std::error_code ec;
  fs::create_directories(impl->base.dataDir, ec);
  if (ec) return fail("cannot make " + impl->base.dataDir.string() + ": " + ec.message());
  // The handlers and the thread keep this pointer; it stays valid when `impl` moves into the
  // Launcher, because the Impl itself does not move.
  Impl* self = impl.get();
  impl->http.Post("/__launch", [self](const httplib::Request& req, httplib::Response& res) { self->launch(req, res); });
  impl->http.Delete(R"(/__launch/([A-Za-z0-9-]+))",
                    [self](const httplib::Request& req, httplib::Response& res) { self->end(req, res); });
  const std::string& listen = impl->base.listen;
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) return fail("--listen needs HOST:PORT, got \"" + listen + "\"");
  const std::string host = impl->host = listen.substr(0, colon);
  const int wanted = std::atoi(listen.c_str() + colon + 1);
  impl->port = wanted == 0 ? impl->http.bind_to_any_port(host) : (impl->http.bind_to_port(host, wanted) ? wanted : -1);
  if (impl->port <= 0) return fail("cannot listen on " + listen);
  impl->thread = std::thread([self] { self->http.listen_after_bind(); });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until the server accepts requests, so the base URL can be used as soon as start()
  // returns.
  while (!impl->http.is_running()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      impl->http.stop();
      // Destroying a thread that is still joinable would terminate the program.
      impl->thread.join();
      return fail("the launcher did not start serving");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<Launcher>(new Launcher(std::move(impl)));
}

std::string Launcher::baseURL() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port); }

// Does nothing on a second call, as when the destructor follows an explicit stop. The launcher's
// own server ends first, so no new launch can add a service while the map is being emptied.
void Launcher::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->http.stop();
  impl_->thread.join();
  std::lock_guard hold(impl_->mu);
  for (auto& [id, service] : impl_->services) service->stop();
  impl_->services.clear();
}

}  // namespace tovrel::devserver
