// A service answer's "data" read as one endpoint's record (chosen by the
// first byte; the JSON follows it), and the raw span readers that pass JSON
// values on unchanged.

#include "fuzz/api_records.h"

#include "api/json_codec.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

void fuzzOne(std::string_view input) {
  if (input.empty()) return;
  std::string_view raw = input.substr(1);
  decodeRecord(static_cast<unsigned char>(input[0]), raw);
  if (api::jsoncodec::validate(raw)) walkRawValue(raw);
}

}  // namespace tovrel::fuzz
