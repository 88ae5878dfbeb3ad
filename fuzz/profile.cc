// A credential profile file as a user might have edited it: decoding and the
// encoder's round trip.

#include "config/codec.h"
#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

void fuzzOne(std::string_view input) {
  auto creds = config::codec::decodeCredentials(std::string(input));
  if (!creds) return;
  std::string encoded = config::codec::encodeCredentials(*creds);
  auto again = config::codec::decodeCredentials(encoded);
  check(again.has_value(), "encoded profile does not decode");
  check(again->Token == creds->Token && again->Email == creds->Email && again->Name == creds->Name &&
            again->WorkspaceID == creds->WorkspaceID && again->WorkspaceName == creds->WorkspaceName &&
            again->WorkspaceSlug == creds->WorkspaceSlug,
        "profile changes in an encode/decode round trip");
}

}  // namespace tovrel::fuzz
