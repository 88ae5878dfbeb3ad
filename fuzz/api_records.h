#pragma once

#include <string_view>

// Shared by the targets that read service answers.
namespace tovrel::fuzz {

// Reads `raw` as the "data" of every endpoint's answer, as the git-merge flag
// and as a failure body, the way the client would for some endpoint.
void decodeEveryRecord(std::string_view raw);

// Walks a valid raw JSON value with the span readers (members, elements,
// strings), checking that every span they hand out is valid JSON itself.
void walkRawValue(std::string_view raw, int depth = 0);

}  // namespace tovrel::fuzz
