#pragma once

#include <string>
#include <string_view>

// The words of JSON decoding errors, shared by every codec so that a value
// of the wrong type or a syntax error reads alike wherever it is found. They
// take the JSON library's own words (its type names, its exception texts) as
// plain text, so the library stays out of core.
namespace tovrel::core {

// A JSON type as a message names it ("got an object"): "null", "a boolean",
// "a number", "a string", "an array", "an object" for the library's type
// names "null", "boolean", "number", "string", "array", "object"; "an
// unsupported value" for any other.
std::string_view jsonTypePhrase(std::string_view libraryTypeName);

// The JSON library's exception text without its internal tag
// ("[json.exception.parse_error.101] parse error at ..." -> "parse error at
// ..."); other texts come back unchanged.
std::string readableJsonError(std::string_view libraryMessage);

}  // namespace tovrel::core
