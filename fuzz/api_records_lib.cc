#include "api/json_codec.h"
#include "fuzz/api_records.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

namespace {

// Deeper values are left to the library's own parser; the span readers work
// one level at a time.
constexpr int kMaxWalkDepth = 32;

template <class Record>
void decodeAs(std::string_view raw) {
  Record record{};
  (void)api::jsoncodec::decode(raw, record);
}

}  // namespace

void decodeEveryRecord(std::string_view raw) {
  decodeAs<api::LoginResponse>(raw);
  decodeAs<std::vector<api::Workspace>>(raw);
  decodeAs<api::Workspace>(raw);
  decodeAs<api::Catalog>(raw);
  decodeAs<api::SiteInfo>(raw);
  decodeAs<api::DeploymentStatus>(raw);
  decodeAs<api::DeploymentsListResponse>(raw);
  decodeAs<api::DeployResponse>(raw);
  (void)api::jsoncodec::decodeGitMergeFlag(raw);
  (void)api::jsoncodec::parseFailureBody(raw);
}

void walkRawValue(std::string_view raw, int depth) {
  namespace jc = api::jsoncodec;
  check(jc::validate(raw).has_value(), "a raw JSON span is not valid JSON");
  if (depth >= kMaxWalkDepth) return;
  switch (jc::kindOf(raw)) {
    case jc::Kind::Object:
      for (const auto& [key, value] : jc::members(raw)) walkRawValue(value, depth + 1);
      break;
    case jc::Kind::Array:
      for (std::string_view element : jc::elements(raw)) walkRawValue(element, depth + 1);
      break;
    case jc::Kind::String:
      jc::decodeString(raw);
      break;
    default:
      break;
  }
}

}  // namespace tovrel::fuzz
