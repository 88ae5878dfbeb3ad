// A whole service answer: the envelope, then its "data" read as one
// endpoint's record (chosen by the answer's length) and its "errors" as
// detail lines.

#include "api/client.h"
#include "api/errors.h"
#include "api/json_codec.h"
#include "fuzz/api_records.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

void fuzzOne(std::string_view input) {
  auto envelope = api::parseEnvelope(input);
  if (!envelope) return;
  // The raw spans are passed on as the service wrote them, so each must be a
  // JSON value by itself.
  if (!envelope->Data.empty()) {
    check(api::jsoncodec::validate(envelope->Data).has_value(), "\"data\" span is not valid JSON");
    decodeRecord(input.size(), envelope->Data);
  }
  if (!envelope->Errors.empty()) {
    check(api::jsoncodec::validate(envelope->Errors).has_value(), "\"errors\" span is not valid JSON");
    api::flattenErrors(envelope->Errors);
  }
}

}  // namespace tovrel::fuzz
