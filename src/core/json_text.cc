/*
 * Rewords a JSON library's type names and exception texts for messages; both functions work on
 * plain text and keep no state.
 */
#include "core/json_text.h"

namespace tovrel::core {

std::string_view jsonTypePhrase(std::string_view libraryTypeName) {
  if (libraryTypeName == "null") return "null";
  if (libraryTypeName == "boolean") return "a boolean";
  if (libraryTypeName == "number") return "a number";
  if (libraryTypeName == "string") return "a string";
  if (libraryTypeName == "array") return "an array";
  if (libraryTypeName == "object") return "an object";
  return "an unsupported value";
}

std::string readableJsonError(std::string_view libraryMessage) {
  constexpr std::string_view kTag = "[json.exception.";
  if (libraryMessage.starts_with(kTag)) {
    // Cuts after the first "] "; a tagged text without one is returned whole.
    if (auto end = libraryMessage.find("] "); end != std::string_view::npos) libraryMessage.remove_prefix(end + 2);
  }
  return std::string(libraryMessage);
}

}  // namespace tovrel::core
