#pragma once

#include <nlohmann/json.hpp>

#include "devserver/records.h"
#include "devserver/result.h"

// The upload record as kept in <data dir>/received/<deployment id>.json; apart
// from records.h, so that the tests' view of the service needs no JSON library.
namespace tovrel::devserver {

nlohmann::json toJSON(const ReceivedUpload& upload);
Result<ReceivedUpload> receivedFromJSON(const nlohmann::json& json);

}  // namespace tovrel::devserver
