#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tovrel::devserver {

// A failed answer as the client reads it: {"message", "message_code",
// "errors", "status"}. `code` and `errors` are left out when empty.
struct Failure {
  int status = 500;
  std::string message;
  std::string code;
  nlohmann::json errors;  // null, or an object of field name -> list of messages
};

template <class T>
using Answer = std::expected<T, Failure>;

inline std::unexpected<Failure> refuse(int status, std::string message, std::string code = {}) {
  return std::unexpected(Failure{status, std::move(message), std::move(code), nullptr});
}
// 422 with one message for one field, in the service's validation form.
std::unexpected<Failure> invalidField(const std::string& field, const std::string& message);
Failure invalidFields(nlohmann::json errors);

// Compact JSON; text that is not valid UTF-8 is replaced rather than thrown on.
std::string dumpJSON(const nlohmann::json& value);

// The success envelope: {"data": data, "message": message, "status": 200}.
void sendData(httplib::Response& res, const nlohmann::json& data, const std::string& message);
void sendFailure(httplib::Response& res, const Failure& failure);

// Whether this request's answer was set on purpose. The error handler fills
// in a JSON body only for answers that were not (unknown paths, bad requests),
// so an injected empty 500 stays empty. Per thread: one request is handled
// on one thread from routing to answer.
void resetAnswered();
void markAnswered();
bool answered();

// The "Authorization" bearer token, or empty.
std::string bearerToken(const httplib::Request& req);

}  // namespace tovrel::devserver
