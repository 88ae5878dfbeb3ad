/*
 * Writes the JSON envelopes for success and failure and reads the bearer token. Both senders also
 * set a per-thread flag saying the answer is deliberate, which the error handler consults. A
 * thread serves many requests, so the flag must be reset at the start of each one.
 */
#include "devserver/http_util.h"

#include <httplib.h>

#include "devserver/state.h"

namespace tovrel::devserver {

namespace {
thread_local bool tAnswered = false;
}

std::unexpected<Failure> invalidField(const std::string& field, const std::string& message) {
  return std::unexpected(invalidFields({{field, {message}}}));
}

Failure invalidFields(nlohmann::json errors) {
  return Failure{422, "The given data was invalid.", {}, std::move(errors)};
}

std::string dumpJSON(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void sendData(httplib::Response& res, const nlohmann::json& data, const std::string& message) {
  res.status = 200;
  res.set_content(dumpJSON({{"data", data}, {"message", message}, {"status", 200}}), "application/json");
  markAnswered();
}

void sendFailure(httplib::Response& res, const Failure& failure) {
  nlohmann::json body = {{"message", failure.message}};
  if (!failure.code.empty()) body["message_code"] = failure.code;
  if (!failure.errors.is_null()) body["errors"] = failure.errors;
  body["status"] = failure.status;
  res.status = failure.status;
  res.set_content(dumpJSON(body), "application/json");
  markAnswered();
}

void resetAnswered() { tAnswered = false; }
void markAnswered() { tAnswered = true; }
bool answered() { return tAnswered; }

std::string bearerToken(const httplib::Request& req) {
  auto value = trimmed(req.get_header_value("Authorization"));
  // The seven characters are "bearer" and its blank, compared without regard to case; a shorter
  // value or another scheme such as "Basic" gives an empty token.
  if (value.size() < 7 || lowerASCII(value.substr(0, 7)) != "bearer ") return {};
  return trimmed(value.substr(7));
}

}  // namespace tovrel::devserver
