/*
 * Turns upload records into JSON and back, and looks up a form's text fields. Both directions must
 * use the same keys: a missing key is read as its default, not as an error, so a key renamed on
 * one side only would lose its value silently.
 */
#include "devserver/records.h"

#include "devserver/received_json.h"

namespace tovrel::devserver {

using nlohmann::json;

std::optional<std::string> ReceivedUpload::field(std::string_view name) const {
  for (const auto& p : parts) {
    // File parts with the same name are passed over, and an empty text field is still found,
    // unlike an absent one.
    if (p.name == name && p.filename.empty()) return p.value;
  }
  return std::nullopt;
}

json toJSON(const ReceivedUpload& u) {
  json parts = json::array();
  for (const auto& p : u.parts) {
    json part = {{"name", p.name}, {"bytes", p.bytes}};
    if (!p.filename.empty()) part["filename"] = p.filename;
    if (!p.contentType.empty()) part["content_type"] = p.contentType;
    // For a file only the size is recorded, not the content.
    if (p.filename.empty()) part["value"] = p.value;
    parts.push_back(std::move(part));
  }
  return {{"deployment_id", u.deploymentId},
          {"site_id", u.siteId},
          {"received_at", u.receivedAt},
          {"content_type", u.contentType},
          {"chunked", u.chunked},
          {"parts", parts},
          {"entries", u.entries}};
}

Result<ReceivedUpload> receivedFromJSON(const json& j) {
  try {
    ReceivedUpload u;
    u.deploymentId = j.value("deployment_id", "");
    u.siteId = j.value("site_id", "");
    u.receivedAt = j.value("received_at", "");
    u.contentType = j.value("content_type", "");
    u.chunked = j.value("chunked", false);
    // A missing list gives no parts, but a value of the wrong type throws and ends in the failure
    // below.
    for (const auto& p : j.value("parts", json::array())) {
      u.parts.push_back({p.value("name", ""), p.value("filename", ""), p.value("content_type", ""),
                         p.value("value", ""), p.value("bytes", std::int64_t{0})});
    }
    u.entries = j.value("entries", std::vector<std::string>{});
    return u;
  } catch (const json::exception& e) {
    return fail(std::string("unreadable upload record: ") + e.what());
  }
}

}  // namespace tovrel::devserver
