// The global settings file as a user might have edited it: decoding and the
// encoder's round trip.

#include "config/codec.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

void fuzzOne(std::string_view input) {
  auto settings = config::codec::decodeGlobalConfig(std::string(input));
  if (!settings) return;
  auto again = config::codec::decodeGlobalConfig(config::codec::encodeGlobalConfig(*settings));
  check(again.has_value(), "encoded settings do not decode");
  check(again->APIURL == settings->APIURL, "settings change in an encode/decode round trip");
}

}  // namespace tovrel::fuzz
