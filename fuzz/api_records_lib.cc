/*
 * Feeds raw JSON to the client's decoders and span readers. decodeRecord selects one decoder by
 * number and drops its result, so a value that does not decode is an ordinary outcome.
 * walkRawValue is stricter: it aborts on a span that fails validation, then passes member values
 * and elements back to itself one level deeper.
 */
#include "api/json_codec.h"
#include "fuzz/api_records.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

namespace {

// Deeper values are left to the library's own parser; the span readers work
// one level at a time.
constexpr int kMaxWalkDepth = 32;
constexpr std::size_t kMaxWalkSize = 64 * 1024;

template <class Record>
void decodeAs(std::string_view raw) {
  Record record{};
  (void)api::jsoncodec::decode(raw, record);
}

}  // namespace

void decodeRecord(std::size_t kind, std::string_view raw) {
  switch (kind % kRecordKinds) {
    case 0:
      return decodeAs<api::LoginResponse>(raw);
    case 1:
      return decodeAs<std::vector<api::Workspace>>(raw);
    case 2:
      return decodeAs<api::Workspace>(raw);
    case 3:
      return decodeAs<api::Catalog>(raw);
    case 4:
      return decodeAs<api::SiteInfo>(raw);
    case 5:
      return decodeAs<api::DeploymentStatus>(raw);
    case 6:
      return decodeAs<api::DeploymentsListResponse>(raw);
    case 7:
      return decodeAs<api::DeployResponse>(raw);
    case 8:
      (void)api::jsoncodec::decodeGitMergeFlag(raw);
      return;
    // Only remainder 9 lands here, so a first byte of 19 does too. Raising kRecordKinds without
    // adding a case would send the new numbers here as well.
    default:
      (void)api::jsoncodec::parseFailureBody(raw);
      return;
  }
}

void walkRawValue(std::string_view raw, int depth) {
  namespace jc = api::jsoncodec;
  if (raw.size() > kMaxWalkSize) return;
  // This holds for the outermost call too, so a caller must validate first, as fuzzOne does.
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
