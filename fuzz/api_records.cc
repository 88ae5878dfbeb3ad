// A service answer's "data" read as every endpoint's record, and the raw
// span readers that pass JSON values on unchanged.

#include "fuzz/api_records.h"

#include "api/json_codec.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

void fuzzOne(std::string_view input) {
  decodeEveryRecord(input);
  if (api::jsoncodec::validate(input)) walkRawValue(input);
}

}  // namespace tovrel::fuzz
