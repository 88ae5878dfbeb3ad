#pragma once

#include <string_view>

// Shared by the targets that read service answers.
namespace tovrel::fuzz {

// How many ways decodeRecord reads a value.
inline constexpr std::size_t kRecordKinds = 10;

// Reads `raw` the way the client reads the "data" of one endpoint's answer
// (or the git-merge flag, or a failure body), chosen by `kind` modulo
// kRecordKinds.
void decodeRecord(std::size_t kind, std::string_view raw);

// Walks a valid raw JSON value with the span readers (members, elements,
// strings), checking that every span they hand out is valid JSON itself.
// Values over 64 KiB are left alone: each level parses its spans again.
void walkRawValue(std::string_view raw, int depth = 0);

}  // namespace tovrel::fuzz
